#pragma once
// Previews: an engine object's pictures scaled for a monitor on the console.
//
// PreviewWindow is the mailbox a console video widget owns and hands to
// SetPreviewWindow: the engine writes the newest scaled frame into it from its
// media threads and calls `onFrame` (which the widget uses to schedule a repaint
// on the UI thread). The widget detaches it before it is destroyed.
//
// Preview belongs to one engine object (IMPreview). It scales each frame once to
// the window's size, at most at the object's frame rate, lowered by the property
// "preview.skip_fields" (N skipped fields: one frame of every N/2 + 1 is shown).
// Methods may be called from the UI thread; deliver() runs on the producer's thread.

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/frame.h"

namespace ravelin::engine {

class AudioMonitor;

class PreviewWindow {
public:
    void setSize(int width, int height);
    int width() const { return width_.load(); }
    int height() const { return height_.load(); }
    void setFrameCallback(std::function<void()> callback);
    // Asked by SetPreviewFullScreen: fill (or leave) the monitor that holds the window.
    // Called on the thread that made the request (the UI thread).
    void setFullScreenCallback(std::function<void(bool enable, int monitor)> callback);
    void requestFullScreen(bool enable, int monitor);
    bool fullScreenRequested() const { return full_screen_.load(); }
    void detach();

    void present(VideoFramePtr frame);
    VideoFramePtr takeFrame() const;
    uint64_t presentedCount() const { return presented_.load(); }

private:
    std::atomic<int> width_{0};
    std::atomic<int> height_{0};
    mutable std::mutex mutex_; // guards frame_
    VideoFramePtr frame_;
    std::mutex callback_mutex_; // held while on_frame_ runs, so detach() can wait for it
    std::function<void()> on_frame_;
    std::atomic<uint64_t> presented_{0};
    std::atomic<bool> full_screen_{false};
    std::function<void(bool, int)> on_full_screen_; // guarded by callback_mutex_
};
using PreviewWindowPtr = std::shared_ptr<PreviewWindow>;

class Preview {
public:
    Preview();
    ~Preview();
    void EnablePreview(int selector, bool audio, bool video);
    void SetPreviewWindow(int selector, PreviewWindowPtr window);
    void SetPreviewFullScreen(int selector, int enable, int monitor);
    void SetPreviewVolume(int selector, int channel, double gain_db);

    bool videoEnabled() const { return video_.load(); }
    bool audioEnabled() const { return audio_.load(); }
    double volumeDb() const { return volume_db_.load(); }
    void setSkipFields(int fields) { skip_fields_.store(fields < 0 ? 0 : fields); }

    // Producer side.
    void deliver(const VideoFramePtr& frame);
    void deliverAudio(const AudioBlockPtr& block);

private:
    std::atomic<bool> video_{false};
    std::atomic<bool> audio_{false};
    std::atomic<double> volume_db_{0.0};
    std::atomic<int> skip_fields_{0};
    uint64_t counter_ = 0;
    std::mutex mutex_;
    PreviewWindowPtr window_;
    std::unique_ptr<AudioMonitor> monitor_;
};

} // namespace ravelin::engine
