/*
 * Generates a camera's pictures and sound on a thread of its own. The constructor paints a texture
 * twice as wide as the picture, and run() then paces the frames, has render() copy a shifted
 * window of it, and hands over each picture followed by its sound. Sync mode uses isFlash() for
 * both the white picture and the click, which keeps them on the same frame. Before each frame
 * run() asks GeneratedDevices whether its device is still plugged in, and ends if not. The
 * settings are read by the thread without a lock, so they must be in place before start().
 */
#include "engine/capture/test_pattern.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

#include "engine/capture/frame_code.h"

namespace ravelin::engine {

void GeneratedDevices::unplug(const QString& name) {
    std::lock_guard lock(mutex_);
    unplugged_.insert(name);
}

void GeneratedDevices::plugIn(const QString& name) {
    std::lock_guard lock(mutex_);
    unplugged_.remove(name);
}

// Only unplugged names are stored, so a name never seen before counts as plugged in.
bool GeneratedDevices::isPlugged(const QString& name) const {
    std::lock_guard lock(mutex_);
    return !unplugged_.contains(name);
}

TestPatternSource::TestPatternSource(int pattern, const VideoFormatRecord& video,
                                     const AudioFormatRecord& audio, VideoCallback on_video,
                                     AudioCallback on_audio)
    : pattern_(pattern), video_(video), audio_(audio), on_video_(std::move(on_video)),
      on_audio_(std::move(on_audio)) {
    // Sizes are rounded down to even (1921 becomes 1920) so that each chroma plane is exactly half
    // the luma plane both ways.
    const int w = video_.width & ~1, h = video_.height & ~1;
    texture_width_ = 2 * w;
    luma_.resize(static_cast<size_t>(texture_width_) * h);
    chroma_.resize(static_cast<size_t>(texture_width_ / 2) * (h / 2) * 2);
    // A different texture per device: rings, diagonal waves and fine grain.
    std::minstd_rand noise(static_cast<unsigned>(pattern_ * 7919));
    const double kx = 0.004 * (1 + pattern_ % 3), ky = 0.006 * (1 + pattern_ % 2);
    const double cx = w * (0.3 + 0.1 * pattern_), cy = h * 0.5;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = luma_.data() + static_cast<size_t>(y) * texture_width_;
        for (int x = 0; x < texture_width_; ++x) {
            // x % w draws the same rings in both halves of the texture, so they line up when the
            // scroll wraps.
            const double dx = (x % w) - cx, dy = y - cy;
            const double rings = std::sin((dx * dx * kx + dy * dy * ky) * 0.05);
            const double waves = std::sin((x + 2 * y) * 0.02 * pattern_);
            const int value =
                120 + static_cast<int>(50 * rings + 30 * waves) + static_cast<int>(noise() % 28) - 14;
            // The sum stays between 26 and 213 (120, plus or minus 80, with grain from -14 to 13),
            // so the clamp is a margin that matters only if the amplitudes change.
            row[x] = static_cast<uint8_t>(std::clamp(value, 16, 235));
        }
    }
    const int cw = texture_width_ / 2, ch = h / 2;
    uint8_t* u = chroma_.data();
    uint8_t* v = u + static_cast<size_t>(cw) * ch;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            // U varies only across and V only down, so scrolling sideways moves the U colours and
            // leaves V as it is.
            u[static_cast<size_t>(y) * cw + x] =
                static_cast<uint8_t>(128 + 50 * std::sin((x + pattern_ * 40) * 0.01));
            v[static_cast<size_t>(y) * cw + x] =
                static_cast<uint8_t>(128 + 50 * std::cos((y + pattern_ * 25) * 0.013));
        }
}

TestPatternSource::~TestPatternSource() {
    stop();
}

void TestPatternSource::setDevice(std::shared_ptr<const GeneratedDevices> devices, QString name,
                                  FailureCallback on_failure) {
    devices_ = std::move(devices);
    device_name_ = std::move(name);
    on_failure_ = std::move(on_failure);
}

void TestPatternSource::start() {
    // A second start() does nothing. running_ also stays set when run() ends because of an
    // unplugged device, so stop() must come before a restart.
    if (running_.exchange(true)) return;
    thread_ = std::thread([this] { run(); });
}

void TestPatternSource::stop() {
    running_ = false;
    // Waits for the frame in progress, including its sleep and callbacks; calling it from one of
    // those callbacks would make the thread join itself.
    if (thread_.joinable()) thread_.join();
}

void TestPatternSource::render(VideoFrame& frame, uint32_t number) const {
    const int w = frame.width, h = frame.height;
    // The texture scrolls a few pixels a frame, each device at its own speed.
    const int offset =
        static_cast<int>((number * static_cast<uint32_t>(2 + pattern_ * 2)) % static_cast<uint32_t>(w)) & ~1;
    // The offset is even and below w, so the window ends inside the double-width texture. At 1920
    // wide, pattern 1 moves 4 pixels a frame: frame 479 starts at 1916 and frame 480 at 0 again.
    for (int y = 0; y < h; ++y)
        std::memcpy(frame.y() + static_cast<size_t>(y) * w,
                    luma_.data() + static_cast<size_t>(y) * texture_width_ + offset, static_cast<size_t>(w));
    const int cw = frame.chromaWidth(), ch = frame.chromaHeight(), tcw = texture_width_ / 2;
    const uint8_t* tu = chroma_.data();
    const uint8_t* tv = tu + static_cast<size_t>(tcw) * (h / 2);
    for (int y = 0; y < ch; ++y) {
        std::memcpy(frame.u() + static_cast<size_t>(y) * cw, tu + static_cast<size_t>(y) * tcw + offset / 2,
                    static_cast<size_t>(cw));
        std::memcpy(frame.v() + static_cast<size_t>(y) * cw, tv + static_cast<size_t>(y) * tcw + offset / 2,
                    static_cast<size_t>(cw));
    }
    // A bright block crossing the picture on its own path.
    const int box = std::max(8, h / 8) & ~1;
    const double t = number / 30.0;
    // The factor runs from 0.05 to 0.95, which keeps the block inside the picture. At 1920x1080
    // the block is 134 wide and bx goes from 88 to 1696.
    const int bx = static_cast<int>((0.5 + 0.45 * std::sin(t * 0.9 * pattern_)) * (w - box)) & ~1;
    const int by = static_cast<int>((0.5 + 0.45 * std::cos(t * 1.3)) * (h - box)) & ~1;
    for (int y = by; y < by + box; ++y)
        std::memset(frame.y() + static_cast<size_t>(y) * w + bx, 225, static_cast<size_t>(box));
    if (sync_mode_ && isFlash(number)) {
        std::memset(frame.y(), 235, static_cast<size_t>(w) * h);
        std::memset(frame.u(), 128, static_cast<size_t>(cw) * ch);
        std::memset(frame.v(), 128, static_cast<size_t>(cw) * ch);
    }
    // Burnt in last, so that neither the block nor the flash covers the code.
    burnFrameCode(frame, number);
}

// The rate is rounded to a whole number: 30000/1001 gives 30, so frames 0, 30, 60 flash. The floor
// of 1 keeps the modulo valid at very low rates.
bool TestPatternSource::isFlash(uint32_t number) const {
    const uint32_t frames_per_second =
        static_cast<uint32_t>(std::max(1, (video_.fps_num + video_.fps_den / 2) / video_.fps_den));
    return number % frames_per_second == 0;
}

void TestPatternSource::run() {
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 * video_.fps_den / video_.fps_num));
    auto next = clock::now();
    const int samples_per_frame = std::max(1, audio_.rate * video_.fps_den / video_.fps_num);
    const double tone_hz = 330.0 + 110.0 * pattern_;
    // Runs on from block to block, so the tone's phase has no jump at their seams.
    int64_t sample_clock = 0;
    for (uint32_t number = 0; running_; ++number) {
        // Sleeps to an absolute time, so the time spent rendering and in callbacks does not add up
        // into a slower rate.
        std::this_thread::sleep_until(next);
        next += period;
        if (devices_ && !devices_->isPlugged(device_name_)) {
            if (on_failure_) on_failure_(QStringLiteral("Could not read from resource."));
            return;
        }
        // A machine that fell behind skips pictures rather than bursting them; the
        // sound of the skipped time still comes (with the next picture), so sound
        // counted by its samples stays in step with pictures timed on arrival.
        int64_t skipped = 0;
        // Being up to four periods late is made up by frames without a sleep. At 30 frames a
        // second, 150 ms behind gives skipped = 5, which puts `next` about 17 ms ahead; frame
        // numbers stay consecutive.
        if (const auto behind = clock::now() - next; behind > 4 * period) {
            skipped = behind / period + 1;
            next += skipped * period;
        }
        auto frame = VideoFrame::allocate(video_.width & ~1, video_.height & ~1);
        render(*frame, number);
        frame->sequence = number;
        frame->pts_seconds = static_cast<double>(number) * video_.fps_den / video_.fps_num;
        on_video_(frame);
        if (on_audio_ && audio_.channels > 0) {
            auto block = std::make_shared<AudioBlock>();
            block->rate = audio_.rate;
            block->channels = audio_.channels;
            block->pts_seconds = frame->pts_seconds;
            const int64_t count = (1 + skipped) * samples_per_frame;
            // With 1600 samples a frame and 5 skipped, the block holds 9600 samples per channel
            // and the click starts at 8000.
            const int64_t click_at = skipped * samples_per_frame; // this picture's own sound
            block->samples.resize(static_cast<size_t>(count) * audio_.channels);
            const bool click = sync_mode_ && isFlash(number);
            for (int64_t i = 0; i < count; ++i, ++sample_clock) {
                int16_t s = 0;
                if (!sync_mode_)
                    s = static_cast<int16_t>(6000 *
                                             std::sin(2 * M_PI * tone_hz * sample_clock / audio_.rate));
                else if (click && i >= click_at && i < click_at + kClickSamples)
                    s = ((i - click_at) / 4) % 2 ? -24000 : 24000;
                for (int c = 0; c < audio_.channels; ++c)
                    block->samples[static_cast<size_t>(i) * audio_.channels + c] = s;
            }
            on_audio_(block);
        }
    }
}

} // namespace ravelin::engine
