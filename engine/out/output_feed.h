#pragma once
// One output's own bounded queue between a source and a consumer thread.
//
// An output (a renderer, a monitor preview) subscribes to a source through an
// OutputFeed. The source's thread (the house clock for the program mixer) only
// appends the frame or sound block to this feed's queue and returns at once; the
// feed's own thread hands them to the consumer in order. When the consumer is
// slower than the source, the oldest queued picture is dropped and counted, so a
// slow or stuck output loses its own late frames and never holds up the source,
// a recorder or another output. Sound is kept in order with the pictures and is
// bounded the same way (a tick's block per picture).
//
// start() and stop() are called from the owner's thread (the UI thread); the
// consumer callbacks run on the feed's thread only, never after stop() returns.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/core/frame.h"
#include "engine/core/source_port.h"

namespace ravelin::engine {

class OutputFeed {
public:
    struct Consumer {
        // Each picture with the steady-clock time (seconds) it left the source.
        std::function<void(const VideoFramePtr&, double published_seconds)> video;
        std::function<void(const AudioBlockPtr&)> audio;
    };

    explicit OutputFeed(size_t capacity_frames = 3) : capacity_(capacity_frames ? capacity_frames : 1) {}
    ~OutputFeed() { stop(); }
    OutputFeed(const OutputFeed&) = delete;
    OutputFeed& operator=(const OutputFeed&) = delete;

    void start(std::shared_ptr<SourcePort> source, Consumer consumer);
    void stop();
    bool running() const;

    uint64_t delivered() const { return delivered_.load(); }
    uint64_t dropped() const { return dropped_.load(); }
    size_t queued() const;
    // Counts a picture the consumer itself had to let go (a device already full).
    void countDropped() { dropped_.fetch_add(1); }

    static double nowSeconds();

private:
    struct Item {
        VideoFramePtr video;
        AudioBlockPtr audio;
        double published_seconds = 0.0;
    };
    void enqueue(Item item);
    void run();

    const size_t capacity_;
    mutable PiMutex mutex_; // the house clock enqueues the program's pictures under it
    PiCondition cv_;
    std::deque<Item> queue_;
    size_t queued_pictures_ = 0;
    bool stopping_ = false;
    Consumer consumer_;
    SourceSubscription subscription_;
    std::thread thread_;
    std::atomic<uint64_t> delivered_{0};
    std::atomic<uint64_t> dropped_{0};
};

} // namespace ravelin::engine
