#pragma once
// The generated test devices "Test Pattern 1" to "Test Pattern 4".
//
// Each is a live camera without hardware: a textured, noisy picture (so encoders
// work as hard as on a real scene) that scrolls and carries a moving block, with
// its frame number burnt in as a machine-readable code, and a tone. The texture is
// computed once; every frame is one copy of it at a new offset, so four cameras
// cost little more than their encoders. Frames and sound are delivered on the
// generator's own thread at the format's frame rate.
//
// In sync mode (for measuring sound against picture) the picture turns white and
// the sound, silent otherwise, clicks at the same instant once a second: on every
// frame whose number is a multiple of the frame rate, whose sound block then
// begins with the click.
//
// A generated device can be unplugged and plugged in again (GeneratedDevices),
// so tests see a camera go away without hardware: it then stops sending and
// reports the read error a capture device that went away reports.

#include <QSet>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/formats.h"
#include "engine/core/frame.h"

namespace ravelin::engine {

// Which generated devices are plugged in: all of them, until a test unplugs one
// by its name ("Test Pattern 1"). An unplugged device cannot be opened, and one
// that is running when unplugged fails. One per engine; any thread.
class GeneratedDevices {
public:
    void unplug(const QString& name);
    void plugIn(const QString& name);
    bool isPlugged(const QString& name) const;

private:
    mutable std::mutex mutex_;
    QSet<QString> unplugged_;
};

class TestPatternSource {
public:
    using VideoCallback = std::function<void(const VideoFramePtr&)>;
    using AudioCallback = std::function<void(const AudioBlockPtr&)>;
    using FailureCallback = std::function<void(const QString& reason)>;

    TestPatternSource(int pattern, const VideoFormatRecord& video, const AudioFormatRecord& audio,
                      VideoCallback on_video, AudioCallback on_audio);
    ~TestPatternSource();
    void start();
    void stop();
    // Flash and click once a second instead of the moving picture and the tone; set before start().
    void setSyncMode(bool on) { sync_mode_ = on; }
    // Makes this source the device `name` of `devices`: once that device is
    // unplugged the source stops and calls `on_failure` on its thread with the
    // error a V4L2 camera gives. Set before start().
    void setDevice(std::shared_ptr<const GeneratedDevices> devices, QString name, FailureCallback on_failure);
    static constexpr int kClickSamples = 48; // 1 ms at 48 kHz

private:
    void run();
    void render(VideoFrame& frame, uint32_t number) const;
    bool isFlash(uint32_t number) const;

    int pattern_;
    bool sync_mode_ = false;
    VideoFormatRecord video_;
    AudioFormatRecord audio_;
    VideoCallback on_video_;
    AudioCallback on_audio_;
    std::shared_ptr<const GeneratedDevices> devices_;
    QString device_name_;
    FailureCallback on_failure_;
    int texture_width_ = 0;
    std::vector<uint8_t> luma_;   // texture_width_ x height
    std::vector<uint8_t> chroma_; // U then V, (texture_width_/2) x (height/2) each
    std::atomic<bool> running_{false};
    std::thread thread_;
};

} // namespace ravelin::engine
