// GLib's headers use "signals" as a name, which Qt defines as a keyword: they come first.
#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include "support/webrtc_viewer.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QPointer>
#include <QWebSocket>
#include <chrono>

#include "engine/capture/frame_code.h"
#include "support/signal_fixture.h"

namespace ravelin::testing {

namespace {
// Steady clock, so changes of the wall clock do not disturb the intervals between arrivals.
double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

// State shared between the signalling thread and GStreamer's threads. The mutex guards only
// pictures; client and left are touched on the signalling thread alone, which is why callbacks
// send through sendLater().
struct WebRtcViewer::Private {
    std::unique_ptr<SignalClient> client;
    QString station;
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    QObject context; // lives on the signalling thread: GStreamer callbacks hop to it
    mutable std::mutex mutex;
    std::vector<Picture> pictures;
    bool joined = false;
    bool left = false;

    void onOffer(const QString& from, const QString& sdp);
    void sendLater(const QJsonObject& message) {
        QMetaObject::invokeMethod(
            &context,
            [this, message] {
                // Checked when the call runs, not when it is queued: leave() may have dropped the
                // client in between.
                if (client && !left) client->send(message);
            },
            Qt::QueuedConnection);
    }
    static void onPad(GstElement*, GstPad* pad, gpointer data);
    static void onDecoded(GstElement*, GstPad* pad, gpointer data);
    static GstFlowReturn onSample(GstAppSink* sink, gpointer data);
};

// Called on a streaming thread for each decoded picture. One whose code cannot be read is still
// recorded, so count() counts it too.
GstFlowReturn WebRtcViewer::Private::onSample(GstAppSink* sink, gpointer data) {
    auto* d = static_cast<Private*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    // No sample means the stream has ended or the sink is stopping.
    if (!sample) return GST_FLOW_EOS;
    GstVideoInfo info;
    Picture picture;
    // Taken before the picture is mapped and its code read, so that work does not add to the
    // arrival time.
    picture.arrival_ms = nowMs();
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
        GstVideoFrame frame;
        if (gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
            const auto code =
                engine::readFrameCode(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                                      GST_VIDEO_FRAME_WIDTH(&frame), GST_VIDEO_FRAME_HEIGHT(&frame),
                                      GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
            // -1 marks a picture that was mapped but carries no readable code.
            picture.code = code ? static_cast<int>(*code) : -1;
            gst_video_frame_unmap(&frame);
        }
    }
    gst_sample_unref(sample);
    std::lock_guard lock(d->mutex);
    d->pictures.push_back(picture);
    return GST_FLOW_OK;
}

// Ends each decoded stream in a sink of its own. Video is converted to I420, so that plane 0 is
// the 8-bit luma onSample() reads; other media go to a fakesink, as an unlinked pad could stop the
// stream with an error. With sync=false pictures are handed over once decoded, not at their
// presentation time. TRUE gives the bin a ghost "sink" pad for the link below.
void WebRtcViewer::Private::onDecoded(GstElement*, GstPad* pad, gpointer data) {
    auto* d = static_cast<Private*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    const bool video =
        caps && g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/");
    if (caps) gst_caps_unref(caps);
    GstElement* chain =
        video
            ? gst_parse_bin_from_description(
                  "videoconvert ! video/x-raw,format=I420 ! appsink name=pictures sync=false", TRUE, nullptr)
            : gst_parse_bin_from_description("fakesink sync=false", TRUE, nullptr);
    gst_bin_add(GST_BIN(d->pipeline), chain);
    if (video) {
        GstElement* sink = gst_bin_get_by_name(GST_BIN(chain), "pictures");
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &Private::onSample;
        // The sink copies the callbacks, so the local structure may go out of scope.
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, d, nullptr);
        gst_object_unref(sink);
    }
    // An element added to a running pipeline does not follow its state by itself; it must be
    // active before data flows into it.
    gst_element_sync_state_with_parent(chain);
    GstPad* sink_pad = gst_element_get_static_pad(chain, "sink");
    gst_pad_link(pad, sink_pad);
    gst_object_unref(sink_pad);
}

void WebRtcViewer::Private::onPad(GstElement*, GstPad* pad, gpointer data) {
    auto* d = static_cast<Private*>(data);
    // Pads of the sending direction are announced here too; only source pads carry received media.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GstElement* decode = gst_element_factory_make("decodebin", nullptr);
    // Connected before the decoder gets data, so none of its pads is missed.
    g_signal_connect(decode, "pad-added", G_CALLBACK(onDecoded), d);
    gst_bin_add(GST_BIN(d->pipeline), decode);
    gst_element_sync_state_with_parent(decode);
    GstPad* sink = gst_element_get_static_pad(decode, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
}

// Builds the receiving pipeline for the first offer and answers it. The order matters: the ICE
// agent is restricted and the handlers are connected before the pipeline runs, then the offer is
// applied, then the answer is requested. The answer and the local candidates return later from
// GStreamer's threads.
void WebRtcViewer::Private::onOffer(const QString& from, const QString& sdp) {
    if (pipeline) return; // one station is enough for a test viewer
    station = from;
    pipeline = gst_pipeline_new(nullptr);
    webrtc = gst_element_factory_make("webrtcbin", nullptr);
    // All media share one transport, and the jitter buffer holds 50 ms, which is part of every
    // measured arrival.
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 50, nullptr);
    GObject* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    NiceAgent* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    g_object_set(agent, "upnp", FALSE, nullptr); // nothing but loopback traffic
    NiceAddress loopback;
    nice_address_init(&loopback);
    nice_address_set_from_string(&loopback, "127.0.0.1");
    // With an address given explicitly, the agent gathers candidates on it alone instead of on
    // each network interface.
    nice_agent_add_local_address(agent, &loopback);
    // g_object_get() returned references of our own for agent and ice, so both are released here;
    // webrtcbin keeps its own.
    g_object_unref(agent);
    g_object_set(ice, "ice-tcp", FALSE, nullptr);
    g_object_unref(ice);
    gst_bin_add(GST_BIN(pipeline), webrtc);
    g_signal_connect(webrtc, "pad-added", G_CALLBACK(onPad), this);
    g_signal_connect(webrtc, "on-ice-candidate",
                     G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, gpointer data) {
                         auto* d = static_cast<Private*>(data);
                         d->sendLater(QJsonObject{{"type", "candidate"},
                                                  {"to", d->station},
                                                  {"candidate", QString::fromUtf8(candidate)},
                                                  {"sdpMLineIndex", static_cast<int>(mline)}});
                     }),
                     this);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);

    GstSDPMessage* message = nullptr;
    gst_sdp_message_new(&message);
    const QByteArray text = sdp.toUtf8();
    gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.constData()),
                                 static_cast<guint>(text.size()), message);
    // Takes ownership of message, so freeing the offer frees the parsed SDP with it.
    GstWebRTCSessionDescription* offer =
        gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, message);
    g_signal_emit_by_name(webrtc, "set-remote-description", offer, nullptr);
    gst_webrtc_session_description_free(offer);
    // The promise's function runs on a thread of webrtcbin once the answer is ready, so it sends
    // through sendLater(). It also drops the promise's reference.
    GstPromise* promise = gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            auto* d = static_cast<Private*>(data);
            GstWebRTCSessionDescription* answer = nullptr;
            if (const GstStructure* reply = gst_promise_get_reply(promise))
                gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
            // The answer is a copy taken out of the reply, so it outlives the promise and is freed
            // separately below.
            gst_promise_unref(promise);
            if (!answer) return;
            // Setting the local description lets candidate gathering begin.
            g_signal_emit_by_name(d->webrtc, "set-local-description", answer, nullptr);
            gchar* sdp_text = gst_sdp_message_as_text(answer->sdp);
            d->sendLater(
                QJsonObject{{"type", "answer"}, {"to", d->station}, {"sdp", QString::fromUtf8(sdp_text)}});
            g_free(sdp_text);
            gst_webrtc_session_description_free(answer);
        },
        this, nullptr);
    g_signal_emit_by_name(webrtc, "create-answer", nullptr, promise);
}

WebRtcViewer::WebRtcViewer(quint16 server_port, const QString& room) : d_(std::make_shared<Private>()) {
    d_->client = std::make_unique<SignalClient>(server_port);
    // Set before join(), which runs the event loop while it waits: an offer may arrive in that
    // time. The hook holds a plain pointer, because a shared one would make the client keep its
    // own owner alive.
    d_->client->onMessage = [d = d_.get()](const QJsonObject& m) {
        const QString type = m.value(QLatin1String("type")).toString();
        if (type == QLatin1String("offer"))
            d->onOffer(m.value(QLatin1String("from")).toString(), m.value(QLatin1String("sdp")).toString());
        else if (type == QLatin1String("candidate") && d->webrtc)
            g_signal_emit_by_name(d->webrtc, "add-ice-candidate",
                                  static_cast<guint>(m.value(QLatin1String("sdpMLineIndex")).toInt()),
                                  m.value(QLatin1String("candidate")).toString().toUtf8().constData());
        // Offers and candidates are used up here; "joined" stays in the queue, where join() looks
        // for it.
        return type == QLatin1String("offer") || type == QLatin1String("candidate");
    };
    d_->joined = !d_->client->join(room, QStringLiteral("viewer")).isEmpty();
}

WebRtcViewer::~WebRtcViewer() {
    leave();
}

// May be called more than once. The client goes first, so no further offer can arrive; the NULL
// state then stops the streaming threads before the pipeline is released. Pictures already
// recorded stay readable.
void WebRtcViewer::leave() {
    if (d_->left) return;
    d_->left = true;
    d_->client.reset();
    if (d_->pipeline) {
        gst_element_set_state(d_->pipeline, GST_STATE_NULL);
        gst_object_unref(d_->pipeline);
        d_->pipeline = nullptr;
        // The pipeline owned this element, so the pointer ends with it.
        d_->webrtc = nullptr;
    }
}

// Stops receiving without leaving the room: the signalling connection stays open either way.
// PAUSED keeps the media sockets, NULL closes them.
void WebRtcViewer::freeze(bool keep_sockets) {
    if (!d_->pipeline) return;
    gst_element_set_state(d_->pipeline, keep_sockets ? GST_STATE_PAUSED : GST_STATE_NULL);
}

bool WebRtcViewer::joined() const {
    // The outcome of the join in the constructor; leave() does not change it.
    return d_->joined;
}

std::vector<WebRtcViewer::Picture> WebRtcViewer::pictures() const {
    std::lock_guard lock(d_->mutex);
    // Copied under the lock, since onSample() may be appending at the same time.
    return d_->pictures;
}

size_t WebRtcViewer::count() const {
    std::lock_guard lock(d_->mutex);
    return d_->pictures.size();
}

} // namespace ravelin::testing
