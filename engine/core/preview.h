#pragma once
// Previews: an engine object's pictures scaled for a monitor on the console.
//
// PreviewWindow is the mailbox a console video widget owns and hands to
// SetPreviewWindow: the engine writes the newest scaled frame into it from its
// media threads and calls `onFrame` (which the widget uses to schedule a repaint
// on the UI thread). The widget detaches it before it is destroyed.
//
// Preview belongs to one engine object (IMPreview). It scales each frame once to
// the largest size of the frame's own aspect that fits the window's size, at most at the object's frame rate,
// lowered by the property "preview.skip_fields" (N skipped fields: one frame of every N/2 + 1 is shown). A
// producer that must not wait (the house clock, a capture thread) hands its frames over with post(): they are
// scaled and presented on the preview's own thread, which runs below the clock and the recorders and keeps
// only the newest frame waiting, so a monitor that falls behind skips pictures and never holds up its
// producer. A producer on a thread of its own (the monitor preview object) calls deliver(), which scales and
// presents on that thread. The IMPreview methods are called from the UI thread; once EnablePreview(video off)
// or SetPreviewWindow returns, the window it replaced gets no further frame from this preview (a delivery in
// progress is waited for).

#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/core/frame.h"
#include "engine/core/pi_mutex.h"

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
    // The size of the picture the newest frame was scaled from (its true shape; the
    // frame itself is rounded to even sizes). Set before that frame is presented.
    void setSourceSize(int width, int height);
    int sourceWidth() const { return source_width_.load(); }
    int sourceHeight() const { return source_height_.load(); }
    uint64_t presentedCount() const { return presented_.load(); }

private:
    std::atomic<int> width_{0};
    std::atomic<int> height_{0};
    std::atomic<int> source_width_{0};
    std::atomic<int> source_height_{0};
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
    // Scales and presents the frame on the calling thread.
    void deliver(const VideoFramePtr& frame);
    // Leaves the frame for the preview's own thread and returns at once.
    void post(const VideoFramePtr& frame);
    void deliverAudio(const AudioBlockPtr& block);
    // Frames given to post() that a newer one replaced before the preview's thread
    // took them (the monitor was behind). Any thread.
    uint64_t skippedFrames() const { return skipped_.load(); }

private:
    // The window to show this frame on, or nullptr when it is not to be shown
    // (video off, a skipped field, no window). Counts the frame. Called with mutex_ held.
    PreviewWindowPtr admitLocked(const VideoFramePtr& frame);
    static void show(PreviewWindow& window, const VideoFramePtr& frame);
    void run();

    std::atomic<bool> video_{false};
    std::atomic<bool> audio_{false};
    std::atomic<double> volume_db_{0.0};
    std::atomic<int> skip_fields_{0};
    std::atomic<uint64_t> skipped_{0};
    uint64_t counter_ = 0;
    // Held by the preview's thread while it scales and presents a frame, and by the
    // UI-thread methods that change what is shown, so they wait for that delivery.
    // Taken before mutex_.
    std::mutex delivery_mutex_;
    PiMutex mutex_; // guards the members below (the house clock posts under it)
    PiCondition wake_;
    PreviewWindowPtr window_;
    VideoFramePtr pending_; // the newest posted frame not yet taken by the thread
    bool stopping_ = false;
    std::thread thread_;     // started by the first post()
    std::mutex audio_mutex_; // guards monitor_, apart from the pictures
    std::unique_ptr<AudioMonitor> monitor_;
};

} // namespace ravelin::engine
