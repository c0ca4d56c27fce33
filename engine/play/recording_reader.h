#pragma once
// Random access to the frames and sound of one of our recordings.
//
// RecordingReader owns a read descriptor on the recording, a FrameIndex and a
// small pool of JPEG decoders. The index comes from the writer itself when the
// file is being written in this process (the reader then follows the growing
// file), else from the index file of a recording another process is still
// writing, followed while it grows (IndexFollower: another station on the
// shared storage), else from the index file beside the recording once it has
// been checked against the file, else from a scan of the Matroska file, after which the
// index file is written again.
//
// Threads: open() may run on any thread (it reads the disk: keep it off the UI
// thread for long recordings). After that every method may be called from any
// number of threads at once; decodeFrame() takes a decoder from the pool, so
// decoding threads run in parallel. Nothing is emitted: use waitForFrames() or
// the index's listeners to follow a live recording.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/codec/mjpeg_codec.h"
#include "engine/core/frame.h"
#include "engine/record/frame_index.h"

namespace ravelin::engine {

class IndexFollower;

class RecordingReader {
public:
    enum class IndexSource {
        Live,      // the writer's own index, in this process
        IndexFile, // the index file beside the recording
        Rebuilt,   // a scan of the recording (the index file was missing or damaged)
        Followed,  // the index file of a recording another process is writing, followed as it grows
    };

    // Opens a recording; nullptr with error in readable words on failure. With
    // `rebuild_index` false a recording whose index is neither live nor in a fitting
    // index file is not scanned: nullptr with error "no index at hand".
    static std::unique_ptr<RecordingReader> open(const std::string& path, std::string& error,
                                                 bool rebuild_index = true);
    ~RecordingReader();
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;

    const std::string& path() const { return path_; }
    IndexSource indexSource() const { return index_source_; }
    std::shared_ptr<FrameIndex> index() const { return index_; }
    const VideoParams& videoParams() const { return index_->videoParams(); }
    const AudioParams& audioParams() const { return index_->audioParams(); }
    double fps() const { return index_->videoParams().fps(); }

    // Frames written so far (grows while the recording is live).
    int64_t frameCount() const { return index_->count(); }
    // Places on the recording's frame grid from the first frame to the newest:
    // frameCount() plus the places the writer left empty (frames it dropped).
    int64_t placeCount() const;
    // placeCount() / fps: the recording's time, gaps included.
    double durationSeconds() const;
    double framePtsSeconds(int64_t frame_index) const;
    // The frame shown at place `place` of the frame grid: the frame written there,
    // or over an empty place the frame before it, so later frames keep their time.
    // Clamped to the frames there are; -1 when there are none.
    int64_t frameIndexForPlace(int64_t place) const;
    // The frame grid place of a written frame.
    int64_t placeOf(int64_t frame_index) const;
    // The frame shown at a time of the recording: the place round(t * fps),
    // counted from the first frame's pts.
    int64_t frameIndexForTime(double seconds) const;

    // Reads and decodes one frame; pts_seconds and sequence (= frame_index) are
    // set. nullptr on failure, with the reason in *error when given.
    VideoFramePtr decodeFrame(int64_t frame_index, std::string* error = nullptr) const;
    // The stored JPEG of one frame; empty on failure.
    std::vector<uint8_t> readJpeg(int64_t frame_index, std::string* error = nullptr) const;
    // The same into `jpeg`, whose memory is kept from one call to the next.
    bool readJpegInto(int64_t frame_index, std::vector<uint8_t>& jpeg, std::string* error = nullptr) const;

    // Sound from from_seconds up to to_seconds, silence where nothing was
    // recorded; the block's pts_seconds is from_seconds.
    AudioBlock readAudio(double from_seconds, double to_seconds) const;

    bool isLive() const { return index_->isLive(); }
    // Waits until min_count frames exist (true), or the recording has finished
    // or the timeout has passed (false unless min_count was reached).
    bool waitForFrames(int64_t min_count, std::chrono::milliseconds timeout) const;

private:
    RecordingReader() = default;
    std::unique_ptr<JpegDecoder> takeDecoder() const;
    void returnDecoder(std::unique_ptr<JpegDecoder> decoder) const;

    std::string path_;
    int fd_ = -1;
    IndexSource index_source_ = IndexSource::Live;
    std::shared_ptr<FrameIndex> index_;
    std::unique_ptr<IndexFollower> follower_;

    mutable std::mutex decoder_mutex_;
    mutable std::vector<std::unique_ptr<JpegDecoder>> idle_decoders_;
};

} // namespace ravelin::engine
