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
// Owns its capture pipeline; frames are published on GStreamer's streaming thread
// to its output ("mp://input#N" once so named) and preview. Operations are called
// on the UI thread. Events: "error" when the device fails; "signal_lost" when no
// picture came for about a second (a device unplugged or stalled) and
// "signal_back" with the next picture (property "stat::signal").

#include <QStringList>
#include <memory>
#include <mutex>

#include "engine/engine.h"
#include "engine/formats.h"
#include "engine/gst_ptr.h"
#include "engine/test_pattern.h"

namespace ravelin::engine {

struct DeviceEntry {
    QString name;
    QString description;
    QString gst_description; // how to build its source, internal
};

class LiveInput : public MediaObject {
    Q_OBJECT
public:
    explicit LiveInput(Engine& engine);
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

protected:
    StateValues saveState() const override;
    void loadState(const StateValues& values) override;

private:
    std::vector<DeviceEntry> devices(const QString& kind) const;
    std::vector<NamedVideoFormat> videoFormatsLocked() const;
    QString pipelineDescription() const;
    void stopPipeline();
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
    std::atomic<uint64_t> captured_{0};
    std::atomic<uint64_t> audio_frames_{0};
};

} // namespace ravelin::engine
