#include "engine/frame_sync.h"

#include <algorithm>
#include <chrono>

namespace ravelin::engine {

namespace {
double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

FrameSynchroniser::FrameSynchroniser(std::shared_ptr<SourcePort> port)
    : subscription_(
          port, [this](const VideoFramePtr& frame) { arrived(frame); }, nullptr) {
    // The port's two newest pictures start the queue, so a source put on the program
    // is in step from its first tick. A picture published while this was being set
    // up may already be queued, or may reach the callback later: either way once.
    const auto recent = port->recentVideo();
    std::lock_guard lock(mutex_);
    std::deque<Queued> seeded;
    for (const auto& frame : recent) {
        const bool queued = std::any_of(queue_.begin(), queue_.end(),
                                        [&](const Queued& q) { return q.frame.get() == frame.get(); });
        if (queued) continue;
        // Only the newest picture's arrival is known (to the millisecond).
        seeded.push_back({frame, static_cast<double>(port->lastVideoMs())});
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
    queue_.push_back({frame, nowMs()});
    while (queue_.size() > kCapacity) {
        queue_.pop_front();
        ++stats_.drops;
    }
}

VideoFramePtr FrameSynchroniser::next() {
    std::lock_guard lock(mutex_);
    if (!started_) {
        // Start (or start again after the source stopped) in step. The newest picture
        // is shown now when it came long enough before this tick that a later one,
        // however jittered, comes before the next tick; otherwise the one before it,
        // and the newest on the next tick. Until there is one to show, the last
        // picture stays (nothing before the first); a source that sends a single
        // picture and no more is shown after a few ticks all the same.
        if (queue_.empty()) return shown_;
        const bool settled = nowMs() - queue_.back().arrived_ms >= kJitterAllowanceMs;
        if (!settled && queue_.size() < kDepthFrames + 1 && ++start_wait_ <= kCountedEmptyTicks)
            return shown_;
        start_wait_ = 0;
        const size_t keep = settled ? 0 : kDepthFrames;
        while (queue_.size() > keep + 1) {
            queue_.pop_front();
            if (shown_) ++stats_.drops; // a burst after a stop: older pictures give way
        }
        started_ = true;
        empty_run_ = 0;
        window_ticks_ = 0;
        shown_ = queue_.front().frame;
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
    shown_ = queue_.front().frame;
    queue_.pop_front();
    return shown_;
}

FrameSynchroniser::Stats FrameSynchroniser::stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

} // namespace ravelin::engine
