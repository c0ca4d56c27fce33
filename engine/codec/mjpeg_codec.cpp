#include "engine/codec/mjpeg_codec.h"

#include <pthread.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "engine/core/load_shedding.h"
#include "engine/core/pi_mutex.h"

namespace ravelin::engine {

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
        const int sy1 = std::clamp((ty + 1) * source_height / target_height, sy0 + 1, source_height);
        uint8_t* out = target + static_cast<size_t>(ty) * target_width;
        for (int tx = 0; tx < target_width; ++tx) {
            const int sx0 = std::min(tx * source_width / target_width, source_width - 1);
            const int sx1 = std::clamp((tx + 1) * source_width / target_width, sx0 + 1, source_width);
            int sum = 0;
            for (int sy = sy0; sy < sy1; ++sy) {
                const uint8_t* row = source + static_cast<size_t>(sy) * source_width;
                for (int sx = sx0; sx < sx1; ++sx)
                    sum += row[sx];
            }
            const int count = (sy1 - sy0) * (sx1 - sx0);
            out[tx] = static_cast<uint8_t>((sum + count / 2) / count);
        }
    }
}

} // namespace

// TurboJPEG takes its restart interval from the environment, which it reads on
// every compression. One marker per row of blocks is asked for here, while the
// program starts and before any thread can read the environment; a station that
// sets TJ_RESTART itself keeps its value (its recordings then decode whole).
const bool kRestartRowsAsked = [] { return setenv("TJ_RESTART", "1", 0) == 0; }();

JpegEncoder::JpegEncoder(int quality) : handle_(tjInitCompress()), quality_(std::clamp(quality, 1, 100)) {
    if (!handle_) last_error_ = std::string("tjInitCompress failed: ") + tjGetErrorStr2(nullptr);
}

void JpegEncoder::setQuality(int quality) {
    quality_ = std::clamp(quality, 1, 100);
}

std::span<const uint8_t> JpegEncoder::encode(const VideoFrame& frame) {
    if (!handle_) return {};
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.data.size() < VideoFrame::byteSize(frame.width, frame.height)) {
        last_error_ = "cannot encode a frame of " + std::to_string(frame.width) + "x" +
                      std::to_string(frame.height) + " with " + std::to_string(frame.data.size()) + " bytes";
        return {};
    }
    const unsigned long capacity = tjBufSize(frame.width, frame.height, TJSAMP_420);
    if (buffer_.size() < capacity) buffer_.resize(capacity);

    // The fast integer DCT, as GStreamer's jpegenc uses by default: at recording
    // qualities the difference from the accurate one is below the quantisation.
    const unsigned char* planes[3] = {frame.y(), frame.u(), frame.v()};
    const int strides[3] = {frame.width, frame.chromaWidth(), frame.chromaWidth()};
    unsigned char* output = buffer_.data();
    unsigned long output_bytes = buffer_.size();
    if (tjCompressFromYUVPlanes(static_cast<tjhandle>(handle_.get()), planes, frame.width, strides,
                                frame.height, TJSAMP_420, &output, &output_bytes, quality_,
                                TJFLAG_NOREALLOC | TJFLAG_FASTDCT) != 0) {
        last_error_ = turboJpegError(handle_.get(), "tjCompressFromYUVPlanes");
        return {};
    }
    return {buffer_.data(), output_bytes};
}

namespace {

// Where a JPEG's parts are, as far as decoding it in bands needs them.
struct JpegLayout {
    size_t height_at = 0;  // the frame header's two bytes of picture height
    size_t scan_start = 0; // the first byte of entropy-coded data
    int restart_interval = 0;
};

// Reads the markers up to the (single) scan; false for anything but a baseline or
// extended sequential JPEG.
bool readJpegLayout(std::span<const uint8_t> jpeg, JpegLayout& layout) {
    const auto word = [&](size_t at) { return (jpeg[at] << 8) | jpeg[at + 1]; };
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
    size_t at = 2;
    bool sequential = false;
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xFF) return false;
        const uint8_t marker = jpeg[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        const size_t length = static_cast<size_t>(word(at + 2));
        if (length < 2 || at + 2 + length > jpeg.size()) return false;
        if (marker == 0xC0 || marker == 0xC1) {
            if (length < 8) return false;
            layout.height_at = at + 5;
            sequential = true;
        } else if (marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            return false; // progressive, lossless or arithmetic
        } else if (marker == 0xDD) {
            if (length < 4) return false;
            layout.restart_interval = word(at + 4);
        } else if (marker == 0xDA) {
            layout.scan_start = at + 2 + length;
            return sequential;
        }
        at += 2 + length;
    }
    return false;
}

// The process's band worker: one thread with its own decompressor that decodes the
// bottom band of pictures posted to it. A caller whose band it has not started
// takes it back and decodes it itself, so a busy worker never delays anyone.
class BandWorker {
public:
    struct Band {
        const uint8_t* jpeg = nullptr;
        size_t size = 0;
        unsigned char* planes[3] = {};
        int strides[3] = {};
        int width = 0;
        int height = 0;
        LoadShedding::ThreadPriority priority; // the caller's
        bool ok = false;
        bool done = false;
    };

    static BandWorker& instance() {
        static auto* worker = new BandWorker; // never destroyed: its thread lives with the process
        return *worker;
    }

    void post(Band* band) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(band);
            // A caller above the worker raises it before it wakes, so it neither
            // queues for a core nor finishes a band it holds at a lower share; it
            // takes each band's own priority when it starts it. Moves are made
            // under the lock, so priority_ is always where the thread stands.
            if (tid_ != 0 && LoadShedding::isAbove(band->priority, priority_)) {
                LoadShedding::setThreadPriority(tid_, band->priority);
                priority_ = band->priority;
            }
        }
        wake_.notify_one();
    }

    // True when the worker had not started the band (the caller now has it),
    // false once the worker has finished it.
    bool takeBackOrWait(Band* band) {
        std::unique_lock lock(mutex_);
        if (const auto it = std::find(queue_.begin(), queue_.end(), band); it != queue_.end()) {
            queue_.erase(it);
            return true;
        }
        finished_.wait(lock, [band] { return band->done; });
        return false;
    }

    static bool decode(tjhandle handle, Band& band) {
        if (!handle) return false;
        return tjDecompressToYUVPlanes(handle, band.jpeg, band.size, band.planes, band.width, band.strides,
                                       band.height, TJFLAG_FASTDCT) == 0 ||
               tjGetErrorCode(handle) == TJERR_WARNING;
    }

private:
    BandWorker() {
        std::thread([this] { run(); }).detach();
    }

    void run() {
        pthread_setname_np(pthread_self(), "jpeg-band");
        TurboJpegHandle handle(tjInitDecompress());
        for (;;) {
            Band* band = nullptr;
            {
                std::unique_lock lock(mutex_);
                if (tid_ == 0) {
                    tid_ = gettid();
                    priority_ = LoadShedding::thisThreadPriority().value_or(priority_);
                }
                wake_.wait(lock, [this] { return !queue_.empty(); });
                band = queue_.front();
                queue_.pop_front();
                // A band runs at its caller's priority: a replay's must not wait behind
                // the recorders, and a normal caller's must not borrow a replay's share.
                // Where the station does not allow a raise the worker stays lower.
                if (band->priority != priority_) {
                    LoadShedding::setThisThreadPriority(band->priority);
                    priority_ = band->priority;
                }
            }
            const bool ok = decode(static_cast<tjhandle>(handle.get()), *band);
            {
                std::lock_guard lock(mutex_);
                band->ok = ok;
                band->done = true;
            }
            finished_.notify_all();
        }
    }

    // Real-time callers and a worker in the normal class share it: a caller must not
    // wait for a preempted worker to be given the processor again.
    PiMutex mutex_;
    PiCondition wake_;
    PiCondition finished_;
    std::deque<Band*> queue_;
    int tid_ = 0;                           // the worker's thread, once it runs
    LoadShedding::ThreadPriority priority_; // where it was last moved to
};

// A band of a picture as a JPEG of its own: the picture's headers with the band's
// height, then the band's entropy-coded data and an end marker.
void makeBand(std::span<const uint8_t> jpeg, const JpegLayout& layout, int height, size_t from, size_t to,
              std::vector<uint8_t>& band) {
    band.resize(layout.scan_start + (to - from) + 2);
    std::memcpy(band.data(), jpeg.data(), layout.scan_start);
    band[layout.height_at] = static_cast<uint8_t>(height >> 8);
    band[layout.height_at + 1] = static_cast<uint8_t>(height & 0xFF);
    std::memcpy(band.data() + layout.scan_start, jpeg.data() + from, to - from);
    band[band.size() - 2] = 0xFF;
    band[band.size() - 1] = 0xD9;
}

// Rows first_row .. first_row + rows of `frame` (an I420 picture) as the target of a
// band decoded at `priority`; first_row is even.
BandWorker::Band bandInto(std::span<const uint8_t> jpeg, VideoFrame& frame, int first_row, int rows,
                          const LoadShedding::ThreadPriority& priority) {
    BandWorker::Band band;
    band.jpeg = jpeg.data();
    band.size = jpeg.size();
    band.planes[0] = frame.y() + static_cast<size_t>(first_row) * frame.width;
    band.planes[1] = frame.u() + static_cast<size_t>(first_row / 2) * frame.chromaWidth();
    band.planes[2] = frame.v() + static_cast<size_t>(first_row / 2) * frame.chromaWidth();
    band.strides[0] = frame.width;
    band.strides[1] = band.strides[2] = frame.chromaWidth();
    band.width = frame.width;
    band.height = rows;
    band.priority = priority;
    return band;
}

// The caller's priority, when its work may go to the band worker. Work that runs
// below the normal priority (an export, thumbnails) decodes whole on its own
// thread: it never borrows a thread that replays use.
std::optional<LoadShedding::ThreadPriority> bandWorkerCaller() {
    const std::optional<LoadShedding::ThreadPriority> caller = LoadShedding::thisThreadPriority();
    if (!caller || (caller->realtime == 0 && caller->nice > 0)) return std::nullopt;
    return caller;
}

// A picture's size once decoded at 1/scale_denominator; the decoder scales by whole
// eighths, and 1/2, 1/4 and 1/8 are among its factors. Any other value is full size
// (false is returned).
bool scaleSize(int scale_denominator, int& width, int& height) {
    if (scale_denominator != 2 && scale_denominator != 4 && scale_denominator != 8) return false;
    const tjscalingfactor factor{1, scale_denominator};
    width = TJSCALED(width, factor);
    height = TJSCALED(height, factor);
    return true;
}

} // namespace

bool JpegDecoder::decodeInBands(std::span<const uint8_t> jpeg, VideoFrame& frame) {
    JpegLayout layout;
    if (!readJpegLayout(jpeg, layout)) return false;
    const int block_columns = (frame.width + 15) / 16;
    const int block_rows = (frame.height + 15) / 16;
    if (layout.restart_interval != block_columns) return false;
    // The bands meet after a multiple of eight rows of blocks, where the restart
    // markers' numbering (0 to 7) starts again, so the bottom band's markers count
    // from 0 as a JPEG's own do. Pictures under 256 rows are not worth splitting.
    const int top_rows = block_rows / 2 / 8 * 8;
    if (top_rows == 0) return false;
    const std::optional<LoadShedding::ThreadPriority> caller = bandWorkerCaller();
    if (!caller) return false;

    // The restart marker that ends the top band's last row of blocks.
    size_t at = layout.scan_start;
    int markers = 0;
    for (;;) {
        const auto* found =
            static_cast<const uint8_t*>(std::memchr(jpeg.data() + at, 0xFF, jpeg.size() - at));
        if (!found || found + 1 >= jpeg.data() + jpeg.size()) return false;
        at = static_cast<size_t>(found - jpeg.data());
        const uint8_t next = jpeg[at + 1];
        if (next >= 0xD0 && next <= 0xD7) {
            if (next != 0xD0 + (markers & 7)) return false; // out of sequence: damaged
            if (++markers == top_rows) break;
            at += 2;
        } else if (next == 0x00 || next == 0xFF) { // a coded 0xFF, or fill
            at += next == 0x00 ? 2 : 1;
        } else {
            return false; // the end of the picture (or damage) before the bands' seam
        }
    }

    const int top_height = top_rows * 16;
    makeBand(jpeg, layout, top_height, layout.scan_start, at, top_band_);
    makeBand(jpeg, layout, frame.height - top_height, at + 2, jpeg.size(), bottom_band_);
    // The bottom band brings its own end marker (or its damage) from the picture.
    bottom_band_.resize(bottom_band_.size() - 2);

    BandWorker::Band bottom = bandInto(bottom_band_, frame, top_height, frame.height - top_height, *caller);
    BandWorker& worker = BandWorker::instance();
    worker.post(&bottom);

    BandWorker::Band top = bandInto(top_band_, frame, 0, top_height, *caller);
    auto* handle = static_cast<tjhandle>(handle_.get());
    const bool top_ok = BandWorker::decode(handle, top);
    if (worker.takeBackOrWait(&bottom)) bottom.ok = BandWorker::decode(handle, bottom);
    return top_ok && bottom.ok;
}

std::vector<std::shared_ptr<VideoFrame>> JpegDecoder::decodeSeveral(std::span<const Request> requests) {
    std::vector<std::shared_ptr<VideoFrame>> out(requests.size());
    // A picture the worker decodes is one band that is the whole picture: a 4:2:0
    // JPEG whose (scaled) size is even, written straight into its frame. Work below
    // the normal priority keeps to its own thread, as for bands.
    std::vector<BandWorker::Band> posted(requests.size());
    std::vector<bool> on_worker(requests.size(), false);
    const std::optional<LoadShedding::ThreadPriority> caller = bandWorkerCaller();
    auto* handle = static_cast<tjhandle>(handle_.get());
    BandWorker& worker = BandWorker::instance();
    if (handle && caller) {
        for (size_t i = 1; i < requests.size(); i += 2) {
            const Request& request = requests[i];
            int width = 0, height = 0, subsampling = 0, colour_space = 0;
            if (tjDecompressHeader3(handle, request.jpeg.data(), request.jpeg.size(), &width, &height,
                                    &subsampling, &colour_space) != 0 ||
                subsampling != TJSAMP_420 || colour_space != TJCS_YCbCr)
                continue;
            scaleSize(request.scale_denominator, width, height);
            if (width % 2 != 0 || height % 2 != 0) continue;
            auto frame = VideoFrame::allocateUnfilled(width, height);
            posted[i] = bandInto(request.jpeg, *frame, 0, height, *caller);
            out[i] = std::move(frame);
            on_worker[i] = true;
            worker.post(&posted[i]);
        }
    }
    for (size_t i = 0; i < requests.size(); ++i)
        if (!on_worker[i]) out[i] = decode(requests[i].jpeg, requests[i].scale_denominator);
    for (size_t i = 0; i < requests.size(); ++i) {
        if (!on_worker[i]) continue;
        BandWorker::Band& band = posted[i];
        if (worker.takeBackOrWait(&band)) band.ok = BandWorker::decode(handle, band);
        if (!band.ok) out[i].reset();
    }
    return out;
}

JpegDecoder::JpegDecoder() : handle_(tjInitDecompress()) {
    if (!handle_) last_error_ = std::string("tjInitDecompress failed: ") + tjGetErrorStr2(nullptr);
}

bool JpegDecoder::readSize(std::span<const uint8_t> jpeg, int* width, int* height) {
    if (!handle_) return false;
    auto* handle = static_cast<tjhandle>(handle_.get());
    int subsampling = 0;
    int colour_space = 0;
    if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), width, height, &subsampling, &colour_space) !=
        0) {
        last_error_ = turboJpegError(handle, "tjDecompressHeader3");
        return false;
    }
    return true;
}

std::shared_ptr<VideoFrame> JpegDecoder::decode(std::span<const uint8_t> jpeg, int scale_denominator) {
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
    if (colour_space != TJCS_YCbCr && colour_space != TJCS_GRAY) {
        last_error_ = "JPEG colour space " + std::to_string(colour_space) + " is not Y'CbCr";
        return nullptr;
    }
    const bool scaled = scaleSize(scale_denominator, width, height);
    // Every byte of the picture is written by the decode below (or the chroma
    // resampling), so its buffer is not cleared first.
    auto frame = VideoFrame::allocateUnfilled(width, height);

    // libjpeg-turbo writes the luma plane in whole sample pairs of the subsampled
    // grid (a 721x577 4:2:0 picture as 722x578): a luma plane of another size is
    // decoded aside and copied in, or its spill would land on the chroma planes.
    const int luma_width = tjPlaneWidth(0, width, subsampling);
    const int luma_height = tjPlaneHeight(0, height, subsampling);
    const bool luma_direct = luma_width == width && luma_height == height;

    // A recording's picture decodes in two bands at once; one that cannot (damaged
    // before the bands' seam, or not cut into rows) is decoded whole below.
    last_bands_ = 1;
    if (!scaled && subsampling == TJSAMP_420 && luma_direct && decodeInBands(jpeg, *frame)) {
        last_bands_ = 2;
        return frame;
    }

    unsigned char* planes[3] = {frame->y(), frame->u(), frame->v()};
    int strides[3] = {width, frame->chromaWidth(), frame->chromaWidth()};
    if (!luma_direct) {
        luma_scratch_.resize(static_cast<size_t>(luma_width) * luma_height);
        planes[0] = luma_scratch_.data();
        strides[0] = luma_width;
    }
    int source_chroma_width = 0;
    int source_chroma_height = 0;
    const bool direct = subsampling == TJSAMP_420 || subsampling == TJSAMP_GRAY;
    if (!direct) {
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
        last_error_ = turboJpegError(handle, "tjDecompressToYUVPlanes");
    }

    if (!luma_direct)
        for (int row = 0; row < height; ++row)
            std::memcpy(frame->y() + static_cast<size_t>(row) * width,
                        luma_scratch_.data() + static_cast<size_t>(row) * luma_width,
                        static_cast<size_t>(width));
    const size_t chroma_bytes = static_cast<size_t>(frame->chromaWidth()) * frame->chromaHeight();
    if (subsampling == TJSAMP_GRAY) {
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
