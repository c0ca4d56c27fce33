/*
 * Keeps the positions of a recording's video and audio entries in memory and stores them in an
 * index file that can be read while it still grows. FrameIndex appends to two entry lists, and
 * wakes waiters and listeners for each video entry and at the end. IndexFileWriter opens a file
 * with a lock and a header not marked complete, appends fixed-size entries, and markComplete
 * rewrites the header. load turns such a file back into a finished FrameIndex. The registry lets
 * code in the same process find an index by its canonical path.
 */
#include "engine/record/frame_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace ravelin::engine {

// The table of chunk pointers has its full size from the start and never moves, so readers can
// look up a chunk while the writer adds another.
IndexEntryList::IndexEntryList() : chunks_(new std::atomic<Chunk*>[kMaxChunks]) {
    for (size_t i = 0; i < kMaxChunks; ++i)
        chunks_[i].store(nullptr, std::memory_order_relaxed);
}

IndexEntryList::~IndexEntryList() {
    for (size_t i = 0; i < kMaxChunks; ++i)
        delete chunks_[i].load(std::memory_order_relaxed);
}

// Meant for one appending thread at a time, as the count is read and stored in separate steps.
// Entry number kChunkEntries goes to slot 0 of chunk 1. Returns false when all chunks are full.
bool IndexEntryList::append(const IndexEntry& entry) {
    const int64_t index = count_.load(std::memory_order_relaxed);
    const size_t chunk_number = static_cast<size_t>(index) / kChunkEntries;
    if (chunk_number >= kMaxChunks) return false;
    Chunk* chunk = chunks_[chunk_number].load(std::memory_order_relaxed);
    if (!chunk) {
        chunk = new Chunk();
        chunks_[chunk_number].store(chunk, std::memory_order_release);
    }
    (*chunk)[static_cast<size_t>(index) % kChunkEntries] = entry;
    // Stored last, with release: a reader that acquires the new count also sees the entry and its
    // chunk.
    count_.store(index + 1, std::memory_order_release);
    return true;
}

// The index must lie below a count already read. Nothing is checked here, and a chunk not yet
// created is a null pointer.
const IndexEntry& IndexEntryList::at(int64_t index) const {
    const Chunk* chunk = chunks_[static_cast<size_t>(index) / kChunkEntries].load(std::memory_order_acquire);
    return (*chunk)[static_cast<size_t>(index) % kChunkEntries];
}

FrameIndex::FrameIndex(const VideoParams& video, const AudioParams& audio)
    : video_(video), audio_(audio), listeners_(std::make_shared<const ListenerList>()) {}

bool FrameIndex::appendVideo(const IndexEntry& entry) {
    if (!video_entries_.append(entry)) return false;
    notify(true);
    return true;
}

bool FrameIndex::appendAudio(const IndexEntry& entry) {
    return audio_entries_.append(entry);
}

void FrameIndex::finish() {
    // The exchange lets only the first call through, so listeners hear of the end once.
    if (!live_.exchange(false, std::memory_order_acq_rel)) return;
    notify(false);
}

void FrameIndex::notify(bool live) {
    {
        // Taken so that a waiter between its check and its wait cannot miss the wake-up.
        std::lock_guard lock(wait_mutex_);
    }
    grown_.notify_all();

    // A published list is never changed; adding or removing swaps in a changed copy. Holding the
    // pointer is therefore enough, and listeners run without the lock and may add or remove
    // listeners themselves.
    std::shared_ptr<const ListenerList> listeners;
    {
        std::lock_guard lock(listener_mutex_);
        listeners = listeners_;
    }
    const int64_t video_count = count();
    for (const auto& [id, listener] : *listeners)
        listener(video_count, live);
}

bool FrameIndex::waitForCount(int64_t min_count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(wait_mutex_);
    // The end of the recording also stops the wait, so the count is compared again below: if it
    // finishes at 90 entries, a caller waiting for 100 gets false.
    grown_.wait_for(lock, timeout, [&] { return count() >= min_count || !isLive(); });
    return count() >= min_count;
}

int FrameIndex::addListener(Listener listener) {
    std::lock_guard lock(listener_mutex_);
    auto updated = std::make_shared<ListenerList>(*listeners_);
    const int id = next_listener_id_++;
    updated->emplace_back(id, std::move(listener));
    listeners_ = std::move(updated);
    return id;
}

// A notify already under way still holds the old list, so the listener can be called even after
// this returns.
void FrameIndex::removeListener(int id) {
    std::lock_guard lock(listener_mutex_);
    auto updated = std::make_shared<ListenerList>(*listeners_);
    std::erase_if(*updated, [id](const auto& item) { return item.first == id; });
    listeners_ = std::move(updated);
}

namespace {

constexpr char kIndexMagic[8] = {'R', 'A', 'V', 'E', 'L', 'I', 'D', 'X'};
constexpr uint32_t kCompleteFlag = 1;

// Low byte first whatever the machine's own order: 0x01020304 is stored as 04 03 02 01.
void putU32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}
void putU64(uint8_t* out, uint64_t value) {
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}
uint32_t getU32(const uint8_t* in) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | in[i];
    return value;
}
uint64_t getU64(const uint8_t* in) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | in[i];
    return value;
}

// CRC-32 (the polynomial of zip and Ethernet), for the entries' check.
constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        // Eight steps, one for each bit of n, done at compile time so that crc32 needs only one
        // lookup per byte.
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr auto kCrcTable = makeCrcTable();

// Passing an earlier result as crc continues it, because the first complement undoes the last one.
// Two pieces checked in turn give the same value as both joined.
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
        crc = kCrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// The check kept in bytes 1-3 of an entry: over its track and its last 20 bytes.
uint32_t entryCheck(const uint8_t* raw) {
    // Bytes 1-3 are stepped over because they hold the result, so the check comes out the same
    // before and after they are filled in. The mask keeps the 24 bits that fit there.
    return crc32(raw + 4, IndexFileWriter::kEntryBytes - 4, crc32(raw, 1)) & 0xFFFFFF;
}

std::string errnoText(int error) {
    return std::strerror(error);
}

// Writes all bytes at the descriptor's position or at offset (offset >= 0).
bool writeAll(int fd, const uint8_t* data, size_t size, int64_t offset = -1) {
    // A write may take only part of the data: if 10 of 24 bytes go out, the next round writes the
    // other 14.
    while (size > 0) {
        const ssize_t written = offset >= 0 ? ::pwrite(fd, data, size, offset) : ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) {
            // Writing nothing is no error to the system, so errno is set here for the caller's
            // message, and leaving avoids an endless loop.
            errno = EIO;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
        if (offset >= 0) offset += written;
    }
    return true;
}

std::array<uint8_t, IndexFileWriter::kHeaderBytes>
encodeHeader(const VideoParams& video, const AudioParams& audio, bool complete, uint64_t recording_bytes) {
    // Zero-filled, because bytes 52 to 55 lie between the flags and the size and are not set
    // below.
    std::array<uint8_t, IndexFileWriter::kHeaderBytes> header{};
    std::memcpy(header.data(), kIndexMagic, sizeof kIndexMagic);
    putU32(&header[8], IndexFileWriter::kVersion);
    putU32(&header[12], IndexFileWriter::kHeaderBytes);
    putU32(&header[16], IndexFileWriter::kEntryBytes);
    putU32(&header[20], static_cast<uint32_t>(video.width));
    putU32(&header[24], static_cast<uint32_t>(video.height));
    putU32(&header[28], static_cast<uint32_t>(video.fps_num));
    putU32(&header[32], static_cast<uint32_t>(video.fps_den));
    putU32(&header[36], static_cast<uint32_t>(audio.rate));
    putU32(&header[40], static_cast<uint32_t>(audio.channels));
    putU32(&header[44], static_cast<uint32_t>(audio.bits_per_sample));
    putU32(&header[48], complete ? kCompleteFlag : 0);
    putU64(&header[56], recording_bytes);
    return header;
}

} // namespace

IndexFileWriter::~IndexFileWriter() {
    close();
}

bool IndexFileWriter::fail(const std::string& what) {
    // Reads errno, so call this directly after the failing call.
    last_error_ = what + " " + path_ + ": " + errnoText(errno);
    return false;
}

bool IndexFileWriter::open(const std::string& path, const VideoParams& video, const AudioParams& audio) {
    close();
    path_ = path;
    video_ = video;
    audio_ = audio;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return fail("cannot create index file");
    // Taken before the header is written, so a reader that finds a header also
    // finds the lock while this writer lives. A storage without locks records
    // all the same; readers elsewhere then see the recording as cut.
    struct flock lock {};
    // This kind of lock belongs to the opened file, not to the process: closing another descriptor
    // of the same file does not drop it, and it goes when this one is closed or the process dies.
    // The braces above also zero l_pid, which these commands require.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kWriterLockOffset;
    lock.l_len = 1;
    ::fcntl(fd_, F_OFD_SETLK, &lock);
    const auto header = encodeHeader(video, audio, false, 0);
    if (!writeAll(fd_, header.data(), header.size())) return fail("cannot write index file");
    end_bytes_ = header.size();
    pushed_bytes_ = 0;
    return true;
}

// Starts the write-out of the bytes added since the last call, without waiting for it to finish;
// sync is the call that waits. Ten new entries of 24 bytes make a range of 240.
void IndexFileWriter::pushToStorage() {
    if (fd_ < 0 || end_bytes_ <= pushed_bytes_) return;
    ::sync_file_range(fd_, static_cast<off_t>(pushed_bytes_), static_cast<off_t>(end_bytes_ - pushed_bytes_),
                      SYNC_FILE_RANGE_WRITE);
    pushed_bytes_ = end_bytes_;
}

void IndexFileWriter::encodeEntry(uint8_t track, const IndexEntry& entry, uint8_t* raw) {
    std::memset(raw, 0, kEntryBytes);
    raw[0] = track;
    putU32(&raw[4], entry.size_bytes);
    putU64(&raw[8], entry.offset_bytes);
    uint64_t pts_bits = 0;
    // The bit pattern is stored, so the time reads back exactly.
    std::memcpy(&pts_bits, &entry.pts_seconds, sizeof pts_bits);
    putU64(&raw[16], pts_bits);
    // Worked out last, since it covers the fields above.
    const uint32_t check = entryCheck(raw);
    raw[1] = static_cast<uint8_t>(check);
    raw[2] = static_cast<uint8_t>(check >> 8);
    raw[3] = static_cast<uint8_t>(check >> 16);
}

// An unknown track is Torn, and so is a wrong check from version 2 on. Lower versions carry no
// check and give Unchecked. On Torn, track is set but entry is left as it was.
IndexFileWriter::EntryState IndexFileWriter::decodeEntry(const uint8_t* raw, uint32_t version, uint8_t& track,
                                                         IndexEntry& entry) {
    track = raw[0];
    if (track != kVideoTrack && track != kAudioTrack) return EntryState::Torn;
    if (version >= 2) {
        const uint32_t stored = raw[1] | (uint32_t(raw[2]) << 8) | (uint32_t(raw[3]) << 16);
        if (stored != entryCheck(raw)) return EntryState::Torn;
    }
    entry.size_bytes = getU32(raw + 4);
    entry.offset_bytes = getU64(raw + 8);
    const uint64_t pts_bits = getU64(raw + 16);
    std::memcpy(&entry.pts_seconds, &pts_bits, sizeof pts_bits);
    return version >= 2 ? EntryState::Good : EntryState::Unchecked;
}

bool IndexFileWriter::appendEntry(uint8_t track, const IndexEntry& entry) {
    if (fd_ < 0) return false;
    uint8_t bytes[kEntryBytes];
    encodeEntry(track, entry, bytes);
    if (!writeAll(fd_, bytes, sizeof bytes)) return fail("cannot write index file");
    end_bytes_ += sizeof bytes;
    return true;
}

// Asks whether a read lock could be placed. The kernel sets l_type to F_UNLCK if nothing stands in
// the way, else describes the conflicting lock. Only a write lock conflicts with a read lock, so
// other readers do not count. A failed query gives false.
bool IndexFileWriter::writerHoldsLock(int fd) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kWriterLockOffset;
    lock.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
    return lock.l_type != F_UNLCK;
}

// Call this after the last entry: load then takes every failed check as damage, no longer as an
// entry being written.
bool IndexFileWriter::markComplete(uint64_t recording_bytes) {
    if (fd_ < 0) return false;
    const auto header = encodeHeader(video_, audio_, true, recording_bytes);
    // Writing at offset 0 does not move the descriptor's position, so appendEntry's place at the
    // end is kept.
    if (!writeAll(fd_, header.data(), header.size(), 0)) return fail("cannot write index file");
    return true;
}

bool IndexFileWriter::sync() {
    if (fd_ < 0) return false;
    if (::fdatasync(fd_) != 0) return fail("cannot save index file");
    return true;
}

bool IndexFileWriter::stillLinked() {
    struct stat status {};
    // The link count is 0 once the file was deleted or another was renamed over it; writes would
    // still succeed, but no path would lead to them.
    return fd_ >= 0 && ::fstat(fd_, &status) == 0 && status.st_nlink > 0;
}

bool IndexFileWriter::close() {
    if (fd_ < 0) return true;
    const int result = ::close(fd_);
    // Cleared even on an error, because Linux has released the descriptor by then and a second
    // close could hit a file opened since.
    fd_ = -1;
    if (result != 0) return fail("cannot close index file");
    return true;
}

bool IndexFileWriter::save(const std::string& path, const FrameIndex& index, std::string& error) {
    // Built under another name and renamed at the end, so a file already at path stays untouched
    // if any step fails.
    const std::string temporary = path + ".tmp";
    IndexFileWriter writer;
    bool ok = writer.open(temporary, index.videoParams(), index.audioParams());
    for (int64_t i = 0; ok && i < index.count(); ++i)
        ok = writer.appendVideo(index.at(i));
    for (int64_t i = 0; ok && i < index.audioCount(); ++i)
        ok = writer.appendAudio(index.audioAt(i));
    if (ok) ok = writer.close();
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) ok = writer.fail("cannot rename index file");
    if (!ok) {
        error = writer.lastError();
        ::unlink(temporary.c_str());
    }
    return ok;
}

std::shared_ptr<FrameIndex> IndexFileWriter::load(const std::string& path, bool& complete,
                                                  uint64_t& recording_bytes, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open index file " + path + ": " + errnoText(errno);
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = "cannot read index file " + path + ": " + errnoText(errno);
            ::close(fd);
            return nullptr;
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    ::close(fd);

    Header header;
    if (!decodeHeader(bytes.data(), bytes.size(), header, error)) {
        error = "index file " + path + " " + error;
        return nullptr;
    }
    complete = header.complete;
    recording_bytes = header.recording_bytes;

    auto index = std::make_shared<FrameIndex>(header.video, header.audio);
    // A trailing partial entry is what a killed writer leaves, and entries that
    // fail their check at the end of a file not yet complete are ones being
    // written (or not yet on a network file system's server): the index ends
    // before them. One that fails with good entries after it is damage.
    const auto onlyTornFrom = [&](size_t from) {
        for (size_t position = from; position + kEntryBytes <= bytes.size(); position += kEntryBytes) {
            uint8_t track = 0;
            IndexEntry entry;
            if (decodeEntry(&bytes[position], header.version, track, entry) != EntryState::Torn) return false;
        }
        return true;
    };
    // The bound leaves out a partial last entry: 50 bytes after the header give two entries, and 2
    // bytes are ignored.
    for (size_t position = kHeaderBytes; position + kEntryBytes <= bytes.size(); position += kEntryBytes) {
        uint8_t track = 0;
        IndexEntry entry;
        const EntryState state = decodeEntry(&bytes[position], header.version, track, entry);
        // With 10 entries in a file not complete, of which 9 and 10 are torn, the first 8 are
        // kept. Were 10 good, 9 would count as damage and the load would fail.
        if (state == EntryState::Torn && !complete && onlyTornFrom(position)) break;
        // Stays false for a torn entry, for audio in a file whose header has none, and for a full
        // list; each fails the load.
        bool appended = false;
        if (state != EntryState::Torn) {
            if (track == kVideoTrack) appended = index->appendVideo(entry);
            if (track == kAudioTrack && header.audio.present()) appended = index->appendAudio(entry);
        }
        if (!appended) {
            error = "index file " + path + " has a damaged entry at byte " + std::to_string(position);
            return nullptr;
        }
    }
    // A loaded index does not grow, so a wait for more frames than it has ends at once, not at its
    // timeout.
    index->finish();
    return index;
}

bool IndexFileWriter::decodeHeader(const uint8_t* bytes, size_t size, Header& header, std::string& error) {
    // The size comes first, so an empty or short file is never read past its end. The error texts
    // here are sentence ends, to which load adds the file's name.
    if (size < kHeaderBytes || std::memcmp(bytes, kIndexMagic, sizeof kIndexMagic) != 0) {
        error = "has no valid header";
        return false;
    }
    header.version = getU32(&bytes[8]);
    if (header.version < kOldestVersion || header.version > kVersion || getU32(&bytes[12]) != kHeaderBytes ||
        getU32(&bytes[16]) != kEntryBytes) {
        error = "has unknown version " + std::to_string(header.version);
        return false;
    }
    header.video.width = static_cast<int>(getU32(&bytes[20]));
    header.video.height = static_cast<int>(getU32(&bytes[24]));
    header.video.fps_num = static_cast<int>(getU32(&bytes[28]));
    header.video.fps_den = static_cast<int>(getU32(&bytes[32]));
    header.audio.rate = static_cast<int>(getU32(&bytes[36]));
    header.audio.channels = static_cast<int>(getU32(&bytes[40]));
    header.audio.bits_per_sample = static_cast<int>(getU32(&bytes[44]));
    const VideoParams& video = header.video;
    const AudioParams& audio = header.audio;
    // A stored value above 2147483647 turns negative in the conversion to int, so these tests
    // refuse it too.
    if (video.width <= 0 || video.height <= 0 || video.fps_num <= 0 || video.fps_den <= 0 ||
        audio.channels < 0 || (audio.present() && audio.bits_per_sample != 16)) {
        error = "has invalid stream parameters";
        return false;
    }
    header.complete = (getU32(&bytes[48]) & kCompleteFlag) != 0;
    header.recording_bytes = getU64(&bytes[56]);
    return true;
}

// Built on the first call; C++ runs this initialisation once even when threads arrive together.
FrameIndexRegistry& FrameIndexRegistry::instance() {
    static FrameIndexRegistry registry;
    return registry;
}

// Gives the key that add, remove and find expect, since they compare strings as they stand. Links
// are resolved in the part of the path that exists, so a file not yet created gets a key too. On
// failure the plain absolute path serves.
std::string FrameIndexRegistry::canonicalPath(const std::string& path) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(path, error).lexically_normal();
    const auto canonical = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.string() : canonical.string();
}

void FrameIndexRegistry::add(const std::string& canonical_path, std::shared_ptr<FrameIndex> index) {
    std::lock_guard lock(mutex_);
    indexes_[canonical_path] = std::move(index);
}

void FrameIndexRegistry::remove(const std::string& canonical_path, const FrameIndex* index) {
    std::lock_guard lock(mutex_);
    auto it = indexes_.find(canonical_path);
    // The pointer is compared because a newer index may have been added under the same path; a
    // late remove for the old one must leave it in place.
    if (it != indexes_.end() && it->second.get() == index) indexes_.erase(it);
}

std::shared_ptr<FrameIndex> FrameIndexRegistry::find(const std::string& canonical_path) const {
    std::lock_guard lock(mutex_);
    auto it = indexes_.find(canonical_path);
    return it == indexes_.end() ? nullptr : it->second;
}

} // namespace ravelin::engine
