#pragma once
// Recording writer: MJPEG video and PCM audio in a Matroska file we lay out.
//
// MkvWriter owns the recording's file descriptor, its index file
// ("<path>.ridx") and the recording's FrameIndex, which it registers in the
// FrameIndexRegistry while it is open so that a player in this process reads
// frames up to the newest one written.
//
// The file is streamable Matroska at every moment: a Segment of unknown size,
// then Clusters whose size is filled in when the next one starts. Every block
// goes to the file with one plain write as soon as it is given, so another
// reader sees it at once and a file cut at any byte plays up to its last
// complete block. close() adds Cues, Duration and a SeekHead and fills in the
// Segment size.
//
// On a network file system (a storage root shared by several stations) every
// second frame starts its way to the file server at once (sync_file_range, no
// wait), so a replay on another station follows the live edge closely. On a
// local disk the same happens every few megabytes, so written pictures never pile
// up in the page cache for the kernel to write out in one stalling burst.
//
// Threads: one thread (the recording's own) calls every method except index(),
// which any thread may call. Nothing throws: every failure returns false with
// lastError() in readable words, and after a storage failure (disk full, I/O
// error, file or folder removed) the writer refuses further frames.
// Emits: the FrameIndex notifies its listeners after each video frame.

#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/codec/mjpeg_codec.h"
#include "engine/core/frame.h"
#include "engine/record/frame_index.h"

namespace ravelin::engine {

// Matroska element identifiers used by our recordings.
namespace mkv {
constexpr uint32_t kEbml = 0x1A45DFA3;
constexpr uint32_t kEbmlVersion = 0x4286;
constexpr uint32_t kEbmlReadVersion = 0x42F7;
constexpr uint32_t kEbmlMaxIdLength = 0x42F2;
constexpr uint32_t kEbmlMaxSizeLength = 0x42F3;
constexpr uint32_t kDocType = 0x4282;
constexpr uint32_t kDocTypeVersion = 0x4287;
constexpr uint32_t kDocTypeReadVersion = 0x4285;
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kSeekHead = 0x114D9B74;
constexpr uint32_t kSeek = 0x4DBB;
constexpr uint32_t kSeekId = 0x53AB;
constexpr uint32_t kSeekPosition = 0x53AC;
constexpr uint32_t kInfo = 0x1549A966;
constexpr uint32_t kTimestampScale = 0x2AD7B1;
constexpr uint32_t kDuration = 0x4489;
constexpr uint32_t kDateUtc = 0x4461;
constexpr uint32_t kMuxingApp = 0x4D80;
constexpr uint32_t kWritingApp = 0x5741;
constexpr uint32_t kSegmentUid = 0x73A4;
constexpr uint32_t kTracks = 0x1654AE6B;
constexpr uint32_t kTrackEntry = 0xAE;
constexpr uint32_t kTrackNumber = 0xD7;
constexpr uint32_t kTrackUid = 0x73C5;
constexpr uint32_t kTrackType = 0x83;
constexpr uint32_t kFlagLacing = 0x9C;
constexpr uint32_t kCodecId = 0x86;
constexpr uint32_t kDefaultDuration = 0x23E383;
constexpr uint32_t kVideo = 0xE0;
constexpr uint32_t kPixelWidth = 0xB0;
constexpr uint32_t kPixelHeight = 0xBA;
constexpr uint32_t kAudio = 0xE1;
constexpr uint32_t kSamplingFrequency = 0xB5;
constexpr uint32_t kChannels = 0x9F;
constexpr uint32_t kBitDepth = 0x6264;
constexpr uint32_t kCluster = 0x1F43B675;
constexpr uint32_t kTimestamp = 0xE7;
constexpr uint32_t kSimpleBlock = 0xA3;
constexpr uint32_t kBlockGroup = 0xA0;
constexpr uint32_t kBlock = 0xA1;
constexpr uint32_t kCues = 0x1C53BB6B;
constexpr uint32_t kCuePoint = 0xBB;
constexpr uint32_t kCueTime = 0xB3;
constexpr uint32_t kCueTrackPositions = 0xB7;
constexpr uint32_t kCueTrack = 0xF7;
constexpr uint32_t kCueClusterPosition = 0xF1;
constexpr uint32_t kVoid = 0xEC;

constexpr uint64_t kTimestampScaleNs = 1000000; // block timecodes in milliseconds
constexpr int kVideoTrack = 1;
constexpr int kAudioTrack = 2;
constexpr char kVideoCodec[] = "V_MJPEG";
constexpr char kAudioCodec[] = "A_PCM/INT/LIT";
} // namespace mkv

struct RecordingParams {
    VideoParams video;
    AudioParams audio; // audio.channels = 0 for a recording without sound
    int jpeg_quality = kDefaultJpegQuality;
    double cluster_seconds = 1.0; // a new cluster starts at the first video frame after this
};

class MkvWriter {
public:
    MkvWriter();
    ~MkvWriter(); // closes the recording
    MkvWriter(const MkvWriter&) = delete;
    MkvWriter& operator=(const MkvWriter&) = delete;

    // Creates the recording (replacing a file of that name) and its index file.
    bool open(const std::string& path, const RecordingParams& params);

    // Encodes the frame at the recording's JPEG quality and appends it at the
    // frame's pts_seconds. The frame must have the recording's size.
    bool writeVideo(const VideoFrame& frame);
    // Appends an already encoded JPEG.
    bool writeJpeg(std::span<const uint8_t> jpeg, double pts_seconds);
    // Appends interleaved PCM at block.pts_seconds; rate and channels must match.
    bool writeAudio(const AudioBlock& block);

    // Makes everything written so far durable on the storage.
    bool flush();
    // Finishes the file (Cues, Duration, sizes), syncs and closes it. Safe to
    // call after a failure and more than once.
    bool close();

    bool isOpen() const { return fd_ >= 0; }
    bool hasFailed() const { return failed_; }
    const std::string& lastError() const { return last_error_; }
    // The storage took no more: the file system is full, or the file reached the
    // largest size allowed to it.
    bool outOfSpace() const;
    const std::string& path() const { return path_; }
    std::string identity() const { return "writer[" + path_ + "]"; }
    // The live index; stays valid (finished) after close. Any thread.
    std::shared_ptr<FrameIndex> index() const { return index_; }
    int64_t framesWritten() const { return index_ ? index_->count() : 0; }
    uint64_t bytesWritten() const { return end_offset_bytes_; }
    // The pts_seconds that became the file's time zero (the first block's).
    double originSeconds() const { return origin_seconds_; }

private:
    // Both put the writer in its failed state and return false.
    bool fail(const std::string& what, int error_number); // "<what> <path>: <errno text>"
    // `error_number` is the system's error behind `text` (errno by default).
    bool failWith(const std::string& text, int error_number = errno);
    // Cues, Duration, SeekHead and the Segment's size, written on close.
    bool finishSegment();
    bool refuseIfClosed();
    // Sets the time zero on the first call; the file's timecodes are these, rounded to 1 ms.
    double fileSeconds(double pts_seconds);
    bool ensureCluster(int64_t timecode_ms, bool video);
    bool startCluster(int64_t timecode_ms, bool video);
    bool closeCluster();
    // Appends one SimpleBlock; payload_offset receives where its payload lies.
    bool writeBlock(int track, int64_t timecode_ms, std::span<const uint8_t> payload,
                    uint64_t& payload_offset_bytes);
    bool append(std::span<const uint8_t> head, std::span<const uint8_t> body = {});
    bool patch(uint64_t offset_bytes, std::span<const uint8_t> bytes);
    bool checkStillLinked();
    void pushToStorage();

    struct CuePoint {
        int64_t timecode_ms;
        uint64_t cluster_position_bytes; // relative to the Segment's data
    };

    int fd_ = -1;
    std::string path_;
    std::string registry_key_;
    RecordingParams params_;
    JpegEncoder encoder_;
    std::shared_ptr<FrameIndex> index_;
    IndexFileWriter index_file_;

    bool on_network_storage_ = false; // NFS or SMB/CIFS: push every second frame to the server
    uint64_t pushed_bytes_ = 0;
    int frames_since_push_ = 0;

    bool failed_ = false;
    std::string last_error_;
    int error_number_ = 0; // behind last_error_, 0 when none

    uint64_t end_offset_bytes_ = 0;
    uint64_t segment_size_offset_bytes_ = 0;
    uint64_t segment_data_offset_bytes_ = 0;
    uint64_t seek_head_offset_bytes_ = 0; // reserved Void rewritten on close
    uint64_t duration_offset_bytes_ = 0;  // Void in Info rewritten on close
    uint64_t info_offset_bytes_ = 0;
    uint64_t tracks_offset_bytes_ = 0;

    bool cluster_open_ = false;
    uint64_t cluster_size_offset_bytes_ = 0;
    int64_t cluster_timecode_ms_ = 0;
    std::vector<CuePoint> cues_;

    bool origin_set_ = false;
    double origin_seconds_ = 0.0;
    double end_timecode_ms_ = 0.0; // end of the latest block, for Duration
    std::vector<uint8_t> audio_bytes_;
};

} // namespace ravelin::engine
