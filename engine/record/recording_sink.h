#pragma once
// Where a writer's encoder thread puts pictures and sound: our own Matroska muxer
// for the replay recordings, or a GStreamer encoder and muxer for other formats.
// Used from the writer's encoder thread only.

#include <QMap>
#include <QString>
#include <memory>

#include "engine/core/frame.h"

namespace ravelin::engine {

struct SinkSettings {
    QString path;
    QString format; // option names as the writer's catalogue gives them
    QString video;
    QString audio;
    QMap<QString, QString> values; // "video.quality" -> "85" ...
    int width = 0, height = 0;
    int fps_num = 30, fps_den = 1;
    int audio_rate = 48000, audio_channels = 2;
};

class RecordingSink {
public:
    virtual ~RecordingSink() = default;
    virtual bool open(const SinkSettings& settings) = 0;
    virtual bool writeVideo(const VideoFrame& frame, double pts_seconds) = 0;
    virtual bool writeAudio(const AudioBlock& block, double pts_seconds) = 0;
    // Makes what was written so far visible and durable for readers.
    virtual bool flush() = 0;
    virtual bool close() = 0;
    virtual QString error() const = 0;
    // The failure was the storage taking no more (disk full, file size limit).
    virtual bool outOfSpace() const { return false; }
    virtual int64_t framesWritten() const = 0;
};

std::unique_ptr<RecordingSink> makeMatroskaSink();
std::unique_ptr<RecordingSink> makeGstSink();

} // namespace ravelin::engine
