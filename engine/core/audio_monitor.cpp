/*
 * Plays pushed blocks of 16-bit samples through a GStreamer pipeline that is built from the first
 * block's format and rebuilt when the rate or channel count changes. Building, pushing and gain
 * changes share one mutex, so producers and the volume control can run on different threads.
 */
#include "engine/core/audio_monitor.h"

#include <gst/app/gstappsrc.h>

#include <cmath>
#include <cstring>

namespace ravelin::engine {

AudioMonitor::~AudioMonitor() {
    std::lock_guard lock(mutex_);
    // GStreamer needs an element brought to NULL before its last reference goes.
    if (pipeline_) gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
}

void AudioMonitor::setVolumeDb(double gain_db) {
    std::lock_guard lock(mutex_);
    gain_db_ = gain_db;
    // The element takes a linear factor, so -20 dB becomes 0.1 and 0 dB becomes 1.0.
    if (volume_) g_object_set(volume_, "volume", std::pow(10.0, gain_db / 20.0), nullptr);
}

// Call with mutex_ held. A failure is final: failed_ is never cleared, so later blocks are dropped
// at once.
bool AudioMonitor::ensurePipeline(const AudioBlock& format) {
    if (failed_) return false;
    if (pipeline_ && rate_ == format.rate && channels_ == format.channels) return true;
    if (pipeline_) gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    pipeline_.reset();
    GError* error = nullptr;
    auto pipeline = ElementPtr::sink(gst_parse_launch(
        "appsrc name=src format=time is-live=true do-timestamp=true max-bytes=192000 block=false ! "
        "audioconvert ! audioresample ! volume name=vol ! autoaudiosink sync=false",
        &error));
    if (error) {
        g_error_free(error);
        failed_ = true;
        return false;
    }
    appsrc_ = gst_bin_get_by_name(GST_BIN(pipeline.get()), "src");
    volume_ = gst_bin_get_by_name(GST_BIN(pipeline.get()), "vol");
    // The bin keeps its children alive; drop the extra references taken by get_by_name.
    gst_object_unref(appsrc_);
    gst_object_unref(volume_);
    auto caps = CapsPtr::adopt(gst_caps_new_simple(
        "audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING, "interleaved", "rate",
        G_TYPE_INT, format.rate, "channels", G_TYPE_INT, format.channels, nullptr));
    gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps.get());
    // Carries over a gain set before this pipeline existed.
    g_object_set(volume_, "volume", std::pow(10.0, gain_db_ / 20.0), nullptr);
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        failed_ = true;
        return false;
    }
    // Stored only once started, so a failed start leaves pipeline_ null.
    pipeline_ = std::move(pipeline);
    rate_ = format.rate;
    channels_ = format.channels;
    return true;
}

void AudioMonitor::push(const AudioBlockPtr& block) {
    if (!block || block->samples.empty()) return;
    std::lock_guard lock(mutex_);
    if (!ensurePipeline(*block)) return;
    // The size counts individual samples, so 960 of them make 1920 bytes.
    const gsize bytes = block->samples.size() * sizeof(int16_t);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    gst_buffer_fill(buffer, 0, block->samples.data(), bytes);
    gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer); // takes the buffer
}

} // namespace ravelin::engine
