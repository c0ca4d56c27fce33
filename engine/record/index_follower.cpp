#include "engine/record/index_follower.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace ravelin::engine {

namespace {

int64_t readSome(int fd, uint8_t* out, size_t size, uint64_t offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

uint64_t sizeOf(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

// The recording's size as the file server has it now: an open makes a network
// file system ask the server again (a descriptor kept open may show a size
// cached for seconds), and what it learns holds for every descriptor of the file.
uint64_t freshSizeOf(const std::string& path, int fallback_fd) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return sizeOf(fallback_fd);
    const uint64_t size = sizeOf(fd);
    ::close(fd);
    return size;
}

// Entries this far from the newest one read are only checked to lie inside the
// recording: the writer wrote their pictures long before.
constexpr int64_t kMarkerCheckedEntries = 64;

// Whether a video entry's picture is there to read: inside the recording and
// (when `check_marker`) starting with a JPEG's first marker. A network file
// system may show the index entry a moment before the picture it names.
bool pictureArrived(int recording_fd, uint64_t recording_bytes, const IndexEntry& entry, bool check_marker) {
    if (entry.size_bytes < 2 || entry.offset_bytes + entry.size_bytes > recording_bytes) return false;
    if (!check_marker) return true;
    uint8_t marker[2] = {};
    return readSome(recording_fd, marker, 2, entry.offset_bytes) == 2 && marker[0] == 0xFF &&
           marker[1] == 0xD8;
}

} // namespace

std::unique_ptr<IndexFollower> IndexFollower::start(const std::string& index_path, int recording_fd,
                                                    std::string& error) {
    std::unique_ptr<IndexFollower> follower(new IndexFollower());
    follower->index_path_ = index_path;
    follower->recording_path_ =
        index_path.substr(0, index_path.size() - std::strlen(IndexFileWriter::kSuffix));
    follower->recording_fd_ = recording_fd;

    const int fd = ::open(index_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open index file " + index_path;
        return nullptr;
    }
    uint8_t bytes[IndexFileWriter::kHeaderBytes];
    IndexFileWriter::Header header;
    const bool read = readSome(fd, bytes, sizeof bytes, 0) == int64_t(sizeof bytes);
    ::close(fd);
    if (!read || !IndexFileWriter::decodeHeader(bytes, sizeof bytes, header, error)) {
        if (!read) error = "has no valid header";
        error = "index file " + index_path + " " + error;
        return nullptr;
    }
    follower->version_ = header.version;
    follower->index_ = std::make_shared<FrameIndex>(header.video, header.audio);
    // What is there now is there before start() returns, so the player knows the clip at once.
    if (follower->look() == Look::Finished) return follower;
    follower->thread_ = std::thread([raw = follower.get()] { raw->run(); });
    return follower;
}

IndexFollower::~IndexFollower() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (index_) index_->finish();
}

void IndexFollower::run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        lock.unlock();
        const Look seen = look();
        lock.lock();
        if (seen == Look::Finished) break;
        wake_.wait_for(lock, std::chrono::milliseconds(kPollMs), [this] { return stop_; });
    }
}

IndexFollower::Look IndexFollower::look() {
    // Opened again on each look: on a network file system an open shows what the
    // writer's station has flushed, where a descriptor kept open may not.
    const int fd = ::open(index_path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        index_->finish();
        return Look::Finished;
    }
    // Header and lock first: entries written before the complete flag are then all in the file.
    uint8_t header_bytes[IndexFileWriter::kHeaderBytes];
    IndexFileWriter::Header header;
    std::string error;
    const bool header_read =
        readSome(fd, header_bytes, sizeof header_bytes, 0) == int64_t(sizeof header_bytes) &&
        IndexFileWriter::decodeHeader(header_bytes, sizeof header_bytes, header, error);
    const bool writer_alive = IndexFileWriter::writerHoldsLock(fd);
    const uint64_t index_bytes = sizeOf(fd);

    bool stalled = false; // an entry not yet whole, or its picture not yet here
    if (index_bytes >= consumed_bytes_ + IndexFileWriter::kEntryBytes) {
        const uint64_t whole = (index_bytes - consumed_bytes_) / IndexFileWriter::kEntryBytes;
        std::vector<uint8_t> bytes(static_cast<size_t>(whole * IndexFileWriter::kEntryBytes));
        const int64_t got = readSome(fd, bytes.data(), bytes.size(), consumed_bytes_);
        uint64_t recording_bytes = sizeOf(recording_fd_);
        for (int64_t position = 0; position + int64_t(IndexFileWriter::kEntryBytes) <= got;
             position += IndexFileWriter::kEntryBytes) {
            uint8_t track = 0;
            IndexEntry entry;
            if (IndexFileWriter::decodeEntry(&bytes[size_t(position)], version_, track, entry) ==
                IndexFileWriter::EntryState::Torn) {
                stalled = true;
                break;
            }
            if (track == IndexFileWriter::kVideoTrack) {
                const bool check_marker =
                    got - position <= kMarkerCheckedEntries * int64_t(IndexFileWriter::kEntryBytes);
                if (!pictureArrived(recording_fd_, recording_bytes, entry, check_marker)) {
                    recording_bytes = freshSizeOf(recording_path_, recording_fd_);
                    if (!pictureArrived(recording_fd_, recording_bytes, entry, check_marker)) {
                        stalled = true;
                        break;
                    }
                }
                index_->appendVideo(entry);
            } else if (index_->audioParams().present()) {
                if (entry.offset_bytes + entry.size_bytes > recording_bytes) {
                    stalled = true;
                    break;
                }
                index_->appendAudio(entry);
            }
            consumed_bytes_ += IndexFileWriter::kEntryBytes;
        }
    }
    ::close(fd);

    // A complete index ends the recording once every entry is read; one that
    // stays damaged, or a writer gone without completing it, ends it where it is.
    if (header_read && header.complete) {
        const bool all_read = consumed_bytes_ + IndexFileWriter::kEntryBytes > index_bytes;
        if (all_read || stalled) {
            index_->finish();
            return Look::Finished;
        }
    }
    if (!writer_alive) {
        index_->finish();
        return Look::Finished;
    }
    return Look::Growing;
}

} // namespace ravelin::engine
