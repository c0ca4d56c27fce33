/*
 * Gives random access to the frames and sound of a recorded Matroska file through an index of
 * payload offsets, sizes and times. Opening takes the index from the first source that works: one
 * live in this process, the index file of a writer still at work, a finished index file that fits,
 * or a scan of the whole file. From then on reads go straight to a payload's offset with pread,
 * and JPEG pictures pass through a pool of decoders. Frames are numbered by index entry, while
 * places count steps of the frame rate since the first frame, so gaps in the recording make the
 * two differ.
 */
#include "engine/play/recording_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>

#include "engine/record/index_follower.h"
#include "engine/record/mkv_writer.h"

namespace ravelin::engine {

namespace {

// Copies the text into a string at once, because strerror may reuse its buffer on a later call.
std::string errorText(int error_number) {
    return std::strerror(error_number);
}

// Reads exactly size bytes at offset; false on a short read or an error.
bool readAll(int fd, uint64_t offset, void* target, size_t size) {
    // pread takes its own offset and leaves the descriptor's position alone, so several threads
    // can read through the same descriptor at once.
    auto* out = static_cast<uint8_t*>(target);
    while (size > 0) {
        const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
        // A signal may interrupt the call before any byte arrives; that is no failure, so the same
        // range is asked for again.
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended before size bytes were there, which callers treat like a read
        // error. Bytes already copied stay in target, so a caller that goes on must clear them
        // itself.
        if (got <= 0) return false;
        out += got;
        offset += static_cast<uint64_t>(got);
        size -= static_cast<size_t>(got);
    }
    return true;
}

// Returns 0 when the size can't be found out. The scanner then sees an empty file, and the index
// check finds every entry outside the recording.
uint64_t fileSize(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

// --- Matroska scan ------------------------------------------------------------

// Small read-through window over the file, for element headers.
class FileWindow {
public:
    FileWindow(int fd, uint64_t size_bytes) : fd_(fd), size_bytes_(size_bytes) {}
    uint64_t sizeBytes() const { return size_bytes_; }
    // Up to max_bytes at offset (fewer at the end of the file).
    std::span<const uint8_t> peek(uint64_t offset, size_t max_bytes) {
        if (offset >= size_bytes_) return {};
        // The window is reloaded from offset whenever the request isn't wholly inside it. Scanning
        // moves forward in small steps, so one read of 4096 bytes usually serves several headers.
        // The returned span points into buffer_ and holds only until the next peek, so callers
        // must take their values out first.
        if (offset < start_ || offset + max_bytes > start_ + filled_) {
            start_ = offset;
            const size_t wanted = static_cast<size_t>(std::min<uint64_t>(kWindowBytes, size_bytes_ - offset));
            // A failed read leaves the window empty, so peek returns no bytes and the parsers see
            // the same thing as at the end of the file.
            filled_ = readAll(fd_, offset, buffer_, wanted) ? wanted : 0;
        }
        const size_t available = static_cast<size_t>(start_ + filled_ - offset);
        return {buffer_ + (offset - start_), std::min(available, max_bytes)};
    }

private:
    // Upper limit for one peek; the largest request made here is the 256 bytes of readString.
    static constexpr size_t kWindowBytes = 4096;
    int fd_;
    uint64_t size_bytes_;
    uint64_t start_ = 0;
    size_t filled_ = 0;
    uint8_t buffer_[kWindowBytes];
};

// Header of one Matroska element, with offsets counted from the start of the file. When
// unknown_size is set, size_bytes is 0 and end() merely gives the start of the data, so loops must
// test unknown_size before they use end() to skip the element.
struct Element {
    uint32_t id = 0;
    uint64_t size_bytes = 0;
    bool unknown_size = false;
    uint64_t data_offset_bytes = 0;
    uint64_t end() const { return data_offset_bytes + size_bytes; }
};

// Parses one variable-length integer; length 0 when invalid or cut off.
uint64_t parseVint(std::span<const uint8_t> bytes, int& length, bool keep_marker, bool* all_ones = nullptr) {
    length = 0;
    if (bytes.empty() || bytes[0] == 0) return 0;
    // The zero bits before the first set bit give the number of further bytes. 0x40 0x02 has one
    // leading zero, so it is two bytes long; without the marker bit its value is 2. IDs keep the
    // marker because it is part of the ID, sizes drop it.
    const int size = std::countl_zero(bytes[0]) + 1;
    if (size > 8 || static_cast<size_t>(size) > bytes.size()) return 0;
    uint64_t value = keep_marker ? bytes[0] : (bytes[0] & (0xFF >> size));
    // A size whose value bits are all ones means the size is unknown: a single 0xFF is such a
    // size. In an eight-byte integer the first byte holds no value bits, so this starts out true
    // and the remaining bytes decide.
    bool ones = (bytes[0] & (0xFF >> size)) == (0xFF >> size);
    for (int i = 1; i < size; ++i) {
        value = (value << 8) | bytes[i];
        ones = ones && bytes[i] == 0xFF;
    }
    if (all_ones) *all_ones = ones;
    length = size;
    return value;
}

// Twelve bytes cover the longest header accepted, a four-byte ID and an eight-byte size. Returns
// nothing at the end of the file, for a cut header or for a longer ID, and the scanning loops stop
// there.
std::optional<Element> readElement(FileWindow& file, uint64_t offset) {
    const auto bytes = file.peek(offset, 12);
    int id_length = 0;
    const uint64_t id = parseVint(bytes, id_length, true);
    if (id_length == 0 || id_length > 4) return std::nullopt;
    int size_length = 0;
    bool unknown = false;
    const uint64_t size = parseVint(bytes.subspan(id_length), size_length, false, &unknown);
    if (size_length == 0) return std::nullopt;
    Element element;
    element.id = static_cast<uint32_t>(id);
    element.unknown_size = unknown;
    element.size_bytes = unknown ? 0 : size;
    element.data_offset_bytes = offset + id_length + size_length;
    return element;
}

// Matroska stores integers big-endian in as few bytes as they need: 0F 42 40 gives 1000000. An
// empty element gives 0, and of one longer than eight bytes only the first eight count.
uint64_t readUnsigned(FileWindow& file, const Element& element) {
    const auto bytes = file.peek(element.data_offset_bytes, 8);
    uint64_t value = 0;
    for (size_t i = 0; i < std::min<uint64_t>(element.size_bytes, bytes.size()); ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// The element's size picks the format, four bytes for single and eight for double precision. The
// bits are gathered as an integer first, which makes the result independent of the machine's byte
// order.
double readFloat(FileWindow& file, const Element& element) {
    const uint64_t bits = readUnsigned(file, element);
    if (element.size_bytes == 4) return std::bit_cast<float>(static_cast<uint32_t>(bits));
    if (element.size_bytes == 8) return std::bit_cast<double>(bits);
    return 0.0;
}

// Reads at most 256 bytes and cuts at the first zero byte, since Matroska strings may be padded
// with zeros. Without the cut a padded codec name would fail the comparison in createIndex.
std::string readString(FileWindow& file, const Element& element) {
    const auto bytes = file.peek(element.data_offset_bytes,
                                 static_cast<size_t>(std::min<uint64_t>(element.size_bytes, 256)));
    std::string text(bytes.begin(), bytes.end());
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
    return text;
}

// IDs that can't occur inside a cluster. A cluster of unknown size has no stored end, so
// scanCluster ends it at the first of these.
bool isTopLevel(uint32_t id) {
    return id == mkv::kCluster || id == mkv::kCues || id == mkv::kInfo || id == mkv::kTracks ||
           id == mkv::kSeekHead || id == 0x1254C367 /* Tags */ || id == 0x1043A770 /* Chapters */ ||
           id == 0x1941A469 /* Attachments */ || id == mkv::kSegment || id == mkv::kEbml;
}

// What scanTrackEntry gathers for one track. The initial values stand for elements the file leaves
// out, such as one channel, and a default duration of 0 means that no frame rate was given.
struct TrackInfo {
    uint64_t type = 0;
    std::string codec;
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t default_duration_ns = 0;
    double rate = 0.0;
    uint64_t channels = 1;
    uint64_t bits = 0;
};

// Frame rates as the rationals capture hardware uses (30000/1001 ...).
VideoParams rationalFrameRate(VideoParams video, double fps) {
    // Catches a missing rate and, by the negated comparison, NaN as well.
    if (!(fps > 0.0)) fps = 30.0;
    // Whole rates must be tested first. A rate of 5 times 1.001 is 5.005, which would also pass
    // the next test and come out as 5000/1001.
    if (std::abs(fps - std::round(fps)) < 0.001) {
        video.fps_num = static_cast<int>(std::lround(fps));
        video.fps_den = 1;
    } else if (const double ntsc = fps * 1.001; std::abs(ntsc - std::round(ntsc)) < 0.01) {
        // A default duration of 33366667 ns gives about 29.97003 fps; times 1.001 that is within
        // 0.01 of 30, so the rate becomes 30000/1001 exactly. Places are computed from this rate,
        // so a rounded 29.97 would drift over a long recording.
        video.fps_num = static_cast<int>(std::lround(ntsc)) * 1000;
        video.fps_den = 1001;
    } else {
        // Other rates keep three decimals: 12.5 becomes 12500/1000.
        video.fps_num = static_cast<int>(std::lround(fps * 1000));
        video.fps_den = 1000;
    }
    return video;
}

// Rebuilds a frame index by walking the element headers, without reading the picture data. Track
// entries are collected first, the first cluster fixes which tracks count and creates the index,
// and each block after that appends one entry. State stays in the members, so one scanner serves
// one scan.
class MatroskaScanner {
public:
    MatroskaScanner(int fd, uint64_t size_bytes) : file_(fd, size_bytes) {}

    std::shared_ptr<FrameIndex> scan(std::string& error) {
        const auto header = readElement(file_, 0);
        if (!header || header->id != mkv::kEbml) {
            error = "not a Matroska file";
            return nullptr;
        }
        // A header without a document type is let through; only a type that is present and names
        // something else is refused.
        for (uint64_t position = header->data_offset_bytes; position < header->end();) {
            const auto child = readElement(file_, position);
            if (!child) break;
            if (child->id == mkv::kDocType) {
                const std::string doc_type = readString(file_, *child);
                if (doc_type != "matroska" && doc_type != "webm") {
                    error = "not a Matroska file (document type \"" + doc_type + "\")";
                    return nullptr;
                }
            }
            position = child->end();
        }

        std::optional<Element> segment;
        for (uint64_t position = header->end(); position < file_.sizeBytes();) {
            segment = readElement(file_, position);
            if (!segment || segment->id == mkv::kSegment) break;
            // An element of unknown size before the segment can't be skipped, so the search ends
            // and the check below reports the missing segment.
            if (segment->unknown_size) break;
            position = segment->end();
        }
        if (!segment || segment->id != mkv::kSegment) {
            error = "the Matroska file has no segment";
            return nullptr;
        }
        // A segment of unknown size runs to the end of the file. A stored size may also reach past
        // the end when the file was cut short, so it is limited to what is there.
        const uint64_t segment_end =
            segment->unknown_size ? file_.sizeBytes() : std::min(segment->end(), file_.sizeBytes());

        uint64_t position = segment->data_offset_bytes;
        while (position < segment_end) {
            const auto element = readElement(file_, position);
            if (!element) break;
            if (element->id == mkv::kCluster) {
                // Blocks can only be assigned once the tracks are known, so the track list has to
                // come before the first cluster. Later clusters reuse the index made here.
                if (!index_ && !createIndex(error)) return nullptr;
                position = scanCluster(*element, segment_end);
                continue;
            }
            if (element->id == mkv::kInfo && !element->unknown_size) scanInfo(*element);
            if (element->id == mkv::kTracks && !element->unknown_size) scanTracks(*element);
            // An element that can't be skipped or is cut off ends the scan without an error, and
            // the frames found so far stay in the index.
            if (element->unknown_size || element->end() > segment_end) break;
            position = element->end();
        }
        // A file without any cluster still gets an index, with no frames in it, provided it has a
        // suitable video track.
        if (!index_ && !createIndex(error)) return nullptr;
        index_->finish();
        return index_;
    }

private:
    void scanInfo(const Element& info) {
        for (uint64_t position = info.data_offset_bytes; position < info.end();) {
            const auto child = readElement(file_, position);
            if (!child || child->unknown_size) break;
            if (child->id == mkv::kTimestampScale)
                timestamp_scale_ns_ = std::max<uint64_t>(1, readUnsigned(file_, *child));
            position = child->end();
        }
    }

    void scanTracks(const Element& tracks) {
        for (uint64_t position = tracks.data_offset_bytes; position < tracks.end();) {
            const auto entry = readElement(file_, position);
            if (!entry || entry->unknown_size) break;
            if (entry->id == mkv::kTrackEntry) scanTrackEntry(*entry);
            position = entry->end();
        }
    }

    void scanTrackEntry(const Element& entry) {
        uint64_t number = 0;
        TrackInfo track;
        for (uint64_t position = entry.data_offset_bytes; position < entry.end();) {
            const auto child = readElement(file_, position);
            if (!child || child->unknown_size) break;
            switch (child->id) {
            case mkv::kTrackNumber:
                number = readUnsigned(file_, *child);
                break;
            case mkv::kTrackType:
                track.type = readUnsigned(file_, *child);
                break;
            case mkv::kCodecId:
                track.codec = readString(file_, *child);
                break;
            case mkv::kDefaultDuration:
                track.default_duration_ns = readUnsigned(file_, *child);
                break;
            case mkv::kVideo:
            case mkv::kAudio:
                for (uint64_t inner = child->data_offset_bytes; inner < child->end();) {
                    const auto setting = readElement(file_, inner);
                    if (!setting || setting->unknown_size) break;
                    if (setting->id == mkv::kPixelWidth) track.width = readUnsigned(file_, *setting);
                    if (setting->id == mkv::kPixelHeight) track.height = readUnsigned(file_, *setting);
                    if (setting->id == mkv::kSamplingFrequency) track.rate = readFloat(file_, *setting);
                    if (setting->id == mkv::kChannels) track.channels = readUnsigned(file_, *setting);
                    if (setting->id == mkv::kBitDepth) track.bits = readUnsigned(file_, *setting);
                    inner = setting->end();
                }
                break;
            default:
                break;
            }
            position = child->end();
        }
        // Number 0 is dropped because video_track_ and audio_track_ use it for "none". If a number
        // occurs twice, the later entry replaces the earlier one.
        if (number != 0) tracks_[number] = track;
    }

    bool createIndex(std::string& error) {
        const TrackInfo* video = nullptr;
        const TrackInfo* audio = nullptr;
        // The map is ordered by track number, so the lowest-numbered match wins for video and for
        // audio. Audio in another codec or sample size is passed over and the recording opens
        // without sound, whereas a video codec other than the expected one is an error.
        for (const auto& [number, track] : tracks_) {
            if (track.type == 1 && !video) {
                video = &track;
                video_track_ = number;
            }
            if (track.type == 2 && !audio && track.codec == mkv::kAudioCodec && track.bits == 16) {
                audio = &track;
                audio_track_ = number;
            }
        }
        if (!video) {
            error = "the Matroska file has no video track";
            return false;
        }
        if (video->codec != mkv::kVideoCodec) {
            error = "the recording's video is " + video->codec + ", not MJPEG";
            return false;
        }
        VideoParams video_params;
        video_params.width = static_cast<int>(video->width);
        video_params.height = static_cast<int>(video->height);
        // The default duration is nanoseconds per frame: 40000000 gives 25 fps. Without one, 0.0
        // is passed and rationalFrameRate falls back to 30.
        video_params = rationalFrameRate(
            video_params,
            video->default_duration_ns ? 1e9 / static_cast<double>(video->default_duration_ns) : 0.0);
        AudioParams audio_params;
        audio_params.channels = 0;
        if (audio) {
            audio_params.rate = static_cast<int>(std::lround(audio->rate));
            audio_params.channels = static_cast<int>(audio->channels);
            audio_params.bits_per_sample = 16;
        }
        index_ = std::make_shared<FrameIndex>(video_params, audio_params);
        return true;
    }

    // Returns where scanning continues after the cluster.
    uint64_t scanCluster(const Element& cluster, uint64_t segment_end) {
        const uint64_t cluster_end =
            cluster.unknown_size ? segment_end : std::min(cluster.end(), segment_end);
        uint64_t cluster_timecode = 0;
        uint64_t position = cluster.data_offset_bytes;
        while (position < cluster_end) {
            const auto element = readElement(file_, position);
            // Here and in the checks below, returning the file size ends the caller's loop, as no
            // segment end lies beyond it. Blocks before the cut are already in the index, so a
            // recording that broke off keeps its whole frames.
            if (!element) return file_.sizeBytes(); // cut inside an element header
            // Returns the position of the new element itself, so that the caller reads its header
            // again and handles it.
            if (cluster.unknown_size && isTopLevel(element->id)) return position;
            if (element->unknown_size) return file_.sizeBytes();
            if (element->end() > file_.sizeBytes()) return file_.sizeBytes(); // cut inside this element
            // Block times are relative to this value, so it must come before the cluster's blocks;
            // until then it counts as 0.
            if (element->id == mkv::kTimestamp) cluster_timecode = readUnsigned(file_, *element);
            if (element->id == mkv::kSimpleBlock) addBlock(*element, cluster_timecode);
            if (element->id == mkv::kBlockGroup) {
                for (uint64_t inner = element->data_offset_bytes; inner < element->end();) {
                    const auto child = readElement(file_, inner);
                    if (!child || child->unknown_size) break;
                    if (child->id == mkv::kBlock) addBlock(*child, cluster_timecode);
                    inner = child->end();
                }
            }
            position = element->end();
        }
        return cluster_end;
    }

    // Adds one index entry for a block's payload. A block starts with the track number, a signed
    // 16-bit time relative to the cluster and a flag byte. With a one-byte track number that makes
    // four bytes, so the payload of a block whose data starts at 1000 begins at 1004.
    void addBlock(const Element& block, uint64_t cluster_timecode) {
        const auto bytes = file_.peek(block.data_offset_bytes, 11);
        int track_length = 0;
        const uint64_t track = parseVint(bytes, track_length, false);
        if (track_length == 0 || bytes.size() < static_cast<size_t>(track_length) + 3) return;
        // The cast to a signed type matters, since a block may lie before its cluster's time. FF
        // F6 is -10, so in a cluster at 5000 the block is at 4990, or 4.99 s with the default
        // scale.
        const auto relative = static_cast<int16_t>((bytes[track_length] << 8) | bytes[track_length + 1]);
        const uint8_t flags = bytes[track_length + 2];
        if ((flags & 0x06) != 0) return; // laced blocks are not ours
        const uint64_t header_bytes = static_cast<uint64_t>(track_length) + 3;
        // A block without payload is left out, because an entry of size 0 could not be read back
        // as a frame.
        if (block.size_bytes <= header_bytes) return;

        const int64_t timecode = static_cast<int64_t>(cluster_timecode) + relative;
        IndexEntry entry;
        entry.pts_seconds = static_cast<double>(timecode) * static_cast<double>(timestamp_scale_ns_) / 1e9;
        entry.offset_bytes = block.data_offset_bytes + header_bytes;
        entry.size_bytes = static_cast<uint32_t>(block.size_bytes - header_bytes);
        if (track == video_track_) index_->appendVideo(entry);
        // Without the test for 0, a block carrying track number 0 would be taken for audio in a
        // recording that has no audio track.
        if (track == audio_track_ && audio_track_ != 0) index_->appendAudio(entry);
    }

    FileWindow file_;
    // Nanoseconds per timecode step; the 1 ms here applies when the file states no scale. scanInfo
    // keeps it at 1 or more, so times can't all collapse to zero.
    uint64_t timestamp_scale_ns_ = 1000000;
    std::map<uint64_t, TrackInfo> tracks_;
    uint64_t video_track_ = 0;
    uint64_t audio_track_ = 0;
    std::shared_ptr<FrameIndex> index_;
};

// Checks a loaded index against the recording: every entry inside the file and
// every video payload starting with a JPEG start-of-image marker.
bool indexFitsRecording(const FrameIndex& index, int fd, bool complete, uint64_t complete_bytes,
                        std::string& problem) {
    const uint64_t size_bytes = fileSize(fd);
    // Only an index marked complete knows the final size of the recording. For an incomplete one
    // the checks on the entries below have to do.
    if (complete && complete_bytes != size_bytes) {
        problem = "the recording's size changed since its index was written";
        return false;
    }
    const auto inside = [&](const IndexEntry& entry) {
        return entry.size_bytes > 0 && entry.offset_bytes + entry.size_bytes <= size_bytes;
    };
    // Costs one two-byte read per video frame. FF D8 opens every JPEG, so offsets that belong to
    // another file or have shifted show up here. Audio samples have no such mark, so for them only
    // the range is checked.
    for (int64_t i = 0; i < index.count(); ++i) {
        const IndexEntry& entry = index.at(i);
        uint8_t marker[2] = {};
        if (!inside(entry) || !readAll(fd, entry.offset_bytes, marker, sizeof marker) || marker[0] != 0xFF ||
            marker[1] != 0xD8) {
            problem = "video entry " + std::to_string(i) + " does not point at a JPEG in the recording";
            return false;
        }
    }
    for (int64_t i = 0; i < index.audioCount(); ++i) {
        if (!inside(index.audioAt(i))) {
            problem = "audio entry " + std::to_string(i) + " lies outside the recording";
            return false;
        }
    }
    return true;
}

// The writer holds a lock on its index file while it works. An index file that can't be opened
// counts as having no writer, and open goes on to load or scan.
bool writerStillWrites(const std::string& index_path) {
    const int fd = ::open(index_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool alive = IndexFileWriter::writerHoldsLock(fd);
    ::close(fd);
    return alive;
}

} // namespace

// Tries the index sources in a fixed order and returns nullptr with error set when none will do.
// The descriptor belongs to the reader from the start, so each early return closes it through the
// destructor.
std::unique_ptr<RecordingReader> RecordingReader::open(const std::string& path, std::string& error,
                                                       bool rebuild_index) {
    std::unique_ptr<RecordingReader> reader(new RecordingReader());
    reader->path_ = path;
    reader->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (reader->fd_ < 0) {
        error = "cannot open recording " + path + ": " + errorText(errno);
        return nullptr;
    }

    // The registry comes before any index file because the writer in this process has the newest
    // frames in memory. It is searched by canonical path, so different spellings of one path can
    // meet.
    if (auto live = FrameIndexRegistry::instance().find(FrameIndexRegistry::canonicalPath(path))) {
        reader->index_ = std::move(live);
        reader->index_source_ = IndexSource::Live;
        return reader;
    }

    const std::string index_path = path + IndexFileWriter::kSuffix;
    bool complete = false;
    uint64_t complete_bytes = 0;
    std::string problem;
    // Must be settled before the index file is loaded or rebuilt: the steps below may save a new
    // index file, which would overwrite the one the other writer is still filling.
    if (writerStillWrites(index_path)) {
        // Another process (another station on the shared storage) is writing it:
        // follow its index file while it grows.
        auto follower = IndexFollower::start(index_path, reader->fd_, problem);
        if (follower) {
            reader->index_ = follower->index();
            reader->follower_ = std::move(follower);
            reader->index_source_ = IndexSource::Followed;
            return reader;
        }
        // A writer at work is never disturbed: no scan and no index file written over its own.
        error = "cannot follow recording " + path + ": " + problem;
        return nullptr;
    }
    auto loaded = IndexFileWriter::load(index_path, complete, complete_bytes, problem);
    // A missing, unreadable or unfitting index isn't an error yet; its problem text is dropped and
    // the scan takes over.
    if (loaded && indexFitsRecording(*loaded, reader->fd_, complete, complete_bytes, problem)) {
        reader->index_ = std::move(loaded);
        reader->index_source_ = IndexSource::IndexFile;
        return reader;
    }

    // Callers that can't wait stop here, since the scan walks the whole file and takes longer the
    // longer the recording is.
    if (!rebuild_index) {
        error = "no index at hand for " + path;
        return nullptr;
    }
    MatroskaScanner scanner(reader->fd_, fileSize(reader->fd_));
    std::string scan_error;
    auto scanned = scanner.scan(scan_error);
    if (!scanned) {
        error = "cannot read recording " + path + ": " + scan_error;
        return nullptr;
    }
    reader->index_ = std::move(scanned);
    reader->index_source_ = IndexSource::Rebuilt;
    // A read-only medium keeps the recording readable; only the next opening is slower.
    std::string save_error;
    IndexFileWriter::save(index_path, *reader->index_, save_error);
    return reader;
}

RecordingReader::~RecordingReader() {
    follower_.reset(); // reads the recording's descriptor until it stops
    if (fd_ >= 0) ::close(fd_);
}

// Rounding to the nearest place absorbs timecodes kept in whole milliseconds: at 30000/1001 fps
// the second frame, stored as 33 ms, gives 0.989 and so place 1. The index must hold at least one
// frame, which callers check first.
int64_t RecordingReader::placeOf(int64_t frame_index) const {
    return std::llround((index_->at(frame_index).pts_seconds - index_->at(0).pts_seconds) * fps());
}

// Reaches to the last frame's place, so gaps count as well: frames at places 0, 1 and 4 make 5
// places. It never drops below the number of frames, even if their times lie closer together than
// the frame rate says.
int64_t RecordingReader::placeCount() const {
    const int64_t count = frameCount();
    if (count == 0) return 0;
    return std::max(count, placeOf(count - 1) + 1);
}

double RecordingReader::durationSeconds() const {
    const double rate = fps();
    return rate > 0.0 ? static_cast<double>(placeCount()) / rate : 0.0;
}

// Clamps to the first or last frame instead of failing, and gives 0 for an empty recording.
double RecordingReader::framePtsSeconds(int64_t frame_index) const {
    const int64_t count = frameCount();
    if (count == 0) return 0.0;
    return index_->at(std::clamp<int64_t>(frame_index, 0, count - 1)).pts_seconds;
}

int64_t RecordingReader::frameIndexForPlace(int64_t place) const {
    const int64_t count = frameCount();
    if (count == 0) return -1;
    if (place <= 0) return 0;
    // Places grow with frames and never fall behind them, so the frame shown at a
    // place is at most that place; without a gap before it, it is that place.
    int64_t low = 0;
    // The early return below settles the common case with one lookup, and also any place past the
    // end, which shows the last frame.
    int64_t high = std::min(place, count - 1);
    if (placeOf(high) <= place) return high;
    // With frames at places 0, 1, 2, 5 and 6, place 4 starts with low 0 and high 4. Middle 2 is at
    // place 2, so low becomes 2; middle 3 is at place 5, so high becomes 3. Frame 2 is returned,
    // the last one before the gap.
    while (high - low > 1) { // placeOf(low) <= place < placeOf(high)
        const int64_t middle = low + (high - low) / 2;
        (placeOf(middle) <= place ? low : high) = middle;
    }
    return low;
}

int64_t RecordingReader::frameIndexForTime(double seconds) const {
    if (frameCount() == 0) return -1;
    const double position = std::round((seconds - index_->at(0).pts_seconds) * fps());
    // Written as a negation so that NaN also leads to the first frame.
    if (!(position > 0.0)) return 0;
    const double last = static_cast<double>(placeCount() - 1);
    // The limit is applied while the value is still a double, because converting a huge time to an
    // integer first would overflow.
    return frameIndexForPlace(static_cast<int64_t>(std::min(position, last)));
}

std::vector<uint8_t> RecordingReader::readJpeg(int64_t frame_index, std::string* error) const {
    std::vector<uint8_t> jpeg;
    if (!readJpegInto(frame_index, jpeg, error)) return {};
    return jpeg;
}

// Refills the caller's vector, so its memory is reused from frame to frame. On failure the vector
// is left empty, never half filled, and an entry of size 0 counts as a failure.
bool RecordingReader::readJpegInto(int64_t frame_index, std::vector<uint8_t>& jpeg,
                                   std::string* error) const {
    jpeg.clear();
    if (frame_index < 0 || frame_index >= frameCount()) {
        if (error) *error = "frame " + std::to_string(frame_index) + " is not in " + path_;
        return false;
    }
    const IndexEntry& entry = index_->at(frame_index);
    jpeg.resize(entry.size_bytes);
    if (jpeg.empty() || !readAll(fd_, entry.offset_bytes, jpeg.data(), jpeg.size())) {
        if (error) *error = "cannot read frame " + std::to_string(frame_index) + " of " + path_;
        jpeg.clear();
        return false;
    }
    return true;
}

VideoFramePtr RecordingReader::decodeFrame(int64_t frame_index, std::string* error) const {
    // Each decoding thread reads into memory it keeps: a fresh picture's worth of
    // memory for every frame costs page faults that the decode waits for.
    thread_local std::vector<uint8_t> jpeg;
    // An index outside the recording, including the -1 that frameIndexForPlace gives for an empty
    // one, is refused in this call.
    if (!readJpegInto(frame_index, jpeg, error)) return nullptr;
    auto decoder = takeDecoder();
    auto frame = decoder->decode(jpeg);
    // The message is fetched before the decoder goes back to the pool, where another thread could
    // take it and change its state.
    if (!frame && error)
        *error = "frame " + std::to_string(frame_index) + " of " + path_ + ": " + decoder->lastError();
    returnDecoder(std::move(decoder));
    if (!frame) return nullptr;
    frame->pts_seconds = index_->at(frame_index).pts_seconds;
    // The sequence is the frame's index in the recording, not its place, so it doesn't jump across
    // a gap.
    frame->sequence = frame_index;
    return frame;
}

// The lock covers only the list; a new decoder is built outside it so other threads needn't wait.
// The pool has no fixed size and grows to the largest number of decodes that ran at once.
std::unique_ptr<JpegDecoder> RecordingReader::takeDecoder() const {
    {
        std::lock_guard lock(decoder_mutex_);
        if (!idle_decoders_.empty()) {
            auto decoder = std::move(idle_decoders_.back());
            idle_decoders_.pop_back();
            return decoder;
        }
    }
    return std::make_unique<JpegDecoder>();
}

void RecordingReader::returnDecoder(std::unique_ptr<JpegDecoder> decoder) const {
    std::lock_guard lock(decoder_mutex_);
    idle_decoders_.push_back(std::move(decoder));
}

// Returns exactly the requested span, with silence wherever the recording has no samples. An
// empty, reversed or NaN range gives a block with format and time but no samples.
AudioBlock RecordingReader::readAudio(double from_seconds, double to_seconds) const {
    const AudioParams& params = audioParams();
    AudioBlock block;
    block.rate = params.rate;
    block.channels = params.channels;
    block.pts_seconds = from_seconds;
    if (!params.present() || !(to_seconds > from_seconds)) return block;

    const int64_t first_frame = std::llround(from_seconds * params.rate);
    const int64_t end_frame = std::llround(to_seconds * params.rate);
    // Starts as silence, so gaps need no work later. At 48000 Hz, 1.0 s to 1.04 s covers frames
    // 48000 up to but not including 49920, which makes 1920 frames for each channel.
    block.samples.assign(static_cast<size_t>(end_frame - first_frame) * params.channels, 0);
    const int bytes_per_frame = params.bytesPerFrame();

    // Blocks are in time order: start at the last one beginning at or before from_seconds.
    const int64_t count = index_->audioCount();
    // Ends with low at the first block that begins after from_seconds, so low - 1 is the block
    // that may already be sounding there. If no block begins that early, reading starts at block
    // 0.
    int64_t low = 0;
    int64_t high = count;
    while (low < high) {
        const int64_t middle = (low + high) / 2;
        if (index_->audioAt(middle).pts_seconds <= from_seconds)
            low = middle + 1;
        else
            high = middle;
    }
    // Block starts within a millisecond of the previous block's end continue it
    // sample for sample (timecodes read back from the file are rounded to 1 ms).
    const int64_t snap_frames = params.rate / 1000 + 1;
    int64_t expected_start = -1;
    for (int64_t i = std::max<int64_t>(0, low - 1); i < count; ++i) {
        const IndexEntry& entry = index_->audioAt(i);
        const int64_t frames = entry.size_bytes / bytes_per_frame;
        int64_t start = std::llround(entry.pts_seconds * params.rate);
        // At 48000 Hz the tolerance is 49 frames. A block of 1024 frames from 49152 ends at 50176;
        // the next one's time, rounded to 1.045 s, gives 50160. The 16 frames between them are
        // within the tolerance, so it starts at 50176 and no overlap or click arises.
        if (expected_start >= 0 && std::abs(start - expected_start) <= snap_frames) start = expected_start;
        expected_start = start + frames;
        if (start >= end_frame) break;
        // Only the part of the block inside the requested range is copied; the first and last
        // blocks usually stick out of it. A block that ends before the range leaves nothing and is
        // passed over.
        const int64_t copy_from = std::max(start, first_frame);
        const int64_t copy_to = std::min(start + frames, end_frame);
        if (copy_to <= copy_from) continue;
        int16_t* target = block.samples.data() + (copy_from - first_frame) * params.channels;
        const size_t bytes = static_cast<size_t>(copy_to - copy_from) * bytes_per_frame;
        if (!readAll(fd_, entry.offset_bytes + static_cast<uint64_t>(copy_from - start) * bytes_per_frame,
                     target, bytes)) {
            // The failed read may have filled part of the target, so the whole piece goes back to
            // silence and later blocks are still read.
            std::memset(target, 0, bytes);
            continue;
        }
        // The samples are stored little-endian, so a big-endian machine has to swap the two bytes
        // of each one.
        if constexpr (std::endian::native == std::endian::big) {
            for (size_t s = 0; s < bytes / 2; ++s) {
                const auto raw = static_cast<uint16_t>(target[s]);
                target[s] = static_cast<int16_t>(static_cast<uint16_t>((raw >> 8) | (raw << 8)));
            }
        }
    }
    return block;
}

bool RecordingReader::waitForFrames(int64_t min_count, std::chrono::milliseconds timeout) const {
    return index_->waitForCount(min_count, timeout);
}

} // namespace ravelin::engine
