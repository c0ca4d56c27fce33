/*
 * Plays a network address through a GStreamer pipeline that one supervisor thread builds, watches
 * and rebuilds. That thread makes a first attempt, gives up with StateError if it brings no
 * picture, and otherwise loops, replacing the pipeline after an error, an end of stream or a
 * silence. Pictures, sound and bus messages arrive on GStreamer's threads and reach the supervisor
 * through atomics and a condition variable. mutex_ guards stop_, last_error_ and pipeline_, and is
 * not held while a pipeline changes state or a callback runs.
 */
#include "engine/capture/stream_receiver.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <chrono>
#include <cstring>

#include "engine/core/engine_error.h"
#include "engine/core/gst_frames.h"
#include "engine/core/media_object.h"
#include "engine/core/source_port.h"

namespace ravelin::engine {

namespace {
constexpr int64_t kSilenceMs = 3000;
} // namespace

StreamReceiver::StreamReceiver(QString uri, FrameCallback on_frame, AudioCallback on_audio,
                               StateCallback on_state)
    : uri_(std::move(uri)), on_frame_(std::move(on_frame)), on_audio_(std::move(on_audio)),
      on_state_(std::move(on_state)) {}

// stop_ changes under the mutex so that a supervisor about to wait cannot miss it. The join comes
// before stopPipeline() because until then the supervisor could still start another pipeline. It
// also means the destructor must not run on the supervisor's thread, for instance inside a state
// callback.
StreamReceiver::~StreamReceiver() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (supervisor_.joinable()) supervisor_.join();
    stopPipeline();
}

bool StreamReceiver::isStreamUri(const QString& text) {
    static const char* schemes[] = {"rtsp://", "rtsps://", "rtspt://", "srt://",  "udp://",
                                    "rtp://",  "rtmp://",  "http://",  "https://"};
    for (const char* s : schemes)
        if (text.startsWith(QLatin1String(s), Qt::CaseInsensitive)) return true;
    return false;
}

GstFlowReturn StreamReceiver::onVideoSample(GstElement* sink, gpointer data) {
    auto* self = static_cast<StreamReceiver*>(data);
    auto sample = SamplePtr::adopt(gst_app_sink_pull_sample(GST_APP_SINK(sink)));
    if (!sample) return GST_FLOW_OK;
    auto frame = frameFromSample(sample.get());
    if (!frame) return GST_FLOW_OK;
    frame->sequence = static_cast<int64_t>(self->frames_.load());
    // Stored before frames_ rises, so a supervisor that sees the first picture also finds a fresh
    // time for its silence check.
    self->last_frame_ms_ = steadyClockMs();
    const bool back = self->in_break_.exchange(false);
    // True for the very first picture and for the first after a break, so Running is reported
    // before that picture is delivered. The count stands first in the condition, so it rises
    // whatever `back` says.
    if (self->frames_.fetch_add(1) == 0 || back) {
        self->on_state_(StateRunning, QString());
        self->cv_.notify_all();
    }
    self->on_frame_(frame);
    return GST_FLOW_OK;
}

GstFlowReturn StreamReceiver::onAudioSample(GstElement* sink, gpointer data) {
    auto* self = static_cast<StreamReceiver*>(data);
    auto sample = SamplePtr::adopt(gst_app_sink_pull_sample(GST_APP_SINK(sink)));
    if (!sample || !self->on_audio_) return GST_FLOW_OK;
    BufferMap map(gst_sample_get_buffer(sample.get()), GST_MAP_READ);
    if (!map.ok()) return GST_FLOW_OK;
    auto block = std::make_shared<AudioBlock>();
    // The pipeline delivers two-byte samples with both channels interleaved: 1920 bytes become 960
    // values, 10 ms of stereo at 48 kHz.
    block->samples.resize(map.size() / 2);
    std::memcpy(block->samples.data(), map.data(), block->samples.size() * 2);
    self->on_audio_(block);
    return GST_FLOW_OK;
}

GstBusSyncReply StreamReceiver::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<StreamReceiver*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
        QString text = QStringLiteral("the stream ended");
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            text = QString::fromUtf8(error ? error->message : "stream error");
            if (error) g_error_free(error);
        }
        {
            // The text is in place before dropped_ is raised, so a supervisor that sees the flag
            // finds the reason.
            std::lock_guard lock(self->mutex_);
            self->last_error_ = text;
        }
        self->dropped_ = true;
        self->cv_.notify_all();
    }
    gst_message_unref(message); // dropped messages are the handler's to free
    return GST_BUS_DROP;
}

bool StreamReceiver::startPipeline(QString* error_text) {
    GError* error = nullptr;
    // Live pictures matter more than complete ones: the leaky queue and the dropping sinks discard
    // old buffers when the callbacks are slow. async=false keeps a stream without sound from
    // holding up the pipeline's start, since the audio sink would otherwise wait for a first
    // buffer.
    auto pipeline = ElementPtr::sink(gst_parse_launch(
        "uridecodebin name=dec ! queue max-size-buffers=3 leaky=downstream ! videoconvert ! "
        "video/x-raw,format=I420 ! appsink name=video sync=false max-buffers=2 drop=true emit-signals=true "
        "dec. ! queue ! audioconvert ! audioresample ! "
        "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2 ! "
        "appsink name=audio sync=false async=false max-buffers=16 drop=true emit-signals=true",
        &error));
    if (error) {
        if (error_text) *error_text = QString::fromUtf8(error->message);
        g_error_free(error);
        return false;
    }
    GstElement* dec = gst_bin_get_by_name(GST_BIN(pipeline.get()), "dec");
    // Set as a property, not pasted into the launch text, where characters of the address could be
    // read as pipeline syntax.
    g_object_set(dec, "uri", uri_.toUtf8().constData(), nullptr);
    gst_object_unref(dec);
    GstElement* video = gst_bin_get_by_name(GST_BIN(pipeline.get()), "video");
    g_signal_connect(video, "new-sample", G_CALLBACK(onVideoSample), this);
    gst_object_unref(video);
    GstElement* audio = gst_bin_get_by_name(GST_BIN(pipeline.get()), "audio");
    g_signal_connect(audio, "new-sample", G_CALLBACK(onAudioSample), this);
    gst_object_unref(audio);
    auto bus = BusPtr::adopt(gst_element_get_bus(pipeline.get()));
    gst_bus_set_sync_handler(bus.get(), onBusMessage, this, nullptr);
    // Cleared before playing starts: an error can be posted during the state change, and clearing
    // afterwards would erase it.
    dropped_ = false;
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        if (error_text) *error_text = QStringLiteral("the stream could not be started");
        return false;
    }
    // Locked only now, because the state change above can call onBusMessage() on this same thread,
    // and that takes the mutex too.
    std::lock_guard lock(mutex_);
    pipeline_ = std::move(pipeline);
    return true;
}

void StreamReceiver::stopPipeline() {
    // The pipeline is moved out under the lock but shut down without it: going to NULL waits for
    // the streaming threads, and one of them may be waiting for the mutex in onBusMessage().
    ElementPtr pipeline;
    {
        std::lock_guard lock(mutex_);
        pipeline = std::move(pipeline_);
    }
    if (pipeline) {
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        auto bus = BusPtr::adopt(gst_element_get_bus(pipeline.get()));
        gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    }
}

void StreamReceiver::start(int timeout_ms) {
    supervisor_ = std::thread([this, timeout_ms] { connectThenSupervise(timeout_ms); });
}

void StreamReceiver::connectThenSupervise(int timeout_ms) {
    QString error;
    if (!startPipeline(&error)) {
        on_state_(StateError, QStringLiteral("Cannot open %1: %2").arg(uri_, error));
        return;
    }
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                 [&] { return stop_ || frames_.load() > 0 || dropped_.load(); });
    if (stop_) return;
    if (frames_.load() == 0) {
        error = last_error_;
        // stopPipeline() locks the mutex itself, so it is released first. A first attempt that
        // fails is final; retries belong to superviseLoop().
        lock.unlock();
        stopPipeline();
        if (error.isEmpty()) error = QStringLiteral("no picture arrived within %1 ms").arg(timeout_ms);
        on_state_(StateError, QStringLiteral("Cannot open %1: %2").arg(uri_, error));
        return;
    }
    superviseLoop(lock);
}

// Entered and left with the lock held; it is released around callbacks and pipeline changes.
void StreamReceiver::superviseLoop(std::unique_lock<std::mutex>& lock) {
    while (!stop_) {
        cv_.wait_for(lock, std::chrono::milliseconds(250), [&] { return stop_ || dropped_.load(); });
        if (stop_) break;
        if (!dropped_.load()) {
            // The wait ends at least every 250 ms to make this check. With a last picture at 10000
            // ms, a check at 12900 goes on and one at 13000 declares a drop.
            if (steadyClockMs() - last_frame_ms_.load() < kSilenceMs) continue;
            last_error_ = QStringLiteral("no picture for %1 seconds").arg(kSilenceMs / 1000);
            dropped_ = true;
        }
        const QString reason = last_error_;
        lock.unlock();
        in_break_ = true;
        on_state_(StateBreak, reason);
        stopPipeline();
        QString error;
        lock.lock();
        // Retry once a second until pictures flow again or the receiver is closed.
        while (!stop_) {
            if (cv_.wait_for(lock, std::chrono::seconds(1), [&] { return stop_; })) break;
            lock.unlock();
            const bool started = startPipeline(&error);
            lock.lock();
            if (!started) continue;
            // frames_ runs on across reconnections, so a new picture shows as a rise above this
            // count, not above zero.
            const uint64_t before = frames_.load();
            cv_.wait_for(lock, std::chrono::seconds(3),
                         [&] { return stop_ || frames_.load() > before || dropped_.load(); });
            if (frames_.load() > before) break;
            lock.unlock();
            stopPipeline();
            lock.lock();
        }
    }
}

} // namespace ravelin::engine
