#pragma once
// The order in which the console gives up work when the CPU is short.
//
// Recorded frames come first. Each writer reports how far its encoder is behind
// (its queue of pictures waiting to be encoded); the engine keeps the worst level
// over all writers, for the other users of the CPU to look at before they spend it:
//   1 ShedPreviews   the encoder is late by a few pictures: monitor and preview
//                    frames are not drawn (admitPreviewFrame; counted as shed)
//   2 ShedThumbnails the queue is a quarter full: thumbnail work should wait too
//   3 ShedReadAhead  the queue is half full: the replay should decode nothing ahead
// Object previews and the monitor preview object follow level 1; a mark's
// thumbnails wait at level 2 (the console's thumbnail writer); a playing file
// decodes only the frames of its next few ticks at level 3 (FileObject). Only when
// a writer's queue is full is a recorded frame dropped (writer_object.h).
//
// Owned by the engine core. Every method is lock-free and may be called from any thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace ravelin::engine {

class LoadShedding {
public:
    enum Level : int {
        ShedNothing = 0,
        ShedPreviews = 1,
        ShedThumbnails = 2,
        ShedReadAhead = 3,
    };

    // The level one writer asks for, from its queued pictures out of its capacity.
    // A writer that has begun shedding keeps ShedPreviews until its queue is empty,
    // so previews do not flicker on and off at the edge.
    static Level levelFor(size_t queued_pictures, size_t capacity, Level current);

    // A writer moves from one level to another (ShedNothing when it starts or stops).
    void changeWriterLevel(Level from, Level to);
    // The worst level any writer asks for now.
    Level level() const;
    bool shedding(Level what) const { return level() >= what; }

    // Asked by a preview or monitor before it draws a frame: false while a recorder
    // is late, and the frame is counted as shed.
    bool admitPreviewFrame();
    uint64_t shedPreviewFrames() const { return shed_preview_frames_.load(std::memory_order_relaxed); }

    // Lowers the calling thread (a monitor's own thread) below the threads that
    // capture and encode recordings, which keep the normal priority: a capture
    // thread starved by a raised encoder would lose frames before the writer sees
    // them. Any thread; once per thread is enough.
    static void lowerThisThread();

    // The share of the processor a replay's decoding threads ask for (a nice value):
    // a little more than the normal one, where the station allows it.
    static constexpr int kReplayNice = -4;
    // A frame the operator is waiting for (a cued clip's first picture, a camera
    // change, a scrub's target) is decoded in the real-time class, just below the
    // house clock: a decode of a few milliseconds must not queue for a core behind
    // four encoders. Where the station does not allow that, it asks for kAwaitedNice.
    static constexpr int kAwaitedRealtimePriority = 5;
    static constexpr int kAwaitedNice = -8;
    // Sets the calling thread's nice value; ignored where the station does not
    // allow a raise.
    static void setThisThreadNice(int nice);
    // The calling thread's nice value; none if it cannot be read.
    static std::optional<int> thisThreadNice();

    // Where a thread stands with the scheduler: the real-time class at a priority,
    // or (realtime 0) the normal class at a nice value.
    struct ThreadPriority {
        int realtime = 0;
        int nice = 0;
        bool operator==(const ThreadPriority&) const = default;
    };
    static std::optional<ThreadPriority> thisThreadPriority();
    // Moves the calling thread there. A real-time priority the station does not
    // allow leaves the thread in the normal class at `nice` (false is returned).
    static bool setThisThreadPriority(const ThreadPriority& priority);
    // The same for thread `tid` of this process (0: the calling one).
    static bool setThreadPriority(int tid, const ThreadPriority& priority);
    // Whether `a` is served before `b`: the real-time class before the normal one,
    // a higher real-time priority, or in the normal class a lower nice value.
    static bool isAbove(const ThreadPriority& a, const ThreadPriority& b);
    // Raises thread `tid` of this process (0: the calling one) for a frame the
    // operator is waiting for: kAwaitedRealtimePriority, or else kAwaitedNice.
    static void raiseForAwaitedFrame(int tid);
    // Where a replay's decoding thread stands the rest of the time.
    static constexpr ThreadPriority kReplayPriority{0, kReplayNice};

    // While it lives, the calling thread decodes a frame the operator is waiting
    // for; it then goes back to where it was.
    class AwaitedFrame {
    public:
        AwaitedFrame();
        ~AwaitedFrame();
        AwaitedFrame(const AwaitedFrame&) = delete;
        AwaitedFrame& operator=(const AwaitedFrame&) = delete;

    private:
        std::optional<ThreadPriority> previous_;
    };

private:
    // Writers at each level above ShedNothing.
    std::array<std::atomic<int>, 4> writers_at_{};
    std::atomic<uint64_t> shed_preview_frames_{0};
};

} // namespace ravelin::engine
