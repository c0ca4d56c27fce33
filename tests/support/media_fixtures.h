#pragma once
// Generated media for tests and benchmarks: clips whose every picture carries its
// frame number as a machine-readable code, written through GStreamer's own encoders.

#include <QString>
#include <QVariantMap>
#include <vector>

#include "engine/core/frame.h"

namespace ravelin::engine {
class Engine;
class LiveInput;
} // namespace ravelin::engine

namespace ravelin::testing {

// Starts the live input "input#N" on the device "Test Pattern N" at 640x360, 30 frames/s.
std::shared_ptr<engine::LiveInput> startTestCamera(engine::Engine& engine, int n);

enum class ClipCodec { MjpegAvi, H264Mp4, MjpegMkv };

// A textured, moving picture with noise (realistic for encoders), code burnt in.
std::shared_ptr<engine::VideoFrame> texturedFrame(int width, int height, uint32_t number, uint32_t seed = 1);

// Writes `frames` pictures at `fps` to `path`; returns an error text, empty on success.
QString writeTestClip(const QString& path, int width, int height, int frames, int fps, ClipCodec codec,
                      bool with_audio = true);

// Writes one of our own recordings (MJPEG Matroska with its index file) of `frames`
// textured pictures at `fps`, frame n coded code_base + n at n / fps seconds,
// without sound; with `flat_luma` 0..255 the pictures are that flat grey instead
// (a dissolve between two such recordings shows its weight in the mean luma).
// Returns an error text, empty on success.
QString writeOurRecording(const QString& path, int width, int height, int frames, int fps, int code_base = 0,
                          int flat_luma = -1);

// Project "JOGO" for replay tests: cameras 1, 2 and 4 recorded 25 s (320x180 at 30
// frames/s, frame n coded n) as `folder`/store/JOGO/videoN.mkv, camera 3's file
// missing. Returns an error text, empty on success.
QString writeReplayProject(const QString& folder);
// Its mark: cued 10 to 20 s, tag "Gol", stage 1, the four cameras' files.
QVariantMap replayProjectMark(const QString& folder);
// Frame codes of every picture of a file, decoded by GStreamer (not by our reader):
// `decoder` is the demuxer and decoder, e.g. "matroskademux ! jpegdec". -1 for a
// picture without a readable code.
std::vector<int> decodeFrameCodes(const QString& path, const QString& decoder);

// The frame code a picture carries; -1 for none (or no picture).
int frameCodeOf(const engine::VideoFramePtr& frame);

// Mean luma of a rectangle of a frame.
double meanLuma(const engine::VideoFrame& frame, int x, int y, int w, int h);
// Root mean square of the samples of an audio block.
double rms(const engine::AudioBlock& block);

} // namespace ravelin::testing
