#pragma once
// JPEG coding of engine frames with libjpeg-turbo.
//
// JpegEncoder turns an I420 VideoFrame into a baseline 4:2:0 JPEG; JpegDecoder
// turns a JPEG (4:2:0, 4:2:2, 4:4:0, 4:4:4, 4:1:1 or greyscale) back into an
// I420 VideoFrame. Both work straight from and into the frame's planes, with no
// colour conversion.
//
// The encoder puts a restart marker after every row of blocks (a few bytes a
// row). The decoder uses them to decode a large picture in two bands at once: the
// top band on the calling thread, the bottom one on a shared band worker thread,
// taken back by the caller if the worker is busy with another picture. A JPEG
// without them (any other encoder's), or one decoded by a thread below the normal
// priority (exports, thumbnails), decodes whole on the calling thread.
//
// Threads: each object owns one libjpeg-turbo handle and keeps scratch state
// between calls, so an object is used by one thread at a time; give every
// worker thread its own encoder or decoder. Nothing is emitted.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/frame.h"

namespace ravelin::engine {

// Owner of a libjpeg-turbo handle (tjhandle is an opaque pointer).
struct TurboJpegHandleDeleter {
    void operator()(void* handle) const;
};
using TurboJpegHandle = std::unique_ptr<void, TurboJpegHandleDeleter>;

constexpr int kDefaultJpegQuality = 85;

class JpegEncoder {
public:
    explicit JpegEncoder(int quality = kDefaultJpegQuality);

    int quality() const { return quality_; }
    void setQuality(int quality);

    // Encodes the frame as a 4:2:0 JPEG. The returned bytes stay valid until the
    // next call on this encoder; an empty span means failure (see lastError()).
    std::span<const uint8_t> encode(const VideoFrame& frame);

    const std::string& lastError() const { return last_error_; }

private:
    TurboJpegHandle handle_;
    int quality_;
    std::vector<uint8_t> buffer_; // sized for the worst case of the last frame size
    std::string last_error_;
};

class JpegDecoder {
public:
    JpegDecoder();

    // Decodes a JPEG into a new I420 frame (pts_seconds 0, sequence -1: the
    // caller stamps them). Returns nullptr on failure (see lastError()).
    // `scale_denominator` 2, 4 or 8 decodes at 1/2, 1/4 or 1/8 of the size (the
    // size rounded up), in the decoder's inverse DCT: far cheaper than a full decode
    // and a scale. Any other value decodes at full size.
    std::shared_ptr<VideoFrame> decode(std::span<const uint8_t> jpeg, int scale_denominator = 1);
    // Several pictures decoded at once, each at its own scale (as decode()): every
    // other one on the shared band worker while this thread decodes the rest, so a
    // split's tiles cost about half the time on two cores. A failed one is null.
    struct Request {
        std::span<const uint8_t> jpeg;
        int scale_denominator = 1;
    };
    std::vector<std::shared_ptr<VideoFrame>> decodeSeveral(std::span<const Request> requests);
    // Width and height of a JPEG from its header; false when it has none.
    bool readSize(std::span<const uint8_t> jpeg, int* width, int* height);

    const std::string& lastError() const { return last_error_; }
    // How many bands the last decode used: 2 for a large picture with a restart
    // marker on every row of blocks, 1 otherwise.
    int lastBands() const { return last_bands_; }

private:
    bool decodeInBands(std::span<const uint8_t> jpeg, VideoFrame& frame);

    TurboJpegHandle handle_;
    std::vector<uint8_t> luma_scratch_;           // a luma plane not the picture's size (odd sizes)
    std::vector<uint8_t> chroma_scratch_;         // planes of JPEGs that are not 4:2:0
    std::vector<uint8_t> top_band_, bottom_band_; // each band as a JPEG of its own
    std::string last_error_;
    int last_bands_ = 1;
};

} // namespace ravelin::engine
