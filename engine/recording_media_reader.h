#pragma once
// Opens one of our own recordings (MJPEG in Matroska with a frame index) for the
// replay path; nullptr when `path` is not such a recording.

#include <memory>

#include "engine/media_reader.h"

namespace ravelin::engine {

std::unique_ptr<MediaReader> openRecordingReader(const QString& path);

} // namespace ravelin::engine
