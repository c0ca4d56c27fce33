/*
 * Maps the depth of a picture queue to a shedding level and counts how many writers stand at each
 * level. Preview frames are admitted or refused by the highest level that has a writer, so one
 * late writer is enough. Separately, it can lower the priority of the calling thread.
 */
#include "engine/load_shedding.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace ravelin::engine {

namespace {
// A picture or two waiting is the encoder's normal rhythm; three means it is late.
constexpr size_t kLatePictures = 3;
} // namespace

LoadShedding::Level LoadShedding::levelFor(size_t queued_pictures, size_t capacity, Level current) {
    // The larger share is tested first, as it also meets the smaller one. With capacity 16, 8
    // queued gives ShedReadAhead, 4 ShedThumbnails and 3 ShedPreviews.
    if (capacity > 0 && queued_pictures * 2 >= capacity) return ShedReadAhead;
    if (capacity > 0 && queued_pictures * 4 >= capacity) return ShedThumbnails;
    if (queued_pictures >= kLatePictures) return ShedPreviews;
    // Once shedding, a single waiting picture keeps previews shed until the queue is empty, so the
    // level does not flicker.
    if (queued_pictures > 0 && current != ShedNothing) return ShedPreviews;
    return ShedNothing;
}

void LoadShedding::changeWriterLevel(Level from, Level to) {
    if (from == to) return;
    if (from != ShedNothing) writers_at_[from].fetch_sub(1, std::memory_order_acq_rel);
    if (to != ShedNothing) writers_at_[to].fetch_add(1, std::memory_order_acq_rel);
}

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

} // namespace ravelin::engine
