#pragma once
// Receives a live network stream (rtsp, srt, udp, http) and hands each decoded
// frame and sound block to a callback on GStreamer's streaming thread.
//
// open() waits for the first picture so that an unreachable address fails at
// once with a readable error. Once open, a stream that drops or ends is retried
// every second on the receiver's own thread (a stream that sends nothing for three
// seconds counts as dropped: udp and rtp streams have no end of their own); the state callback reports
// StateBreak while it is away and StateRunning when pictures flow again.

#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/frame.h"
#include "engine/gst_ptr.h"

namespace ravelin::engine {

class StreamReceiver {
public:
    using FrameCallback = std::function<void(const VideoFramePtr&)>;
    using AudioCallback = std::function<void(const AudioBlockPtr&)>;
    using StateCallback = std::function<void(int state, const QString& text)>;

    StreamReceiver(QString uri, FrameCallback on_frame, AudioCallback on_audio, StateCallback on_state);
    ~StreamReceiver();
    // Throws EngineError when no picture arrives within `timeout_ms`.
    void open(int timeout_ms);
    static bool isStreamUri(const QString& text);

private:
    bool startPipeline(QString* error);
    void stopPipeline();
    void superviseLoop();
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
