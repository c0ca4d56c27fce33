/*
 * Shows two or four recordings as the tiles of one picture, at the same instant of a timeline
 * taken from the first angle that opens (the master). OpenAngles() fills the state under mutex_
 * and starts a worker thread; seeking, stepping and the clock's onTick() set request_target_, the
 * worker composes pictures around it into cache_, and onTick() publishes what it finds there.
 * Whatever changes the look of the pictures clears cache_ and raises generation_, so a picture
 * composed from older settings is dropped. compose() uses no state of the player, which lets the
 * reader for split files at the end draw the same pictures from a saved list of angles.
 */
#include "engine/play/split_player.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>

#include <unistd.h>

#include "engine/capture/backgrounds.h"
#include "engine/codec/mjpeg_codec.h"
#include "engine/core/load_shedding.h"
#include "engine/play/media_reader.h"
#include "engine/play/recording_reader.h"

namespace ravelin::engine {

namespace {

// How many composed pictures the worker keeps around the position.
constexpr int kCachedPictures = 12;
// Longest a tick waits for a picture being composed (within the players' lead on the mixers).
constexpr int kTickWaitMs = 4;

// Copies a picture into the canvas at (x, y); both even, the picture inside the canvas.
void blit(const VideoFrame& tile, VideoFrame& canvas, int x, int y) {
    // Rows are copied one at a time because the tile and the canvas have different widths, so
    // their rows start at different strides.
    for (int row = 0; row < tile.height; ++row)
        std::memcpy(canvas.y() + static_cast<size_t>(y + row) * canvas.width + x,
                    tile.y() + static_cast<size_t>(row) * tile.width, static_cast<size_t>(tile.width));
    const int cw = tile.chromaWidth();
    for (int row = 0; row < tile.chromaHeight(); ++row) {
        // Chroma has half the size both ways, hence the halved position: a tile at (960, 540) on a
        // 1920 wide canvas starts at chroma row 270, column 480, which is 270 * 960 + 480 =
        // 259680. An odd x or y would shift the colour against the luma.
        const size_t to = static_cast<size_t>(y / 2 + row) * canvas.chromaWidth() + x / 2;
        const size_t from = static_cast<size_t>(row) * cw;
        std::memcpy(canvas.u() + to, tile.u() + from, static_cast<size_t>(cw));
        std::memcpy(canvas.v() + to, tile.v() + from, static_cast<size_t>(cw));
    }
}

} // namespace

SplitPlayer::SplitPlayer(EngineCore& engine) : MediaObject(engine, QStringLiteral("split")) {
    output_ = std::make_shared<SourcePort>();
}

// The worker runs on this object's members, so it has to be joined before they are destroyed.
SplitPlayer::~SplitPlayer() {
    stopWorker();
}

// Starting a split plays its angles, as the play key does; one with no angles
// open stays as it is.
void SplitPlayer::StartObject(MediaObject*) {
    PlayFile();
}

// The worker goes first, and without mutex_ held, since stopWorker() takes it and the thread needs
// it to finish. Angles and cached pictures are swapped into locals so that they are released after
// the lock, not under it.
void SplitPlayer::CloseObject() {
    stopWorker();
    std::vector<Angle> angles;
    std::map<int64_t, Composed> cache;
    {
        std::lock_guard lock(mutex_);
        angles.swap(angles_);
        cache.swap(cache_);
        // -1 stands for nothing open: the position, transport and tick methods test it before they
        // touch angles_.
        master_ = -1;
        shown_index_ = -1;
        shown_tiles_.fill(-1);
    }
    output_->clear();
    setState(StateClosed);
}

// Sizes under 16 are ignored and odd ones rounded down (1281 becomes 1280), as blit() needs even
// places. The tiles are laid out again before the worker can take its next copy of the angles.
void SplitPlayer::setPictureSize(int width, int height) {
    if (width < 16 || height < 16) return;
    std::lock_guard lock(mutex_);
    width_ = width & ~1;
    height_ = height & ~1;
    layoutTilesLocked();
    ++generation_;
    cache_.clear();
}

void SplitPlayer::setBackground(const QString& name) {
    std::lock_guard lock(mutex_);
    // Setting the same name again keeps the cache; clearing it would cost a running split its
    // pictures ahead.
    if (background_ == name) return;
    background_ = name;
    ++generation_;
    cache_.clear();
}

// Largest rectangle of the source's shape that fits the box, centred, with even place and size. A
// 1920x1080 source in the box (960, 0, 960, 1080) gets 960x540 at y = (1080 - 540) / 2 = 270. An
// unknown source size or an empty box gives an empty rectangle, which compose() skips.
QRect SplitPlayer::fitRect(const QRect& box, int source_width, int source_height) {
    if (source_width <= 0 || source_height <= 0 || box.isEmpty()) return {};
    int w = box.width();
    int h = static_cast<int>(std::lround(static_cast<double>(w) * source_height / source_width));
    if (h > box.height()) {
        h = box.height();
        w = static_cast<int>(std::lround(static_cast<double>(h) * source_width / source_height));
    }
    // Rounding down, never up, keeps the tile inside its box.
    w &= ~1;
    h &= ~1;
    const int x = (box.x() + (box.width() - w) / 2) & ~1;
    const int y = (box.y() + (box.height() - h) / 2) & ~1;
    return QRect(x, y, w, h);
}

// Finds the strongest reduction whose size, rounded up, still covers the target, so the picture is
// decoded small but not enlarged afterwards. 1920x1080 for a 960x540 tile: 8 gives 240 and 4 gives
// 480, both too narrow, 2 gives 960x540 and is taken. 1 is left for sources that cannot be halved.
int SplitPlayer::scaleDenominator(int source_width, int source_height, int target_width, int target_height) {
    for (int d : {8, 4, 2})
        if ((source_width + d - 1) / d >= target_width && (source_height + d - 1) / d >= target_height)
            return d;
    return 1;
}

void SplitPlayer::layoutTiles(std::vector<Angle>& angles, SplitLayout layout, int width, int height) {
    // The halves are made even as well: a width of 1366 gives 683, then 682, so the second column
    // starts on an even x.
    const int half_w = width / 2 & ~1, half_h = height / 2 & ~1;
    for (size_t i = 0; i < angles.size(); ++i) {
        Angle& angle = angles[i];
        QRect box;
        if (layout == SplitLayout::TwoUp)
            box = QRect(static_cast<int>(i) * half_w, 0, half_w, height);
        else
            box = QRect(static_cast<int>(i % 2) * half_w, static_cast<int>(i / 2) * half_h, half_w, half_h);
        // An angle without a reader keeps its place in the grid with an empty rectangle; its tile
        // shows the background.
        angle.rect = angle.reader
                         ? fitRect(box, angle.reader->videoParams().width, angle.reader->videoParams().height)
                         : QRect();
    }
}

// As with the other methods ending in Locked, the caller holds mutex_, which is not recursive in
// use here: these methods must not take it themselves.
void SplitPlayer::layoutTilesLocked() {
    layoutTiles(angles_, layout_, width_, height_);
}

int SplitPlayer::openAngles(const QStringList& paths, SplitLayout layout, std::vector<Angle>& angles,
                            QString& error) {
    // The list gets 2 or 4 entries whatever the number of paths, so an index is a tile number. The
    // result is the master's index, or -1 when nothing opened. Go by that and not by error, which
    // can be set although other angles opened.
    const int tiles = layout == SplitLayout::TwoUp ? 2 : 4;
    angles.assign(static_cast<size_t>(tiles), Angle{});
    int master = -1;
    for (int i = 0; i < tiles && i < paths.size(); ++i) {
        angles[static_cast<size_t>(i)].path = paths[i];
        // An empty path or a missing file is a blank tile, not an error.
        if (paths[i].isEmpty() || !QFileInfo(paths[i]).isFile()) continue;
        std::string reason;
        std::shared_ptr<RecordingReader> reader = RecordingReader::open(paths[i].toStdString(), reason, true);
        if (!reader || reader->frameCount() <= 0) {
            // The first reason is kept; later failures don't replace it.
            if (error.isEmpty())
                error = QStringLiteral("Cannot open %1: %2").arg(paths[i], QString::fromStdString(reason));
            continue;
        }
        angles[static_cast<size_t>(i)].reader = std::move(reader);
        if (master < 0) master = i;
    }
    if (master < 0 && error.isEmpty()) error = QStringLiteral("No angle of the split has a recording");
    return master;
}

void SplitPlayer::OpenAngles(const QStringList& paths, SplitLayout layout, const QString& options_text) {
    std::vector<Angle> angles;
    QString error;
    // The recordings are opened before mutex_ is taken, because opening one can mean scanning the
    // whole file. A failure throws before any member has changed, so the split that was open goes
    // on.
    const int master = openAngles(paths, layout, angles, error);
    if (master < 0) throw EngineError(error);

    // The cue options, as the file player takes them.
    std::optional<double> in, out;
    // Left unset when the options don't name it: onTick() treats that differently from loop=false.
    std::optional<bool> loop;
    // Takes key=value pairs, spaces allowed around the sign, the value running to the next space.
    // "in=1,5 out=10 loop=1" gives 1.5, 10 and true; unknown keys and unreadable numbers are
    // passed over.
    static const QRegularExpression pair(QStringLiteral("([A-Za-z_]+)\\s*=\\s*(\\S*)"));
    for (auto it = pair.globalMatch(options_text); it.hasNext();) {
        const auto m = it.next();
        const QString key = m.captured(1).toLower();
        QString value = m.captured(2);
        bool ok = false;
        const double seconds = QString(value).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
        if (key == QLatin1String("in") && ok)
            in = seconds;
        else if (key == QLatin1String("out") && ok)
            out = seconds;
        else if (key == QLatin1String("loop"))
            loop =
                value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || value == QLatin1String("1");
    }

    // Declared outside the block so that the readers of the previous split are let go after the
    // lock.
    std::vector<Angle> old;
    {
        std::lock_guard lock(mutex_);
        old.swap(angles_);
        angles_ = std::move(angles);
        layout_ = layout;
        master_ = master;
        // Must be set before unitsOf(in_) below, which converts with fps_.
        fps_ = angles_[static_cast<size_t>(master)].reader->fps();
        in_ = std::max(0.0, in.value_or(0.0));
        out_ = std::max(0.0, out.value_or(0.0));
        loop_ = loop;
        position_units_ = unitsOf(in_);
        layoutTilesLocked();
        ++generation_;
        cache_.clear();
        shown_index_ = -1;
        shown_tiles_.fill(-1);
        hold_first_tick_ = false;
        // Asks for the cued frame at once, so the worker has it composed before playback starts.
        request_target_ = frameOf(position_units_);
        request_direction_ = rate_ >= 0 ? 1 : -1;
    }
    // Outside the block above, since startWorker() locks mutex_ too. It does nothing when a worker
    // is already running, which then finds the new request.
    startWorker();
    worker_cv_.notify_all();
    setState(StateStopped);
}

SplitLayout SplitPlayer::layout() const {
    std::lock_guard lock(mutex_);
    return layout_;
}

QString SplitPlayer::anglePath(int tile) const {
    std::lock_guard lock(mutex_);
    // The path of an angle that did not open is still stored, but not reported here.
    return tile >= 0 && tile < static_cast<int>(angles_.size()) && angles_[static_cast<size_t>(tile)].reader
               ? angles_[static_cast<size_t>(tile)].path
               : QString();
}

int SplitPlayer::tileCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(angles_.size());
}

QRect SplitPlayer::tileRect(int tile) const {
    std::lock_guard lock(mutex_);
    return tile >= 0 && tile < static_cast<int>(angles_.size()) ? angles_[static_cast<size_t>(tile)].rect
                                                                : QRect();
}

// ---- position -------------------------------------------------------------------

int64_t SplitPlayer::unitsOf(double seconds) const {
    // Positions are whole units, kUnitsPerFrame to a frame of the master. This reads fps_, so
    // callers hold mutex_.
    return play_units::ofSeconds(seconds, fps_);
}

double SplitPlayer::secondsOf(int64_t units) const {
    return play_units::toSeconds(units, fps_);
}

int64_t SplitPlayer::frameOf(int64_t units) {
    return play_units::frameAt(units);
}

int64_t SplitPlayer::lastFrameLocked() const {
    if (master_ < 0) return -1;
    // Counts places, not written frames, so dropped frames don't shorten the timeline: 100 frames
    // and 5 empty places give 104. The value grows while the master is being recorded.
    return angles_[static_cast<size_t>(master_)].reader->placeCount() - 1;
}

double SplitPlayer::lengthLocked() const {
    return master_ < 0 ? 0.0 : angles_[static_cast<size_t>(master_)].reader->durationSeconds();
}

double SplitPlayer::clipEndLocked() const {
    // The end is the start of the last frame, not the length: 250 places at 25 fps end at 249 / 25
    // = 9.96 s, not 10. An out point counts only when it lies after in and before the length, and
    // is held to the same limit.
    const double last_frame = std::max<int64_t>(0, lastFrameLocked()) / fps_;
    if (out_ > in_ && out_ < lengthLocked()) return std::min(out_, last_frame);
    return last_frame;
}

// The same start as the file player's: from it, `step` a tick shows the cued frame
// exactly as many ticks as every later frame.
int64_t SplitPlayer::playStartUnits(int64_t frame, int64_t step) {
    return play_units::playStart(frame, step);
}

void SplitPlayer::SeekFile(double position_seconds, double) {
    {
        std::lock_guard lock(mutex_);
        if (!std::isfinite(position_seconds)) return;
        position_units_ = unitsOf(position_seconds);
        if (master_ < 0) return;
        // Only the requested frame is held to the timeline: a seek to frame 200 of 100 asks for
        // frame 99, while position_units_ keeps the place asked for.
        request_target_ =
            std::clamp<int64_t>(frameOf(position_units_), 0, std::max<int64_t>(0, lastFrameLocked()));
        request_direction_ = rate_ >= 0 ? 1 : -1;
    }
    worker_cv_.notify_all();
}

double SplitPlayer::GetFilePosition() const {
    std::lock_guard lock(mutex_);
    return secondsOf(position_units_);
}

void SplitPlayer::GetInOut(double* in_seconds, double* out_seconds, double* length_seconds) const {
    std::lock_guard lock(mutex_);
    const double length = lengthLocked();
    if (in_seconds) *in_seconds = in_;
    // An out point of 0 means none was set, so the length is reported in its place. Pointers the
    // caller doesn't need may be null.
    if (out_seconds) *out_seconds = out_ > 0.0 ? out_ : length;
    if (length_seconds) *length_seconds = length;
}

void SplitPlayer::PlayFile() {
    {
        std::lock_guard lock(mutex_);
        if (master_ < 0) return;
        // Set only when playback starts from another state; pressing play again while running must
        // not move the position back to the start of its frame.
        if (GetObjectState() != StateRunning) hold_first_tick_ = true;
    }
    setState(StateRunning);
}

void SplitPlayer::PauseFile(double) {
    std::lock_guard lock(mutex_);
    if (master_ >= 0) setState(StatePaused);
}

void SplitPlayer::StopFile(double) {
    std::lock_guard lock(mutex_);
    if (master_ >= 0) setState(StateStopped);
}

void SplitPlayer::StepFrames(int frames) {
    {
        std::lock_guard lock(mutex_);
        if (master_ < 0) return;
        if (GetObjectState() == StateRunning) setState(StatePaused);
        // The in point may lie past the end of the recording, so it is limited to the last frame;
        // last is then never below first, as std::clamp requires.
        const int64_t first = std::min(frameOf(unitsOf(in_)), std::max<int64_t>(0, lastFrameLocked()));
        const int64_t last = std::max(first, frameOf(unitsOf(clipEndLocked())));
        // The position is brought into the clip before the step is added. With a clip of frames 50
        // to 100 and the position at 30, a step of 1 goes to 51, not to 50.
        const int64_t target =
            std::clamp(std::clamp(frameOf(position_units_), first, last) + frames, first, last);
        // Lands on the exact start of the frame, dropping any fraction left by playback.
        position_units_ = target * kUnitsPerFrame;
        request_target_ = target;
        request_direction_ = frames < 0 ? -1 : 1;
    }
    worker_cv_.notify_all();
}

void SplitPlayer::SetRate(double rate, double) {
    if (!std::isfinite(rate)) return;
    std::lock_guard lock(mutex_);
    // Negative rates play backwards. The next tick works out its step from this value, so no
    // request is made here.
    rate_ = std::clamp(rate, -kMaxRate, kMaxRate);
}

double SplitPlayer::GetRate() const {
    std::lock_guard lock(mutex_);
    return rate_;
}

double SplitPlayer::frameRate() const {
    std::lock_guard lock(mutex_);
    return master_ < 0 ? 0.0 : fps_;
}

int64_t SplitPlayer::currentFrameIndex() const {
    std::lock_guard lock(mutex_);
    return shown_index_;
}

std::array<int64_t, SplitPlayer::kMaxTiles> SplitPlayer::currentTileFrames() const {
    std::lock_guard lock(mutex_);
    return shown_tiles_;
}

std::vector<double> SplitPlayer::takeDecodeMs() {
    std::lock_guard lock(mutex_);
    // Hands over the times and empties the list, so each one is reported once. The worker stops
    // adding at 100000 when nobody collects them.
    return std::exchange(decode_ms_, {});
}

QString SplitPlayer::GetProperty(const QString& name) const {
    if (name == QLatin1String("stat::late_frames")) {
        std::lock_guard lock(mutex_);
        return QString::number(late_frames_);
    }
    return MediaObject::GetProperty(name);
}

// ---- decode worker ----------------------------------------------------------------

void SplitPlayer::startWorker() {
    std::lock_guard lock(mutex_);
    // A thread that is still joinable must not be assigned over: std::thread would end the
    // program.
    if (worker_.joinable()) return;
    worker_stop_ = false;
    worker_ = std::thread([this] { workerLoop(); });
}

void SplitPlayer::stopWorker() {
    std::thread worker;
    {
        std::lock_guard lock(mutex_);
        worker_stop_ = true;
        // Moved out under the lock but joined after it, because workerLoop() has to take mutex_ to
        // see worker_stop_. A second call finds no thread and just resets the fields.
        worker = std::move(worker_);
    }
    worker_cv_.notify_all();
    // Also releases a tick waiting for a picture that will not come any more.
    cache_cv_.notify_all();
    if (worker.joinable()) worker.join();
    std::lock_guard lock(mutex_);
    // A worker started later stays idle until something is requested.
    request_target_ = -1;
    decoding_ = -1;
}

// One timeline frame's picture: every tile's recorded frame nearest the frame's
// instant, decoded at the tile's scale, on the background.
SplitPlayer::Composed SplitPlayer::compose(JpegDecoder& decoder, const std::vector<Angle>& angles,
                                           int64_t frame, double fps, int width, int height,
                                           const QString& background) {
    Composed out;
    out.tiles.fill(-1);
    VideoFramePtr back = backgroundPicture(background, width, height);
    auto canvas = VideoFrame::allocateUnfilled(width, height);
    // The canvas memory comes unfilled, so the background has to cover it before the tiles are
    // drawn. The smaller of the two sizes bounds the copy.
    std::memcpy(canvas->data.data(), back->data.data(), std::min(canvas->data.size(), back->data.size()));
    // Tiles are matched by time, not by frame number: frame 250 at 25 fps is 10 s, where an angle
    // recorded at 50 fps shows its place 500.
    const double instant = static_cast<double>(frame) / fps;
    // Each tile's recorded picture, then all of them decoded at once. The pictures
    // are read into memory the composing thread keeps, as the file player's are.
    thread_local std::array<std::vector<uint8_t>, kMaxTiles> jpegs;
    std::array<int64_t, kMaxTiles> indexes;
    indexes.fill(-1);
    std::vector<JpegDecoder::Request> requests;
    std::vector<size_t> tile_of;
    for (size_t i = 0; i < angles.size() && i < kMaxTiles; ++i) {
        const Angle& angle = angles[i];
        if (!angle.reader || angle.rect.isEmpty()) continue;
        // QRect::right() and bottom() are the last pixel inside: a 960 wide tile at x = 960 ends
        // at 1919 and fits a width of 1920. blit() does no clipping, so a tile that would stick
        // out is left out.
        if (angle.rect.right() >= width || angle.rect.bottom() >= height) continue;
        indexes[i] = angle.reader->frameIndexForTime(instant);
        if (indexes[i] < 0) continue;
        if (!angle.reader->readJpegInto(indexes[i], jpegs[i])) continue;
        const VideoParams& params = angle.reader->videoParams();
        requests.push_back({jpegs[i], scaleDenominator(params.width, params.height, angle.rect.width(),
                                                       angle.rect.height())});
        // Skipped tiles make no request, so results and tiles can be numbered differently: with
        // tile 1 unreadable, results 0, 1 and 2 belong to tiles 0, 2 and 3.
        tile_of.push_back(i);
    }
    const std::vector<std::shared_ptr<VideoFrame>> decoded = decoder.decodeSeveral(requests);
    for (size_t k = 0; k < decoded.size(); ++k) {
        std::shared_ptr<const VideoFrame> tile = decoded[k];
        // One angle that fails to decode leaves its tile on the background; the others are still
        // drawn.
        if (!tile) continue;
        const size_t i = tile_of[k];
        const QRect& rect = angles[i].rect;
        // Often not needed: a 1920x1080 source halved by the decoder already fits a 960x540 tile.
        if (tile->width != rect.width() || tile->height != rect.height())
            tile = scaleFrame(*tile, rect.width(), rect.height());
        blit(*tile, *canvas, rect.x(), rect.y());
        // Set only once the tile is drawn, so -1 tells that it shows the background.
        out.tiles[i] = indexes[i];
    }
    canvas->pts_seconds = instant;
    canvas->sequence = frame;
    out.picture = std::move(canvas);
    return out;
}

void SplitPlayer::workerLoop() {
    // A replay waits for this thread, as for the file player's.
    LoadShedding::setThisThreadNice(LoadShedding::kReplayNice);
    JpegDecoder decoder;
    // mutex_ is held throughout the loop except while waiting, composing and freeing pictures.
    // Each pass composes one picture and then looks at the request afresh, so a seek takes effect
    // after at most the picture in hand.
    std::unique_lock lock(mutex_);
    while (!worker_stop_) {
        int64_t next = -1;
        if (master_ >= 0 && request_target_ >= 0) {
            // Frames between two ticks: at rate 2 every second frame is composed, at 0.5 or 0 the
            // minimum of 1 applies.
            const int64_t stride = std::max<int64_t>(1, std::llround(std::abs(rate_)));
            // Playing: half the pictures kept lie ahead (the rest behind, which the
            // eviction around the target keeps), so a moment without the processor
            // costs no tick. Cued: the picture asked for, then those of the first
            // ticks of playback.
            const int ahead = GetObjectState() == StateRunning
                                  ? kCachedPictures / 2
                                  : std::max(1, static_cast<int>(std::ceil(3 * std::abs(rate_) / stride)));
            const int64_t last = lastFrameLocked();
            const bool growing = angles_[static_cast<size_t>(master_)].reader->isLive();
            // The requested frame comes first, then those in the direction of play. Playing from
            // 100 at rate 2 looks at 100, 102 and so on to 112 and takes the first one not in the
            // cache.
            for (int k = 0; k <= ahead; ++k) {
                const int64_t candidate =
                    request_target_ + static_cast<int64_t>(k) * request_direction_ * stride;
                if (candidate < 0 || (candidate > last && !growing)) break;
                if (candidate > last) break; // past the live edge: wait for the writer
                if (!cache_.count(candidate)) {
                    next = candidate;
                    break;
                }
            }
        }
        if (next < 0) {
            // The wait is limited so that frames added to a growing recording are found even
            // without a notification.
            worker_cv_.wait_for(lock, std::chrono::milliseconds(20));
            continue;
        }
        // Copies are taken because the angles and settings may be changed while compose() runs
        // unlocked. The copied angles share the readers and so keep them alive, even when the
        // split is closed or replaced meanwhile.
        const std::vector<Angle> angles = angles_;
        const uint64_t generation = generation_;
        const int width = width_, height = height_;
        const double fps = fps_;
        const QString background = background_;
        decoding_ = next;
        const bool awaited_frame = next == request_target_;
        lock.unlock();
        const auto started = std::chrono::steady_clock::now();
        std::optional<LoadShedding::AwaitedFrame> awaited;
        // Marks only the picture asked for right now, and only while it is composed; pictures made
        // ahead do without the mark.
        if (awaited_frame) awaited.emplace();
        Composed composed = compose(decoder, angles, next, fps, width, height, background);
        awaited.reset();
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        lock.lock();
        decoding_ = -1;
        // The angles, size or background changed during compose(), so the picture is out of date.
        // Storing it would put an old picture into the freshly cleared cache.
        if (generation != generation_) continue;
        if (decode_ms_.size() < 100000) decode_ms_.push_back(ms);
        cache_[next] = std::move(composed);
        std::vector<Composed> evicted; // freed after the lock, which the house clock takes
        while (static_cast<int>(cache_.size()) > kCachedPictures) {
            const int64_t centre = request_target_ >= 0 ? request_target_ : next;
            auto first = cache_.begin();
            auto last = std::prev(cache_.end());
            // The map is sorted by frame, so the picture farthest from the target is at one of its
            // ends; only those two are compared.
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
}

// ---- house clock --------------------------------------------------------------------

void SplitPlayer::onTick(const TickInfo& tick) {
    // In other states, closed among them, the tick leaves without touching the lock.
    const int state = GetObjectState();
    if (state != StateRunning && state != StatePaused && state != StateStopped) return;
    std::unique_lock lock(mutex_);
    if (master_ < 0) return;
    const int64_t last = lastFrameLocked();
    if (last < 0) return;
    const int64_t clip_start = std::min(unitsOf(in_), last * kUnitsPerFrame);
    const int64_t clip_end = unitsOf(clipEndLocked());
    const bool growing = angles_[static_cast<size_t>(master_)].reader->isLive();
    // No usable out point, or one beyond what is recorded so far: the clip can still grow with a
    // live recording.
    const bool clip_open_ended = out_ <= in_ || out_ * fps_ > last;
    // Units to move in one tick. At rate 1 a 50 fps master on a 25 fps clock moves two frames'
    // worth, a 25 fps one on a 50 fps clock half a frame's.
    const int64_t step = std::llround(rate_ * fps_ / tick.fps * static_cast<double>(kUnitsPerFrame));

    if (state == StateRunning && hold_first_tick_) {
        // Playback doesn't advance until its first picture is at hand: the position is set to the
        // start again on each tick, and the lookup below lifts the hold once it succeeds.
        position_units_ = playStartUnits(frameOf(position_units_), step);
    } else if (state == StateRunning) {
        position_units_ += step;
        bool ended = false;
        // At least one frame, so the remainders below never divide by zero.
        const int64_t span = std::max<int64_t>(kUnitsPerFrame, clip_end - clip_start);
        if (step > 0 && position_units_ > clip_end) {
            if (growing && clip_open_ended) {
                position_units_ = clip_end; // wait at the live edge for the writers
            } else if (loop_.value_or(false) ||
                       (!loop_.has_value() &&
                        MediaObject::GetProperty(QStringLiteral("eof_stop")) != QLatin1String("true"))) {
                // The overshoot is carried past the start to keep the pace. In frames, for a clip
                // from 2 to 10: 10.5 becomes 2 + 0.5 = 2.5.
                position_units_ = clip_start + (position_units_ - clip_end) % span;
            } else {
                position_units_ = clip_end;
                ended = true;
            }
        } else if (step < 0 && position_units_ < clip_start) {
            // Backwards, only an explicit loop option wraps round; without one playback stops at
            // the start of the clip.
            if (loop_.value_or(false)) {
                position_units_ = clip_end - (clip_start - position_units_) % span;
            } else {
                position_units_ = clip_start;
                ended = true;
            }
        }
        if (ended) {
            // Leaving the running state also means that the next ticks skip this branch, so the
            // event is posted once for each end reached.
            setState(StateStopped);
            postEvent(QStringLiteral("eof"), angles_[static_cast<size_t>(master_)].path);
        }
    }
    // Reached when paused or stopped too, which is how a seek or step without playback gets its
    // picture shown.
    const int64_t target = std::clamp<int64_t>(frameOf(position_units_), 0, last);
    request_target_ = target;
    request_direction_ = rate_ >= 0 ? 1 : -1;
    worker_cv_.notify_all();
    auto found = cache_.find(target);
    if (found == cache_.end() && (decoding_ == target || request_target_ == target)) {
        // The wait gives up mutex_, without which the worker could not store the picture. The
        // cache may have changed by the time it returns, so the lookup is repeated.
        cache_cv_.wait_for(lock, std::chrono::milliseconds(kTickWaitMs),
                           [&] { return cache_.count(target) > 0 || worker_stop_; });
        found = cache_.find(target);
    }
    VideoFramePtr frame;
    if (found != cache_.end()) {
        frame = found->second.picture;
        shown_index_ = target;
        shown_tiles_ = found->second.tiles;
        hold_first_tick_ = false;
    } else if (state == StateRunning && !hold_first_tick_) {
        // Not composed in time: the nearest earlier picture at hand within the last
        // few steps stands in, as with the file player; the miss is counted.
        ++late_frames_;
        // Twice the rate rounded up, at least 2: rate 1 accepts a picture up to 2 frames back,
        // rate 2.5 up to 6.
        const int64_t reach = std::max<int64_t>(2, 2 * static_cast<int64_t>(std::ceil(std::abs(rate_))));
        auto earlier = cache_.upper_bound(target);
        if (earlier != cache_.begin()) {
            --earlier;
            if (earlier->first != shown_index_ && target - earlier->first <= reach) {
                frame = earlier->second.picture;
                shown_index_ = earlier->first;
                shown_tiles_ = earlier->second.tiles;
            }
        }
    }
    // Receivers are called without mutex_. The shared pointer keeps the picture alive even if the
    // worker evicts it in the meantime.
    lock.unlock();
    if (frame) publish(frame);
}

// ---- a split as a clip ----------------------------------------------------------------

bool SplitPlayer::writeSplitFile(const QString& path) const {
    QString text = QStringLiteral("ravelin-split 1\n");
    {
        std::lock_guard lock(mutex_);
        if (master_ < 0) return false;
        text += QStringLiteral("layout %1\n").arg(layout_ == SplitLayout::TwoUp ? "two-up" : "quad");
        text += QStringLiteral("size %1 %2\n").arg(width_).arg(height_);
        text += QStringLiteral("background %1\n").arg(background_);
        // Angles without a recording get a line with an empty path, so that those after them keep
        // their tile when the file is read.
        for (const Angle& angle : angles_)
            text += QStringLiteral("angle %1\n").arg(angle.reader ? angle.path : QString());
    }
    // QSaveFile puts the new content in place only on commit(), so a failed write leaves an
    // existing split file as it was. The disk is written after the lock, from the finished text.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    file.write(text.toUtf8());
    return file.commit();
}

namespace {

// Presents a saved split as a single clip on the master's timeline. Pictures are composed on
// request and not cached here.
class SplitMediaReader : public MediaReader {
public:
    SplitMediaReader(std::vector<SplitPlayer::Angle> angles, int master, int width, int height,
                     QString background)
        : angles_(std::move(angles)), master_(angles_[static_cast<size_t>(master)].reader), width_(width),
          height_(height), background_(std::move(background)) {}
    double fps() const override { return master_->fps(); }
    int64_t frameCount() const override { return master_->placeCount(); }
    double durationSeconds() const override { return master_->durationSeconds(); }
    bool isGrowing() const override { return master_->isLive(); }
    VideoFramePtr decodeFrame(int64_t index) override {
        if (index < 0 || index >= frameCount()) return nullptr;
        SplitPlayer::Composed composed =
            SplitPlayer::compose(decoder_, angles_, index, fps(), width_, height_, background_);
        return composed.picture;
    }

private:
    // Has to stay declared before master_: members are initialised in this order, and master_ is
    // taken from angles_ after the move.
    std::vector<SplitPlayer::Angle> angles_;
    std::shared_ptr<RecordingReader> master_;
    int width_, height_;
    QString background_;
    JpegDecoder decoder_; // the player's decode worker is the only caller
};

} // namespace

std::unique_ptr<MediaReader> openSplitReader(const QString& path) {
    QFile file(path);
    // A split file is a few lines; anything much larger is not one.
    if (file.size() > 64 * 1024 || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw EngineError(QStringLiteral("Cannot open %1").arg(path));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (lines.isEmpty() || lines.front().trimmed() != QLatin1String("ravelin-split 1"))
        throw EngineError(QStringLiteral("%1 is not a split clip").arg(path));
    // These values hold for lines the file lacks. After the heading the lines may come in any
    // order, and unknown keys are skipped.
    SplitLayout layout = SplitLayout::Quad;
    int width = 1920, height = 1080;
    QString background;
    QStringList paths;
    for (const QString& line : lines.mid(1)) {
        const QString key = line.section(QLatin1Char(' '), 0, 0);
        // Everything after the first space, so a path with spaces in it stays whole.
        const QString value = line.section(QLatin1Char(' '), 1);
        if (key == QLatin1String("layout")) {
            layout = value.trimmed() == QLatin1String("two-up") ? SplitLayout::TwoUp : SplitLayout::Quad;
        } else if (key == QLatin1String("size")) {
            const int w = value.section(QLatin1Char(' '), 0, 0).toInt(),
                      h = value.section(QLatin1Char(' '), 1, 1).toInt();
            // Text that is no number reads as 0 and fails this test, which leaves the default
            // size.
            if (w >= 16 && h >= 16 && w <= 8192 && h <= 8192) {
                width = w & ~1;
                height = h & ~1;
            }
        } else if (key == QLatin1String("background")) {
            background = value.trimmed();
        } else if (key == QLatin1String("angle") && paths.size() < SplitPlayer::kMaxTiles) {
            // Empty paths are added too, as they hold the place of a blank tile.
            paths << value;
        }
    }
    std::vector<SplitPlayer::Angle> angles;
    QString error;
    const int master = SplitPlayer::openAngles(paths, layout, angles, error);
    if (master < 0) throw EngineError(QStringLiteral("%1: %2").arg(path, error));
    // Comes after openAngles(), because the rectangles depend on the picture sizes of the opened
    // recordings.
    SplitPlayer::layoutTiles(angles, layout, width, height);
    return std::make_unique<SplitMediaReader>(std::move(angles), master, width, height, background);
}

} // namespace ravelin::engine
