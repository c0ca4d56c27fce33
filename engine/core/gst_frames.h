#pragma once
// Turning GStreamer's decoded pictures into engine frames.

#include <gst/gst.h>

#include "engine/core/frame.h"

namespace ravelin::engine {

// Copies an I420 sample into a new frame (even width and height), its pts taken
// from the buffer (0 when it has none). nullptr when the sample cannot be read.
std::shared_ptr<VideoFrame> frameFromSample(GstSample* sample);

} // namespace ravelin::engine
