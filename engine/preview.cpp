/*
 * Carries a producer's frames to a window's mailbox and its audio blocks to a monitor. deliver
 * thins the frames out, fits the rest to the window's size and calls present, which replaces the
 * stored frame and then runs the frame callback. Switches, sizes and volume are atomics; the
 * window pointer and the audio monitor are guarded by Preview's mutex.
 */
#include "engine/preview.h"

#include "engine/audio_monitor.h"

namespace ravelin::engine {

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
        // Copied, so the callback runs with the mutex free and may itself set callbacks.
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
    // Held through the call, so the callback may use takeFrame but must not call detach or
    // setFrameCallback, which lock this mutex again.
    std::lock_guard call(callback_mutex_);
    if (on_frame_) on_frame_();
}

VideoFramePtr PreviewWindow::takeFrame() const {
    std::lock_guard lock(mutex_);
    return frame_;
}

Preview::Preview() = default;
Preview::~Preview() = default;

void Preview::EnablePreview(int, bool audio, bool video) {
    audio_.store(audio);
    video_.store(video);
    std::lock_guard lock(mutex_);
    if (!audio) monitor_.reset();
    if (!video && window_) window_->present(nullptr);
}

void Preview::SetPreviewWindow(int, PreviewWindowPtr window) {
    std::lock_guard lock(mutex_);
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
    std::lock_guard lock(mutex_);
    if (monitor_) monitor_->setVolumeDb(gain_db);
}

void Preview::deliver(const VideoFramePtr& frame) {
    if (!video_.load() || !frame) return;
    PreviewWindowPtr window;
    {
        std::lock_guard lock(mutex_);
        // Two fields make a frame: a setting of 0 or 1 passes every frame, 4 passes one in 3.
        const uint64_t every = static_cast<uint64_t>(skip_fields_.load() / 2 + 1);
        if (counter_++ % every != 0) return;
        window = window_;
    }
    if (!window) return;
    const int w = window->width(), h = window->height();
    if (w <= 1 || h <= 1) return;
    // An exact match is passed on unscaled; otherwise odd sizes are rounded down, 641 x 361
    // becoming 640 x 360.
    if (frame->width == w && frame->height == h) {
        window->present(frame);
    } else {
        // Scale down once here, so the UI thread only converts a small picture.
        window->present(scaleFrame(*frame, w & ~1, h & ~1));
    }
}

void Preview::deliverAudio(const AudioBlockPtr& block) {
    if (!audio_.load()) return;
    std::lock_guard lock(mutex_);
    // Created by the first block after audio is enabled, so it must fetch the volume set while no
    // monitor existed.
    if (!monitor_) {
        monitor_ = std::make_unique<AudioMonitor>();
        monitor_->setVolumeDb(volume_db_.load());
    }
    monitor_->push(block);
}

} // namespace ravelin::engine
