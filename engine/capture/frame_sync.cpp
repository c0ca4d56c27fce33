#include "engine/capture/frame_sync.h"

#include <algorithm>
#include <optional>

namespace ravelin::engine {

FrameSynchroniser::FrameSynchroniser(std::shared_ptr<SourcePort> port, std::function<double()> clock)
    : clock_(clock ? std::move(clock) : std::function<double()>(steadyClockMsExact)) {
    // The port's two newest pictures start the queue and its recent arrivals the
    // history, so a source put on the program is in step from its first tick. The
    // lock is held until they are in: a picture published meanwhile reaches the
    // callback afterwards, and is queued once whether or not it was among them.
    std::lock_guard lock(mutex_);
    subscription_ = SourceSubscription(
        port, [this](const VideoFramePtr& frame) { arrived(frame); }, nullptr);
    std::vector<VideoFramePtr> pictures;
    std::vector<double> arrivals;
    port->recent(&pictures, &arrivals);
    const size_t first = arrivals.size() > kHistory ? arrivals.size() - kHistory : 0;
    history_.assign(arrivals.begin() + static_cast<std::ptrdiff_t>(first), arrivals.end());
    for (size_t i = 0; i < pictures.size(); ++i) {
        // Aligned from the newest: the last arrival is the newest picture's.
        const size_t back = pictures.size() - 1 - i;
        const double at = back < arrivals.size() ? arrivals[arrivals.size() - 1 - back] : clock_();
        queue_.push_back({pictures[i], at});
        seeded_.push_back(pictures[i].get());
    }
}

void FrameSynchroniser::remember(double arrived_ms) {
    history_.push_back(arrived_ms);
    while (history_.size() > kHistory)
        history_.pop_front();
}

void FrameSynchroniser::arrived(const VideoFramePtr& frame) {
    if (!frame) return;
    const double now = clock_();
    std::lock_guard lock(mutex_);
    if (!seeded_.empty()) {
        if (std::find(seeded_.begin(), seeded_.end(), frame.get()) != seeded_.end()) return;
        seeded_.clear(); // pictures come in order: no seeded one follows a new one
    }
    queue_.push_back({frame, now});
    remember(now);
    while (queue_.size() > kCapacity) {
        queue_.pop_front();
        ++stats_.drops;
    }
}

// Start (or start again after the source stopped) in step: the newest picture in
// hand that every recent arrival says is safe. Showing the picture r before the
// newest at this tick means the one m before it was due m ticks ago; each of those
// must have come kArrivalMarginMs before its tick. Until the history says anything
// (a source only just begun) or no picture in hand will do, the last picture stays
// (nothing before the first) for a few ticks; then the oldest in hand is taken.
VideoFramePtr FrameSynchroniser::start(double tick_ms, double period_ms) {
    if (queue_.empty()) return shown_;
    const size_t h = history_.size();
    if (h < kLeastHistory && start_wait_ < kStartWaitTicks) {
        ++start_wait_;
        return shown_;
    }
    std::optional<size_t> keep;
    for (size_t r = 0; r < queue_.size() && r < h && !keep; ++r) {
        bool on_time = true;
        for (size_t m = 0; m + r < h && on_time; ++m)
            on_time =
                history_[h - 1 - r - m] <= tick_ms - static_cast<double>(m) * period_ms - kArrivalMarginMs;
        if (on_time) keep = r;
    }
    if (!keep) {
        if (start_wait_ < kStartWaitTicks) {
            ++start_wait_;
            return shown_;
        }
        keep = queue_.size() - 1;
    }
    while (queue_.size() > *keep + 1) {
        queue_.pop_front();
        if (shown_) ++stats_.drops; // a burst after a stop: older pictures give way
    }
    start_wait_ = 0;
    started_ = true;
    empty_run_ = 0;
    spare_run_ = 0;
    shown_ = queue_.front().frame;
    queue_.pop_front();
    ++stats_.ticks;
    return shown_;
}

VideoFramePtr FrameSynchroniser::next(double tick_ms, double period_ms) {
    std::lock_guard lock(mutex_);
    if (!started_) return start(tick_ms, period_ms);
    ++stats_.ticks;
    if (queue_.empty()) {
        // Nothing arrived in time: the last picture again. A source that sends
        // nothing for longer has stopped; it starts again in step when it comes back.
        spare_run_ = 0;
        if (++empty_run_ <= kCountedEmptyTicks)
            ++stats_.repeats;
        else
            started_ = false;
        return shown_;
    }
    empty_run_ = 0;
    // Jitter brings the picture after this tick's one in before the tick now and
    // then; in hand at every tick of a whole window, it is the source's clock
    // running ahead of the house clock (or a tick the clock lost): one goes.
    const bool spare = queue_.size() >= 2 && queue_[1].arrived_ms <= tick_ms - kArrivalMarginMs;
    spare_run_ = spare ? spare_run_ + 1 : 0;
    if (spare_run_ >= kDriftWindowTicks) {
        queue_.pop_front();
        ++stats_.drops;
        spare_run_ = 0;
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
