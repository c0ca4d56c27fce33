#pragma once
// The live capture object: one camera input with its sound.
//
// Device kinds: "video", "audio", "video::line-in", "audio::line-in". The video
// list always begins with the generated devices "Test Pattern 1" to "Test Pattern 4"
// (moving textured pictures carrying their frame number as a machine-readable code,
// with a tone), followed by the V4L2 cameras and DeckLink inputs GStreamer finds;
// the audio list offers "Test Tone" and the ALSA/PulseAudio inputs found. With the
// property "test_pattern" = "sync" (set before StartObject) a generated device
// flashes white and clicks at the same instant once a second instead.
// Owns its capture pipeline and a supervising thread; frames are published on
// GStreamer's streaming thread to its output ("mp://input#N" once so named) and
// preview. Operations are called on the UI thread.
//
// A device that goes away after it has sent pictures (unplugged: the capture
// fails; or stalled: no picture for kSilenceMs) is reopened by the supervising
// thread, never the UI thread, once a second until it sends pictures again or the
// object is closed: meanwhile the object stays in place (state 4 Break, one
// "reconnecting" event per loss), so a writer recording it keeps its file, and
// the state returns to 3 Running with the first picture. A device that cannot be
// opened raises at StartObject; one that fails before its first picture goes to
// the error state with an "error" event. Events also: "signal_lost" when no
// picture came for about a second and "signal_back" with the next picture
// (property "stat::signal").

#include <QStringList>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/capture/test_pattern.h"
#include "engine/core/engine_core.h"
#include "engine/core/formats.h"
#include "engine/core/gst_ptr.h"

namespace ravelin::engine {

struct DeviceEntry {
    QString name;
    QString description;
    QString gst_description; // how to build its source, internal
};

class LiveInput : public MediaObject {
    Q_OBJECT
public:
    explicit LiveInput(EngineCore& engine);
    ~LiveInput() override;

    // Devices.
    int GetDeviceCount(int selector, const QString& kind) const;
    void GetDeviceByIndex(int selector, const QString& kind, int index, QString* name,
                          QString* description) const;
    void SelectDevice(const QString& kind, const QString& name, const QString& parameters = QString());
    void GetSelectedDevice(const QString& kind, QString* name, QString* parameters, int* index) const;
    void ShowDeviceProperties(const QString& kind, const QString& page, quintptr window) {}

    // Input formats (selector 0).
    int GetVideoFormatCount(int selector) const;
    NamedVideoFormat GetVideoFormatByIndex(int selector, int index) const;
    void SetVideoFormat(int selector, const VideoFormatRecord& record);
    NamedVideoFormat GetVideoFormat(int selector) const;
    int GetAudioFormatCount(int selector) const;
    NamedAudioFormat GetAudioFormatByIndex(int selector, int index) const;
    void SetAudioFormat(int selector, const AudioFormatRecord& record);
    NamedAudioFormat GetAudioFormat(int selector) const;

    void StartObject(MediaObject* source) override;
    void CloseObject() override;

    uint64_t capturedFrames() const { return captured_.load(); }

    // A device that sends nothing for this long counts as gone and is reopened.
    static constexpr int64_t kSilenceMs = 3000;

protected:
    StateValues saveState() const override;
    void loadState(const StateValues& values) override;

private:
    std::vector<DeviceEntry> devices(const QString& kind) const;
    std::vector<NamedVideoFormat> videoFormatsLocked() const;
    QString pipelineDescription() const;
    // Opens the selected device and starts it sending; raises EngineError when it
    // cannot. Any thread.
    void openDevice();
    void stopDevice();
    // The device failed (any thread): reopened when it had sent pictures, an error otherwise.
    void deviceFailed(const QString& reason);
    void startSupervisor();
    void stopSupervisor();
    void superviseDevice();
    static GstFlowReturn onVideoSample(GstElement* sink, gpointer self);
    static GstFlowReturn onAudioSample(GstElement* sink, gpointer self);
    static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer self);

    mutable std::mutex mutex_;
    QString video_device_;
    QString video_params_;
    QString audio_device_;
    QString video_line_;
    QString audio_line_;
    NamedVideoFormat video_format_;
    NamedAudioFormat audio_format_;
    ElementPtr pipeline_;
    std::unique_ptr<TestPatternSource> generator_;
    std::shared_ptr<const GeneratedDevices> generated_devices_; // the engine's, kept for reopening
    std::atomic<uint64_t> captured_{0};
    std::atomic<uint64_t> captured_at_start_{0}; // captured_ when StartObject opened the device
    // Supervision, under mutex_: the reason the device failed (empty while it runs).
    std::thread supervisor_;
    std::condition_variable supervisor_cv_;
    bool closing_ = false;
    QString failure_;
    std::atomic<uint64_t> audio_frames_{0};
};

} // namespace ravelin::engine
