#pragma once
// Index of the frames of one recording: where each JPEG and each PCM block lies.
//
// FrameIndex owns the entries of one recording (video and audio, in the order
// they were written) and the recording's stream parameters. One writer thread
// appends; any number of reader threads read count()/at() at the same time.
// Entries live in fixed chunks that never move, and the counts are published
// with release stores, so a reader never takes a lock to read an entry and the
// writer only takes a short lock to wake waiters.
//
// Emits: listeners added with addListener() are called on the writer's thread
// after every video entry and once when the writer finishes (live = false).
// They must return quickly and must not call removeListener() from inside.
//
// FrameIndexRegistry maps the canonical path of every recording being written
// in this process to its live FrameIndex, so a player opening that path reads
// the writer's index instead of a snapshot. Any thread may call it.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ravelin::engine {

struct VideoParams {
    int width = 0;
    int height = 0;
    int fps_num = 30;
    int fps_den = 1;
    double fps() const { return fps_den > 0 ? static_cast<double>(fps_num) / fps_den : 0.0; }
};

struct AudioParams {
    int rate = 48000;
    int channels = 2; // 0: the recording has no audio
    int bits_per_sample = 16;
    bool present() const { return channels > 0 && rate > 0; }
    int bytesPerFrame() const { return channels * bits_per_sample / 8; }
};

struct IndexEntry {
    double pts_seconds = 0.0;  // in the recording's timeline: the file's timecodes, before their rounding
    uint64_t offset_bytes = 0; // of the payload (JPEG or PCM) in the recording file
    uint32_t size_bytes = 0;   // of the payload
};

// Append-only list of entries for one writer and many readers.
class IndexEntryList {
public:
    static constexpr size_t kChunkEntries = 4096;
    static constexpr size_t kMaxChunks = 16384; // 67 M entries: over 600 hours at 30 fps

    IndexEntryList();
    ~IndexEntryList();
    IndexEntryList(const IndexEntryList&) = delete;
    IndexEntryList& operator=(const IndexEntryList&) = delete;

    // Writer thread only. False when the list is full.
    bool append(const IndexEntry& entry);
    // Any thread.
    int64_t count() const { return count_.load(std::memory_order_acquire); }
    // Any thread; index must be below a count() this thread has read.
    const IndexEntry& at(int64_t index) const;

private:
    using Chunk = std::array<IndexEntry, kChunkEntries>;
    std::unique_ptr<std::atomic<Chunk*>[]> chunks_;
    std::atomic<int64_t> count_{0};
};

class FrameIndex {
public:
    // Called with the video entry count, and live = false once after finish().
    using Listener = std::function<void(int64_t video_count, bool live)>;

    FrameIndex(const VideoParams& video, const AudioParams& audio);

    const VideoParams& videoParams() const { return video_; }
    const AudioParams& audioParams() const { return audio_; }

    // --- writer thread ---
    bool appendVideo(const IndexEntry& entry);
    bool appendAudio(const IndexEntry& entry);
    // No more entries will come: isLive() turns false and waiters wake.
    void finish();

    // --- any thread ---
    int64_t count() const { return video_entries_.count(); }
    const IndexEntry& at(int64_t index) const { return video_entries_.at(index); }
    int64_t audioCount() const { return audio_entries_.count(); }
    const IndexEntry& audioAt(int64_t index) const { return audio_entries_.at(index); }
    bool isLive() const { return live_.load(std::memory_order_acquire); }

    // Waits until at least min_count video entries exist or the index is
    // finished or the timeout passes; returns whether min_count was reached.
    bool waitForCount(int64_t min_count, std::chrono::milliseconds timeout) const;

    int addListener(Listener listener);
    void removeListener(int id);

private:
    void notify(bool live);

    const VideoParams video_;
    const AudioParams audio_;
    IndexEntryList video_entries_;
    IndexEntryList audio_entries_;
    std::atomic<bool> live_{true};

    mutable std::mutex wait_mutex_;
    mutable std::condition_variable grown_;

    using ListenerList = std::vector<std::pair<int, Listener>>;
    std::mutex listener_mutex_;
    std::shared_ptr<const ListenerList> listeners_; // replaced, never changed in place
    int next_listener_id_ = 1;
};

// The index file beside a recording, "<recording>.ridx": a 64-byte header
// (magic, version, video and audio parameters, a complete flag and the
// recording's size once complete) followed by fixed 24-byte entries, appended
// with one write() each as frames are written, after the frame itself, so that
// a file cut by a killed process keeps an index up to the cut and a reader in
// another process (another station on the shared storage) follows it while it
// grows. All numbers are little-endian.
//
// Entry: track (1 video, 2 audio), a 24-bit check of the other 21 bytes (the
// CRC-32 of track, size, offset and time, its low 24 bits; version 1 files
// left these bytes zero), size (u32), offset (u64), time (f64 bits). A reader
// that meets an entry whose check fails in a file not yet complete takes it for
// one being written and stops there until it is whole.
//
// While its file is open the writer holds an open-file-description lock on one
// byte far past any entry, so a reader elsewhere tells a recording being
// written (locked) from one whose writer died (neither locked nor complete).
//
// IndexFileWriter owns the index file's descriptor; one thread uses it.
class IndexFileWriter {
public:
    static constexpr char kSuffix[] = ".ridx";
    static constexpr size_t kHeaderBytes = 64;
    static constexpr size_t kEntryBytes = 24;
    static constexpr uint32_t kVersion = 2;
    static constexpr uint32_t kOldestVersion = 1;
    // The byte the writer keeps locked; no entry ever lies there.
    static constexpr int64_t kWriterLockOffset = int64_t(1) << 50;
    static constexpr uint8_t kVideoTrack = 1;
    static constexpr uint8_t kAudioTrack = 2;

    IndexFileWriter() = default;
    ~IndexFileWriter();
    IndexFileWriter(const IndexFileWriter&) = delete;
    IndexFileWriter& operator=(const IndexFileWriter&) = delete;

    // Creates (or truncates) the file, takes the writer's lock and writes the header.
    bool open(const std::string& path, const VideoParams& video, const AudioParams& audio);
    bool appendVideo(const IndexEntry& entry) { return appendEntry(kVideoTrack, entry); }
    bool appendAudio(const IndexEntry& entry) { return appendEntry(kAudioTrack, entry); }
    // Marks the index as covering the whole recording of recording_bytes.
    bool markComplete(uint64_t recording_bytes);
    bool sync();
    // Starts writing out what was appended since the last push, without waiting
    // (for readers on other stations of a network file system, and a steady
    // write-out on a local disk).
    void pushToStorage();
    bool close();
    // Whether the file is still the one this writer created (not removed).
    bool stillLinked();

    bool isOpen() const { return fd_ >= 0; }
    const std::string& lastError() const { return last_error_; }

    // Writes a whole index at once (temporary file, then rename).
    static bool save(const std::string& path, const FrameIndex& index, std::string& error);
    // Reads an index file into a finished FrameIndex; complete and
    // recording_bytes come from the header. nullptr and error on failure.
    // Entries that fail their check at the end of a file not yet complete (what
    // a killed or still running writer leaves) end the index there; one with
    // good entries after it, or in a complete file, makes the file damaged.
    static std::shared_ptr<FrameIndex> load(const std::string& path, bool& complete,
                                            uint64_t& recording_bytes, std::string& error);

    // --- the file's parts, for readers that follow a growing index ---
    struct Header {
        uint32_t version = kVersion;
        VideoParams video;
        AudioParams audio;
        bool complete = false;
        uint64_t recording_bytes = 0;
    };
    // False with error when the bytes are not a header of a known version.
    static bool decodeHeader(const uint8_t* bytes, size_t size, Header& header, std::string& error);
    enum class EntryState { Good, Unchecked, Torn };
    // Decodes one entry of a file of that version: Torn when its check fails
    // (or its track is none), Unchecked for a version 1 entry.
    static EntryState decodeEntry(const uint8_t* raw, uint32_t version, uint8_t& track, IndexEntry& entry);
    static void encodeEntry(uint8_t track, const IndexEntry& entry, uint8_t* raw);
    // Whether some open file description holds the writer's lock on the index
    // file open as fd (a writer in this process counts too).
    static bool writerHoldsLock(int fd);

private:
    bool appendEntry(uint8_t track, const IndexEntry& entry);
    bool fail(const std::string& what);

    int fd_ = -1;
    uint64_t end_bytes_ = 0;
    uint64_t pushed_bytes_ = 0;
    std::string path_;
    VideoParams video_;
    AudioParams audio_;
    std::string last_error_;
};

class FrameIndexRegistry {
public:
    // The registry of this process.
    static FrameIndexRegistry& instance();

    // The key a path is registered under: its absolute, canonical form.
    static std::string canonicalPath(const std::string& path);

    void add(const std::string& canonical_path, std::shared_ptr<FrameIndex> index);
    // Removes the entry only if it still holds this index.
    void remove(const std::string& canonical_path, const FrameIndex* index);
    std::shared_ptr<FrameIndex> find(const std::string& canonical_path) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<FrameIndex>> indexes_;
};

} // namespace ravelin::engine
