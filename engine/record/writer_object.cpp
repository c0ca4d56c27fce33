/*
 * Records one source through a queue and a thread of its own. A configuration text is checked and
 * stored by SetWriterTarget, then StartObject copies it, starts the encoder thread and subscribes
 * to the source. The subscription's callbacks time each picture and sound block and queue it, or
 * drop a picture when the queue is full; encoderLoop takes the items out, opens the sink at the
 * first picture and writes. mutex_ guards the queue, counters and flags that both sides share, and
 * is released around the sink's slow calls. stopRecording must end the subscription first, then
 * the thread, and only then free the sink.
 */
#include "engine/record/writer_object.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <atomic>
#include <chrono>
#include <cmath>
#include <utility>

#include <pthread.h>

#include "engine/capture/live_input.h"
#include "engine/core/load_shedding.h"
#include "engine/record/recording_sink.h"

namespace ravelin::engine {

namespace {
// Set while the program loads. The name comes from a function that builds it when called, so this
// does not depend on the order in which other files' globals are set up.
const QString kDefaultFormat = replayFormatName();

// Bytes of pictures waiting in every writer's queue of the process.
std::atomic<size_t> process_queued_bytes{0};

// The steady clock does not jump when the system time is changed. Its zero point means nothing, so
// only differences between two readings are used.
double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

// ---- writer ----------------------------------------------------------------------

WriterObject::WriterObject(EngineCore& engine) : MediaObject(engine, QStringLiteral("writer")) {
    buildCatalogue();
    MediaObject::SetProperty(QStringLiteral("play_while_rec"), QStringLiteral("true"));
}

WriterObject::~WriterObject() {
    // The encoder thread works on this object's members, so it has to be joined before they are
    // destroyed.
    stopRecording(false);
}

void WriterObject::buildCatalogue() {
    // The name is the key of both codec maps, so the format itself must be moved last. Every
    // catalogue entry has at least one video and one audio codec, which is why front() needs no
    // check here or in SetConfigOption.
    for (CatalogueFormat& entry : writerCatalogue()) {
        video_codecs_[entry.format.name] = std::move(entry.video);
        audio_codecs_[entry.format.name] = std::move(entry.audio);
        formats_.push_back(std::move(entry.format));
    }
    current_format_ = kDefaultFormat;
    current_video_ = video_codecs_[kDefaultFormat].front().name;
    current_audio_ = audio_codecs_[kDefaultFormat].front().name;
}

// The two codec lists are those of the current format, so a format must be chosen before its
// codecs. The result refers to the writer's own data; the methods here call this with mutex_ held.
std::vector<WriterOption>& WriterObject::options(const QString& category) {
    if (category == QLatin1String("format")) return formats_;
    if (category == QLatin1String("format::video")) return video_codecs_[current_format_];
    if (category == QLatin1String("format::audio")) return audio_codecs_[current_format_];
    throw EngineError(QStringLiteral("Unknown configuration category %1").arg(category));
}

const std::vector<WriterOption>& WriterObject::options(const QString& category) const {
    // The shared lookup changes nothing: current_format_ is always a key of both maps, so the
    // index operator adds no entry.
    return const_cast<WriterObject*>(this)->options(category);
}

int WriterObject::GetConfigCount(const QString& category) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(options(category).size());
}

QString WriterObject::GetConfigOptionName(const QString& category, int index) const {
    std::lock_guard lock(mutex_);
    const auto& list = options(category);
    if (index < 0 || index >= static_cast<int>(list.size()))
        throw EngineError(QStringLiteral("No %1 option at position %2").arg(category).arg(index));
    return list[static_cast<size_t>(index)].name;
}

WriterAttributes* WriterObject::SetConfigOption(const QString& category, const QString& name) {
    std::lock_guard lock(mutex_);
    for (auto& o : options(category))
        if (o.name == name) {
            // A new format drops the earlier codec choice, as it may not be able to carry it:
            // choosing "WebM" sets VP8 and Opus. These choices feed GetConfigString only; what is
            // recorded changes when its text is passed to SetWriterTarget.
            if (category == QLatin1String("format")) {
                current_format_ = name;
                current_video_ = video_codecs_[name].front().name;
                current_audio_ = audio_codecs_[name].front().name;
            } else if (category == QLatin1String("format::video")) {
                current_video_ = name;
            } else {
                current_audio_ = name;
            }
            // The attributes remain the writer's. Edits through this pointer appear in the next
            // GetConfigString.
            return &o.attributes;
        }
    throw EngineError(QStringLiteral("There is no %1 option named \"%2\"").arg(category, name));
}

void WriterObject::GetConfigOption(const QString& category, QString* name, WriterAttributes** attributes) {
    std::lock_guard lock(mutex_);
    // An unknown category lands on the audio name here, but options() then throws before the name
    // is used. Either output pointer may be null.
    const QString& current = category == QLatin1String("format")          ? current_format_
                             : category == QLatin1String("format::video") ? current_video_
                                                                          : current_audio_;
    for (auto& o : options(category))
        if (o.name == current) {
            if (name) *name = o.name;
            if (attributes) *attributes = &o.attributes;
            return;
        }
    throw EngineError(QStringLiteral("No %1 option chosen").arg(category));
}

// Our configuration notation: format="..." video="..." audio="..." then the chosen
// options' attributes as video.quality="85" ...; quotes inside values are not allowed.
QString WriterObject::GetConfigString(int) const {
    std::lock_guard lock(mutex_);
    // With our replay format and untouched attributes the text is format="Matroska MJPEG (replay)"
    // video="MJPEG" audio="PCM 16-bit" video.quality="85". PCM has no attributes and adds nothing.
    QStringList parts{QStringLiteral("format=\"%1\"").arg(current_format_),
                      QStringLiteral("video=\"%1\"").arg(current_video_),
                      QStringLiteral("audio=\"%1\"").arg(current_audio_)};
    auto add = [&](const QString& prefix, const std::vector<WriterOption>& list, const QString& current) {
        for (const auto& o : list)
            if (o.name == current)
                for (const auto& a : o.attributes.all())
                    if (prefix != QLatin1String("format"))
                        parts << QStringLiteral("%1.%2=\"%3\"").arg(prefix, a.name, a.value);
    };
    add(QStringLiteral("video"), video_codecs_.value(current_format_), current_video_);
    add(QStringLiteral("audio"), audio_codecs_.value(current_format_), current_audio_);
    return parts.join(QLatin1Char(' '));
}

WriterObject::Config WriterObject::parseConfig(const QString& text) {
    Config config;
    // A value is either quoted or runs to the next space, so a name containing a space needs
    // quotes: format=SRT stream would give just "SRT". Text that does not form a pair is skipped
    // without an error, and when a key comes twice the last one wins.
    static const QRegularExpression pair(QStringLiteral("([A-Za-z_.:\\-]+)=(?:\"([^\"]*)\"|(\\S*))"));
    for (auto it = pair.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        const QString key = m.captured(1);
        // An empty quoted value and a missing one both read as empty text, so the start position
        // decides: it is -1 only when the quoted form did not take part in the match.
        const QString value = m.capturedStart(2) >= 0 ? m.captured(2) : m.captured(3);
        if (key == QLatin1String("format"))
            config.format = value;
        else if (key == QLatin1String("video"))
            config.video = value;
        else if (key == QLatin1String("audio"))
            config.audio = value;
        else
            config.values.insert(key, value);
    }
    return config;
}

// Missing parts are filled in and everything is checked before anything is stored, so a throw
// leaves the earlier target as it was. A recording already running keeps the settings it started
// with.
void WriterObject::SetWriterTarget(const QString& path, const QString& configuration) {
    Config config = parseConfig(configuration);
    if (config.format.isEmpty()) config.format = kDefaultFormat;
    std::lock_guard lock(mutex_);
    bool known = false;
    for (const auto& f : formats_)
        known = known || f.name == config.format;
    if (!known) throw EngineError(QStringLiteral("Unknown recording format \"%1\"").arg(config.format));
    const auto& videos = video_codecs_[config.format];
    const auto& audios = audio_codecs_[config.format];
    if (config.video.isEmpty()) config.video = videos.front().name;
    if (config.audio.isEmpty()) config.audio = audios.front().name;
    auto has = [](const std::vector<WriterOption>& list, const QString& name) {
        return std::any_of(list.begin(), list.end(), [&](const WriterOption& o) { return o.name == name; });
    };
    if (!has(videos, config.video) || !has(audios, config.audio))
        throw EngineError(QStringLiteral("The recording format \"%1\" has no codec \"%2\" / \"%3\"")
                              .arg(config.format, config.video, config.audio));
    checkValues(config);
    // The fragments are built just for their exceptions and thrown away. They catch what
    // checkValues lets through: audio.bitrate="fast" is of kind "option", where typed values are
    // allowed, yet it is not a number. Our own format has no fragments and is skipped.
    if (config.format != kDefaultFormat) {
        // The encoders' descriptions refuse what the pipeline could not take.
        gstVideoEncoder(config.video, config.values);
        gstAudioEncoder(config.audio, config.values);
    }
    path_ = path;
    target_ = config;
}

// Every attribute value of the text must belong to the chosen codec and fit its
// kind; empty values take the attribute's default. Called with the mutex held.
void WriterObject::checkValues(const Config& config) const {
    for (auto it = config.values.constBegin(); it != config.values.constEnd(); ++it) {
        const QString key = it.key();
        // "video.quality" splits into "video" and "quality". A key without a dot gives -1, which
        // leaves the whole key as the prefix; that matches neither kind of codec and is refused
        // below.
        const int dot = key.indexOf(QLatin1Char('.'));
        const QString prefix = key.left(dot);
        const QString name = key.mid(dot + 1);
        const QString codec = prefix == QLatin1String("video")   ? config.video
                              : prefix == QLatin1String("audio") ? config.audio
                                                                 : QString();
        // The map hands back a copy of the list, which this reference keeps alive to the end of
        // the pass, so the attribute pointer taken from it below stays valid.
        const auto& list = prefix == QLatin1String("video") ? video_codecs_.value(config.format)
                                                            : audio_codecs_.value(config.format);
        const WriterAttributes::Attribute* attribute = nullptr;
        if (!codec.isEmpty())
            for (const auto& o : list)
                if (o.name == codec)
                    for (const auto& a : o.attributes.all())
                        if (a.name == name) attribute = &a;
        if (!attribute)
            throw EngineError(
                QStringLiteral("The recording configuration names \"%1\", which \"%2\" does not have")
                    .arg(key, codec.isEmpty() ? config.format : codec));
        const QString value = it.value();
        if (value.isEmpty()) continue;
        // "text" and "option" values are not judged here, since anything may be typed for them.
        // For "int", text that is not a number converts to 0 and fails together with zero and
        // negative values.
        bool fits = true;
        if (attribute->kind == QLatin1String("int")) {
            bool ok = false;
            fits = value.toInt(&ok) > 0 && ok;
        } else if (attribute->kind == QLatin1String("bool")) {
            fits = value == QLatin1String("true") || value == QLatin1String("false");
        } else if (attribute->kind == QLatin1String("option_fixed")) {
            fits = attribute->choices.split(QLatin1Char(',')).contains(value);
        }
        if (!fits)
            throw EngineError(
                QStringLiteral("The recording configuration gives %1 the value \"%2\", which it cannot use")
                    .arg(key, value));
    }
}

QString WriterObject::targetPath() const {
    std::lock_guard lock(mutex_);
    return path_;
}

int64_t WriterObject::framesWritten() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

int64_t WriterObject::framesDropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void WriterObject::holdEncoderForTest(bool hold) {
    {
        // While held, the encoder takes nothing from the queue, so it fills up as it would with a
        // slow disk. Stopping overrides the hold.
        std::lock_guard lock(mutex_);
        hold_for_test_ = hold;
    }
    cv_.notify_all();
}

void WriterObject::useArrivalClockForTest(std::function<double()> clock) {
    // An empty function brings back the station's clock.
    std::lock_guard lock(mutex_);
    arrival_clock_ = std::move(clock);
}

// Gives each picture a whole-numbered place, counted in frame periods from the first one. Places
// strictly increase, so no two pictures share a time. Called with mutex_ held, for every picture
// that arrives, including those dropped afterwards.
int64_t WriterObject::placeOnGrid(const VideoFrame& frame, double arrival_seconds) {
    const double source_seconds = frame.pts_seconds;
    if (last_place_ < 0) {
        video_origin_seconds_ = arrival_seconds;
        grid_anchor_source_seconds_ = source_seconds;
        last_source_seconds_ = source_seconds;
        return last_place_ = 0;
    }
    // At 25 pictures a second with the anchor at 50.0, a stamp of 50.12 falls on place 3. Rounding
    // takes up small jitter in the stamps.
    int64_t place = std::llround((source_seconds - grid_anchor_source_seconds_) / frame_period_seconds_);
    // Where the picture falls by the station's clock: the source's stamps are trusted
    // only while they keep within a couple of seconds of it.
    const int64_t arrival_place =
        std::llround((arrival_seconds - video_origin_seconds_) / frame_period_seconds_);
    // The limit is turned from seconds into places, so the tolerance is the same length of time at
    // every frame rate.
    const bool off_the_clock =
        std::abs(place - arrival_place) > std::llround(kResyncSeconds / frame_period_seconds_);
    if (off_the_clock || !(source_seconds > last_source_seconds_) || place <= last_place_) {
        // Stamps that stand still for a picture take the next place. Stamps that
        // start again or jump (a camera or stream reconnected after a gap) take the
        // picture's place by the clock, so the gap stays in the recording and later
        // pictures keep their time. The grid follows the source's new time from here.
        place = off_the_clock ? std::max(last_place_ + 1, arrival_place) : last_place_ + 1;
        if (place > last_place_ + 1)
            sound_after_restart_ = true; // the sound after the gap keeps its time too
        // The anchor is moved so that this stamp gives exactly this place. Say a camera at 25
        // pictures a second starts again at stamp 0 when 15 s have passed: the place is 375 and
        // the anchor becomes -15, so the next stamp, 0.04, gives 376.
        grid_anchor_source_seconds_ = source_seconds - static_cast<double>(place) * frame_period_seconds_;
    }
    last_source_seconds_ = source_seconds;
    return last_place_ = place;
}

// Called with mutex_ held after every change of the picture count. The engine is told both the
// level this writer leaves and the one it enters, so shedding_level_ must always hold what was
// last reported.
void WriterObject::updateShedding() {
    const auto current = static_cast<LoadShedding::Level>(shedding_level_);
    const auto wanted = LoadShedding::levelFor(queued_pictures_, kQueuePictures, current);
    if (wanted == current) return;
    engine().loadShedding().changeWriterLevel(current, wanted);
    shedding_level_ = wanted;
}

void WriterObject::releaseQueue() {
    // This writer's share must leave the process-wide count before its own count is cleared.
    // Otherwise those bytes would stay booked for good and make other writers drop pictures.
    process_queued_bytes.fetch_sub(queued_bytes_, std::memory_order_relaxed);
    queue_.clear();
    queued_pictures_ = 0;
    queued_bytes_ = 0;
    updateShedding();
}

void WriterObject::StartObject(MediaObject* source) {
    // A recording still running is finished first, so starting again never leaves two encoder
    // threads on one queue.
    stopRecording(false);
    if (!source || !source->output())
        throw EngineError(QStringLiteral("%1: nothing to record").arg(identity()));
    QString path;
    {
        std::lock_guard lock(mutex_);
        path = path_;
    }
    if (path.isEmpty()) throw EngineError(QStringLiteral("%1: no target file set").arg(identity()));
    bool network = false;
    // A network target is an address, so the folder check below is only for files. It is made here
    // because the sink is not opened until the first picture, long after the caller has gone on.
    for (const auto& f : formats_)
        if (f.name == target_.format)
            network = f.attributes.GetAttributeFlag(QStringLiteral("network"), 0) == 1;
    if (!network && !QFileInfo(QFileInfo(path).absolutePath()).isDir())
        throw EngineError(QStringLiteral("%1: the folder of %2 does not exist").arg(identity(), path));

    SinkSettings settings;
    settings.path = path;
    settings.format = target_.format;
    settings.video = target_.video;
    settings.audio = target_.audio;
    settings.values = target_.values;
    // The recording's frame rate: the camera's own format, otherwise the program clock.
    if (auto* live = dynamic_cast<LiveInput*>(source)) {
        const auto f = live->GetVideoFormat(0).record;
        settings.fps_num = f.fps_num;
        settings.fps_den = f.fps_den;
        const auto a = live->GetAudioFormat(0).record;
        settings.audio_rate = a.rate;
        settings.audio_channels = a.channels;
    } else {
        const double fps = engine().clockFps();
        // The rate is kept to a thousandth: 29.97 becomes 29970/1000, which gives a frame period
        // of about 0.03337 s.
        settings.fps_num = static_cast<int>(std::lround(fps * 1000));
        settings.fps_den = 1000;
    }
    {
        std::lock_guard lock(mutex_);
        sink_ = target_.format == kDefaultFormat ? makeMatroskaSink() : makeGstSink();
        releaseQueue();
        // stopRecording leaves this set, and both the new thread and the callbacks would give up
        // at once if it stayed so. The whole state is reset before the thread and the subscription
        // exist.
        stop_ = false;
        frames_ = 0;
        dropped_ = 0;
        first_arrival_ = -1.0;
        last_arrival_ = -1.0;
        out_of_space_ = false;
        last_place_ = -1;
        // A source that reports no usable rate is placed on a grid of 30 a second, since
        // placeOnGrid divides by this period.
        frame_period_seconds_ = settings.fps_num > 0 && settings.fps_den > 0
                                    ? static_cast<double>(settings.fps_den) / settings.fps_num
                                    : 1.0 / 30;
        audio_samples_ = 0;
        recorded_seconds_ = 0.0;
    }
    {
        std::lock_guard lock(mutex_);
        pending_settings_ = settings;
    }
    // The thread starts before anything can arrive and simply waits for the first item.
    encoder_ = std::thread([this] { encoderLoop(); });
    // Seconds since the first picture or sound arrived, by the station's clock (or a
    // test's). Called with mutex_ held.
    auto since_first_arrival = [this] {
        const double now = arrival_clock_ ? arrival_clock_() : monotonicSeconds();
        // Whichever comes first, picture or sound, sets the common zero. If sound starts and the
        // first picture follows 0.2 s later, that picture is stamped 0.2 and the two stay aligned.
        if (first_arrival_ < 0) first_arrival_ = now;
        return now - first_arrival_;
    };
    // Both callbacks lock mutex_ themselves, so the subscription is built without holding it and
    // stored under the lock afterwards.
    SourceSubscription subscription(
        source->output(),
        [this, since_first_arrival](const VideoFramePtr& frame) {
            if (!frame) return;
            std::lock_guard lock(mutex_);
            if (stop_) return;
            // The place is given before the queue is checked, so a dropped picture uses up its
            // place and later ones do not move forward in time.
            const int64_t place = placeOnGrid(*frame, since_first_arrival());
            const size_t bytes = frame->data.size();
            // The first limit is this writer's own picture count; the second is shared by all
            // writers, so another one with large pictures queued can cause drops here.
            if (queued_pictures_ >= kQueuePictures ||
                process_queued_bytes.load(std::memory_order_relaxed) + bytes > kQueueBudgetBytes) {
                // The encoder or the disk is not keeping up: never hold up the camera.
                // The place stays empty in the recording.
                ++dropped_;
                return;
            }
            process_queued_bytes.fetch_add(bytes, std::memory_order_relaxed);
            queued_bytes_ += bytes;
            ++queued_pictures_;
            // The time comes from the grid, not from the moment of arrival: with an origin of 0.2
            // and 30 pictures a second, place 3 is stamped 0.3.
            queue_.push_back({frame, nullptr,
                              video_origin_seconds_ + static_cast<double>(place) * frame_period_seconds_,
                              bytes});
            updateShedding();
            cv_.notify_one();
        },
        [this, since_first_arrival](const AudioBlockPtr& block) {
            if (!block || block->samples.empty()) return;
            std::lock_guard lock(mutex_);
            if (stop_) return;
            // Sound counts as 0 bytes and is not dropped for lack of room. Only the first block
            // after a gap carries the restart mark, as the exchange clears it.
            queue_.push_back(
                {nullptr, block, since_first_arrival(), 0, std::exchange(sound_after_restart_, false)});
            cv_.notify_one();
        });
    {
        std::lock_guard lock(mutex_);
        subscription_ = std::move(subscription);
    }
    setState(StateRunning);
}

void WriterObject::encoderLoop() {
    pthread_setname_np(pthread_self(), "recorder"); // for top, perf and the tests
    std::unique_lock lock(mutex_);
    SinkSettings settings = pending_settings_;
    bool opened = false;
    bool failed = false;
    double audio_anchor = -1.0;
    // Recorded frames come first: as soon as a picture waits behind the one at hand
    // (the replay's decoding, at its raised share, has the cores) the encoder asks for
    // the same share until it has caught up, so the recording's live edge stays within
    // a frame. Waiting for the writer's shedding level (a few pictures late) would let
    // a playing replay hold the edge three frames back.
    const int normal_nice = LoadShedding::thisThreadNice().value_or(LoadShedding::kReplayNice);
    // A higher nice value means a smaller share of the processor, so there is something to raise
    // only when the thread's own value is above the replay's. If it could not be read, the two are
    // equal and the priority is left alone.
    const bool may_raise = normal_nice > LoadShedding::kReplayNice;
    bool raised = false;
    while (true) {
        cv_.wait(lock, [&] { return stop_ || (!queue_.empty() && !hold_for_test_) || flush_requested_; });
        // A flush goes ahead of the queue and covers what has already been written, not what still
        // waits. The lock is released for it, so slow storage does not hold up the callbacks.
        if (flush_requested_ && opened && !failed) {
            flush_requested_ = false;
            lock.unlock();
            const bool ok = sink_->flush();
            lock.lock();
            if (!ok) {
                failed = true;
                out_of_space_ = sink_->outOfSpace();
                fail(QStringLiteral("%1: %2").arg(identity(), sink_->error()));
            }
        }
        // A request made before the sink is open, or after a failure, is dropped here. If it
        // stayed set, the wait above would return at once each time and the loop would spin.
        flush_requested_ = false;
        // The stop flag counts only once the queue is empty, so everything queued before the stop
        // is still written.
        if (queue_.empty()) {
            if (stop_) break;
            continue;
        }
        if (hold_for_test_ && !stop_) continue;
        Item item = std::move(queue_.front());
        queue_.pop_front();
        if (item.video) {
            // The room is given back as soon as the picture leaves the queue, before it is
            // encoded, so the one at hand does not count against the limits.
            --queued_pictures_;
            queued_bytes_ -= item.bytes;
            process_queued_bytes.fetch_sub(item.bytes, std::memory_order_relaxed);
            updateShedding();
            const bool behind = queued_pictures_ > 0;
            if (may_raise && behind != raised) {
                LoadShedding::setThisThreadNice(behind ? LoadShedding::kReplayNice : normal_nice);
                raised = behind;
            }
        }
        // After a failure the loop keeps taking items out without writing them, which returns
        // their bytes to the shared budget until the recording is stopped.
        if (failed) continue;
        lock.unlock();
        bool ok = true;
        if (item.video) {
            // The sink needs the picture size, which is known only now. That size then holds for
            // the whole recording, and sound that comes before the first picture is discarded.
            if (!opened) {
                settings.width = item.video->width;
                settings.height = item.video->height;
                opened = sink_->open(settings);
                ok = opened;
            }
            if (ok) {
                const VideoFrame& frame = *item.video;
                if (frame.width == settings.width && frame.height == settings.height) {
                    ok = sink_->writeVideo(frame, item.pts_seconds);
                } else {
                    // The source changed its format: keep the recording's size.
                    auto scaled = scaleFrame(frame, settings.width, settings.height);
                    ok = sink_->writeVideo(*scaled, item.pts_seconds);
                }
            }
        } else if (item.audio && opened) {
            // Sound is timed by its samples from the first block, so it never drifts.
            if (audio_anchor < 0) audio_anchor = item.pts_seconds;
            const int rate = std::max(1, item.audio->rate);
            // With the anchor at 0.5 and 48000 sample frames written at 48000 Hz, the next block
            // is stamped 1.5, whatever its arrival time was.
            double pts = audio_anchor + static_cast<double>(audio_samples_) / rate;
            // Only a marked block that lies more than one picture behind its time is padded;
            // smaller differences are ordinary arrival jitter.
            if (item.after_restart && item.pts_seconds - pts > frame_period_seconds_) {
                // The source was away: silence for as long, a second a block, so
                // what follows keeps its time.
                AudioBlock silence;
                silence.rate = item.audio->rate;
                silence.channels = item.audio->channels;
                // If sound should continue at 12.0 but the block arrived at 17.5, 5.5 s are
                // missing: 264000 frames at 48000 Hz, written as five blocks of 48000 and one of
                // 24000. A failed write ends the loop.
                for (int64_t left = std::llround((item.pts_seconds - pts) * rate); ok && left > 0;) {
                    const int64_t frames = std::min<int64_t>(left, rate);
                    silence.samples.assign(static_cast<size_t>(frames) * std::max(1, silence.channels), 0);
                    ok = sink_->writeAudio(silence, pts);
                    audio_samples_ += frames;
                    left -= frames;
                    pts = audio_anchor + static_cast<double>(audio_samples_) / rate;
                }
            }
            if (ok) ok = sink_->writeAudio(*item.audio, pts);
            audio_samples_ += item.audio->frameCount();
        }
        lock.lock();
        // The first failure is reported once and nothing more is written, but a sink that was
        // opened is still closed at the end.
        if (!ok) {
            failed = true;
            out_of_space_ = sink_->outOfSpace();
            fail(QStringLiteral("%1: %2").arg(identity(), sink_->error()));
            continue;
        }
        if (item.video) {
            ++frames_;
            // Recording time up to the end of this picture, empty places included.
            recorded_seconds_ = item.pts_seconds - video_origin_seconds_ + frame_period_seconds_;
        }
    }
    lock.unlock();
    // Closing may take long, so it runs without the lock. It is skipped when the sink never
    // opened, and its error is reported only if none was reported before.
    if (opened && !sink_->close() && !failed) fail(QStringLiteral("%1: %2").arg(identity(), sink_->error()));
    lock.lock();
}

// May be called repeatedly and without a recording running; the steps then find nothing to do.
void WriterObject::stopRecording(bool) {
    SourceSubscription subscription;
    {
        std::lock_guard lock(mutex_);
        subscription = std::move(subscription_);
    }
    // Done without mutex_, because a callback in progress needs that lock to finish.
    subscription.reset(); // no frame arrives after this
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so the encoder cannot check the flag, miss the change and then sleep
        // through the notification.
        stop_ = true;
    }
    cv_.notify_all();
    if (encoder_.joinable()) encoder_.join();
    std::lock_guard lock(mutex_);
    // Only after the join may the queue and the sink go, since the encoder uses the sink without
    // holding the lock.
    releaseQueue();
    sink_.reset();
    // Freezes the wall time at the first stop; a later call, such as from the destructor, leaves
    // it as it is.
    if (first_arrival_ >= 0 && last_arrival_ < 0) last_arrival_ = monotonicSeconds();
}

bool WriterObject::outOfSpace() const {
    std::lock_guard lock(mutex_);
    return out_of_space_;
}

void WriterObject::CloseObject() {
    stopRecording(false);
    // An error state is kept, so closing does not hide that the recording failed.
    if (GetObjectState() != StateError) setState(StateClosed);
}

// Only leaves a request and returns before the flush has happened. Several requests made before
// the encoder wakes up become one flush.
void WriterObject::WriterStorageSave(double) {
    std::lock_guard lock(mutex_);
    flush_requested_ = true;
    cv_.notify_all();
}

QString WriterObject::GetProperty(const QString& name) const {
    // Time up to the end of the last picture written, so while recording it trails stat::wall_time
    // by what is still queued. Both are in seconds with three decimals.
    if (name == QLatin1String("stat::video_time")) {
        std::lock_guard lock(mutex_);
        return QString::number(recorded_seconds_, 'f', 3);
    }
    if (name == QLatin1String("stat::wall_time")) {
        std::lock_guard lock(mutex_);
        if (first_arrival_ < 0) return QStringLiteral("0.000");
        // Runs on while recording and stands still once last_arrival_ is set by the stop. Before
        // anything has arrived there is no start to measure from, hence the fixed zero above.
        const double end = last_arrival_ >= 0 ? last_arrival_ : monotonicSeconds();
        return QString::number(end - first_arrival_, 'f', 3);
    }
    if (name == QLatin1String("stat::frames")) {
        std::lock_guard lock(mutex_);
        return QString::number(frames_);
    }
    if (name == QLatin1String("stat::dropped")) {
        std::lock_guard lock(mutex_);
        return QString::number(dropped_);
    }
    return MediaObject::GetProperty(name);
}

} // namespace ravelin::engine
