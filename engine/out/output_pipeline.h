#pragma once
// The GStreamer end of an output: a pipeline fed with the program's pictures and
// sound through two application sources.
//
// The description names the picture source "vsrc" and the sound source "asrc"
// (either may be left out); this class sets their formats from the program
// format, starts the pipeline and pushes frames into it by reference (no copy).
// A picture is not pushed, and is counted as dropped, when the device has not
// taken the previous ones (its source already holds `max_waiting` pictures) or
// when it is already older than `late_after_seconds`: the output loses its own
// late frames and the caller is never blocked. Errors on the pipeline's bus are
// reported through `on_error` from a GStreamer thread.
//
// Construction and stop() run on the owner's thread; push*() on one feed thread.

#include <QString>
#include <atomic>
#include <functional>

#include "engine/core/formats.h"
#include "engine/core/frame.h"
#include "engine/core/gst_ptr.h"

namespace ravelin::engine {

struct OutputPipelineSettings {
    QString description;     // gst-launch text with appsrc "vsrc" and/or "asrc"
    VideoFormatRecord video; // the program picture format
    AudioFormatRecord audio; // the program sound format
    bool paced = true;       // sinks present each picture at its time (rate-control)
    int max_waiting = 2;     // pictures the device may hold unread before new ones are dropped
    double late_after_seconds = 0.2;
    // Runs on the built pipeline before it starts (to attach receivers, add elements).
    std::function<void(GstElement* pipeline)> before_start;
};

class OutputPipeline {
public:
    // Builds and starts the pipeline; throws EngineError naming `who` on failure.
    OutputPipeline(const QString& who, const OutputPipelineSettings& settings,
                   std::function<void(const QString&)> on_error);
    ~OutputPipeline();
    OutputPipeline(const OutputPipeline&) = delete;
    OutputPipeline& operator=(const OutputPipeline&) = delete;

    void pushVideo(const VideoFramePtr& frame, double published_seconds);
    void pushAudio(const AudioBlockPtr& block);
    void stop();

    GstElement* pipeline() const { return pipeline_.get(); }
    // An element of the pipeline by name (a new reference), nullptr when absent.
    ElementPtr element(const char* name) const;
    uint64_t pushed() const { return pushed_.load(); }
    uint64_t dropped() const { return dropped_.load(); }
    // Pictures the pipeline's sinks dropped themselves as too late.
    uint64_t sinkDropped() const;

private:
    static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer data);

    QString who_;
    OutputPipelineSettings settings_;
    std::function<void(const QString&)> on_error_;
    ElementPtr pipeline_;
    ElementPtr vsrc_;
    ElementPtr asrc_;
    std::atomic<uint64_t> pushed_{0};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<bool> stopped_{false};
};

} // namespace ravelin::engine
