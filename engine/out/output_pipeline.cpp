/*
 * Builds a GStreamer pipeline from launch text, sets the caps of its application sources and feeds
 * them buffers that point into the caller's frames and sound blocks. The constructor does all the
 * setup and ends by starting the pipeline, so a constructed object can take pushes at once. Media
 * goes in through the push methods, and errors come back through the bus handler. The atomic
 * stopped_ flag ties these together: once stop() sets it, pushes return early and bus errors are
 * no longer reported.
 */
#include "engine/out/output_pipeline.h"

#include <gst/app/gstappsrc.h>
#include <gst/base/gstbasesink.h>
#include <gst/video/video.h>

#include "engine/core/engine_error.h"
#include "engine/out/output_feed.h"

namespace ravelin::engine {

namespace {
// Carries a counted reference through GStreamer's untyped user data; the buffer's release callback
// deletes it.
struct HeldFrame {
    VideoFramePtr frame;
};
struct HeldAudio {
    AudioBlockPtr block;
};
} // namespace

OutputPipeline::OutputPipeline(const QString& who, const OutputPipelineSettings& settings,
                               std::function<void(const QString&)> on_error)
    : who_(who), settings_(settings), on_error_(std::move(on_error)) {
    GError* error = nullptr;
    pipeline_ = ElementPtr::sink(gst_parse_launch(settings_.description.toUtf8().constData(), &error));
    // gst_parse_launch() can return a partly built pipeline and still set an error, so either one
    // counts as failure.
    if (error || !pipeline_) {
        const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("no pipeline");
        if (error) g_error_free(error);
        throw EngineError(QStringLiteral("%1: cannot build the output: %2").arg(who_, text));
    }
    const auto& v = settings_.video;
    vsrc_ = element("vsrc");
    if (vsrc_) {
        auto caps = CapsPtr::adopt(
            gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, v.width,
                                "height", G_TYPE_INT, v.height, "framerate", GST_TYPE_FRACTION, v.fps_num,
                                v.fps_den, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr));
        // Buffers are stamped with the running time when pushed. The minimum latency is one
        // frame's duration in nanoseconds: at 25/1 it is 1000000000 * 1 / 25 = 40000000. fps_num
        // must not be zero.
        g_object_set(vsrc_.get(), "caps", caps.get(), "is-live", TRUE, "format", GST_FORMAT_TIME,
                     "do-timestamp", TRUE, "block", FALSE, "min-latency",
                     static_cast<gint64>(GST_SECOND * static_cast<gint64>(v.fps_den) / v.fps_num), nullptr);
    }
    asrc_ = element("asrc");
    if (asrc_) {
        auto caps = CapsPtr::adopt(gst_caps_new_simple(
            "audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING, "interleaved", "rate",
            G_TYPE_INT, settings_.audio.rate, "channels", G_TYPE_INT, settings_.audio.channels, nullptr));
        g_object_set(asrc_.get(), "caps", caps.get(), "is-live", TRUE, "format", GST_FORMAT_TIME,
                     "do-timestamp", TRUE, "block", FALSE, nullptr);
    }
    if (!settings_.paced) {
        // Unpaced: every sink presents what it gets at once.
        GstIterator* it = gst_bin_iterate_sinks(GST_BIN(pipeline_.get()));
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            GObject* sink = G_OBJECT(g_value_get_object(&item));
            // Not every sink element has this property, and setting a missing one makes GObject
            // print a warning.
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "sync"))
                g_object_set(sink, "sync", FALSE, nullptr);
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
    }
    auto bus = BusPtr::adopt(gst_element_get_bus(pipeline_.get()));
    // Installed before the start so that errors raised while starting reach on_error_ too.
    gst_bus_set_sync_handler(bus.get(), onBusMessage, this, nullptr);
    if (settings_.before_start) settings_.before_start(pipeline_.get());
    if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // The destructor does not run when a constructor throws, so the pipeline is brought down
        // here before its reference is released.
        stop();
        throw EngineError(QStringLiteral("%1: the output device could not be started").arg(who_));
    }
}

OutputPipeline::~OutputPipeline() {
    stop();
}

ElementPtr OutputPipeline::element(const char* name) const {
    if (!pipeline_) return ElementPtr();
    return ElementPtr::adopt(gst_bin_get_by_name(GST_BIN(pipeline_.get()), name));
}

void OutputPipeline::stop() {
    // exchange() lets one caller through; later calls, including the destructor's, return at once.
    if (stopped_.exchange(true) || !pipeline_) return;
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    auto bus = BusPtr::adopt(gst_element_get_bus(pipeline_.get()));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
}

void OutputPipeline::pushVideo(const VideoFramePtr& frame, double published_seconds) {
    if (!vsrc_ || stopped_.load() || !frame) return;
    auto* src = GST_APP_SRC(vsrc_.get());
    // Both times come from the steady clock. With the default limit of 0.2, a picture published at
    // 10.0 and arriving here at 10.25 is dropped.
    const bool late = OutputFeed::nowSeconds() - published_seconds > settings_.late_after_seconds;
    if (late || gst_app_src_get_current_level_buffers(src) >= static_cast<guint64>(settings_.max_waiting)) {
        dropped_.fetch_add(1);
        return;
    }
    VideoFramePtr picture = frame;
    // The source's caps fix one size, so other pictures are replaced by a scaled copy, which the
    // buffer then keeps alive in place of the original.
    if (frame->width != settings_.video.width || frame->height != settings_.video.height)
        picture = scaleFrame(*frame, settings_.video.width, settings_.video.height);
    // The buffer wraps the frame's own memory and keeps the frame alive until it is released.
    auto* held = new HeldFrame{picture};
    GstBuffer* buffer = gst_buffer_new_wrapped_full(
        GST_MEMORY_FLAG_READONLY, const_cast<uint8_t*>(picture->data.data()), picture->data.size(), 0,
        picture->data.size(), held, [](gpointer p) { delete static_cast<HeldFrame*>(p); });
    // Describes the real plane layout, because GStreamer's default I420 layout rounds strides up
    // to a multiple of 4. A picture 1366 wide would be read with a stride of 1368 and come out
    // skewed.
    gsize offsets[GST_VIDEO_MAX_PLANES] = {0, static_cast<gsize>(picture->u() - picture->y()),
                                           static_cast<gsize>(picture->v() - picture->y()), 0};
    gint strides[GST_VIDEO_MAX_PLANES] = {picture->width, picture->chromaWidth(), picture->chromaWidth(), 0};
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_I420, picture->width,
                                   picture->height, 3, offsets, strides);
    // The push takes over the buffer whatever it returns, so the failure branch has nothing to
    // unref.
    if (gst_app_src_push_buffer(src, buffer) == GST_FLOW_OK)
        pushed_.fetch_add(1);
    else
        dropped_.fetch_add(1);
}

void OutputPipeline::pushAudio(const AudioBlockPtr& block) {
    if (!asrc_ || stopped_.load() || !block || block->samples.empty()) return;
    auto* src = GST_APP_SRC(asrc_.get());
    // Sound refused here is not added to dropped_, which counts pictures.
    if (gst_app_src_get_current_level_buffers(src) >= 8) return; // the device is not taking sound
    auto* held = new HeldAudio{block};
    const gsize size = block->samples.size() * sizeof(int16_t);
    GstBuffer* buffer = gst_buffer_new_wrapped_full(
        GST_MEMORY_FLAG_READONLY, const_cast<int16_t*>(block->samples.data()), size, 0, size, held,
        [](gpointer p) { delete static_cast<HeldAudio*>(p); });
    gst_app_src_push_buffer(src, buffer);
}

uint64_t OutputPipeline::sinkDropped() const {
    if (!pipeline_) return 0;
    uint64_t total = 0;
    GstIterator* it = gst_bin_iterate_sinks(GST_BIN(pipeline_.get()));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GObject* sink = G_OBJECT(g_value_get_object(&item));
        if (GST_IS_BASE_SINK(sink)) {
            GstStructure* stats = nullptr;
            // The structure returned is a copy owned by the caller, hence the free below.
            g_object_get(sink, "stats", &stats, nullptr);
            guint64 dropped = 0;
            if (stats && gst_structure_get_uint64(stats, "dropped", &dropped)) total += dropped;
            if (stats) gst_structure_free(stats);
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return total;
}

GstBusSyncReply OutputPipeline::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<OutputPipeline*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && !self->stopped_.load()) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const QString text = QString::fromUtf8(error ? error->message : "output error");
        if (error) g_error_free(error);
        if (self->on_error_) self->on_error_(QStringLiteral("%1: %2").arg(self->who_, text));
    }
    // A dropped message is the handler's to free: each one holds its element, so a
    // message kept would keep every element that ever changed state (a viewer's
    // webrtcbin with its sockets and threads among them).
    gst_message_unref(message);
    // Dropping keeps the message off the bus queue, so no main loop has to read it.
    return GST_BUS_DROP;
}

} // namespace ravelin::engine
