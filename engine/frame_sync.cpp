#include "engine/frame_sync.h"

#include <algorithm>

namespace ravelin::engine {

FrameSynchroniser::FrameSynchroniser(std::shared_ptr<SourcePort> port)
    : subscription_(
          port, [this](const VideoFramePtr& frame) { arrived(frame); }, nullptr) {
    // The port's two newest pictures start the queue, so a source put on the program
    // is in step from its first tick. A picture published while this was being set
    // up may already be queued, or may reach the callback later: either way once.
    const auto recent = port->recentVideo();
    std::lock_guard lock(mutex_);
    std::deque<VideoFramePtr> seeded;
    for (const auto& frame : recent) {
        const bool queued = std::any_of(queue_.begin(), queue_.end(),
                                        [&](const VideoFramePtr& q) { return q.get() == frame.get(); });
        if (queued) continue;
        seeded.push_back(frame);
        seeded_.push_back(frame.get());
    }
    queue_.insert(queue_.begin(), seeded.begin(), seeded.end());
}

void FrameSynchroniser::arrived(const VideoFramePtr& frame) {
    if (!frame) return;
    std::lock_guard lock(mutex_);
    if (!seeded_.empty()) {
        if (std::find(seeded_.begin(), seeded_.end(), frame.get()) != seeded_.end()) return;
        seeded_.clear(); // pictures come in order: no seeded one follows a new one
    }
    queue_.push_back(frame);
    while (queue_.size() > kCapacity) {
        queue_.pop_front();
        ++stats_.drops;
    }
}

VideoFramePtr FrameSynchroniser::next() {
    std::lock_guard lock(mutex_);
    if (!started_) {
        // Start (or start again after the source stopped) with one picture in hand:
        // until the source has sent enough to go on in step, the last picture stays
        // (nothing before the first). A source that sends a single picture and no
        // more is shown after a few ticks all the same.
        if (queue_.empty() || (queue_.size() < kDepthFrames + 1 && ++start_wait_ <= kCountedEmptyTicks))
            return shown_;
        start_wait_ = 0;
        while (queue_.size() > kDepthFrames + 1) {
            queue_.pop_front();
            if (shown_) ++stats_.drops; // a burst after a stop: older pictures give way
        }
        started_ = true;
        empty_run_ = 0;
        window_ticks_ = 0;
        shown_ = queue_.front();
        queue_.pop_front();
        ++stats_.ticks;
        return shown_;
    }
    ++stats_.ticks;
    if (queue_.empty()) {
        // Nothing arrived in time: the last picture again. A source that sends
        // nothing for longer has stopped; it starts again in step when it comes back.
        window_ticks_ = 0;
        if (++empty_run_ <= kCountedEmptyTicks)
            ++stats_.repeats;
        else
            started_ = false;
        return shown_;
    }
    empty_run_ = 0;
    window_least_ = window_ticks_ == 0 ? queue_.size() : std::min(window_least_, queue_.size());
    if (++window_ticks_ >= kDriftWindowTicks) {
        // Jitter moves the queue between kDepthFrames and one more picture at a tick;
        // a picture more than that through the whole window is the source's clock
        // running ahead of the house clock.
        if (window_least_ > kDepthFrames + 1) {
            queue_.pop_front();
            ++stats_.drops;
        }
        window_ticks_ = 0;
    }
    shown_ = queue_.front();
    queue_.pop_front();
    return shown_;
}

FrameSynchroniser::Stats FrameSynchroniser::stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

} // namespace ravelin::engine
