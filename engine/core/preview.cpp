/*
 * Brings an object's pictures to the console window at a size that fits it, and its sound to an
 * audio monitor. Frames pass admitLocked() first; post() then leaves them in pending_ for the
 * thread in run(), while deliver() carries on in the caller's thread, and both end in show() and
 * present(). delivery_mutex_ covers the scaling and is taken before mutex_, which is held only for
 * brief exchanges, so a posting producer does not wait for a picture to be scaled. Sound has a
 * lock of its own.
 */
#include "engine/core/preview.h"

#include <algorithm>
#include <utility>

#include <pthread.h>

#include "engine/core/audio_monitor.h"
#include "engine/core/load_shedding.h"

namespace ravelin::engine {

void PreviewWindow::setSourceSize(int width, int height) {
    source_width_.store(width);
    source_height_.store(height);
}

void PreviewWindow::setSize(int width, int height) {
    width_.store(width);
    height_.store(height);
}

void PreviewWindow::setFrameCallback(std::function<void()> callback) {
    std::lock_guard call(callback_mutex_);
    on_frame_ = std::move(callback);
}

void PreviewWindow::setFullScreenCallback(std::function<void(bool, int)> callback) {
    std::lock_guard call(callback_mutex_);
    on_full_screen_ = std::move(callback);
}

void PreviewWindow::requestFullScreen(bool enable, int monitor) {
    full_screen_.store(enable);
    std::function<void(bool, int)> callback;
    {
        // Copied out and called without the lock, so the callback may itself replace callbacks or
        // call detach(). In return, detach() does not wait for this one.
        std::lock_guard call(callback_mutex_);
        callback = on_full_screen_;
    }
    if (callback) callback(enable, monitor);
}

void PreviewWindow::detach() {
    // Waits for a callback in progress: once this returns, the owner may go away.
    std::lock_guard call(callback_mutex_);
    on_frame_ = nullptr;
    on_full_screen_ = nullptr;
    std::lock_guard lock(mutex_);
    frame_.reset();
}

void PreviewWindow::present(VideoFramePtr frame) {
    {
        std::lock_guard lock(mutex_);
        frame_ = std::move(frame);
    }
    presented_.fetch_add(1);
    // The frame lock is already released, so the callback may call takeFrame() and gets this frame
    // or a newer one. It must not call detach() or the setters, which need the lock held here.
    std::lock_guard call(callback_mutex_);
    if (on_frame_) on_frame_();
}

VideoFramePtr PreviewWindow::takeFrame() const {
    std::lock_guard lock(mutex_);
    // The frame stays in place, so a repaint without a new picture draws the same one. It is null
    // after detach() or once video is switched off.
    return frame_;
}

Preview::Preview() = default;

Preview::~Preview() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so the thread cannot miss it between testing its condition and going
        // to sleep. A waiting frame is dropped; one being scaled is finished before join()
        // returns.
        stopping_ = true;
        pending_.reset();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Preview::EnablePreview(int, bool audio, bool video) {
    audio_.store(audio);
    video_.store(video);
    if (!audio) {
        std::lock_guard lock(audio_mutex_);
        monitor_.reset();
    }
    if (video) return;
    // video_ is already false, so once a delivery in progress has ended no other gets through. The
    // lock is kept until the empty frame is presented, so no late picture can follow it.
    std::lock_guard delivering(delivery_mutex_);
    PreviewWindowPtr window;
    {
        std::lock_guard lock(mutex_);
        pending_.reset();
        window = window_;
    }
    if (window) window->present(nullptr);
}

void Preview::SetPreviewWindow(int, PreviewWindowPtr window) {
    std::lock_guard delivering(delivery_mutex_);
    std::lock_guard lock(mutex_);
    // A frame still waiting was meant for the former window; the new one starts with the next
    // frame admitted.
    pending_.reset();
    window_ = std::move(window);
}

void Preview::SetPreviewFullScreen(int, int enable, int monitor) {
    PreviewWindowPtr window;
    {
        std::lock_guard lock(mutex_);
        window = window_;
    }
    if (window) window->requestFullScreen(enable != 0, monitor);
}

void Preview::SetPreviewVolume(int, int, double gain_db) {
    volume_db_.store(gain_db);
    std::lock_guard lock(audio_mutex_);
    if (monitor_) monitor_->setVolumeDb(gain_db);
}

PreviewWindowPtr Preview::admitLocked(const VideoFramePtr& frame) {
    if (!video_.load() || !frame) return nullptr;
    // Two fields make a frame: 0 or 1 shows every frame, 4 gives 4 / 2 + 1 = 3 and shows frames 0,
    // 3, 6. The setter keeps the value from going negative, so the divisor is at least 1.
    const uint64_t every = static_cast<uint64_t>(skip_fields_.load() / 2 + 1);
    if (counter_++ % every != 0) return nullptr;
    return window_;
}

void Preview::show(PreviewWindow& window, const VideoFramePtr& frame) {
    const int window_w = window.width(), window_h = window.height();
    if (window_w <= 1 || window_h <= 1 || frame->width <= 0 || frame->height <= 0) return;
    // The picture keeps its own shape: the largest size of its aspect that fits the
    // window (the monitor centres it between bars).
    int w = window_w, h = window_h;
    // Compares the two aspects by cross-multiplying, in 64 bits against overflow. 1920x1080 in
    // 800x600 gives 1152000 > 864000, so the width stays 800 and the height becomes 450.
    if (int64_t(frame->width) * window_h > int64_t(window_w) * frame->height)
        h = static_cast<int>((int64_t(window_w) * frame->height + frame->width / 2) / frame->width);
    else
        w = static_cast<int>((int64_t(window_h) * frame->width + frame->height / 2) / frame->height);
    // Rounds down to even sizes, with 2 as the floor for very narrow shapes. 720x576 in an 800x450
    // window gives a width of 563, which becomes 562.
    w = std::max(2, w & ~1);
    h = std::max(2, h & ~1);
    window.setSourceSize(frame->width, frame->height);
    if (frame->width == w && frame->height == h) {
        window.present(frame);
    } else {
        // Scale down once here, so the UI thread only converts a small picture.
        window.present(scaleFrame(*frame, w, h));
    }
}

void Preview::deliver(const VideoFramePtr& frame) {
    std::lock_guard delivering(delivery_mutex_);
    PreviewWindowPtr window;
    {
        std::lock_guard lock(mutex_);
        window = admitLocked(frame);
    }
    if (window) show(*window, frame);
}

void Preview::post(const VideoFramePtr& frame) {
    VideoFramePtr replaced; // released after the lock: it may be a frame's last reference
    {
        std::lock_guard lock(mutex_);
        // Admission is decided here, so a frame left out by the skip setting never pushes out a
        // waiting one, and no thread is started before there is a window and video is on.
        if (stopping_ || !admitLocked(frame)) return;
        replaced = std::exchange(pending_, frame);
        if (replaced) skipped_.fetch_add(1);
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
}

void Preview::run() {
    // Below the house clock and the recorders: a monitor gives way to them.
    LoadShedding::lowerThisThread();
    pthread_setname_np(pthread_self(), "preview");
    for (;;) {
        {
            // Only waits, without taking the frame: delivery_mutex_ must come before mutex_, so
            // this lock is given up first. A newer frame posted in the gap replaces the older and
            // is the one shown.
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || pending_; });
            if (stopping_) return;
        }
        std::lock_guard delivering(delivery_mutex_);
        VideoFramePtr frame;
        PreviewWindowPtr window;
        {
            std::lock_guard lock(mutex_);
            // Nothing is left when the UI thread dropped the frame in the meantime.
            frame = std::move(pending_);
            pending_.reset();
            window = window_;
        }
        // Video may have been switched off since the frame was admitted, so it is tested again.
        if (frame && window && video_.load()) show(*window, frame);
    }
}

void Preview::deliverAudio(const AudioBlockPtr& block) {
    if (!audio_.load()) return;
    std::lock_guard lock(audio_mutex_);
    // Made with the first block after sound is switched on, so it has to be given the volume
    // chosen before it existed.
    if (!monitor_) {
        monitor_ = std::make_unique<AudioMonitor>();
        monitor_->setVolumeDb(volume_db_.load());
    }
    monitor_->push(block);
}

} // namespace ravelin::engine
