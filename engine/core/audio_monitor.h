#pragma once
// Plays a preview's sound on the station's default audio output.
//
// Owns one small GStreamer pipeline (appsrc -> volume -> autoaudiosink), built on
// first use. push() may be called from any producer thread. When the station has
// no audio output the pipeline fails once and the monitor stays silent; it never
// affects the object it listens to.

#include <QString>
#include <atomic>
#include <mutex>

#include "engine/core/frame.h"
#include "engine/core/gst_ptr.h"

namespace ravelin::engine {

class AudioMonitor {
public:
    AudioMonitor() = default;
    ~AudioMonitor();
    void setVolumeDb(double gain_db);
    void push(const AudioBlockPtr& block);
    bool failed() const { return failed_.load(); }

private:
    bool ensurePipeline(const AudioBlock& format);
    std::mutex mutex_;
    ElementPtr pipeline_;
    GstElement* appsrc_ = nullptr; // owned by pipeline_
    GstElement* volume_ = nullptr; // owned by pipeline_
    int rate_ = 0;
    int channels_ = 0;
    double gain_db_ = 0.0;
    std::atomic<bool> failed_{false};
};

} // namespace ravelin::engine
