/*
 * Writes one recording as a Matroska file of JPEG pictures and 16-bit PCM, and keeps an index file
 * and a live FrameIndex in step with it. open() writes a header with unknown sizes and reserved
 * gaps; writeVideo() and writeAudio() turn times into milliseconds from the first packet, start a
 * cluster when one is due and append blocks; close() adds the cues and then fills the gaps.
 * append() grows the file at end_offset_bytes_, while patch() overwrites earlier bytes without
 * moving the file position. A failure recorded by failWith() is sticky: later writes are refused
 * until the next open().
 */
#include "engine/record/mkv_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

namespace ravelin::engine {

namespace {

constexpr uint64_t kUnknownSize = 0x01FFFFFFFFFFFFFFull; // 8-byte size with all value bits set
// Three Seek entries of at most 21 bytes and the 5-byte SeekHead header come to 68 bytes, so
// finishSegment() has room left for the Void that fills the rest.
constexpr size_t kSeekHeadReserveBytes = 96;
constexpr size_t kDurationElementBytes = 11; // ID (2) + size (1) + float64 (8)
constexpr size_t kBlockHeaderBytes = 9;      // ID (1) + size (4) + track (1) + timecode (2) + flags (1)
constexpr int64_t kSecondsFrom1970To2001 = 978307200;
// On a network file system the newest frames are sent to the file server after
// this many frames, so another station's replay stays this close to the live edge.
constexpr int kSharePushFrames = 2;
// On a local disk the writer starts writing out every few megabytes itself. Left to
// the kernel, four recorders' pictures pile up in the page cache up to its
// background threshold (gigabytes on a station with plenty of memory), to be written
// out in bursts, and a Stop's final fdatasync then waits for all of them.
constexpr uint64_t kLocalPushBytes = uint64_t(4) << 20;

// NFS and SMB/CIFS as statfs reports them: other stations see only what this
// station's client has sent to the server, not its page cache.
bool onNetworkFileSystem(int fd) {
    struct statfs details {};
    // A file system that cannot be queried counts as local, so its data is pushed by bytes written
    // and not by frames.
    if (::fstatfs(fd, &details) != 0) return false;
    const auto type = static_cast<unsigned long>(details.f_type);
    return type == 0x6969 || type == 0x517B || type == 0xFF534D42 || type == 0xFE534D42;
}

// EBML element bytes built in memory.
class EbmlBuffer {
public:
    // EBML IDs carry their own length marker, so the value goes out as it stands, high byte first:
    // 0x4489 takes two bytes.
    void id(uint32_t value) {
        const int length = value >= 0x1000000 ? 4 : value >= 0x10000 ? 3 : value >= 0x100 ? 2 : 1;
        for (int i = length - 1; i >= 0; --i)
            bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    // Picks the shortest length whose value bits would not all be ones, since that pattern means
    // an unknown size: 126 fits in one byte (FE), 127 takes two (40 7F).
    void size(uint64_t value) {
        int length = 1;
        while (length < 8 && value >= (1ull << (7 * length)) - 1)
            ++length;
        sizeFixed(value, length);
    }
    // The bit just above the 7 * length value bits tells a reader the length: 94 in one byte
    // becomes DE. The value must stay below that bit. Sizes that are patched later use a fixed 8
    // bytes, so the real number fits where the placeholder was.
    void sizeFixed(uint64_t value, int length) {
        const uint64_t marked = value | (1ull << (7 * length));
        for (int i = length - 1; i >= 0; --i)
            bytes_.push_back(static_cast<uint8_t>(marked >> (8 * i)));
    }
    // Uses as few bytes as the value needs, but at least one: 0 is stored as 00, 300 as 01 2C.
    void unsignedElement(uint32_t element_id, uint64_t value) {
        int length = 1;
        while (length < 8 && (value >> (8 * length)) != 0)
            ++length;
        id(element_id);
        size(static_cast<uint64_t>(length));
        for (int i = length - 1; i >= 0; --i)
            bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    void signedElement(uint32_t element_id, int64_t value) {
        id(element_id);
        size(8);
        for (int i = 7; i >= 0; --i)
            bytes_.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
    }
    void floatElement(uint32_t element_id, double value) {
        id(element_id);
        size(8);
        const auto bits = std::bit_cast<uint64_t>(value);
        for (int i = 7; i >= 0; --i)
            bytes_.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    void binaryElement(uint32_t element_id, std::span<const uint8_t> value) {
        id(element_id);
        size(value.size());
        bytes_.insert(bytes_.end(), value.begin(), value.end());
    }
    void stringElement(uint32_t element_id, const std::string& value) {
        binaryElement(element_id, {reinterpret_cast<const uint8_t*>(value.data()), value.size()});
    }
    // The size stands before the content, so a master's body is built completely in its own buffer
    // first and then copied in.
    void masterElement(uint32_t element_id, const EbmlBuffer& body) {
        id(element_id);
        size(body.bytes_.size());
        bytes_.insert(bytes_.end(), body.bytes_.begin(), body.bytes_.end());
    }
    // A Void element of exactly total_bytes (at least 2).
    void voidElement(size_t total_bytes) {
        id(mkv::kVoid);
        // The total covers the ID byte, the size field and the zeros: 96 gives 1 + 1 + 94. From
        // 129 on the size field takes two bytes, because one byte holds at most 126.
        const size_t size_length = total_bytes - 1 > 127 ? 2 : 1;
        sizeFixed(total_bytes - 1 - size_length, static_cast<int>(size_length));
        bytes_.insert(bytes_.end(), total_bytes - 1 - size_length, 0);
    }
    size_t sizeBytes() const { return bytes_.size(); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

std::string errorText(int error_number) {
    return std::strerror(error_number);
}

} // namespace

MkvWriter::MkvWriter() = default;

// The result of close() is lost here; a caller that must know whether the recording was completed
// calls close() itself first.
MkvWriter::~MkvWriter() {
    close();
}

bool MkvWriter::fail(const std::string& what, int error_number) {
    return failWith(what + " " + path_ + (error_number ? ": " + errorText(error_number) : std::string()),
                    error_number);
}

// Refused input (a wrong frame size, a payload that is not a JPEG) sets last_error_ without coming
// here, so the recording goes on after it. What comes here ends the recording.
bool MkvWriter::failWith(const std::string& text, int error_number) {
    failed_ = true;
    last_error_ = text;
    error_number_ = error_number;
    // No frame will follow: readers at the live edge stop waiting now.
    if (index_) index_->finish();
    return false;
}

// failed_ is tested first because open() clears it but leaves error_number_ from an earlier
// recording. A full disk, a used-up quota and a file size limit all count.
bool MkvWriter::outOfSpace() const {
    return failed_ && (error_number_ == ENOSPC || error_number_ == EDQUOT || error_number_ == EFBIG);
}

// True means the caller must stop. The failure is tested before the descriptor, so the first
// error's text is not replaced by "not open".
bool MkvWriter::refuseIfClosed() {
    if (failed_) return true; // lastError() already says why
    if (fd_ < 0) {
        last_error_ = "the recording is not open";
        return true;
    }
    return false;
}

bool MkvWriter::open(const std::string& path, const RecordingParams& params) {
    // A recording still open is completed first, while path_, cues_ and the offsets still belong
    // to it.
    close();
    path_ = path;
    params_ = params;
    index_.reset();
    failed_ = false;
    last_error_.clear();
    cues_.clear();
    cluster_open_ = false;
    origin_set_ = false;
    origin_seconds_ = 0.0;
    end_timecode_ms_ = 0.0;
    end_offset_bytes_ = 0;

    const VideoParams& video = params.video;
    const AudioParams& audio = params.audio;
    if (video.width <= 0 || video.height <= 0 || video.fps_num <= 0 || video.fps_den <= 0) {
        last_error_ = "invalid video format for " + path;
        return false;
    }
    if (audio.channels < 0 || (audio.present() && audio.bits_per_sample != 16)) {
        last_error_ = "invalid audio format for " + path + " (16-bit PCM expected)";
        return false;
    }
    encoder_.setQuality(params.jpeg_quality);

    // A recording is never replaced: marks elsewhere point into an existing file.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) return fail("cannot create recording", errno);

    // The header is built in memory and written at offset 0 in one append(), so positions taken
    // from header.sizeBytes() are also file offsets.
    EbmlBuffer header;
    {
        EbmlBuffer ebml;
        ebml.unsignedElement(mkv::kEbmlVersion, 1);
        ebml.unsignedElement(mkv::kEbmlReadVersion, 1);
        ebml.unsignedElement(mkv::kEbmlMaxIdLength, 4);
        ebml.unsignedElement(mkv::kEbmlMaxSizeLength, 8);
        ebml.stringElement(mkv::kDocType, "matroska");
        ebml.unsignedElement(mkv::kDocTypeVersion, 4);
        // SimpleBlock, which writeBlock() uses, needs a reader of version 2.
        ebml.unsignedElement(mkv::kDocTypeReadVersion, 2);
        header.masterElement(mkv::kEbml, ebml);
    }
    header.id(mkv::kSegment);
    segment_size_offset_bytes_ = header.sizeBytes();
    // sizeFixed() sets the marker bit itself, so it is cleared here. With an unknown size a reader
    // goes on to the end of the file, which keeps a recording readable when the process dies
    // before finishSegment().
    header.sizeFixed(kUnknownSize & ~(1ull << 56), 8);
    segment_data_offset_bytes_ = header.sizeBytes();

    seek_head_offset_bytes_ = header.sizeBytes();
    header.voidElement(kSeekHeadReserveBytes);

    info_offset_bytes_ = header.sizeBytes();
    {
        EbmlBuffer info;
        info.unsignedElement(mkv::kTimestampScale, mkv::kTimestampScaleNs);
        info.stringElement(mkv::kMuxingApp, "RAVELIN");
        info.stringElement(mkv::kWritingApp, "RAVELIN");
        const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        // DateUTC counts nanoseconds from the start of 2001, the system clock from 1970.
        info.signedElement(mkv::kDateUtc, now_ns - kSecondsFrom1970To2001 * 1000000000);
        std::random_device random;
        uint8_t uid[16];
        for (auto& byte : uid)
            byte = static_cast<uint8_t>(random());
        info.binaryElement(mkv::kSegmentUid, uid);
        // Position of the gap inside the Info body; it becomes a file offset once the length of
        // Info's own header is known.
        const size_t duration_in_info = info.sizeBytes();
        info.voidElement(kDurationElementBytes);
        header.masterElement(mkv::kInfo, info);
        // The Info body sits after its 4-byte ID and 1-byte size.
        duration_offset_bytes_ = info_offset_bytes_ +
                                 (header.sizeBytes() - info_offset_bytes_ - info.sizeBytes()) +
                                 duration_in_info;
    }

    tracks_offset_bytes_ = header.sizeBytes();
    {
        EbmlBuffer tracks;
        EbmlBuffer video_entry;
        video_entry.unsignedElement(mkv::kTrackNumber, mkv::kVideoTrack);
        video_entry.unsignedElement(mkv::kTrackUid, mkv::kVideoTrack);
        video_entry.unsignedElement(mkv::kTrackType, 1);
        video_entry.unsignedElement(mkv::kFlagLacing, 0);
        video_entry.stringElement(mkv::kCodecId, mkv::kVideoCodec);
        // Nanoseconds per frame: 30000/1001 fps gives 33366667.
        video_entry.unsignedElement(mkv::kDefaultDuration,
                                    static_cast<uint64_t>(std::llround(1e9 * video.fps_den / video.fps_num)));
        EbmlBuffer picture;
        picture.unsignedElement(mkv::kPixelWidth, static_cast<uint64_t>(video.width));
        picture.unsignedElement(mkv::kPixelHeight, static_cast<uint64_t>(video.height));
        video_entry.masterElement(mkv::kVideo, picture);
        tracks.masterElement(mkv::kTrackEntry, video_entry);
        if (audio.present()) {
            EbmlBuffer audio_entry;
            audio_entry.unsignedElement(mkv::kTrackNumber, mkv::kAudioTrack);
            audio_entry.unsignedElement(mkv::kTrackUid, mkv::kAudioTrack);
            audio_entry.unsignedElement(mkv::kTrackType, 2);
            audio_entry.unsignedElement(mkv::kFlagLacing, 0);
            audio_entry.stringElement(mkv::kCodecId, mkv::kAudioCodec);
            EbmlBuffer sound;
            sound.floatElement(mkv::kSamplingFrequency, audio.rate);
            sound.unsignedElement(mkv::kChannels, static_cast<uint64_t>(audio.channels));
            sound.unsignedElement(mkv::kBitDepth, static_cast<uint64_t>(audio.bits_per_sample));
            audio_entry.masterElement(mkv::kAudio, sound);
            tracks.masterElement(mkv::kTrackEntry, audio_entry);
        }
        header.masterElement(mkv::kTracks, tracks);
    }

    if (!append(header.bytes())) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    // Opened after the recording, because this call truncates a file of that name: the exclusive
    // create above has by then shown that the recording is new.
    if (!index_file_.open(path + IndexFileWriter::kSuffix, video, audio)) {
        ::close(fd_);
        fd_ = -1;
        return failWith(index_file_.lastError());
    }

    on_network_storage_ = onNetworkFileSystem(fd_);
    // Zero, so that the first push also sends the header written above.
    pushed_bytes_ = 0;
    frames_since_push_ = 0;
    index_ = std::make_shared<FrameIndex>(video, audio);
    registry_key_ = FrameIndexRegistry::canonicalPath(path);
    // Registered last, when both files are open, so a player does not find an index whose open()
    // failed.
    FrameIndexRegistry::instance().add(registry_key_, index_);
    return true;
}

// The first packet of either track sets time zero for both: after a picture at 12.500, sound at
// 12.510 lies at 0.010. A picture from before the origin is clamped to 0, as cluster times are
// written unsigned.
double MkvWriter::fileSeconds(double pts_seconds) {
    if (!origin_set_) {
        origin_set_ = true;
        origin_seconds_ = pts_seconds;
    }
    return std::max(0.0, pts_seconds - origin_seconds_);
}

bool MkvWriter::writeVideo(const VideoFrame& frame) {
    if (refuseIfClosed()) return false;
    if (frame.width != params_.video.width || frame.height != params_.video.height) {
        last_error_ = "frame of " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                      " does not fit recording of " + std::to_string(params_.video.width) + "x" +
                      std::to_string(params_.video.height);
        return false;
    }
    // Encoding comes before any change to the timeline, so a picture that fails to encode neither
    // sets time zero nor ends the recording.
    const auto jpeg = encoder_.encode(frame);
    if (jpeg.empty()) {
        last_error_ = encoder_.lastError();
        return false;
    }
    return writeJpeg(jpeg, frame.pts_seconds);
}

bool MkvWriter::writeJpeg(std::span<const uint8_t> jpeg, double pts_seconds) {
    if (refuseIfClosed()) return false;
    // IndexFollower looks for the same two first bytes to tell whether a picture has arrived;
    // another payload would make it stall at this entry.
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        last_error_ = "refused a video frame that is not a JPEG";
        return false;
    }
    const double file_seconds = fileSeconds(pts_seconds);
    // Blocks carry whole milliseconds while the index keeps the exact time: the second picture at
    // 30 fps is block time 33 but entry time 0.0333.
    const int64_t timecode_ms = std::llround(file_seconds * 1000.0);
    if (!ensureCluster(timecode_ms, true)) return false;
    uint64_t payload_offset = 0;
    if (!writeBlock(mkv::kVideoTrack, timecode_ms, jpeg, payload_offset)) return false;

    // The block is in the file before an index names it, and the live index comes last because it
    // wakes waiting players, who may read the picture at once. The size fits 32 bits since
    // writeBlock() refuses payloads near 2^28 bytes.
    const IndexEntry entry{file_seconds, payload_offset, static_cast<uint32_t>(jpeg.size())};
    if (!index_file_.appendVideo(entry)) return failWith(index_file_.lastError());
    if (!index_->appendVideo(entry)) return fail("too many frames in recording", 0);
    // Frames are counted on network storage, bytes on a local disk. Sound written in between goes
    // out with the next picture's push, as the pushed range reaches to the end of the file.
    if (on_network_storage_ ? ++frames_since_push_ >= kSharePushFrames
                            : end_offset_bytes_ - pushed_bytes_ >= kLocalPushBytes)
        pushToStorage();
    // The recording lasts until its latest packet ends, whichever track that is: at 25 fps a
    // picture at 1000 ms ends at 1040.
    end_timecode_ms_ = std::max(end_timecode_ms_, static_cast<double>(timecode_ms) +
                                                      1000.0 * params_.video.fps_den / params_.video.fps_num);
    return true;
}

bool MkvWriter::writeAudio(const AudioBlock& block) {
    if (refuseIfClosed()) return false;
    const AudioParams& audio = params_.audio;
    if (!audio.present()) {
        last_error_ = "the recording has no audio track";
        return false;
    }
    if (block.rate != audio.rate || block.channels != audio.channels) {
        last_error_ = "audio of " + std::to_string(block.rate) + " Hz, " + std::to_string(block.channels) +
                      " channels does not fit recording of " + std::to_string(audio.rate) + " Hz, " +
                      std::to_string(audio.channels) + " channels";
        return false;
    }
    int64_t skip_frames = 0;
    double pts_seconds = block.pts_seconds;
    if (origin_set_ && pts_seconds < origin_seconds_) {
        // Sound from before the file's time zero is dropped.
        skip_frames = static_cast<int64_t>(std::ceil((origin_seconds_ - pts_seconds) * audio.rate - 1e-6));
        pts_seconds += static_cast<double>(skip_frames) / audio.rate;
    }
    const int64_t frames = block.frameCount() - skip_frames;
    // Sound wholly before time zero is a success with nothing written. Leaving before
    // fileSeconds() also keeps an empty block from setting time zero.
    if (frames <= 0) return true;

    const double file_seconds = fileSeconds(pts_seconds);
    const int64_t timecode_ms = std::llround(file_seconds * 1000.0);
    const size_t sample_count = static_cast<size_t>(frames) * audio.channels;
    const int16_t* samples = block.samples.data() + skip_frames * audio.channels;
    audio_bytes_.resize(sample_count * 2);
    // Samples are stored low byte first, so a little-endian machine can copy them as they are.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(audio_bytes_.data(), samples, sample_count * 2);
    } else {
        for (size_t i = 0; i < sample_count; ++i) {
            audio_bytes_[2 * i] = static_cast<uint8_t>(samples[i]);
            audio_bytes_[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8);
        }
    }

    if (!ensureCluster(timecode_ms, false)) return false;
    uint64_t payload_offset = 0;
    if (!writeBlock(mkv::kAudioTrack, timecode_ms, audio_bytes_, payload_offset)) return false;
    const IndexEntry entry{file_seconds, payload_offset, static_cast<uint32_t>(audio_bytes_.size())};
    if (!index_file_.appendAudio(entry)) return failWith(index_file_.lastError());
    if (!index_->appendAudio(entry)) return fail("too many audio blocks in recording", 0);
    end_timecode_ms_ =
        std::max(end_timecode_ms_, static_cast<double>(timecode_ms) + 1000.0 * frames / audio.rate);
    return true;
}

// Must run before writeBlock(), which casts the offset from the cluster to 16 bits. With clusters
// of 2 s, a picture starts a new one from 2000 ms on, sound from 4000 ms, which leaves the next
// picture time to do it. Sound somewhat older than the cluster stays in it with a negative offset.
bool MkvWriter::ensureCluster(int64_t timecode_ms, bool video) {
    if (!cluster_open_) return startCluster(timecode_ms, video);
    const int64_t relative_ms = timecode_ms - cluster_timecode_ms_;
    const auto cluster_ms = static_cast<int64_t>(params_.cluster_seconds * 1000.0);
    // Block timecodes are signed 16-bit offsets from the cluster's timecode.
    const bool overflow = relative_ms > INT16_MAX || relative_ms < INT16_MIN;
    // Clusters start on a video frame; sound alone still starts one now and then.
    const bool due = relative_ms >= (video ? cluster_ms : 2 * cluster_ms);
    if (overflow || due) return startCluster(timecode_ms, video);
    return true;
}

bool MkvWriter::startCluster(int64_t timecode_ms, bool video) {
    if (!closeCluster()) return false;
    // A removed file accepts writes without complaint; notice it once per cluster.
    if (!checkStillLinked()) return false;

    // Taken before append() moves the end: the cue and the later size patch both need the
    // cluster's start.
    const uint64_t cluster_offset = end_offset_bytes_;
    EbmlBuffer cluster;
    cluster.id(mkv::kCluster);
    const size_t size_position = cluster.sizeBytes();
    cluster.sizeFixed(kUnknownSize & ~(1ull << 56), 8);
    cluster.unsignedElement(mkv::kTimestamp, static_cast<uint64_t>(timecode_ms));
    if (!append(cluster.bytes())) return false;

    // Set after the header is written, so closeCluster() does not patch a size field that append()
    // took back.
    cluster_open_ = true;
    cluster_size_offset_bytes_ = cluster_offset + size_position;
    cluster_timecode_ms_ = timecode_ms;
    // Cue positions count from the start of the Segment's data, not of the file. A cluster begun
    // by sound gets no cue.
    if (video) cues_.push_back({timecode_ms, cluster_offset - segment_data_offset_bytes_});
    return true;
}

bool MkvWriter::closeCluster() {
    if (!cluster_open_) return true;
    cluster_open_ = false;
    EbmlBuffer size;
    // The size counts what follows its own 8-byte field: a field at 1004 and a file end of 5012
    // give 4000.
    size.sizeFixed(end_offset_bytes_ - cluster_size_offset_bytes_ - 8, 8);
    return patch(cluster_size_offset_bytes_, size.bytes());
}

bool MkvWriter::writeBlock(int track, int64_t timecode_ms, std::span<const uint8_t> payload,
                           uint64_t& payload_offset_bytes) {
    // The 4 extra bytes are track, timecode and flags. The 4-byte size field has 28 value bits,
    // and all ones would mean unknown, hence the limit: a payload of 100000 is stored as 10 01 86
    // A4.
    const uint64_t block_size = payload.size() + 4;
    if (block_size >= (1ull << 28) - 1) return fail("block too large for recording", 0);
    const auto relative = static_cast<int16_t>(timecode_ms - cluster_timecode_ms_);
    uint8_t head[kBlockHeaderBytes] = {
        static_cast<uint8_t>(mkv::kSimpleBlock),
        static_cast<uint8_t>(0x10 | (block_size >> 24)),
        static_cast<uint8_t>(block_size >> 16),
        static_cast<uint8_t>(block_size >> 8),
        static_cast<uint8_t>(block_size),
        static_cast<uint8_t>(0x80 | track),
        static_cast<uint8_t>(static_cast<uint16_t>(relative) >> 8),
        static_cast<uint8_t>(relative),
        0x80, // keyframe, no lacing
    };
    payload_offset_bytes = end_offset_bytes_ + kBlockHeaderBytes;
    return append(head, payload);
}

// Writes at the file position, which equals end_offset_bytes_ because patch() uses pwrite(). Head
// and body go out in one call where possible, without copying the picture behind its header.
bool MkvWriter::append(std::span<const uint8_t> head, std::span<const uint8_t> body) {
    const uint64_t start = end_offset_bytes_;
    iovec parts[2] = {{const_cast<uint8_t*>(head.data()), head.size()},
                      {const_cast<uint8_t*>(body.data()), body.size()}};
    int part = 0;
    const int part_count = body.empty() ? 1 : 2;
    while (part < part_count) {
        const ssize_t written = ::writev(fd_, parts + part, part_count - part);
        if (written < 0 && errno == EINTR) continue;
        // Zero bytes written counts as an I/O error; retrying it could loop forever.
        if (written <= 0) {
            const int error_number = written < 0 ? errno : EIO;
            // Take back a partial block so the file still ends on a whole one.
            if (::ftruncate(fd_, static_cast<off_t>(start)) == 0)
                ::lseek(fd_, static_cast<off_t>(start), SEEK_SET);
            end_offset_bytes_ = start;
            return fail("cannot write recording", error_number);
        }
        end_offset_bytes_ += static_cast<uint64_t>(written);
        size_t left = static_cast<size_t>(written);
        // After a short write, finished parts are skipped and the current one is shortened: 509
        // bytes of a 9-byte head and a 1000-byte body leave the last 500 of the body.
        while (part < part_count && left >= parts[part].iov_len) {
            left -= parts[part].iov_len;
            ++part;
        }
        if (part < part_count) {
            parts[part].iov_base = static_cast<uint8_t*>(parts[part].iov_base) + left;
            parts[part].iov_len -= left;
        }
    }
    return true;
}

// For bytes already written, replaced by the same number of bytes; end_offset_bytes_ does not
// change.
bool MkvWriter::patch(uint64_t offset_bytes, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset_bytes + done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return fail("cannot write recording", written < 0 ? errno : EIO);
        done += static_cast<size_t>(written);
    }
    return true;
}

// A link count of zero means that no name leads to the file any more. A renamed file passes.
bool MkvWriter::checkStillLinked() {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) return fail("cannot check recording", errno);
    if (status.st_nlink == 0) return fail("the recording file or its folder was removed:", 0);
    return true;
}

void MkvWriter::pushToStorage() {
    // Starts writing out without waiting for the disk or the server (no fsync on the
    // recording's thread): the pictures first, then the index entries that name them.
    frames_since_push_ = 0;
    // The test matters: a length of 0 would mean everything up to the end of the file. Cluster
    // sizes patched behind pushed_bytes_ are outside the range and reach the disk with the
    // fdatasync() in flush() or close().
    if (end_offset_bytes_ > pushed_bytes_)
        ::sync_file_range(fd_, static_cast<off_t>(pushed_bytes_),
                          static_cast<off_t>(end_offset_bytes_ - pushed_bytes_), SYNC_FILE_RANGE_WRITE);
    pushed_bytes_ = end_offset_bytes_;
    index_file_.pushToStorage();
}

// Waits for the disk, unlike pushToStorage(). The open cluster and the Segment keep their unknown
// sizes, so writing can go on afterwards.
bool MkvWriter::flush() {
    if (refuseIfClosed()) return false;
    if (!checkStillLinked()) return false;
    if (::fdatasync(fd_) != 0) return fail("cannot save recording", errno);
    if (!index_file_.sync()) return failWith(index_file_.lastError());
    return true;
}

bool MkvWriter::close() {
    // Closing again is harmless and reports the earlier outcome.
    if (fd_ < 0) return !failed_;
    // Each step leaves a valid file, so a crash in between loses nothing.
    bool ok = !failed_ && checkStillLinked() && closeCluster() && finishSegment();
    if (ok && ::fdatasync(fd_) != 0) ok = fail("cannot save recording", errno);
    // The complete flag is set after the recording is on disk, so it does not vouch for bytes that
    // could still be lost.
    if (ok && !(index_file_.markComplete(end_offset_bytes_) && index_file_.sync()))
        ok = failWith(index_file_.lastError());
    // Comes after markComplete(): closing gives up the writer's lock, and a follower that finds
    // neither lock nor complete flag takes the writer for dead.
    index_file_.close();
    // The descriptor is closed even after a failure; testing ok second keeps the first error's
    // text.
    if (::close(fd_) != 0 && ok) ok = fail("cannot close recording", errno);
    fd_ = -1;

    // Unregistered before it is finished, so a player opening the path from now on does not get
    // this index, while players already holding it are told that the end has come.
    FrameIndexRegistry::instance().remove(registry_key_, index_.get());
    if (index_) index_->finish();
    return ok;
}

bool MkvWriter::finishSegment() {
    // Cues (one per cluster that starts on a video frame) after the last cluster.
    const uint64_t cues_offset = end_offset_bytes_;
    if (!cues_.empty()) {
        EbmlBuffer cues;
        for (const CuePoint& cue : cues_) {
            EbmlBuffer point;
            point.unsignedElement(mkv::kCueTime, static_cast<uint64_t>(cue.timecode_ms));
            EbmlBuffer position;
            position.unsignedElement(mkv::kCueTrack, mkv::kVideoTrack);
            position.unsignedElement(mkv::kCueClusterPosition, cue.cluster_position_bytes);
            point.masterElement(mkv::kCueTrackPositions, position);
            cues.masterElement(mkv::kCuePoint, point);
        }
        EbmlBuffer element;
        element.masterElement(mkv::kCues, cues);
        if (!append(element.bytes())) return false;
    }

    // Duration replaces the Void kept for it in Info.
    EbmlBuffer duration;
    // The gap is exactly one such element long: 2 + 1 + 8 = 11 bytes. The value is in
    // milliseconds, like the block times.
    duration.floatElement(mkv::kDuration, end_timecode_ms_);
    if (!patch(duration_offset_bytes_, duration.bytes())) return false;

    // SeekHead replaces the Void reserved at the start of the segment.
    std::vector<std::pair<uint32_t, uint64_t>> targets = {{mkv::kInfo, info_offset_bytes_},
                                                          {mkv::kTracks, tracks_offset_bytes_}};
    if (!cues_.empty()) targets.emplace_back(mkv::kCues, cues_offset);
    EbmlBuffer seek_head_body;
    for (const auto& [target_id, target_offset] : targets) {
        EbmlBuffer id_bytes;
        id_bytes.id(target_id);
        EbmlBuffer seek;
        seek.binaryElement(mkv::kSeekId, id_bytes.bytes());
        // Counted from the start of the Segment's data, where the reserve lies, so Info is at 96.
        seek.unsignedElement(mkv::kSeekPosition, target_offset - segment_data_offset_bytes_);
        seek_head_body.masterElement(mkv::kSeek, seek);
    }
    EbmlBuffer seek_head;
    seek_head.masterElement(mkv::kSeekHead, seek_head_body);
    seek_head.voidElement(kSeekHeadReserveBytes - seek_head.sizeBytes());
    if (!patch(seek_head_offset_bytes_, seek_head.bytes())) return false;

    // Last, the Segment's size in place of "unknown".
    EbmlBuffer size;
    // Nothing to subtract for the field itself here, since the data offset already lies behind it.
    // The cues are included, as they were appended above.
    size.sizeFixed(end_offset_bytes_ - segment_data_offset_bytes_, 8);
    return patch(segment_size_offset_bytes_, size.bytes());
}

} // namespace ravelin::engine
