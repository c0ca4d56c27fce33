#pragma once
// The frame synchroniser between a live source and the program mixer.
//
// A camera or a network stream sends its pictures on its own clock, with some
// arrival jitter; the mixer composes on the house clock. Taking whatever picture
// is newest at each tick repeats one picture and skips the next whenever an
// arrival falls near a tick. The synchroniser instead queues every picture as it
// arrives and hands the mixer the next one in order at each tick. When it starts
// it keeps one picture in hand (kDepthFrames) unless the newest picture came at
// least kJitterAllowanceMs before the tick: so arrivals that wander by up to
// kJitterAllowanceMs between the earliest and the latest (+/-10 ms) are absorbed,
// and a picture waits at most one frame period after the first tick it could
// have been shown at (the added latency).
//
// A picture is repeated only when none is waiting at a tick (the source runs slow
// against the house clock, or sent nothing in time), and one is dropped only when
// a whole extra picture has stayed queued through kDriftWindowTicks ticks (the
// source runs fast): each slip once, and counted. A source that stops sending
// (signal lost) keeps its last picture on the program; those ticks are not
// counted as slips beyond the first few.
//
// Subscribes to the source's port while it lives. next() runs on the house clock's
// thread; the port's callback on the source's thread; stats() on any thread.

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/source_port.h"

namespace ravelin::engine {

class FrameSynchroniser {
public:
    // Pictures kept in hand after each tick's picture is taken.
    static constexpr size_t kDepthFrames = 1;
    // Arrival jitter absorbed from the start, earliest to latest.
    static constexpr double kJitterAllowanceMs = 20.0;
    // Pictures queued at most; a source that sends a burst beyond this loses the oldest.
    static constexpr size_t kCapacity = 6;
    // Ticks through which a whole extra picture must stay queued before one is dropped.
    static constexpr int kDriftWindowTicks = 30;
    // Ticks in a row without a picture that still count as slips (one per tick);
    // after that the source is taken as stopped, not slipping.
    static constexpr int kCountedEmptyTicks = 2;

    struct Stats {
        uint64_t ticks = 0;   // ticks that took a picture or repeated one
        uint64_t repeats = 0; // ticks that had no new picture and showed the last one again
        uint64_t drops = 0;   // pictures dropped because the source ran ahead
    };

    explicit FrameSynchroniser(std::shared_ptr<SourcePort> port);
    FrameSynchroniser(const FrameSynchroniser&) = delete;
    FrameSynchroniser& operator=(const FrameSynchroniser&) = delete;

    // Once a tick, on the house clock: the picture for this tick (nullptr before the
    // source's first picture).
    VideoFramePtr next();
    Stats stats() const;
    const std::shared_ptr<SourcePort>& port() const { return subscription_.port(); }

private:
    void arrived(const VideoFramePtr& frame);
    struct Queued {
        VideoFramePtr frame;
        double arrived_ms = 0.0; // steady clock
    };

    mutable std::mutex mutex_;
    std::deque<Queued> queue_;
    // Pictures taken from the port's history when the synchroniser began; the same
    // pictures reaching the callback afterwards are not queued twice.
    std::vector<const VideoFrame*> seeded_;
    VideoFramePtr shown_;
    bool started_ = false;
    int empty_run_ = 0;
    int start_wait_ = 0; // ticks waited for a second picture before starting
    int window_ticks_ = 0;
    size_t window_least_ = 0;
    Stats stats_;
    SourceSubscription subscription_; // last: ends before the queue goes
};

} // namespace ravelin::engine
