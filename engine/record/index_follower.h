#pragma once
// Follows the index file of a recording that another process writes (another
// station on the shared storage, or this station's previous run still closing).
//
// IndexFollower owns a live FrameIndex and a thread of its own that polls the
// index file every few milliseconds: it opens the file again on each look (so a
// network file system shows what the writer has flushed), appends the entries
// that have become whole and whose pictures lie inside the recording as this
// station sees it, and finishes the index when the header says the recording is
// complete, when the writer's lock is gone (a writer that died), or when the
// index file disappears (a project deleted). Listeners of the index are called
// on the follower's thread, as they are on a writer's.
//
// Threads: create and destroy on any thread; index() from any thread.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/record/frame_index.h"

namespace ravelin::engine {

class IndexFollower {
public:
    static constexpr int kPollMs = 4;

    // Reads what the index file holds now and starts following it. nullptr with
    // error when it has no valid header. recording_fd, the recording beside the
    // index file, stays the caller's and must outlive the follower.
    static std::unique_ptr<IndexFollower> start(const std::string& index_path, int recording_fd,
                                                std::string& error);
    ~IndexFollower(); // stops the thread; the index is finished by then
    IndexFollower(const IndexFollower&) = delete;
    IndexFollower& operator=(const IndexFollower&) = delete;

    std::shared_ptr<FrameIndex> index() const { return index_; }

private:
    IndexFollower() = default;
    enum class Look { Growing, Finished };
    // One look at the file; appends what became whole.
    Look look();
    void run();

    std::string index_path_;
    std::string recording_path_; // the index path without its suffix
    int recording_fd_ = -1;
    uint32_t version_ = IndexFileWriter::kVersion;
    uint64_t consumed_bytes_ = IndexFileWriter::kHeaderBytes; // where the next entry starts
    std::shared_ptr<FrameIndex> index_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace ravelin::engine
