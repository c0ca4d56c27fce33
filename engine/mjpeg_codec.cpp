/*
 * Turns I420 frames into JPEG pictures and back through TurboJPEG. The encoder hands the frame's
 * three planes to the library and returns a view into a buffer it keeps, so the bytes hold only
 * until the next encode on the same object. The decoder reads the header, then has the library
 * write straight into a new frame when the chroma is 4:2:0 or absent; other layouts go through a
 * scratch buffer that is resampled afterwards. Failure gives an empty span or a null pointer, with
 * the reason in last_error_.
 */
#include "engine/mjpeg_codec.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

namespace ravelin::engine {

// tjDestroy releases compressor and decompressor handles alike, so one deleter serves both
// classes.
void TurboJpegHandleDeleter::operator()(void* handle) const {
    if (handle) tjDestroy(static_cast<tjhandle>(handle));
}

namespace {

std::string turboJpegError(void* handle, const char* call) {
    return std::string(call) + " failed: " + tjGetErrorStr2(static_cast<tjhandle>(handle));
}

// Box-filters one chroma plane of any size to the I420 chroma size; planes
// smaller than the target (4:1:1 horizontally) are repeated instead.
void resampleChroma(const uint8_t* source, int source_width, int source_height, uint8_t* target,
                    int target_width, int target_height) {
    for (int ty = 0; ty < target_height; ++ty) {
        const int sy0 = std::min(ty * source_height / target_height, source_height - 1);
        // The lower bound takes at least one source row even when the source is smaller than the
        // target, so the division by count below cannot be by zero. The cap on sy0 keeps sy0 + 1
        // within source_height, as std::clamp requires.
        const int sy1 = std::clamp((ty + 1) * source_height / target_height, sy0 + 1, source_height);
        uint8_t* out = target + static_cast<size_t>(ty) * target_width;
        for (int tx = 0; tx < target_width; ++tx) {
            const int sx0 = std::min(tx * source_width / target_width, source_width - 1);
            // With 480 source columns for 960 target columns, tx 4 and 5 both give the range 2 to
            // 3 and repeat column 2. With 1920 for 960, tx 4 averages columns 8 and 9.
            const int sx1 = std::clamp((tx + 1) * source_width / target_width, sx0 + 1, source_width);
            int sum = 0;
            for (int sy = sy0; sy < sy1; ++sy) {
                const uint8_t* row = source + static_cast<size_t>(sy) * source_width;
                for (int sx = sx0; sx < sx1; ++sx)
                    sum += row[sx];
            }
            const int count = (sy1 - sy0) * (sx1 - sx0);
            // Half the count is added to round to nearest: 100 and 101 sum to 201, and (201 + 1) /
            // 2 gives 101.
            out[tx] = static_cast<uint8_t>((sum + count / 2) / count);
        }
    }
}

} // namespace

JpegEncoder::JpegEncoder(int quality) : handle_(tjInitCompress()), quality_(std::clamp(quality, 1, 100)) {
    // Without a handle the error text can only come from the library's global state, hence the
    // null argument.
    if (!handle_) last_error_ = std::string("tjInitCompress failed: ") + tjGetErrorStr2(nullptr);
}

void JpegEncoder::setQuality(int quality) {
    quality_ = std::clamp(quality, 1, 100);
}

std::span<const uint8_t> JpegEncoder::encode(const VideoFrame& frame) {
    if (!handle_) return {};
    // The library reads the planes through bare pointers and is told no buffer length, so a short
    // frame has to be refused here.
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.data.size() < VideoFrame::byteSize(frame.width, frame.height)) {
        last_error_ = "cannot encode a frame of " + std::to_string(frame.width) + "x" +
                      std::to_string(frame.height) + " with " + std::to_string(frame.data.size()) + " bytes";
        return {};
    }
    // tjBufSize gives the worst case for this size and subsampling, which is what lets the
    // compressor run with TJFLAG_NOREALLOC. The buffer only grows, so a run of equal frames
    // allocates once.
    const unsigned long capacity = tjBufSize(frame.width, frame.height, TJSAMP_420);
    if (buffer_.size() < capacity) buffer_.resize(capacity);

    // The fast integer DCT, as GStreamer's jpegenc uses by default: at recording
    // qualities the difference from the accurate one is below the quantisation.
    const unsigned char* planes[3] = {frame.y(), frame.u(), frame.v()};
    const int strides[3] = {frame.width, frame.chromaWidth(), frame.chromaWidth()};
    unsigned char* output = buffer_.data();
    // Goes in as the room available and comes back as the length of the JPEG.
    unsigned long output_bytes = buffer_.size();
    if (tjCompressFromYUVPlanes(static_cast<tjhandle>(handle_.get()), planes, frame.width, strides,
                                frame.height, TJSAMP_420, &output, &output_bytes, quality_,
                                TJFLAG_NOREALLOC | TJFLAG_FASTDCT) != 0) {
        last_error_ = turboJpegError(handle_.get(), "tjCompressFromYUVPlanes");
        return {};
    }
    return {buffer_.data(), output_bytes};
}

JpegDecoder::JpegDecoder() : handle_(tjInitDecompress()) {
    if (!handle_) last_error_ = std::string("tjInitDecompress failed: ") + tjGetErrorStr2(nullptr);
}

std::shared_ptr<VideoFrame> JpegDecoder::decode(std::span<const uint8_t> jpeg) {
    if (!handle_) return nullptr;
    auto* handle = static_cast<tjhandle>(handle_.get());
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colour_space = 0;
    if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colour_space) !=
        0) {
        last_error_ = turboJpegError(handle, "tjDecompressHeader3");
        return nullptr;
    }
    // Decompressing to planes does no colour conversion, so RGB or CMYK components would end up in
    // the frame as if they were Y'CbCr.
    if (colour_space != TJCS_YCbCr && colour_space != TJCS_GRAY) {
        last_error_ = "JPEG colour space " + std::to_string(colour_space) + " is not Y'CbCr";
        return nullptr;
    }
    // Every byte of the picture is written by the decode below (or the chroma
    // resampling), so its buffer is not cleared first.
    auto frame = VideoFrame::allocateUnfilled(width, height);

    unsigned char* planes[3] = {frame->y(), frame->u(), frame->v()};
    int strides[3] = {width, frame->chromaWidth(), frame->chromaWidth()};
    int source_chroma_width = 0;
    int source_chroma_height = 0;
    const bool direct = subsampling == TJSAMP_420 || subsampling == TJSAMP_GRAY;
    if (!direct) {
        // Component 1 stands for both chroma planes, which share one size. A 1920x1080 picture in
        // 4:2:2 has planes of 960x1080, 1036800 bytes each, and the scratch holds two of them back
        // to back.
        source_chroma_width = tjPlaneWidth(1, width, subsampling);
        source_chroma_height = tjPlaneHeight(1, height, subsampling);
        const size_t plane_bytes = static_cast<size_t>(source_chroma_width) * source_chroma_height;
        chroma_scratch_.resize(2 * plane_bytes);
        planes[1] = chroma_scratch_.data();
        planes[2] = chroma_scratch_.data() + plane_bytes;
        strides[1] = strides[2] = source_chroma_width;
    } else if (subsampling == TJSAMP_GRAY) {
        planes[1] = planes[2] = nullptr;
    }

    // The fast integer IDCT, as GStreamer's jpegdec uses by default: at recording
    // qualities the difference from the accurate one is below the quantisation.
    if (tjDecompressToYUVPlanes(handle, jpeg.data(), jpeg.size(), planes, width, strides, height,
                                TJFLAG_FASTDCT) != 0) {
        // A warning (a damaged tail, for instance) still leaves a picture worth showing:
        // the decoder carries on past the damage to the last row.
        if (tjGetErrorCode(handle) != TJERR_WARNING) {
            last_error_ = turboJpegError(handle, "tjDecompressToYUVPlanes");
            return nullptr;
        }
        // The text is kept although a frame is returned, so callers must judge success by the
        // pointer and not by last_error_.
        last_error_ = turboJpegError(handle, "tjDecompressToYUVPlanes");
    }

    const size_t chroma_bytes = static_cast<size_t>(frame->chromaWidth()) * frame->chromaHeight();
    if (subsampling == TJSAMP_GRAY) {
        // 128 is neutral chroma. A grey JPEG has no chroma to decode and the frame was allocated
        // unfilled, so without this the picture would show random colours.
        std::memset(frame->u(), 128, chroma_bytes);
        std::memset(frame->v(), 128, chroma_bytes);
    } else if (!direct) {
        resampleChroma(planes[1], source_chroma_width, source_chroma_height, frame->u(), frame->chromaWidth(),
                       frame->chromaHeight());
        resampleChroma(planes[2], source_chroma_width, source_chroma_height, frame->v(), frame->chromaWidth(),
                       frame->chromaHeight());
    }
    return frame;
}

} // namespace ravelin::engine
