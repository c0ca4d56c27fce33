#pragma once
// Opens one of our own recordings (MJPEG in Matroska with a frame index) for the
// replay path; nullptr when `path` is not such a recording. With `rebuild_index`
// false it only opens what needs no scan of the file (a live index in this
// process, or a fitting index file beside it): a bounded read, fit for the UI
// thread; nullptr otherwise.

#include <memory>

#include "engine/play/media_reader.h"

namespace ravelin::engine {

std::unique_ptr<MediaReader> openRecordingReader(const QString& path, bool rebuild_index = true);

} // namespace ravelin::engine
