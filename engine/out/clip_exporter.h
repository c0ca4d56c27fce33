#pragma once
// ClipExporter: writes a stretch of one of our recordings to an MP4 file
// (H.264 picture, AAC sound) for posting.
//
// Owns one worker thread per export and the GStreamer pipeline it feeds
// (appsrc -> scale -> x264enc -> mp4mux, appsrc -> resample -> avenc_aac). The
// worker reads the frames straight from the recording with RecordingReader, so a
// recording still being written exports up to its newest frame. The worker and the
// pipeline's streaming threads run at the lowest CPU priority (nice 19,
// SCHED_BATCH; x264's own threads inherit it) so recorders and the house clock
// always come first.
//
// The file is written under a temporary name in the target folder (the final name
// plus ".part") and renamed to the final name only when it is complete; a failed
// or cancelled export removes it, and never replaces a file already there.
//
// Speed: at a rate below 1 (slow motion) each recorded frame is repeated as the
// rate asks (frame for output time t is the recorded frame at in + t * rate), and
// the sound is slowed with the picture (played at rate times its sample rate and
// resampled, so it stays in step and drops in pitch, as tape does).
//
// Threads: every public method is called on the UI thread and returns at once.
// Emits (on the UI thread, to the attached EventSink):
//   "export_progress"  param: percent done, "0" .. "100"
//   "export_done"      param: the final file's path
//   "export_cancelled" param: empty
//   "error"            param: the reason (the object goes to StateError)
// State: StateRunning while exporting, StateStopped after a finished or cancelled
// export, StateError after a failed one.

#include <QString>
#include <atomic>
#include <thread>

#include "engine/core/media_object.h"

namespace ravelin::engine {

struct ClipExportJob {
    QString recording_path;
    QString output_path;       // the final name; ".part" is appended while writing
    double in_seconds = 0.0;   // of the recording, from its first frame
    double out_seconds = -1.0; // below in_seconds: to the recording's end
    double rate = 1.0;         // playback speed applied, 0.1 .. 2.0 (0.5: twice as long)
    int width = 1280;          // picture size of the file; 0: the recording's
    int height = 720;
    int quality = 23;        // x264 constant quality (lower is better; 18 .. 28 is usual)
    int encoder_threads = 2; // x264 threads
    int audio_bitrate = 128000;
};

class ClipExporter : public MediaObject {
    Q_OBJECT
public:
    explicit ClipExporter(EngineCore& engine);
    ~ClipExporter() override;

    // Starts an export; throws EngineError when one is already running or the job
    // is not valid (no paths, rate out of range).
    void ExportClip(const ClipExportJob& job);
    // Stops a running export; its partial file is removed. "export_cancelled" follows.
    void CancelExport();
    bool exporting() const { return running_.load(); }
    // Share of the clip written so far, 0 .. 1 (any thread).
    double progress() const { return progress_.load(); }
    // Elements the export needs; empty when GStreamer has them all.
    static QStringList missingElements();

    void CloseObject() override;

    // The name of the file being written for `final_path`.
    static QString partialPath(const QString& final_path);

private:
    void run(ClipExportJob job);
    // The export itself; returns an error text, empty on success or cancel.
    // `partial_created` is set once the partial file exists.
    QString exportTo(const ClipExportJob& job, const QString& partial, bool& partial_created);
    void joinWorker();

    std::thread worker_;
    std::atomic<bool> running_{false};
    std::atomic<bool> cancel_{false};
    std::atomic<double> progress_{0.0};
};

} // namespace ravelin::engine
