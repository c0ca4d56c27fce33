#pragma once
// The published output of an engine object: what "mp://NAME" refers to.
//
// A producer (live input on its capture thread, player or mixer on the house
// clock thread) publishes video frames and audio blocks; consumers either read
// the newest frame (the mixer, once per tick) or subscribe to every one (writers,
// previews). Frames are passed by reference. All methods are thread-safe.
// After unsubscribe() returns, that subscriber's callbacks never run again.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/core/frame.h"
#include "engine/core/pi_mutex.h"

namespace ravelin::engine {

class SourcePort {
public:
    using VideoCallback = std::function<void(const VideoFramePtr&)>;
    using AudioCallback = std::function<void(const AudioBlockPtr&)>;
    using Token = uint64_t;

    void publishVideo(VideoFramePtr frame);
    // The same, for a producer that knows when the picture came (steady-clock ms,
    // steadyClockMsExact's base): a test's source on a clock of its own.
    void publishVideo(VideoFramePtr frame, double arrived_ms);
    void publishAudio(AudioBlockPtr block);
    // Drops the newest frame: readers see no picture until the next publish.
    void clear();

    VideoFramePtr latestVideo() const;
    // The newest pictures published, oldest first: the one before the newest and the
    // newest (fewer before the second publish).
    std::vector<VideoFramePtr> recentVideo() const;
    // The same pictures with the times the newest kArrivalHistory pictures came
    // (steady-clock ms, oldest first, the last one the newest picture's), taken together.
    static constexpr size_t kArrivalHistory = 12;
    void recent(std::vector<VideoFramePtr>* pictures, std::vector<double>* arrivals_ms) const;
    // The newest picture was published on the house clock's thread (a player or a
    // mixer in step with the clock) rather than on a capture or network thread.
    bool pacedByClock() const { return paced_by_clock_.load(std::memory_order_acquire); }
    uint64_t videoCount() const { return video_count_.load(std::memory_order_acquire); }
    // Steady-clock milliseconds of the newest picture published; 0 before the first.
    int64_t lastVideoMs() const { return last_video_ms_.load(std::memory_order_acquire); }

    Token subscribe(VideoCallback video, AudioCallback audio);
    void unsubscribe(Token token);

private:
    struct Subscriber {
        Token token = 0;
        VideoCallback video;
        AudioCallback audio;
        std::recursive_mutex call_mutex; // recursive: a callback may unsubscribe itself
        bool active = true;
    };
    std::vector<std::shared_ptr<Subscriber>> snapshot() const;

    mutable PiMutex mutex_; // capture threads publish under it, the house clock reads
    VideoFramePtr latest_;
    VideoFramePtr previous_;
    double arrivals_ms_[kArrivalHistory] = {}; // a ring: arrival_count_ % kArrivalHistory is the next
    uint64_t arrival_count_ = 0;
    std::vector<std::shared_ptr<Subscriber>> subscribers_;
    Token next_token_ = 1;
    std::atomic<uint64_t> video_count_{0};
    std::atomic<int64_t> last_video_ms_{0};
    std::atomic<bool> paced_by_clock_{false};
};

// The house clock's thread marks itself once; SourcePort asks on every publish.
void markHouseClockThread();
bool onHouseClockThread();

// Milliseconds of the steady clock, the time base of lastVideoMs().
int64_t steadyClockMs();
// The same to the fraction of a millisecond.
double steadyClockMsExact();

// One subscription to a SourcePort, owned: it unsubscribes when reset or destroyed
// (after which its callbacks never run again). Move-only.
class SourceSubscription {
public:
    SourceSubscription() = default;
    SourceSubscription(std::shared_ptr<SourcePort> port, SourcePort::VideoCallback video,
                       SourcePort::AudioCallback audio)
        : port_(std::move(port)) {
        if (port_) token_ = port_->subscribe(std::move(video), std::move(audio));
    }
    SourceSubscription(SourceSubscription&& other) noexcept
        : port_(std::move(other.port_)), token_(std::exchange(other.token_, 0)) {}
    SourceSubscription& operator=(SourceSubscription&& other) noexcept {
        if (this != &other) {
            reset();
            port_ = std::move(other.port_);
            token_ = std::exchange(other.token_, 0);
        }
        return *this;
    }
    SourceSubscription(const SourceSubscription&) = delete;
    SourceSubscription& operator=(const SourceSubscription&) = delete;
    ~SourceSubscription() { reset(); }
    void reset() {
        if (port_ && token_) port_->unsubscribe(token_);
        port_.reset();
        token_ = 0;
    }
    const std::shared_ptr<SourcePort>& port() const { return port_; }

private:
    std::shared_ptr<SourcePort> port_;
    SourcePort::Token token_ = 0;
};

} // namespace ravelin::engine
