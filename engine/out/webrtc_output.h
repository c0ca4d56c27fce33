#pragma once
// The WebRTC end of a renderer: the program encoded once for low latency and sent
// to every viewer of a room.
//
// One pipeline: the program's pictures (scaled down only when "max_height" asks)
// are encoded once, H.264 (x264, zerolatency) or VP8, and its sound once as Opus;
// each viewer gets a `webrtcbin` of its own fed from those encoders, so several
// viewers at once cost one encode. A signalling client of ours (JSON over a
// WebSocket, on its own thread) joins the room on the signalling server as this
// station's sender: when a viewer joins, it makes an offer to that viewer and
// relays answers and ICE candidates; when the viewer leaves, its connection fails,
// its peer falls silent (nothing received for 12 s) or never connects (20 s), its
// `webrtcbin` goes with every socket and thread of it.
// A TURN relay, when given, is used by every `webrtcbin`; its password is never
// logged. Errors (server unreachable, a refused join) are reported through
// `on_error`, from any thread.
//
// Constructed and stopped on the owner's thread; push*() from one feed thread.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "engine/out/output_pipeline.h"

namespace ravelin::engine {

struct WebRtcSettings {
    QString server_host;
    int server_port = 0;
    QString room;
    QString name;
    QString codec = QStringLiteral("h264"); // "h264" or "vp8"
    int max_height = 0;                     // 0: the program output's height
    int bitrate_kbit = 0;                   // 0: chosen from the picture size
    QStringList ice_addresses;              // empty: every local address
    QString turn_server;                    // "turn:USER@HOST:PORT" or empty
    QString turn_password;
    QString publish_key;                  // given to the signalling server when joining as sender
    int max_viewers = kDefaultMaxViewers; // viewers served at once; one more is told why it is not
    static constexpr int kDefaultMaxViewers = 8;

    // Reads "signaling_server=HOST:PORT room=ROOM name=NAME [codec=..] [max_height=..]
    // [bitrate=..] [ice_addresses=..] [max_viewers=..]"; throws EngineError naming what is
    // missing or wrong. ice_addresses is a comma-separated list of interface names
    // ("eth0") or addresses; empty means every interface but loopback.
    static WebRtcSettings parse(const QString& parameters);
    // "turn://USER:PASSWORD@HOST:PORT" for webrtcbin, empty without a relay.
    QString turnUri() const;
};

class WebRtcOutput {
public:
    WebRtcOutput(const QString& who, const WebRtcSettings& settings, const OutputPipelineSettings& program,
                 std::function<void(const QString&)> on_error);
    ~WebRtcOutput();
    WebRtcOutput(const WebRtcOutput&) = delete;
    WebRtcOutput& operator=(const WebRtcOutput&) = delete;

    void pushVideo(const VideoFramePtr& frame, double published_seconds);
    void pushAudio(const AudioBlockPtr& block);
    void stop();

    int viewerCount() const;
    uint64_t pushed() const;
    uint64_t dropped() const;

    struct Private;

private:
    std::shared_ptr<Private> d_;
};

} // namespace ravelin::engine
