#pragma once
// Receives a live network stream (rtsp, srt, udp, http) and hands each decoded
// frame and sound block to a callback on GStreamer's streaming thread.
//
// start() returns at once: the receiver's own thread connects and waits for the
// first picture, then reports StateRunning, or StateError with a readable reason
// when none arrives in time (an unreachable address). Once open, a stream that
// drops or ends is retried
// every second on the receiver's own thread (a stream that sends nothing for three
// seconds counts as dropped: udp and rtp streams have no end of their own); the state callback reports
// StateBreak while it is away and StateRunning when pictures flow again.

#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/core/frame.h"
#include "engine/core/gst_ptr.h"

namespace ravelin::engine {

class StreamReceiver {
public:
    using FrameCallback = std::function<void(const VideoFramePtr&)>;
    using AudioCallback = std::function<void(const AudioBlockPtr&)>;
    using StateCallback = std::function<void(int state, const QString& text)>;

    StreamReceiver(QString uri, FrameCallback on_frame, AudioCallback on_audio, StateCallback on_state);
    ~StreamReceiver();
    // Connects on the receiver's own thread; never waits. The outcome arrives
    // through the state callback: StateRunning with the first picture, or
    // StateError with the reason when no picture arrives within `timeout_ms`.
    void start(int timeout_ms);
    static bool isStreamUri(const QString& text);

private:
    bool startPipeline(QString* error);
    void stopPipeline();
    void connectThenSupervise(int timeout_ms);
    void superviseLoop(std::unique_lock<std::mutex>& lock);
    static GstFlowReturn onVideoSample(GstElement* sink, gpointer self);
    static GstFlowReturn onAudioSample(GstElement* sink, gpointer self);
    static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer self);

    QString uri_;
    FrameCallback on_frame_;
    AudioCallback on_audio_;
    StateCallback on_state_;
    std::mutex mutex_;
    std::condition_variable cv_;
    ElementPtr pipeline_;
    std::atomic<uint64_t> frames_{0};
    std::atomic<int64_t> last_frame_ms_{0}; // steady clock; a silent stream counts as dropped
    std::atomic<bool> dropped_{false};
    std::atomic<bool> in_break_{false}; // Break was reported; the next picture reports Running
    QString last_error_;
    bool stop_ = false;
    std::thread supervisor_;
};

} // namespace ravelin::engine
