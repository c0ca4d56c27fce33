#include "engine/play/file_object.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <cmath>

#include <unistd.h>
#include <utility>

#include "engine/capture/stream_receiver.h"
#include "engine/core/engine_core.h"
#include "engine/core/load_shedding.h"
#include "engine/play/recording_media_reader.h"

namespace ravelin::engine {

namespace {
// How long the mixers' moment waits for a frame the worker is just finishing: a
// small part of the slack the mixers have before their pictures are due.
constexpr std::chrono::milliseconds kMixersWait{2};
} // namespace

FileObject::FileObject(EngineCore& engine) : MediaObject(engine, QStringLiteral("file")) {
    output_ = std::make_shared<SourcePort>();
}

FileObject::~FileObject() {
    stopWorker();
    std::unique_ptr<StreamReceiver> receiver;
    {
        std::lock_guard lock(mutex_);
        receiver = std::move(receiver_);
    }
}

FileObject::Options FileObject::parseOptions(const QString& text) {
    Options options;
    static const QRegularExpression pair(QStringLiteral("([A-Za-z_]+)\\s*=\\s*(\\S*)"));
    for (auto it = pair.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        const QString key = m.captured(1).toLower();
        const QString value = m.captured(2);
        // Cue values may come with either decimal separator.
        QString number = value;
        number.replace(QLatin1Char(','), QLatin1Char('.'));
        bool ok = false;
        const double seconds = number.toDouble(&ok);
        if (key == QLatin1String("in") && ok)
            options.in = seconds;
        else if (key == QLatin1String("out") && ok)
            options.out = seconds;
        else if (key == QLatin1String("at") && ok)
            options.at = seconds;
        else if (key == QLatin1String("loop"))
            options.loop =
                value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || value == QLatin1String("1");
    }
    return options;
}

void FileObject::StartObject(MediaObject*) {
    started_ = true;
}

void FileObject::CloseObject() {
    stopWorker();
    std::unique_ptr<StreamReceiver> receiver;
    // Released after the lock: closing decoders and freeing pictures takes a moment,
    // and the house clock takes the lock on every tick.
    std::shared_ptr<MediaReader> reader;
    std::vector<std::shared_ptr<MediaReader>> retired;
    std::map<int64_t, VideoFramePtr> cache;
    {
        std::lock_guard lock(mutex_);
        receiver = std::move(receiver_);
        reader = std::move(reader_);
        retired.swap(retired_);
        path_.clear();
        pending_open_.clear();
        play_pending_ = false;
        cache.swap(cache_);
        shown_index_ = -1;
    }
    receiver.reset();
    watchSignal(false);
    output_->clear();
    setState(StateClosed);
}

void FileObject::OpenFile(const QString& path_in, const QString& options_text) {
    // Whatever was open goes first; the position it had stays readable. The decode
    // worker keeps running: a frame it is finishing for the old media is dropped, and
    // the old reader is released on the worker's thread, so this call never waits.
    std::unique_ptr<StreamReceiver> old_receiver;
    std::map<int64_t, VideoFramePtr> old_cache; // freed after the lock, which the house clock takes
    {
        std::lock_guard lock(mutex_);
        old_receiver = std::move(receiver_);
        if (reader_) retired_.push_back(std::move(reader_));
        ++generation_;
        request_target_ = -1;
        audio_from_ = audio_to_ = -1.0;
        audio_ready_.reset();
        old_cache.swap(cache_);
        path_.clear();
        pending_open_.clear();
        play_pending_ = false;
        shown_index_ = -1;
        missed_target_ = -1;
    }
    worker_cv_.notify_all();
    old_receiver.reset();
    watchSignal(false);
    output_->clear();
    setState(StateClosed);
    if (path_in.isEmpty()) return;

    const Options options = parseOptions(options_text);
    QString path = path_in;
    if (path.startsWith(QLatin1String("file://"), Qt::CaseInsensitive)) path = QUrl(path).toLocalFile();

    if (StreamReceiver::isStreamUri(path)) {
        // Connecting never waits here: the receiver reports Running with the first
        // picture, or the error state and an "error" event with its reason.
        auto receiver = std::make_unique<StreamReceiver>(
            path, [this](const VideoFramePtr& frame) { publish(frame); },
            [this](const AudioBlockPtr& block) { publishAudio(block); },
            [this](int state, const QString& text) {
                if (state == StateError) {
                    fail(text);
                    return;
                }
                if (state == StateBreak) postEvent(QStringLiteral("reconnecting"), text);
                setState(static_cast<ObjectState>(state));
            });
        StreamReceiver* started = receiver.get();
        {
            std::lock_guard lock(mutex_);
            receiver_ = std::move(receiver);
            path_ = path;
            loop_ = options.loop;
            in_ = out_ = 0.0;
        }
        started->start(kStreamConnectTimeoutMs);
        watchSignal(true); // a camera that stops sending shows as a loss of signal
        return;
    }

    if (!QFileInfo::exists(path)) throw EngineError(QStringLiteral("Cannot open %1: no such file").arg(path));
    // A recording whose frame index is at hand opens at once; anything that needs
    // decoders to start or an index to be rebuilt opens on the worker thread.
    std::shared_ptr<MediaReader> reader = openRecordingReader(path, false);
    {
        std::lock_guard lock(mutex_);
        path_ = path;
        loop_ = options.loop;
        // A cue before the start of the recording (a mark posted in its first
        // seconds) begins at its first frame.
        in_ = std::max(0.0, options.in.value_or(0.0));
        out_ = std::max(0.0, options.out.value_or(0.0));
        if (reader) setFpsLocked(reader->fps());
        // Opened at its cue-in, or where "at" says (another camera of the same moment):
        // the first frame decoded is the one that goes to air, never one thrown away.
        position_units_ = unitsOf(options.at.value_or(in_));
        ++generation_;
        if (!reader) {
            pending_open_ = path;
            play_pending_ = false;
        }
    }
    startWorker();
    if (!reader) {
        worker_cv_.notify_all();
        return; // Closed until the worker has the media open
    }
    {
        std::lock_guard lock(mutex_);
        reader_ = std::move(reader);
    }
    int64_t first = 0;
    {
        std::lock_guard lock(mutex_);
        first = frameOf(position_units_);
    }
    requestDecode(first, rate_ >= 0 ? 1 : -1);
    setState(StateStopped);
}

void FileObject::SetInOut(double in_seconds, double out_seconds) {
    std::lock_guard lock(mutex_);
    in_ = std::max(0.0, in_seconds);
    out_ = std::max(0.0, out_seconds);
}

double FileObject::lengthLocked() const {
    if (!reader_) return 0.0;
    const int64_t frames = reader_->frameCount();
    return frames > 0 ? frames / reader_->fps() : reader_->durationSeconds();
}

// The last position that has a frame inside the clip.
double FileObject::clipEndLocked() const {
    const double length = lengthLocked();
    const double last_frame = reader_ ? std::max(0.0, length - 1.0 / reader_->fps()) : 0.0;
    if (out_ > in_ && out_ < length) return out_;
    return last_frame;
}

void FileObject::GetInOut(double* in_seconds, double* out_seconds, double* length_seconds) const {
    std::lock_guard lock(mutex_);
    const double length = lengthLocked();
    if (in_seconds) *in_seconds = in_;
    if (out_seconds) *out_seconds = out_ > 0.0 ? out_ : length;
    if (length_seconds) *length_seconds = length;
}

int64_t FileObject::unitsOf(double seconds) const {
    return play_units::ofSeconds(seconds, fps_);
}

double FileObject::secondsOf(int64_t units) const {
    return play_units::toSeconds(units, fps_);
}

int64_t FileObject::frameOf(int64_t units) const {
    return play_units::frameAt(units);
}

int64_t FileObject::playStartUnits(int64_t frame, int64_t step) {
    return play_units::playStart(frame, step);
}

// A newly opened media counts the same position in its own frames.
void FileObject::setFpsLocked(double fps) {
    if (!(fps > 0.0) || fps == fps_) return;
    const double seconds = secondsOf(position_units_);
    fps_ = fps;
    position_units_ = unitsOf(seconds);
}

void FileObject::SeekFile(double position_seconds, double) {
    int64_t target = -1;
    int direction = 1;
    {
        std::lock_guard lock(mutex_);
        if (!std::isfinite(position_seconds)) return;
        position_units_ = unitsOf(position_seconds);
        missed_target_ = -1;
        if (reader_) {
            target = frameOf(position_units_);
            direction = rate_ >= 0 ? 1 : -1;
        }
    }
    if (target >= 0) requestDecode(target, direction);
}

double FileObject::GetFilePosition() const {
    std::lock_guard lock(mutex_);
    return secondsOf(position_units_);
}

QString FileObject::GetProperty(const QString& name) const {
    if (name == QLatin1String("stat::late_frames")) {
        std::lock_guard lock(mutex_);
        return QString::number(late_frames_);
    }
    if (name == QLatin1String("stat::edge_repeats")) {
        std::lock_guard lock(mutex_);
        return QString::number(edge_repeats_);
    }
    if (name == QLatin1String("stat::decoded_frames")) {
        std::lock_guard lock(mutex_);
        return QString::number(decoded_frames_);
    }
    return MediaObject::GetProperty(name);
}

void FileObject::PlayFile() {
    {
        std::lock_guard lock(mutex_);
        if (!reader_ && !receiver_) {
            // Still opening: playback starts once the media is open. Nothing open (the
            // playlist's PlayFile with no items): nothing to do.
            if (!pending_open_.isEmpty()) play_pending_ = true;
            return;
        }
        // A stream runs once its first picture has arrived; it reports that itself.
        if (!reader_ && GetObjectState() != StateRunning) return;
        // The first tick of playback shows the frame of the current position (the cue),
        // the following ones move on from it.
        if (GetObjectState() != StateRunning) hold_first_tick_ = true;
    }
    setState(StateRunning);
}

void FileObject::PauseFile(double) {
    std::lock_guard lock(mutex_);
    play_pending_ = false;
    if (reader_) setState(StatePaused);
}

void FileObject::StopFile(double) {
    std::lock_guard lock(mutex_);
    play_pending_ = false;
    if (reader_ || receiver_) setState(StateStopped);
}

void FileObject::StepFrames(int frames) {
    int64_t target = -1;
    {
        std::lock_guard lock(mutex_);
        play_pending_ = false;
        if (!reader_) return;
        const int64_t count = reader_->frameCount();
        if (count <= 0) return;
        if (GetObjectState() == StateRunning) setState(StatePaused);
        // Counted from the frame the position shows, not from a frame still on its
        // way to air, so detents in quick succession add up exactly.
        const int64_t first = std::min(frameOf(unitsOf(in_)), count - 1);
        const int64_t last = std::max(first, frameOf(unitsOf(clipEndLocked())));
        const int64_t from = std::clamp(frameOf(position_units_), first, last);
        target = std::clamp(reader_->stepRecorded(from, frames), first, last);
        position_units_ = target * kUnitsPerFrame;
        missed_target_ = -1;
    }
    requestDecode(target, frames < 0 ? -1 : 1);
}

void FileObject::SetRate(double rate, double) {
    if (!std::isfinite(rate)) return;
    std::lock_guard lock(mutex_);
    rate_ = std::clamp(rate, -kMaxRate, kMaxRate);
}

double FileObject::GetRate() const {
    std::lock_guard lock(mutex_);
    return rate_;
}

bool FileObject::waitUntilOpen(int timeout_ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (reader_) return true;
            if (receiver_ && GetObjectState() == StateRunning) return true;
            if (pending_open_.isEmpty() && !receiver_) return false;
            if (GetObjectState() == StateError) return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

QString FileObject::currentPath() const {
    std::lock_guard lock(mutex_);
    return path_;
}

bool FileObject::isLiveStream() const {
    std::lock_guard lock(mutex_);
    return receiver_ != nullptr;
}

double FileObject::frameRate() const {
    std::lock_guard lock(mutex_);
    return reader_ ? reader_->fps() : 0.0;
}

int64_t FileObject::currentFrameIndex() const {
    std::lock_guard lock(mutex_);
    return shown_index_;
}

bool FileObject::frameReady(int64_t index) const {
    std::lock_guard lock(mutex_);
    return cache_.count(index) > 0;
}

// ---- decode worker ------------------------------------------------------------

void FileObject::startWorker() {
    std::lock_guard lock(mutex_);
    if (worker_.joinable()) return;
    worker_stop_ = false;
    worker_ = std::thread([this] { workerLoop(); });
}

void FileObject::stopWorker() {
    std::thread worker;
    {
        std::lock_guard lock(mutex_);
        worker_stop_ = true;
        worker = std::move(worker_);
    }
    worker_cv_.notify_all();
    cache_cv_.notify_all();
    if (worker.joinable()) worker.join();
    std::lock_guard lock(mutex_);
    request_target_ = -1;
    decoding_ = -1;
}

void FileObject::requestDecode(int64_t target, int direction) {
    {
        std::lock_guard lock(mutex_);
        request_target_ = target;
        request_direction_ = direction;
        // A command between the player's tick and the mixers' (a clip cued, a camera
        // changed, a jump) is not lost for that tick: the mixers' moment shows its
        // frame if it is decoded by then, as for a frame the tick missed.
        missed_target_ = target;
        missed_counted_late_ = false;
        // A frame not at hand is one the operator waits for: the worker is raised
        // before it wakes, so it neither queues for a core nor finishes a frame it
        // was decoding ahead (perhaps for the clip just left) at the replay's
        // normal share. It goes back once that frame is done.
        if (worker_tid_ != 0 && !worker_hurried_ && !cache_.count(target)) {
            LoadShedding::raiseForAwaitedFrame(worker_tid_);
            worker_hurried_ = true;
        }
    }
    worker_cv_.notify_all();
}

void FileObject::workerLoop() {
    // A replay waits for this thread: ask for a little more of the processor than the
    // recorders get. Where the station does not allow it, the request is ignored.
    LoadShedding::setThisThreadPriority(LoadShedding::kReplayPriority);
    bool raised = false; // for a frame the operator waits for
    std::unique_lock lock(mutex_);
    worker_tid_ = gettid();
    while (!worker_stop_) {
        if (!pending_open_.isEmpty()) {
            openPending(lock);
            continue;
        }
        if (!retired_.empty()) {
            auto retired = std::move(retired_);
            retired_.clear();
            lock.unlock();
            retired.clear(); // closing a decoder may take a moment: never on the UI thread
            lock.lock();
            continue;
        }
        // The next frame to decode: the requested one, then a few ahead in the play direction.
        int64_t next = -1;
        if (reader_ && request_target_ >= 0) {
            // Playing: decode ahead. Paused or stopped (cued): the frame asked for first,
            // then the frames of the first ticks of playback, one at a time, so a new
            // position the operator scrubs to waits for one frame at most.
            const int64_t stride = std::max<int64_t>(1, std::llround(std::abs(rate_)));
            const int ahead =
                GetObjectState() == StateRunning ? aheadFramesLocked() : cuedFramesLocked(stride);
            const int64_t count = reader_->frameCount();
            for (int k = 0; k <= ahead; ++k) {
                const int64_t candidate =
                    request_target_ + static_cast<int64_t>(k) * request_direction_ * stride;
                if (candidate < 0 || (count > 0 && candidate >= count && !reader_->isGrowing())) break;
                if (!cache_.count(candidate)) {
                    next = candidate;
                    break;
                }
            }
        }
        const bool want_audio = reader_ && audio_to_ > audio_from_ && audio_from_ >= 0.0;
        if (!reader_) audio_from_ = audio_to_ = -1.0;
        if (next < 0 && !want_audio) {
            worker_cv_.wait(lock);
            continue;
        }
        auto reader = reader_;
        const uint64_t generation = generation_;
        if (want_audio) {
            // The sound of the next tick's frame, kept until that tick publishes it.
            const double from = audio_from_, to = audio_to_;
            const int64_t from_units = audio_request_from_;
            audio_from_ = audio_to_ = -1.0;
            lock.unlock();
            auto block = reader->readAudio(from, to);
            lock.lock();
            if (generation == generation_) {
                audio_ready_ = std::move(block);
                audio_ready_from_ = from_units;
            }
            continue;
        }
        decoding_ = next;
        const bool awaited = next == request_target_;
        raised = raised || std::exchange(worker_hurried_, false);
        lock.unlock();
        // The frame of the tick at hand (a clip's first picture, a camera change, a
        // scrub, a late frame) is one the operator is waiting for: it goes before the
        // recorders even when they are behind; frames decoded ahead do not.
        if (awaited != raised) {
            if (awaited)
                LoadShedding::raiseForAwaitedFrame(0);
            else
                LoadShedding::setThisThreadPriority(LoadShedding::kReplayPriority);
            raised = awaited;
        }
        VideoFramePtr frame = reader->decodeFrame(next);
        lock.lock();
        decoding_ = -1;
        if (generation != generation_) continue;
        if (!frame) {
            // Nothing to be had there now (past the live edge, or a damaged frame): wait for news.
            if (request_target_ == next) request_target_ = -1;
            cache_cv_.notify_all();
            if (reader->isGrowing()) worker_cv_.wait_for(lock, std::chrono::milliseconds(5));
            continue;
        }
        cache_[next] = frame;
        ++decoded_frames_;
        const int capacity = reader->preferredCacheFrames();
        std::vector<VideoFramePtr> evicted; // freed after the lock, which the house clock takes
        while (static_cast<int>(cache_.size()) > capacity) {
            const int64_t centre = request_target_ >= 0 ? request_target_ : next;
            auto first = cache_.begin();
            auto last = std::prev(cache_.end());
            auto farthest =
                play_units::evictFirst(first->first, last->first, centre, request_direction_) ? first : last;
            evicted.push_back(std::move(farthest->second));
            cache_.erase(farthest);
        }
        cache_cv_.notify_all();
        if (!evicted.empty()) {
            lock.unlock();
            evicted.clear();
            lock.lock();
        }
    }
    worker_tid_ = 0; // its number may go to another thread once it ends
    worker_hurried_ = false;
}

// Opens the media OpenFile left to the worker (decoders to start, or an index to
// rebuild); a newer OpenFile in the meantime wins. Called with `lock` held.
void FileObject::openPending(std::unique_lock<PiMutex>& lock) {
    const QString path = pending_open_;
    const uint64_t generation = generation_;
    lock.unlock();
    std::shared_ptr<MediaReader> reader;
    QString error;
    try {
        reader = openMediaReader(path);
    } catch (const EngineError& e) {
        error = e.text();
    }
    lock.lock();
    if (generation != generation_ || worker_stop_) {
        if (reader) retired_.push_back(std::move(reader));
        return;
    }
    if (!reader) {
        lock.unlock();
        fail(error.isEmpty() ? QStringLiteral("Cannot open %1").arg(path) : error);
        lock.lock();
        if (generation == generation_) pending_open_.clear();
        return;
    }
    pending_open_.clear();
    reader_ = std::move(reader);
    setFpsLocked(reader_->fps());
    request_target_ =
        std::clamp<int64_t>(frameOf(position_units_), 0, std::max<int64_t>(0, reader_->frameCount() - 1));
    request_direction_ = rate_ >= 0 ? 1 : -1;
    missed_target_ = request_target_; // as for a clip opened at once (requestDecode)
    missed_counted_late_ = false;
    if (play_pending_) {
        play_pending_ = false;
        hold_first_tick_ = true;
        setState(StateRunning);
    } else {
        setState(StateStopped);
    }
}

VideoFramePtr FileObject::cachedFrame(int64_t index, int wait_ms) {
    std::unique_lock lock(mutex_, std::adopt_lock);
    auto found = [&] { return cache_.find(index) != cache_.end(); };
    if (!found() && wait_ms > 0 && (decoding_ == index || request_target_ == index))
        cache_cv_.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return found() || worker_stop_; });
    lock.release();
    auto it = cache_.find(index);
    return it == cache_.end() ? nullptr : it->second;
}

// ---- house clock --------------------------------------------------------------

// How many frames the worker decodes ahead of the position while playing: half the
// frames kept, so a moment without the processor costs no tick. Reverse asks for
// more: a long-GOP decoder steps back in blocks decoded forwards from a key frame,
// and the next block has to be under way well before the tick needs it. While a
// recorder is far behind, only what the next few ticks show is decoded: read-ahead
// gives way to recorded frames.
int FileObject::aheadFramesLocked() const {
    const int least = std::max(3, static_cast<int>(std::ceil(std::abs(rate_) * 4)));
    if (!reader_ || engine().loadShedding().shedding(LoadShedding::ShedReadAhead)) return least;
    return std::max(least, reader_->preferredCacheFrames() * (rate_ >= 0 ? 2 : 3) / 4);
}

// The frames after the cued one that a cued player decodes: those of its first
// kCuedTicks ticks of playback, `stride` frames apart.
int FileObject::cuedFramesLocked(int64_t stride) const {
    const double frames = std::ceil(kCuedTicks * std::abs(rate_) / static_cast<double>(stride));
    return std::max(1, static_cast<int>(frames));
}

void FileObject::onTick(const TickInfo& tick) {
    const int state = GetObjectState();
    if (state != StateRunning && state != StatePaused && state != StateStopped) return;
    std::unique_lock lock(mutex_);
    missed_target_ = -1;
    if (!reader_) return;
    const double fps = reader_->fps();
    const int64_t count = reader_->frameCount();
    if (count <= 0) return;
    const int64_t clip_start = std::min(unitsOf(in_), (count - 1) * kUnitsPerFrame);
    const int64_t clip_end = unitsOf(clipEndLocked());
    const bool growing = reader_->isGrowing();
    const bool clip_open_ended = out_ <= in_ || out_ * fps > count - 1;
    // One tick's step in whole units: 0.5 and 0.25 frame are exact.
    const int64_t step = std::llround(rate_ * fps / tick.fps * static_cast<double>(kUnitsPerFrame));

    const bool with_sound = state == StateRunning && std::abs(rate_ - 1.0) < 0.005;
    AudioBlockPtr sound;
    if (state == StateRunning && hold_first_tick_) {
        // Held until the cued frame has gone to air: playback starts exactly on it, at
        // a position from which a slow rate shows every frame the same number of
        // ticks, wherever the cue fell inside the frame.
        position_units_ = playStartUnits(frameOf(position_units_), step);
    } else if (state == StateRunning) {
        position_units_ += step;
        bool ended = false;
        if (step > 0 && position_units_ > clip_end) {
            if (growing && clip_open_ended) {
                position_units_ = clip_end; // wait at the live edge for the writer
                if (frameOf(clip_end) == shown_index_) ++edge_repeats_;
            } else if (loop_.value_or(false) ||
                       (!loop_.has_value() &&
                        MediaObject::GetProperty(QStringLiteral("eof_stop")) != QLatin1String("true"))) {
                position_units_ = clip_start + (position_units_ - clip_end) %
                                                   std::max<int64_t>(kUnitsPerFrame, clip_end - clip_start);
            } else {
                position_units_ = clip_end;
                ended = true;
            }
        } else if (step < 0 && position_units_ < clip_start) {
            if (loop_.value_or(false)) {
                position_units_ = clip_end - (clip_start - position_units_) %
                                                 std::max<int64_t>(kUnitsPerFrame, clip_end - clip_start);
            } else {
                position_units_ = clip_start;
                ended = true;
            }
        }
        // The sound of the frame now shown, read ahead on the last tick: picture and
        // sound of a tick reach the mixer together.
        if (with_sound && !ended && audio_ready_ && audio_ready_from_ == position_units_)
            sound = audio_ready_;
        if (ended) {
            setState(StateStopped);
            postEvent(QStringLiteral("eof"), path_);
        }
    }
    audio_ready_.reset();
    if (with_sound && GetObjectState() == StateRunning) {
        audio_request_from_ = position_units_ + step;
        audio_from_ = secondsOf(audio_request_from_);
        audio_to_ = secondsOf(audio_request_from_ + step);
    }
    const int64_t target = std::clamp<int64_t>(frameOf(position_units_), 0, count - 1);
    const int direction = rate_ >= 0 ? 1 : -1;
    request_target_ = target;
    request_direction_ = direction;
    worker_cv_.notify_all();
    // Give the worker a moment for the exact frame (it usually has it already). The
    // clock ticks players ahead of the mixers, so this short wait does not delay the
    // program picture.
    VideoFramePtr frame = cachedFrame(target, kTickWaitMs);
    missed_target_ = frame ? -1 : target;
    missed_counted_late_ = false;
    if (frame) {
        shown_index_ = target;
        hold_first_tick_ = false;
    } else if (state == StateRunning && !hold_first_tick_) {
        // Not decoded in time: the nearest earlier frame at hand within the last few
        // steps stands in, never a later one; the miss is counted.
        ++late_frames_;
        missed_counted_late_ = true;
        const int64_t reach = std::max<int64_t>(2, 2 * static_cast<int64_t>(std::ceil(std::abs(rate_))));
        auto earlier = cache_.upper_bound(target);
        if (earlier != cache_.begin()) {
            --earlier;
            if (earlier->first != shown_index_ && target - earlier->first <= reach) {
                frame = earlier->second;
                shown_index_ = earlier->first;
            }
        }
    }
    lock.unlock();
    if (sound) publishAudio(sound);
    if (frame) publish(frame);
}

// The players tick kPlayerLead ahead of the mixers so that a frame decoded a
// moment late still makes its tick; a frame that became ready in that lead (a
// cued frame just decoded, a scrub's new position) goes out now, so the program
// shows it on this tick rather than a whole tick later. Playback then moves on
// from it as if the player's tick had had it. A frame whose decode is finishing
// right then is given a moment more: the house clock, waking for the mixers, may
// itself have held up the last of it, and a miss costs the operator a whole tick.
void FileObject::onMixersDue(const TickInfo&) {
    VideoFramePtr frame;
    {
        std::unique_lock lock(mutex_);
        const int state = GetObjectState();
        if (missed_target_ < 0 || (state != StateRunning && state != StatePaused && state != StateStopped))
            return;
        auto it = cache_.find(missed_target_);
        if (it == cache_.end() && decoding_ == missed_target_) {
            cache_cv_.wait_for(lock, kMixersWait, [&] {
                return worker_stop_ || decoding_ != missed_target_ || cache_.count(missed_target_) > 0;
            });
            it = cache_.find(missed_target_);
        }
        if (it == cache_.end()) return;
        frame = it->second;
        shown_index_ = missed_target_;
        hold_first_tick_ = false;
        if (missed_counted_late_) --late_frames_;
        missed_target_ = -1;
    }
    publish(frame);
}

} // namespace ravelin::engine
