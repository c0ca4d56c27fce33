/*
 * Decides how much side work to give up while writers fall behind, and moves threads between
 * priorities. levelFor grades one queue, changeWriterLevel moves that writer between the atomic
 * counts, and level reads the counts back for admitPreviewFrame. The priority half is separate:
 * AwaitedFrame raises its thread while it lives, then restores what it had.
 */
#include "engine/core/load_shedding.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace ravelin::engine {

namespace {
// A picture or two waiting is the encoder's normal rhythm; three means it is late.
constexpr size_t kLatePictures = 3;
} // namespace

// With capacity 16, 8 queued pictures shed read-ahead, 4 shed thumbnails and 3 shed previews. One
// or two keep previews shed only if something was shed already, so the level does not flicker; an
// empty queue ends it.
LoadShedding::Level LoadShedding::levelFor(size_t queued_pictures, size_t capacity, Level current) {
    if (capacity > 0 && queued_pictures * 2 >= capacity) return ShedReadAhead;
    if (capacity > 0 && queued_pictures * 4 >= capacity) return ShedThumbnails;
    if (queued_pictures >= kLatePictures) return ShedPreviews;
    if (queued_pictures > 0 && current != ShedNothing) return ShedPreviews;
    return ShedNothing;
}

// The caller must pass as from the level it last reported, or the counts drift. ShedNothing has no
// count.
void LoadShedding::changeWriterLevel(Level from, Level to) {
    if (from == to) return;
    if (from != ShedNothing) writers_at_[from].fetch_sub(1, std::memory_order_acq_rel);
    if (to != ShedNothing) writers_at_[to].fetch_add(1, std::memory_order_acq_rel);
}

// The highest level that holds a writer wins, so one late writer is enough.
LoadShedding::Level LoadShedding::level() const {
    for (int level = ShedReadAhead; level > ShedNothing; --level)
        if (writers_at_[level].load(std::memory_order_acquire) > 0) return static_cast<Level>(level);
    return ShedNothing;
}

bool LoadShedding::admitPreviewFrame() {
    if (level() < ShedPreviews) return true;
    shed_preview_frames_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void LoadShedding::lowerThisThread() {
    const std::optional<int> nice = thisThreadNice();
    // Only ever makes the thread nicer: one already at 10 stays there.
    if (nice && *nice < 5) setThisThreadNice(5);
}

void LoadShedding::setThisThreadNice(int nice) {
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
}

std::optional<int> LoadShedding::thisThreadNice() {
    errno = 0; // getpriority's -1 is also a nice value
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    if (errno != 0) return std::nullopt;
    return nice;
}

std::optional<LoadShedding::ThreadPriority> LoadShedding::thisThreadPriority() {
    const std::optional<int> nice = thisThreadNice();
    if (!nice) return std::nullopt;
    ThreadPriority priority{0, *nice};
    const int policy = sched_getscheduler(0);
    // The policy can come back with the reset-on-fork flag set, which would defeat a plain
    // comparison.
    const int kind = policy & ~SCHED_RESET_ON_FORK;
    if (policy != -1 && (kind == SCHED_FIFO || kind == SCHED_RR)) {
        sched_param param{};
        if (sched_getparam(0, &param) == 0) priority.realtime = param.sched_priority;
    }
    return priority;
}

// A real-time priority the station does not allow leaves the thread in the normal
// class at its nice value, and false is returned.
bool LoadShedding::setThreadPriority(int tid, const ThreadPriority& priority) {
    if (priority.realtime > 0) {
        sched_param param{};
        param.sched_priority = priority.realtime;
        // Threads started from there (a decoder's own) go back to the normal class.
        if (sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0) return true;
    }
    sched_param normal{};
    const int policy = sched_getscheduler(tid);
    // Leaves the real-time class first, since a nice value has no effect there.
    if (policy != -1 && (policy & ~SCHED_RESET_ON_FORK) != SCHED_OTHER)
        sched_setscheduler(tid, SCHED_OTHER, &normal);
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid == 0 ? gettid() : tid), priority.nice);
    return priority.realtime == 0;
}

bool LoadShedding::setThisThreadPriority(const ThreadPriority& priority) {
    return setThreadPriority(0, priority);
}

bool LoadShedding::isAbove(const ThreadPriority& a, const ThreadPriority& b) {
    if (a.realtime != b.realtime) return a.realtime > b.realtime;
    // Between equal real-time priorities neither is above; nice counts only when both are normal,
    // lower being higher.
    return a.realtime == 0 && a.nice < b.nice;
}

// When real time is refused, the first call has left the thread at kReplayNice, so the second sets
// kAwaitedNice instead.
void LoadShedding::raiseForAwaitedFrame(int tid) {
    if (!setThreadPriority(tid, {kAwaitedRealtimePriority, kReplayNice}))
        setThreadPriority(tid, {0, kAwaitedNice});
}

// The old priority is read before the body raises it. Both ends act on the calling thread, so
// create and destroy this on the same one.
LoadShedding::AwaitedFrame::AwaitedFrame() : previous_(thisThreadPriority()) {
    raiseForAwaitedFrame(0);
}

LoadShedding::AwaitedFrame::~AwaitedFrame() {
    if (previous_) setThisThreadPriority(*previous_);
}

} // namespace ravelin::engine
