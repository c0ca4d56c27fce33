/*
 * Allocates, fills, blends and resizes planar pictures with one luma and two chroma planes.
 * Blending and resizing write into a newly allocated frame and leave their inputs untouched,
 * carrying over the time stamp and sequence number. All arithmetic is in integers, with rounding
 * added before the final shift.
 */
#include "engine/frame.h"

#include <algorithm>
#include <cstring>

namespace ravelin::engine {

std::shared_ptr<VideoFrame> VideoFrame::allocate(int width, int height) {
    auto frame = std::make_shared<VideoFrame>();
    frame->width = width;
    frame->height = height;
    frame->data.resize(byteSize(width, height));
    return frame;
}

// Each plane is filled in one run, which relies on rows lying next to each other without padding.
void fillFrame(VideoFrame& frame, uint8_t y, uint8_t u, uint8_t v) {
    const size_t lumaSize = static_cast<size_t>(frame.width) * frame.height;
    const size_t chromaSize = static_cast<size_t>(frame.chromaWidth()) * frame.chromaHeight();
    std::memset(frame.y(), y, lumaSize);
    std::memset(frame.u(), u, chromaSize);
    std::memset(frame.v(), v, chromaSize);
}

namespace {
// Resizes one tightly packed 8-bit plane by blending the four nearest source samples. Source and
// target sizes must be above zero, as the steps divide by the target size and the last index is
// size minus one.
void scalePlaneBilinear(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh) {
    if (sw == dw && sh == dh) {
        std::memcpy(dst, src, static_cast<size_t>(sw) * sh);
        return;
    }
    // 16.16 fixed point steps; sample centres aligned.
    const int64_t xStep = (static_cast<int64_t>(sw) << 16) / dw;
    const int64_t yStep = (static_cast<int64_t>(sh) << 16) / dh;
    for (int y = 0; y < dh; ++y) {
        // The half step minus half a sample lines up the centres: from 4 rows to 2 the step is
        // 2.0, so row 0 reads at 0.5 and row 1 at 2.5. Enlarging 2 rows to 4 gives -0.25 for row
        // 0, which the clamp moves to 0.
        int64_t fy = y * yStep + yStep / 2 - (1 << 15);
        fy = std::clamp<int64_t>(fy, 0, (static_cast<int64_t>(sh - 1) << 16));
        const int y0 = static_cast<int>(fy >> 16);
        // On the last row both neighbours are the same row, so nothing past the plane is read.
        const int y1 = std::min(y0 + 1, sh - 1);
        const int wy = static_cast<int>((fy >> 8) & 0xFF);
        const uint8_t* r0 = src + static_cast<size_t>(y0) * sw;
        const uint8_t* r1 = src + static_cast<size_t>(y1) * sw;
        uint8_t* out = dst + static_cast<size_t>(y) * dw;
        for (int x = 0; x < dw; ++x) {
            int64_t fx = x * xStep + xStep / 2 - (1 << 15);
            fx = std::clamp<int64_t>(fx, 0, (static_cast<int64_t>(sw - 1) << 16));
            const int x0 = static_cast<int>(fx >> 16);
            const int x1 = std::min(x0 + 1, sw - 1);
            const int wx = static_cast<int>((fx >> 8) & 0xFF);
            const int top = r0[x0] * (256 - wx) + r0[x1] * wx;
            const int bottom = r1[x0] * (256 - wx) + r1[x1] * wx;
            // Each pair of weights adds up to 256, so the sum is scaled by 65536; the largest, 255
            // * 65536 plus the rounding half, fits an int and shifts back to 255.
            out[x] = static_cast<uint8_t>((top * (256 - wy) + bottom * wy + (1 << 15)) >> 16);
        }
    }
}
} // namespace

std::shared_ptr<VideoFrame> dissolveFrames(const VideoFrame& from, const VideoFrame& to, int weight256) {
    auto out = VideoFrame::allocate(to.width, to.height);
    out->pts_seconds = to.pts_seconds;
    out->sequence = to.sequence;
    // 0 gives from unchanged and 256 gives to. At 64, samples 100 and 200 give (200 * 64 + 100 *
    // 192 + 128) >> 8 = 125.
    const int w = std::clamp(weight256, 0, 256);
    // Samples line up only when both pictures have the same width and height; the smaller size
    // just keeps the reads inside both buffers.
    const size_t n = std::min(from.data.size(), to.data.size());
    const uint8_t* a = from.data.data();
    const uint8_t* b = to.data.data();
    uint8_t* o = out->data.data();
    for (size_t i = 0; i < n; ++i)
        o[i] = static_cast<uint8_t>((b[i] * w + a[i] * (256 - w) + 128) >> 8);
    return out;
}

std::shared_ptr<VideoFrame> scaleFrame(const VideoFrame& source, int width, int height) {
    auto out = VideoFrame::allocate(width, height);
    out->pts_seconds = source.pts_seconds;
    out->sequence = source.sequence;
    scalePlaneBilinear(source.y(), source.width, source.height, out->y(), width, height);
    // Chroma planes are scaled between their own sizes, so each plane gets its own steps.
    scalePlaneBilinear(source.u(), source.chromaWidth(), source.chromaHeight(), out->u(), out->chromaWidth(),
                       out->chromaHeight());
    scalePlaneBilinear(source.v(), source.chromaWidth(), source.chromaHeight(), out->v(), out->chromaWidth(),
                       out->chromaHeight());
    return out;
}

} // namespace ravelin::engine
