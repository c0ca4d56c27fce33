#pragma once
// The frame synchroniser between a live source and the program mixer.
//
// A camera or a network stream sends its pictures on its own clock, with some
// arrival jitter; the mixer composes on the house clock. Taking whatever picture
// is newest at each tick repeats one picture and skips the next whenever an
// arrival falls near a tick. The synchroniser instead queues every picture as it
// arrives and hands the mixer the next one in order at each tick, held back by the
// least whole number of ticks that keeps every picture on time.
//
// That hold is chosen from the times pictures came: when it starts, from the
// source's recent arrivals (kept by its port, so a camera that has been running is
// in step from its first tick on the program), the newest picture that every one
// of those arrivals would have reached in time, kArrivalMarginMs before its tick.
// A picture arriving between ticks with a jitter of up to a period less the margin
// is absorbed; it waits at most one period after the first tick it could have been
// shown at (the added latency), about half of one on average.
//
// A picture is repeated only when none is waiting at a tick (the source runs slow
// against the house clock, or sent nothing in time), and one is dropped only when
// the picture after the one shown has been in hand by the margin at every tick
// through kDriftWindowTicks ticks (the source runs fast, or the house clock lost a
// tick): each slip once, and counted. A source that stops sending (signal lost)
// keeps its last picture on the program; those ticks are not counted as slips
// beyond the first few, and it starts again in step when it comes back.
//
// Subscribes to the source's port while it lives. next() runs on the house clock's
// thread; the port's callback on the source's thread; stats() on any thread.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/core/pi_mutex.h"
#include "engine/core/source_port.h"

namespace ravelin::engine {

class FrameSynchroniser {
public:
    // How long before its tick a picture must have come to be counted on for it.
    static constexpr double kArrivalMarginMs = 3.0;
    // Recent arrivals a start is judged on; fewer than kLeastHistory (a source that
    // has only just begun) wait up to kStartWaitTicks ticks for more.
    static constexpr size_t kHistory = 8;
    static constexpr size_t kLeastHistory = 4;
    static constexpr int kStartWaitTicks = 4;
    // Pictures queued at most; a source that sends a burst beyond this loses the oldest.
    static constexpr size_t kCapacity = 6;
    // Ticks through which a spare picture must stay in hand before one is dropped.
    static constexpr int kDriftWindowTicks = 60;
    // Ticks in a row without a picture that still count as slips (one per tick);
    // after that the source is taken as stopped, not slipping.
    static constexpr int kCountedEmptyTicks = 2;

    struct Stats {
        uint64_t ticks = 0;   // ticks that took a picture or repeated one
        uint64_t repeats = 0; // ticks that had no new picture and showed the last one again
        uint64_t drops = 0;   // pictures dropped because the source ran ahead
    };

    // The time a picture came is read from `clock` (steady-clock ms) when it reaches
    // the synchroniser; by default the steady clock itself.
    explicit FrameSynchroniser(std::shared_ptr<SourcePort> port, std::function<double()> clock = {});
    FrameSynchroniser(const FrameSynchroniser&) = delete;
    FrameSynchroniser& operator=(const FrameSynchroniser&) = delete;

    // Once a tick, on the house clock: the picture for the tick due at `tick_ms`
    // (steady-clock ms, the clock's time, not when the call is made), ticks being
    // `period_ms` apart. nullptr before the source's first picture.
    VideoFramePtr next(double tick_ms, double period_ms);
    Stats stats() const;
    const std::shared_ptr<SourcePort>& port() const { return subscription_.port(); }

private:
    void arrived(const VideoFramePtr& frame);
    VideoFramePtr start(double tick_ms, double period_ms);
    void remember(double arrived_ms);
    struct Queued {
        VideoFramePtr frame;
        double arrived_ms = 0.0; // steady clock
    };

    std::function<double()> clock_;
    mutable PiMutex mutex_; // the source's thread and the house clock
    std::deque<Queued> queue_;
    std::deque<double> history_; // the newest arrivals, oldest first; the last is queue_.back()'s
    // Pictures taken from the port's history when the synchroniser began; the same
    // pictures reaching the callback afterwards are not queued twice.
    std::vector<const VideoFrame*> seeded_;
    VideoFramePtr shown_;
    bool started_ = false;
    int empty_run_ = 0;
    int start_wait_ = 0; // ticks waited at a start for arrivals to judge by
    int spare_run_ = 0;  // ticks in a row with a spare picture in hand
    Stats stats_;
    SourceSubscription subscription_; // last: ends before the queue goes
};

} // namespace ravelin::engine
