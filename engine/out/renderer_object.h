#pragma once
// A renderer: carries a source (the program mixer "PGM") to one output device.
//
// Devices, kind "renderer", in this order:
//   - the playout cards GStreamer's DeckLink sink finds (only those; none on a
//     machine without a card), by their display names;
//   - "Test Output", only when the environment variable RAVELIN_TEST_OUTPUT is
//     set: a stand-in card for tests that takes exactly a card's path (the same
//     pipeline, start, stop and restart) and ends in application sinks whose
//     pictures and sound reach setTestOutputReceiver(). Its parameters may hold
//     "delay_ms=N": the stand-in then takes N ms to present each picture, as a
//     slow device would;
//   - "NDI Renderer", only when an NDI sink element ("ndisink") is installed;
//     selecting it on a machine without one fails with a reason that says NDI is
//     not installed here, and changes nothing;
//   - "WebRTC": the program encoded for low latency (H.264 or VP8 pictures, Opus
//     sound) and sent to every viewer of a room through our signalling server.
//     Parameters: "signaling_server=HOST:PORT room=ROOM name=NAME", optionally
//     followed by "codec=h264|vp8", "max_height=N" (lowers the picture size,
//     keeping its shape; by default the program output's size), "bitrate=KBIT"
//     and "ice_addresses=A[,B]" (the local addresses ICE may use; all by default).
// Kind "renderer::line-out" names the source an NDI output announces (any text).
//
// Properties:
//   "rate-control"   "true": pictures are presented at the pace of the house clock,
//                    each at its time; one that reaches the device late is dropped
//                    (and counted). "false" (default): each picture is presented as
//                    soon as the device takes it, unpaced.
//   "mformats"       accepted and kept. Every output takes the program format when
//                    it starts and keeps it: a picture of another size is scaled
//                    to it (what "false", the console's setting, asks).
//   "queue_frames"   pictures this output's own queue holds (default 3) before it
//                    drops its oldest; read at StartObject.
//   "turn_server"    WebRTC relay, "turn:USER@HOST:PORT" (empty: none).
//   "turn_password"  its password. Write-only: GetProperty answers "********"
//                    when one is set, and it is never logged or saved.
//   "publish_key"    the key the signalling server asks of a room's sender;
//                    write-only like the TURN password.
// Read-only statistics (decimal text):
//   "stat::frames"   pictures handed to the device since the last start;
//   "stat::dropped"  pictures this output dropped because it was late or slow
//                    (its queue full, its device not ready, or the device's own
//                    late drops); the mixer and other outputs never wait for it;
//   "stat::queued"   pictures waiting in its queue now;
//   "stat::viewers"  WebRTC viewers connected now (0 for other devices).
//
// The renderer owns its output feed (a bounded queue and a thread) and the output
// pipeline while started. Operations are called on the UI thread and return
// without waiting on the device or the network; pictures arrive on the source's
// thread and are only queued there. A device failing after the start puts this
// renderer in the error state with the device's text (errorRaised, "error"
// event on the UI thread); the source and other outputs go on.

#include <QStringList>
#include <functional>
#include <memory>

#include "engine/core/engine_core.h"
#include "engine/core/formats.h"

namespace ravelin::engine {

class OutputFeed;
class OutputPipeline;
class WebRtcOutput;

class RendererObject : public MediaObject {
    Q_OBJECT
public:
    static const QString kNdiDevice;        // "NDI Renderer"
    static const QString kWebRtcDevice;     // "WebRTC"
    static const QString kTestOutputDevice; // "Test Output"

    explicit RendererObject(EngineCore& engine);
    ~RendererObject() override;

    // The playout cards found on this machine (display names), without the other devices.
    static QStringList playoutCards();
    static bool ndiAvailable();

    int GetDeviceCount(int selector, const QString& kind) const;
    void GetDeviceByIndex(int selector, const QString& kind, int index, QString* name,
                          QString* description) const;
    // Chooses the device (kind "renderer") or the NDI source name ("renderer::line-out").
    // An unknown device, or NDI without its element, throws and leaves the choice as it was.
    // A new choice takes effect at the next StartObject.
    void SelectDevice(const QString& kind, const QString& name, const QString& parameters = QString());
    void GetSelectedDevice(const QString& kind, QString* name, QString* parameters, int* index) const;

    // Starts (or restarts) the chosen device with `source`'s output; throws EngineError when
    // no device is chosen, the source has no output or the device cannot start (the renderer
    // then stays closed). CloseObject stops the device and the feed; a later start works again.
    void StartObject(MediaObject* source) override;
    void CloseObject() override;

    void SetProperty(const QString& name, const QString& value) override;
    QString GetProperty(const QString& name) const override;

    uint64_t renderedFrames() const;
    uint64_t droppedFrames() const;

    // "Test Output" only: receives every picture and sound block the stand-in device
    // presents, on a GStreamer thread. Set before StartObject.
    using TestVideoReceiver = std::function<void(const VideoFramePtr&)>;
    using TestAudioReceiver = std::function<void(const AudioBlockPtr&)>;
    void setTestOutputReceiver(TestVideoReceiver video, TestAudioReceiver audio = nullptr);

private:
    QStringList devices() const;
    QString pipelineDescription(const QString& device, const QString& parameters) const;
    void stopOutput();

    mutable std::mutex mutex_;
    QString device_;
    QString parameters_;
    QString line_out_ = QStringLiteral("RAVELIN");
    QString turn_password_;
    QString publish_key_;
    TestVideoReceiver test_video_;
    TestAudioReceiver test_audio_;
    std::unique_ptr<OutputFeed> feed_;
    std::shared_ptr<OutputPipeline> pipeline_;
    std::shared_ptr<WebRtcOutput> webrtc_;
};

} // namespace ravelin::engine
