// GLib's headers use "signals" as a name, which Qt defines as a keyword: they come first.
#define GST_USE_UNSTABLE_API
#include <gst/rtp/rtp.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include "engine/out/webrtc_output.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

#include "engine/core/engine_error.h"
#include "engine/out/signaling_client.h"

namespace ravelin::engine {

namespace {

// True when an RTP packet of our H.264 or VP8 payloaders starts a key frame (for H.264
// the parameter sets or the IDR slice that the payloader sends at the head of one).
bool startsKeyFrame(GstBuffer* buffer, bool vp8) {
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return false;
    const auto* p = static_cast<const uint8_t*>(gst_rtp_buffer_get_payload(&rtp));
    const guint n = gst_rtp_buffer_get_payload_len(&rtp);
    bool key = false;
    if (vp8) {
        // Payload descriptor, then the frame's first byte (its P bit is 0 on a key frame).
        guint at = 1;
        if (n >= 1 && (p[0] & 0x80) && n >= 2) {
            const uint8_t x = p[1];
            at = 2;
            if (x & 0x80) at += (n > at && (p[at] & 0x80)) ? 2 : 1; // picture id
            if (x & 0x40) at += 1;                                  // TL0PICIDX
            if (x & 0x30) at += 1;                                  // TID / KEYIDX
        }
        const bool partition_start = n >= 1 && (p[0] & 0x10) && (p[0] & 0x07) == 0;
        key = partition_start && n > at && (p[at] & 0x01) == 0;
    } else if (n >= 1) {
        auto key_nal = [](uint8_t type) { return type == 5 || type == 7; };
        const uint8_t type = p[0] & 0x1f;
        if (key_nal(type)) {
            key = true;
        } else if (type == 24) { // several units in one packet
            for (guint at = 1; !key && at + 2 < n; at += 2 + ((p[at] << 8) | p[at + 1]))
                key = key_nal(p[at + 2] & 0x1f);
        } else if (type == 28 && n >= 2) { // the first fragment of a unit
            key = (p[1] & 0x80) && key_nal(p[1] & 0x1f);
        }
    }
    gst_rtp_buffer_unmap(&rtp);
    return key;
}

// A viewer's pictures pass from the first key frame after its connection is up: pictures
// before that could not be decoded (they would show as grey) and only add delay.
struct KeyFrameGate {
    enum State { Closed, WaitingForKey, Open };
    std::atomic<int> state{Closed};
    bool vp8 = false;

    static GstPadProbeReturn probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto* gate = static_cast<KeyFrameGate*>(data);
        const int state = gate->state.load();
        if (state == Open) return GST_PAD_PROBE_OK;
        if (state == Closed) return GST_PAD_PROBE_DROP;
        if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info); buffer && GST_IS_BUFFER(buffer)) {
            if (!gate->startsKey(buffer)) return GST_PAD_PROBE_DROP;
            return GST_PAD_PROBE_OK;
        }
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        if (!list || !GST_IS_BUFFER_LIST(list)) return GST_PAD_PROBE_OK;
        const guint count = gst_buffer_list_length(list);
        for (guint i = 0; i < count; ++i) {
            if (!gate->startsKey(gst_buffer_list_get(list, i))) continue;
            if (i > 0) {
                list = gst_buffer_list_make_writable(list);
                gst_buffer_list_remove(list, 0, i);
                GST_PAD_PROBE_INFO_DATA(info) = list;
            }
            return GST_PAD_PROBE_OK;
        }
        return GST_PAD_PROBE_DROP;
    }
    bool startsKey(GstBuffer* buffer) {
        if (!startsKeyFrame(buffer, vp8)) return false;
        state.store(Open);
        return true;
    }
};

// When a viewer was last heard from: anything its peer sends through ICE (its RTCP
// reports, DTLS) counts. Shared between the viewer's branch and the probe on its ICE
// source, which may outlive the branch by a moment.
struct Liveness {
    static int64_t nowMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    const int64_t joined_ms = nowMs();
    std::atomic<int64_t> heard_ms{0}; // 0: not connected yet
    std::atomic<bool> probed{false};
    std::atomic<bool> watched{false}; // false: nothing to watch was found, silence is not judged

    static GstPadProbeReturn probe(GstPad*, GstPadProbeInfo*, gpointer data) {
        (*static_cast<std::shared_ptr<Liveness>*>(data))->heard_ms.store(nowMs());
        return GST_PAD_PROBE_OK;
    }
    // Watches what arrives from the peer on every ICE source inside `webrtc`.
    static void watch(GstElement* webrtc, const std::shared_ptr<Liveness>& live) {
        if (live->probed.exchange(true)) return;
        std::vector<GstPad*> sources;
        GstIterator* it = gst_bin_iterate_recurse(GST_BIN(webrtc));
        GValue item = G_VALUE_INIT;
        for (bool done = false; !done;) {
            switch (gst_iterator_next(it, &item)) {
            case GST_ITERATOR_OK: {
                auto* element = GST_ELEMENT(g_value_get_object(&item));
                GstElementFactory* factory = gst_element_get_factory(element);
                if (factory && g_str_equal(GST_OBJECT_NAME(factory), "nicesrc"))
                    if (GstPad* pad = gst_element_get_static_pad(element, "src")) sources.push_back(pad);
                g_value_reset(&item);
                break;
            }
            case GST_ITERATOR_RESYNC:
                for (GstPad* pad : sources)
                    gst_object_unref(pad);
                sources.clear();
                gst_iterator_resync(it);
                break;
            default:
                done = true;
            }
        }
        g_value_unset(&item);
        gst_iterator_free(it);
        live->watched.store(!sources.empty());
        for (GstPad* pad : sources) {
            gst_pad_add_probe(pad,
                              GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                              &probe, new std::shared_ptr<Liveness>(live),
                              [](gpointer p) { delete static_cast<std::shared_ptr<Liveness>*>(p); });
            gst_object_unref(pad);
        }
    }
};

// The addresses ICE may use: each entry is an address, or an interface's name that
// stands for its addresses. An entry that names nothing of this machine is an error.
std::vector<QString> resolveIceAddresses(const QString& who, const QStringList& entries) {
    std::vector<QString> addresses;
    for (const QString& entry : entries) {
        if (!QHostAddress(entry).isNull()) {
            addresses.push_back(entry);
            continue;
        }
        const QNetworkInterface device = QNetworkInterface::interfaceFromName(entry);
        bool found = false;
        for (const QNetworkAddressEntry& e : device.addressEntries()) {
            if (e.ip().isLinkLocal()) continue;
            addresses.push_back(e.ip().toString());
            found = true;
        }
        if (!found)
            throw EngineError(
                QStringLiteral("%1: \"%2\" is neither an address nor an interface with an address")
                    .arg(who, entry));
    }
    return addresses;
}

QString encoderDescription(const WebRtcSettings& s, const VideoFormatRecord& video) {
    int width = video.width, height = video.height;
    QString scale;
    if (s.max_height > 0 && s.max_height < height) {
        width = (video.width * s.max_height / video.height) & ~1;
        height = s.max_height & ~1;
        scale = QStringLiteral("videoscale ! video/x-raw,width=%1,height=%2 ! ").arg(width).arg(height);
    }
    // About 0.1 bit per pixel at 30 frames/s unless a rate is given: 6 Mbit/s at 1080p.
    const int kbit = s.bitrate_kbit > 0 ? s.bitrate_kbit : std::max(500, width * height * 3 / 1000);
    QString video_chain;
    if (s.codec == QLatin1String("vp8"))
        video_chain =
            QStringLiteral("vp8enc deadline=1 cpu-used=8 end-usage=cbr target-bitrate=%1 "
                           "keyframe-max-dist=60 lag-in-frames=0 error-resilient=partitions threads=2 ! "
                           "rtpvp8pay pt=96 ! application/x-rtp,media=video,encoding-name=VP8,payload=96")
                .arg(kbit * 1000);
    else
        video_chain =
            QStringLiteral("x264enc tune=zerolatency speed-preset=ultrafast key-int-max=60 bitrate=%1 "
                           "threads=2 ! video/x-h264,profile=constrained-baseline ! h264parse ! "
                           "rtph264pay config-interval=-1 pt=96 aggregate-mode=zero-latency ! "
                           "application/x-rtp,media=video,encoding-name=H264,payload=96")
                .arg(kbit);
    return QStringLiteral(
               "appsrc name=vsrc ! queue max-size-buffers=2 max-size-time=0 max-size-bytes=0 leaky=no ! "
               "%1%2 ! tee name=vtee allow-not-linked=true "
               "appsrc name=asrc ! audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=2 ! "
               "opusenc frame-size=10 ! rtpopuspay pt=97 ! "
               "application/x-rtp,media=audio,encoding-name=OPUS,payload=97 ! "
               "tee name=atee allow-not-linked=true")
        .arg(scale, video_chain);
}

} // namespace

struct WebRtcOutput::Private {
    struct Viewer {
        Private* owner = nullptr;
        QString id;
        GstElement* webrtc = nullptr; // owned by the pipeline
        GstElement* vqueue = nullptr;
        GstElement* aqueue = nullptr;
        GstPad* vtee_pad = nullptr;
        GstPad* atee_pad = nullptr;
        std::shared_ptr<Liveness> live = std::make_shared<Liveness>();
    };
    // A connected viewer whose peer has sent nothing for this long has gone without a
    // word (browser killed, network path lost): browsers send RTCP reports every second
    // or so, and any RTP receiver at least every 7.5 s.
    static constexpr int64_t kSilentMs = 12000;
    // A viewer whose connection is not up this long after it joined is let go too, so
    // that half-made connections never hold the places of the viewer cap.
    static constexpr int64_t kSetupMs = 20000;

    QString who;
    WebRtcSettings settings;
    std::vector<QString> ice_addresses; // resolved from the settings' names and addresses
    std::function<void(const QString&)> on_error;
    std::unique_ptr<OutputPipeline> pipeline;
    std::unique_ptr<SignalingClient> client;
    std::mutex mutex;
    std::map<QString, std::unique_ptr<Viewer>> viewers;
    bool stopped = false;

    void addViewer(const QString& id);
    void removeViewer(const QString& id);
    void teardown(Viewer& viewer);
    // Lets go of the viewers that stopped answering or never got connected.
    void dropSilentViewers();
    // The viewer's webrtcbin with a reference of the caller's, or null when it has gone.
    GstElement* webrtcOf(const QString& id);
    Viewer* find(const QString& id) {
        auto it = viewers.find(id);
        return it == viewers.end() ? nullptr : it->second.get();
    }
    void onAnswer(const QString& id, const QString& sdp);
    void onCandidate(const QString& id, int mline, const QString& candidate);

    // What a callback of a viewer's webrtcbin knows of it: its output and id, never
    // the Viewer itself, which may be gone by the time a callback runs.
    struct ViewerRef {
        Private* owner;
        QString id;
        static void destroy(gpointer data, GClosure* = nullptr) { delete static_cast<ViewerRef*>(data); }
    };
    static void onNegotiationNeeded(GstElement* webrtc, gpointer data);
    static void onOfferCreated(GstPromise* promise, gpointer data);
    static void onIceCandidate(GstElement* webrtc, guint mline, gchar* candidate, gpointer data);
    static void onConnectionState(GstElement* webrtc, GParamSpec*, gpointer data);
};

void WebRtcOutput::Private::addViewer(const QString& id) {
    std::lock_guard lock(mutex);
    if (stopped || find(id)) return;
    if (static_cast<int>(viewers.size()) >= settings.max_viewers) {
        client->sendRefusal(id, QStringLiteral("this station serves at most %1 viewers at once; "
                                               "the page tries again by itself")
                                    .arg(settings.max_viewers));
        return;
    }
    auto viewer = std::make_unique<Viewer>();
    viewer->owner = this;
    viewer->id = id;
    GstElement* bin = pipeline->pipeline();
    viewer->webrtc = gst_element_factory_make("webrtcbin", nullptr);
    viewer->vqueue = gst_element_factory_make("queue", nullptr);
    viewer->aqueue = gst_element_factory_make("queue", nullptr);
    if (!viewer->webrtc || !viewer->vqueue || !viewer->aqueue) {
        if (on_error) on_error(QStringLiteral("%1: webrtcbin or queue is missing").arg(who));
        return;
    }
    // A viewer that falls behind loses its own pictures, never the encoder's pace.
    for (GstElement* q : {viewer->vqueue, viewer->aqueue})
        g_object_set(q, "leaky", 2, "max-size-buffers", 200, "max-size-time", G_GUINT64_CONSTANT(500000000),
                     "max-size-bytes", 0, nullptr);
    auto* gate = new KeyFrameGate;
    gate->vp8 = settings.codec == QLatin1String("vp8");
    g_object_set_data_full(G_OBJECT(viewer->vqueue), "ravelin-key-frame-gate", gate,
                           [](gpointer p) { delete static_cast<KeyFrameGate*>(p); });
    GstPad* gated = gst_element_get_static_pad(viewer->vqueue, "sink");
    gst_pad_add_probe(gated, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      &KeyFrameGate::probe, gate, nullptr);
    gst_object_unref(gated);
    g_object_set(viewer->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 50,
                 nullptr);
    const QString turn = settings.turnUri();
    if (!turn.isEmpty()) g_object_set(viewer->webrtc, "turn-server", turn.toUtf8().constData(), nullptr);
    GObject* ice = nullptr;
    g_object_get(viewer->webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "ice-tcp"))
            g_object_set(ice, "ice-tcp", FALSE, nullptr);
        NiceAgent* agent = nullptr;
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
            g_object_get(ice, "agent", &agent, nullptr);
        if (agent) {
            // No UPnP port mapping: the station sends no discovery traffic of its own accord.
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
                g_object_set(agent, "upnp", FALSE, nullptr);
            for (const QString& address : ice_addresses) {
                NiceAddress nice_address;
                nice_address_init(&nice_address);
                if (nice_address_set_from_string(&nice_address, address.toUtf8().constData()))
                    nice_agent_add_local_address(agent, &nice_address);
            }
            g_object_unref(agent);
        }
        g_object_unref(ice);
    }
    g_signal_connect_data(viewer->webrtc, "on-negotiation-needed", G_CALLBACK(onNegotiationNeeded),
                          new ViewerRef{this, id}, &ViewerRef::destroy, GConnectFlags(0));
    g_signal_connect_data(viewer->webrtc, "on-ice-candidate", G_CALLBACK(onIceCandidate),
                          new ViewerRef{this, id}, &ViewerRef::destroy, GConnectFlags(0));
    // The viewer's first picture is a key frame: one is asked for as soon as its connection is up
    // (one asked for at the join would be spent before the viewer can receive anything), and
    // its gate lets the pictures through from that key frame on.
    g_signal_connect_data(viewer->webrtc, "notify::connection-state", G_CALLBACK(onConnectionState),
                          new ViewerRef{this, id}, &ViewerRef::destroy, GConnectFlags(0));
    gst_bin_add_many(GST_BIN(bin), viewer->vqueue, viewer->aqueue, viewer->webrtc, nullptr);

    // The branch is linked and running before the encoders' tees feed it: a tee pad whose
    // peer is not active yet answers "flushing", and the tee hands that back to the shared
    // encoder, whose streaming would then stop for every viewer.
    auto link_to_webrtc = [&](GstElement* queue) {
        GstPad* queue_src = gst_element_get_static_pad(queue, "src");
        GstPad* webrtc_sink = gst_element_request_pad_simple(viewer->webrtc, "sink_%u");
        gst_pad_link(queue_src, webrtc_sink);
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_object_get(webrtc_sink, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
            gst_object_unref(transceiver);
        }
        gst_object_unref(webrtc_sink);
        gst_object_unref(queue_src);
    };
    link_to_webrtc(viewer->vqueue);
    link_to_webrtc(viewer->aqueue);
    for (GstElement* e : {viewer->webrtc, viewer->vqueue, viewer->aqueue})
        gst_element_sync_state_with_parent(e);
    auto link_from_tee = [&](const char* tee_name, GstElement* queue, GstPad** tee_pad) {
        GstElement* tee = gst_bin_get_by_name(GST_BIN(bin), tee_name);
        *tee_pad = gst_element_request_pad_simple(tee, "src_%u");
        GstPad* queue_sink = gst_element_get_static_pad(queue, "sink");
        gst_pad_link(*tee_pad, queue_sink);
        gst_object_unref(queue_sink);
        gst_object_unref(tee);
    };
    link_from_tee("vtee", viewer->vqueue, &viewer->vtee_pad);
    link_from_tee("atee", viewer->aqueue, &viewer->atee_pad);
    viewers.emplace(id, std::move(viewer));
}

// Releases everything of one viewer: its tee pads, its queues and its webrtcbin,
// whose ICE agent, sockets and threads go with it. Runs without the mutex: stopping a
// webrtcbin waits for its threads, whose callbacks may be waiting for the mutex.
void WebRtcOutput::Private::teardown(Viewer& viewer) {
    GstElement* bin = pipeline->pipeline();
    // No callback reaches this viewer from now on (each releases its ViewerRef).
    g_signal_handlers_disconnect_matched(viewer.webrtc, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(onNegotiationNeeded), nullptr);
    g_signal_handlers_disconnect_matched(viewer.webrtc, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(onIceCandidate), nullptr);
    g_signal_handlers_disconnect_matched(viewer.webrtc, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(onConnectionState), nullptr);
    for (auto [tee_name, pad] : {std::pair{"vtee", viewer.vtee_pad}, std::pair{"atee", viewer.atee_pad}}) {
        if (!pad) continue;
        GstPad* peer = gst_pad_get_peer(pad);
        if (peer) {
            gst_pad_unlink(pad, peer);
            gst_object_unref(peer);
        }
        GstElement* tee = gst_bin_get_by_name(GST_BIN(bin), tee_name);
        gst_element_release_request_pad(tee, pad);
        gst_object_unref(pad);
        gst_object_unref(tee);
    }
    viewer.vtee_pad = viewer.atee_pad = nullptr;
    // Held until the end, so the elements are finalised here and not on a streaming thread.
    for (GstElement* e : {viewer.webrtc, viewer.vqueue, viewer.aqueue})
        gst_object_ref(e);
    for (GstElement* e : {viewer.webrtc, viewer.vqueue, viewer.aqueue}) {
        gst_element_set_locked_state(e, TRUE);
        gst_element_set_state(e, GST_STATE_NULL);
    }
    // No candidate is sent for a viewer that has left: the ICE agent's callback is
    // dropped before the branch goes.
    GstWebRTCICE* ice = nullptr;
    g_object_get(viewer.webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        gst_webrtc_ice_set_on_ice_candidate(ice, nullptr, nullptr, nullptr);
        gst_object_unref(ice);
    }
    // The webrtcbin's requested pads hold its transceivers and their transports; given
    // back, nothing of the connection keeps the element alive.
    std::vector<GstPad*> requested;
    GstIterator* pads = gst_element_iterate_sink_pads(viewer.webrtc);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
        requested.push_back(GST_PAD(g_value_dup_object(&item)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(pads);
    for (GstPad* pad : requested) {
        if (GstPad* peer = gst_pad_get_peer(pad)) {
            gst_pad_unlink(peer, pad);
            gst_object_unref(peer);
        }
        gst_element_release_request_pad(viewer.webrtc, pad);
        gst_object_unref(pad);
    }
    for (GstElement* e : {viewer.webrtc, viewer.vqueue, viewer.aqueue})
        gst_bin_remove(GST_BIN(bin), e);
    for (GstElement* e : {viewer.webrtc, viewer.vqueue, viewer.aqueue})
        gst_object_unref(e);
    viewer.webrtc = viewer.vqueue = viewer.aqueue = nullptr;
}

void WebRtcOutput::Private::removeViewer(const QString& id) {
    std::unique_ptr<Viewer> viewer;
    {
        std::lock_guard lock(mutex);
        auto it = viewers.find(id);
        if (it == viewers.end()) return;
        viewer = std::move(it->second);
        viewers.erase(it);
    }
    teardown(*viewer);
}

GstElement* WebRtcOutput::Private::webrtcOf(const QString& id) {
    std::lock_guard lock(mutex);
    Viewer* viewer = find(id);
    return viewer ? GST_ELEMENT(gst_object_ref(viewer->webrtc)) : nullptr;
}

void WebRtcOutput::Private::onNegotiationNeeded(GstElement* webrtc, gpointer data) {
    const auto* ref = static_cast<ViewerRef*>(data);
    GstPromise* promise = gst_promise_new_with_change_func(onOfferCreated, new ViewerRef{*ref},
                                                           [](gpointer p) { ViewerRef::destroy(p); });
    g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise);
}

void WebRtcOutput::Private::onOfferCreated(GstPromise* promise, gpointer data) {
    const auto* ref = static_cast<ViewerRef*>(data);
    Private* owner = ref->owner;
    const GstStructure* reply = gst_promise_get_reply(promise);
    GstWebRTCSessionDescription* offer = nullptr;
    if (reply) gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    const QString id = ref->id;
    gst_promise_unref(promise); // frees `ref`
    GstElement* webrtc = owner->webrtcOf(id);
    if (!webrtc) {
        if (offer) gst_webrtc_session_description_free(offer);
        return; // the viewer left meanwhile
    }
    if (!offer) {
        gst_object_unref(webrtc);
        if (owner->on_error)
            owner->on_error(QStringLiteral("%1: no offer for viewer %2").arg(owner->who, id));
        return;
    }
    g_signal_emit_by_name(webrtc, "set-local-description", offer, nullptr);
    gst_object_unref(webrtc);
    gchar* text = gst_sdp_message_as_text(offer->sdp);
    owner->client->sendOffer(id, QString::fromUtf8(text));
    g_free(text);
    gst_webrtc_session_description_free(offer);
}

void WebRtcOutput::Private::onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    const auto* ref = static_cast<ViewerRef*>(data);
    ref->owner->client->sendCandidate(ref->id, static_cast<int>(mline), QString::fromUtf8(candidate));
}

// Connected: a key frame is asked for, the viewer's gate opens on it, and what its
// peer sends is watched from then on (a peer that falls silent is let go by
// dropSilentViewers()). Failed or closed: the viewer is let go, its branch released
// from another thread (this one is the webrtcbin's own).
void WebRtcOutput::Private::onConnectionState(GstElement* webrtc, GParamSpec*, gpointer data) {
    const auto* ref = static_cast<ViewerRef*>(data);
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED ||
        state == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED) {
        ref->owner->client->post([owner = ref->owner, id = ref->id] { owner->removeViewer(id); });
        return;
    }
    if (state != GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) return;
    GstElement* queue = nullptr;
    std::shared_ptr<Liveness> live;
    {
        std::lock_guard lock(ref->owner->mutex);
        if (Viewer* viewer = ref->owner->find(ref->id)) {
            queue = GST_ELEMENT(gst_object_ref(viewer->vqueue));
            live = viewer->live;
        }
    }
    if (!queue) return;
    // From now on the viewer must keep answering.
    int64_t never = 0;
    live->heard_ms.compare_exchange_strong(never, Liveness::nowMs());
    Liveness::watch(webrtc, live);
    auto* gate = static_cast<KeyFrameGate*>(g_object_get_data(G_OBJECT(queue), "ravelin-key-frame-gate"));
    int closed = KeyFrameGate::Closed;
    if (gate && gate->state.compare_exchange_strong(closed, KeyFrameGate::WaitingForKey)) {
        // Upstream through this viewer's queue and the tee to the one encoder.
        GstPad* queue_src = gst_element_get_static_pad(queue, "src");
        gst_pad_send_event(queue_src,
                           gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
        gst_object_unref(queue_src);
    }
    gst_object_unref(queue);
}

void WebRtcOutput::Private::dropSilentViewers() {
    const int64_t now = Liveness::nowMs();
    std::vector<QString> gone;
    {
        std::lock_guard lock(mutex);
        for (const auto& [id, viewer] : viewers) {
            const Liveness& live = *viewer->live;
            const int64_t heard = live.heard_ms.load();
            if (heard > 0 ? live.watched.load() && now - heard > kSilentMs : now - live.joined_ms > kSetupMs)
                gone.push_back(id);
        }
    }
    for (const QString& id : gone)
        removeViewer(id);
}

void WebRtcOutput::Private::onAnswer(const QString& id, const QString& sdp) {
    GstElement* webrtc = webrtcOf(id);
    if (!webrtc) return;
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new(&message);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.toUtf8().constData()),
                                     static_cast<guint>(sdp.toUtf8().size()), message) != GST_SDP_OK) {
        gst_sdp_message_free(message);
        gst_object_unref(webrtc);
        return;
    }
    GstWebRTCSessionDescription* answer =
        gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message);
    g_signal_emit_by_name(webrtc, "set-remote-description", answer, nullptr);
    gst_webrtc_session_description_free(answer);
    gst_object_unref(webrtc);
}

void WebRtcOutput::Private::onCandidate(const QString& id, int mline, const QString& candidate) {
    if (candidate.isEmpty()) return;
    GstElement* webrtc = webrtcOf(id);
    if (!webrtc) return;
    g_signal_emit_by_name(webrtc, "add-ice-candidate", static_cast<guint>(mline),
                          candidate.toUtf8().constData());
    gst_object_unref(webrtc);
}

WebRtcOutput::WebRtcOutput(const QString& who, const WebRtcSettings& settings,
                           const OutputPipelineSettings& program,
                           std::function<void(const QString&)> on_error)
    : d_(std::make_shared<Private>()) {
    for (const char* element : {"webrtcbin", "nicesrc", "opusenc", "rtpopuspay"})
        if (GstElementFactory* factory = gst_element_factory_find(element))
            gst_object_unref(factory);
        else
            throw EngineError(
                QStringLiteral("%1: the GStreamer element %2 is not installed").arg(who, element));
    d_->who = who;
    d_->settings = settings;
    d_->ice_addresses = resolveIceAddresses(who, settings.ice_addresses);
    d_->on_error = std::move(on_error);
    OutputPipelineSettings pipeline_settings = program;
    pipeline_settings.description = encoderDescription(settings, program.video);
    pipeline_settings.paced = false; // the viewers' own jitter buffers pace the pictures
    d_->pipeline = std::make_unique<OutputPipeline>(who, pipeline_settings, d_->on_error);

    Private* d = d_.get();
    SignalingClient::Handlers handlers;
    handlers.viewer_joined = [d](const QString& id) { d->addViewer(id); };
    handlers.viewer_left = [d](const QString& id) { d->removeViewer(id); };
    handlers.answer = [d](const QString& id, const QString& sdp) { d->onAnswer(id, sdp); };
    handlers.candidate = [d](const QString& id, int mline, const QString& c) {
        d->onCandidate(id, mline, c);
    };
    handlers.error = [d](const QString& text) {
        if (d->on_error) d->on_error(text);
    };
    handlers.tick = [d] { d->dropSilentViewers(); };
    d_->client = std::make_unique<SignalingClient>(settings.server_host, settings.server_port, settings.room,
                                                   settings.name, settings.publish_key, std::move(handlers));
}

WebRtcOutput::~WebRtcOutput() {
    stop();
}

void WebRtcOutput::pushVideo(const VideoFramePtr& frame, double published_seconds) {
    d_->pipeline->pushVideo(frame, published_seconds);
}

void WebRtcOutput::pushAudio(const AudioBlockPtr& block) {
    d_->pipeline->pushAudio(block);
}

void WebRtcOutput::stop() {
    {
        std::lock_guard lock(d_->mutex);
        if (d_->stopped) return;
        d_->stopped = true;
    }
    if (d_->client) d_->client->stop(); // no more viewers, answers or candidates after this
    std::map<QString, std::unique_ptr<Private::Viewer>> viewers;
    {
        std::lock_guard lock(d_->mutex);
        viewers.swap(d_->viewers);
    }
    for (auto& [id, viewer] : viewers)
        d_->teardown(*viewer);
    d_->pipeline->stop();
}

int WebRtcOutput::viewerCount() const {
    std::lock_guard lock(d_->mutex);
    return static_cast<int>(d_->viewers.size());
}

uint64_t WebRtcOutput::pushed() const {
    return d_->pipeline->pushed();
}

uint64_t WebRtcOutput::dropped() const {
    return d_->pipeline->dropped();
}

} // namespace ravelin::engine
