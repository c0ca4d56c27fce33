// JPEG encode and decode cost per 1080p frame: our libjpeg-turbo coder next to a
// bare GStreamer jpegenc / jpegdec pipeline doing the same work from memory.
// Usage: bench_jpeg [frames]   (default 120). Last line: encode_ms=<x> decode_ms=<y>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_common.h"
#include "engine/capture/frame_code.h"
#include "engine/codec/mjpeg_codec.h"
#include "engine/core/gst_ptr.h"

using namespace ravelin::engine;

namespace {

// The caps strings in main repeat this size as text, so a change here has to be made there too.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Both encoders are given this quality, so their times compare like with like.
constexpr int kQuality = kDefaultJpegQuality;

// The steady clock never jumps when the system time is adjusted, so the differences are true
// durations.
double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Pushes the buffers through a bare pipeline and returns the milliseconds until EOS; -1 on failure.
double timeGstPipeline(const std::string& description, const std::string& caps,
                       const std::vector<std::vector<uint8_t>>& inputs, int frames) {
    // The description must name its appsrc "source", since that is how the element is found again
    // below. Inputs must not be empty, because the push loop takes an index modulo their count.
    GError* error = nullptr;
    auto pipeline = ElementPtr::sink(gst_parse_launch(description.c_str(), &error));
    // gst_parse_launch can report an error and still return a partly built pipeline, so the error
    // is tested rather than the pointer.
    if (error) {
        std::fprintf(stderr, "gst_parse_launch: %s\n", error->message);
        g_error_free(error);
        return -1;
    }
    auto source = ElementPtr::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "source"));
    auto source_caps = CapsPtr::adopt(gst_caps_from_string(caps.c_str()));
    // With block set, a push waits while the appsrc queue is full. Without it the loop could queue
    // every frame at once, about 3 MB each when raw. The time format matches the timestamps set on
    // the buffers.
    g_object_set(source.get(), "caps", source_caps.get(), "format", GST_FORMAT_TIME, "block", TRUE, nullptr);
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        std::fprintf(stderr, "gst_element_set_state(PLAYING) failed\n");
        return -1;
    }
    // Parsing and the request to start playing are left out of the measured time.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        const auto& bytes = inputs[static_cast<size_t>(i) % inputs.size()];
        // Wraps the caller's bytes without copying them and with no release callback, so the
        // inputs must outlive the pipeline's use of them. The read-only flag keeps elements from
        // writing into memory that later rounds push again, which is what makes the const_cast
        // acceptable.
        GstBuffer* buffer =
            gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<uint8_t*>(bytes.data()),
                                        bytes.size(), 0, bytes.size(), nullptr, nullptr);
        // Frame 15 is stamped 500 ms. Scaling from the index each time avoids the rounding error
        // that adding up 33.3 ms steps would gather.
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(i, GST_SECOND, 30);
        // The push takes over the buffer's reference, so it is not released here.
        gst_app_src_push_buffer(GST_APP_SRC(source.get()), buffer);
    }
    // Without this the pipeline would never post EOS, and the wait below has no timeout.
    gst_app_src_end_of_stream(GST_APP_SRC(source.get()));
    auto bus = BusPtr::adopt(gst_element_get_bus(pipeline.get()));
    auto message = MessagePtr::adopt(gst_bus_timed_pop_filtered(
        bus.get(), GST_CLOCK_TIME_NONE, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    // Taken before the shutdown, so stopping the pipeline is not counted.
    const double elapsed = millisecondsSince(start);
    const bool ok = message && GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS;
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return ok ? elapsed : -1;
}

} // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    // At least one frame, as the totals are divided by this number; text that is not a number also
    // gives 1.
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;

    // A few different pictures so that caches do not flatter the figures.
    std::vector<std::shared_ptr<VideoFrame>> pictures;
    for (int n = 0; n < 8; ++n)
        pictures.push_back(ravelin::bench::cameraPicture(kWidth, kHeight, n, 16));

    JpegEncoder encoder(kQuality);
    JpegDecoder decoder;
    std::vector<std::vector<uint8_t>> jpegs;
    // An untimed pass that makes the input for both decoders, so they work on identical bytes. It
    // also uses the encoder once per picture before its timing starts.
    for (const auto& picture : pictures) {
        const auto bytes = encoder.encode(*picture);
        if (bytes.empty()) {
            std::fprintf(stderr, "encode failed: %s\n", encoder.lastError().c_str());
            return 1;
        }
        jpegs.emplace_back(bytes.begin(), bytes.end());
    }

    size_t total_bytes = 0;
    auto start = std::chrono::steady_clock::now();
    // With the default 120 frames, each of the 8 pictures is encoded 15 times. The summed sizes
    // give the average printed below.
    for (int i = 0; i < frames; ++i)
        total_bytes += encoder.encode(*pictures[static_cast<size_t>(i) % pictures.size()]).size();
    const double encode_ms = millisecondsSince(start) / frames;

    start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        // The check is inside the timed loop, and a failed decode ends the run, so the average
        // covers successful decodes only.
        if (!decoder.decode(jpegs[static_cast<size_t>(i) % jpegs.size()])) {
            std::fprintf(stderr, "decode failed: %s\n", decoder.lastError().c_str());
            return 1;
        }
    }
    const double decode_ms = millisecondsSince(start) / frames;

    std::vector<std::vector<uint8_t>> raw;
    for (const auto& picture : pictures)
        raw.emplace_back(picture->data.begin(), picture->data.end());
    // These caps tell GStreamer how to read the untyped bytes: an I420 picture of this size takes
    // 1920 x 1080 x 1.5 = 3,110,400 bytes.
    const std::string raw_caps = "video/x-raw,format=I420,width=1920,height=1080,framerate=30/1";
    // sync=false keeps the sink from waiting for each timestamp. Paced by them, 120 frames would
    // take about 4 s however fast the encoder is.
    const double gst_encode_ms =
        timeGstPipeline("appsrc name=source ! jpegenc quality=" + std::to_string(kQuality) +
                            " ! fakesink sync=false",
                        raw_caps, raw, frames) /
        frames;
    const double gst_decode_ms =
        timeGstPipeline("appsrc name=source ! jpegdec ! fakesink sync=false",
                        "image/jpeg,width=1920,height=1080,framerate=30/1", jpegs, frames) /
        frames;

    std::printf("1080p textured noisy frames, quality %d, %d frames, one thread\n", kQuality, frames);
    std::printf("JPEG size: %.0f KiB per frame\n", static_cast<double>(total_bytes) / frames / 1024.0);
    // The rate is the inverse of the mean cost: 4 ms per frame would print as 250 frames/s.
    std::printf("JpegEncoder: %.2f ms per frame (%.0f frames/s)\n", encode_ms, 1000.0 / encode_ms);
    std::printf("JpegDecoder: %.2f ms per frame (%.0f frames/s)\n", decode_ms, 1000.0 / decode_ms);
    std::printf("bare GStreamer appsrc ! jpegenc: %.2f ms per frame\n", gst_encode_ms);
    std::printf("bare GStreamer appsrc ! jpegdec: %.2f ms per frame\n", gst_decode_ms);
    std::printf("encode_ms=%.2f decode_ms=%.2f\n", encode_ms, decode_ms);
    return 0;
}
