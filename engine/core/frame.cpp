#include "engine/core/frame.h"
#include "engine/core/pi_mutex.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

namespace ravelin::engine {

void* mapPictureBytes(size_t bytes) {
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    return mapped;
}

void unmapPictureBytes(void* bytes, size_t size) {
    munmap(bytes, size);
}

namespace {

// Idle picture buffers, oldest first, up to kPooledPictureBytes in all. Buffers
// that stay idle through a whole trim period (the least idle the pool was during
// it) are handed back to the system at its end: a burst (a full writer queue, a
// replay's read-ahead) leaves its pictures here only until the work settles.
class PictureBufferPool {
public:
    PictureBytes take(size_t bytes) {
        std::vector<PictureBytes> released;
        PictureBytes data;
        {
            std::lock_guard lock(mutex_);
            for (auto it = idle_.rbegin(); it != idle_.rend(); ++it)
                if (it->size() == bytes) {
                    data = std::move(*it);
                    idle_.erase(std::next(it).base());
                    idle_bytes_ -= bytes;
                    least_idle_bytes_ = std::min(least_idle_bytes_, idle_bytes_);
                    break;
                }
            released = trimLocked();
        }
        return data; // what was released is freed here, outside the lock
    }
    void give(PictureBytes&& data) {
        // Small pictures (previews) are cheap to make; they are not kept.
        if (data.size() < kMappedPictureBytes) return;
        std::vector<PictureBytes> released;
        {
            std::lock_guard lock(mutex_);
            if (idle_bytes_ + data.size() > kPooledPictureBytes) return; // freed by the caller
            idle_bytes_ += data.size();
            peak_idle_bytes_ = std::max(peak_idle_bytes_, idle_bytes_);
            idle_.push_back(std::move(data));
            released = trimLocked();
        }
    }
    PicturePoolFigures figures() {
        std::lock_guard lock(mutex_);
        return {idle_bytes_, peak_idle_bytes_};
    }

private:
    static constexpr auto kTrimPeriod = std::chrono::seconds(10);

    // At the end of a trim period, takes out the oldest buffers up to the least the
    // pool held idle during it, for the caller to free after unlocking.
    std::vector<PictureBytes> trimLocked() {
        std::vector<PictureBytes> released;
        const auto now = std::chrono::steady_clock::now();
        if (now - period_start_ < kTrimPeriod) return released;
        size_t surplus = std::min(least_idle_bytes_, idle_bytes_);
        auto end = idle_.begin();
        while (end != idle_.end() && end->size() <= surplus) {
            surplus -= end->size();
            idle_bytes_ -= end->size();
            released.push_back(std::move(*end));
            ++end;
        }
        idle_.erase(idle_.begin(), end);
        period_start_ = now;
        least_idle_bytes_ = idle_bytes_;
        return released;
    }

    PiMutex mutex_; // the house clock's mixers allocate too
    std::vector<PictureBytes> idle_;
    size_t idle_bytes_ = 0;
    size_t peak_idle_bytes_ = 0;
    size_t least_idle_bytes_ = 0;
    std::chrono::steady_clock::time_point period_start_ = std::chrono::steady_clock::now();
};

// Never destroyed: pictures may be released by threads that outlive static destruction.
PictureBufferPool& pictureBufferPool() {
    static auto* pool = new PictureBufferPool;
    return *pool;
}

std::shared_ptr<VideoFrame> pooledFrame(int width, int height, bool fill) {
    const size_t bytes = VideoFrame::byteSize(width, height);
    PictureBytes data = pictureBufferPool().take(bytes);
    if (data.empty())
        data.resize(bytes); // fresh memory, zeroed
    else if (fill)
        std::memset(data.data(), 0, bytes);
    auto* frame = new VideoFrame;
    frame->width = width;
    frame->height = height;
    frame->data = std::move(data);
    return std::shared_ptr<VideoFrame>(frame, [](VideoFrame* released) {
        PictureBytes data = std::move(released->data);
        delete released;
        pictureBufferPool().give(std::move(data));
    });
}

} // namespace

PicturePoolFigures picturePoolFigures() {
    return pictureBufferPool().figures();
}

std::shared_ptr<VideoFrame> VideoFrame::allocate(int width, int height) {
    return pooledFrame(width, height, true);
}

std::shared_ptr<VideoFrame> VideoFrame::allocateUnfilled(int width, int height) {
    return pooledFrame(width, height, false);
}

void fillFrame(VideoFrame& frame, uint8_t y, uint8_t u, uint8_t v) {
    const size_t lumaSize = static_cast<size_t>(frame.width) * frame.height;
    const size_t chromaSize = static_cast<size_t>(frame.chromaWidth()) * frame.chromaHeight();
    std::memset(frame.y(), y, lumaSize);
    std::memset(frame.u(), u, chromaSize);
    std::memset(frame.v(), v, chromaSize);
}

namespace {
void scalePlaneBilinear(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh) {
    if (sw == dw && sh == dh) {
        std::memcpy(dst, src, static_cast<size_t>(sw) * sh);
        return;
    }
    // 16.16 fixed point steps; sample centres aligned. The columns' taps and
    // weights are the same on every row: worked out once per picture.
    const int64_t xStep = (static_cast<int64_t>(sw) << 16) / dw;
    const int64_t yStep = (static_cast<int64_t>(sh) << 16) / dh;
    struct Tap {
        int x0, x1, wx;
    };
    std::vector<Tap> taps(static_cast<size_t>(dw));
    for (int x = 0; x < dw; ++x) {
        int64_t fx = x * xStep + xStep / 2 - (1 << 15);
        fx = std::clamp<int64_t>(fx, 0, (static_cast<int64_t>(sw - 1) << 16));
        const int x0 = static_cast<int>(fx >> 16);
        taps[static_cast<size_t>(x)] = {x0, std::min(x0 + 1, sw - 1), static_cast<int>((fx >> 8) & 0xFF)};
    }
    for (int y = 0; y < dh; ++y) {
        int64_t fy = y * yStep + yStep / 2 - (1 << 15);
        fy = std::clamp<int64_t>(fy, 0, (static_cast<int64_t>(sh - 1) << 16));
        const int y0 = static_cast<int>(fy >> 16);
        const int y1 = std::min(y0 + 1, sh - 1);
        const int wy = static_cast<int>((fy >> 8) & 0xFF);
        const uint8_t* r0 = src + static_cast<size_t>(y0) * sw;
        const uint8_t* r1 = src + static_cast<size_t>(y1) * sw;
        uint8_t* out = dst + static_cast<size_t>(y) * dw;
        for (int x = 0; x < dw; ++x) {
            const Tap& t = taps[static_cast<size_t>(x)];
            const int top = r0[t.x0] * (256 - t.wx) + r0[t.x1] * t.wx;
            const int bottom = r1[t.x0] * (256 - t.wx) + r1[t.x1] * t.wx;
            out[x] = static_cast<uint8_t>((top * (256 - wy) + bottom * wy + (1 << 15)) >> 16);
        }
    }
}
} // namespace

std::shared_ptr<VideoFrame> dissolveFrames(const VideoFrame& from, const VideoFrame& to, int weight256) {
    auto out = VideoFrame::allocate(to.width, to.height);
    out->pts_seconds = to.pts_seconds;
    out->sequence = to.sequence;
    const int w = std::clamp(weight256, 0, 256);
    const size_t n = std::min(from.data.size(), to.data.size());
    const uint8_t* a = from.data.data();
    const uint8_t* b = to.data.data();
    uint8_t* o = out->data.data();
    for (size_t i = 0; i < n; ++i)
        o[i] = static_cast<uint8_t>((b[i] * w + a[i] * (256 - w) + 128) >> 8);
    return out;
}

std::shared_ptr<VideoFrame> scaleFrame(const VideoFrame& source, int width, int height) {
    auto out = VideoFrame::allocateUnfilled(width, height);
    out->pts_seconds = source.pts_seconds;
    out->sequence = source.sequence;
    scalePlaneBilinear(source.y(), source.width, source.height, out->y(), width, height);
    scalePlaneBilinear(source.u(), source.chromaWidth(), source.chromaHeight(), out->u(), out->chromaWidth(),
                       out->chromaHeight());
    scalePlaneBilinear(source.v(), source.chromaWidth(), source.chromaHeight(), out->v(), out->chromaWidth(),
                       out->chromaHeight());
    return out;
}

} // namespace ravelin::engine
