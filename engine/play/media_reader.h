#pragma once
// Random access to the frames of one opened media file, for the player.
//
// A reader is created on the UI thread by FileObject::OpenFile and then used by
// the player's decode worker thread only (decodeFrame, readAudio); the cheap
// queries (fps, frameCount, duration, isGrowing) may be called from any thread.

#include <QString>
#include <algorithm>
#include <memory>

#include "engine/core/frame.h"

namespace ravelin::engine {

class MediaReader {
public:
    virtual ~MediaReader() = default;
    virtual double fps() const = 0;
    virtual int64_t frameCount() const = 0;
    virtual double durationSeconds() const = 0;
    // A recording still being written: frames keep arriving at the end.
    virtual bool isGrowing() const { return false; }
    // Decodes frame `index` (0-based); nullptr when it cannot be had.
    virtual VideoFramePtr decodeFrame(int64_t index) = 0;
    // Interleaved s16 48 kHz stereo sound between two media times; nullptr when none.
    virtual AudioBlockPtr readAudio(double from_seconds, double to_seconds) { return nullptr; }
    // The place of the recorded frame `frames` frames away from the one shown at
    // `index` (negative: back), kept within the media; a place the writer left
    // empty is skipped, so each step shows a new picture.
    virtual int64_t stepRecorded(int64_t index, int frames) const {
        return std::clamp<int64_t>(index + frames, 0, std::max<int64_t>(0, frameCount() - 1));
    }
    // How many decoded frames the player should keep around its position.
    virtual int preferredCacheFrames() const { return 12; }
};

// Opens `path` with GStreamer's decoders (any media it can decode). Throws EngineError.
std::unique_ptr<MediaReader> openGenericReader(const QString& path_or_uri);

// Opens a media file with the reader that fits it: our own recordings through their
// frame index, anything else through GStreamer's decoders. Throws EngineError.
std::unique_ptr<MediaReader> openMediaReader(const QString& path);

} // namespace ravelin::engine
