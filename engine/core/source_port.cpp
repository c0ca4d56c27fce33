/*
 * Keeps the two newest pictures and a ring of arrival times under one lock, and passes each
 * published picture or audio block to the subscribers on the publishing thread. Publishing stores
 * the picture first, then updates the atomics, then runs the callbacks from a copy of the
 * subscriber list. Each subscriber has its own call lock, which is what lets unsubscribe() wait
 * for a running callback.
 */
#include "engine/core/source_port.h"

#include <algorithm>
#include <chrono>

namespace ravelin::engine {

namespace {
// Each thread has its own copy, false until that thread marks itself, so publishVideo() learns
// from it which kind of thread it runs on.
thread_local bool house_clock_thread = false;
} // namespace

void markHouseClockThread() {
    house_clock_thread = true;
}

bool onHouseClockThread() {
    return house_clock_thread;
}

int64_t steadyClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The copy lets callbacks run without mutex_, so they can read the port or unsubscribe, and its
// shared pointers keep a subscriber alive if it is removed meanwhile.
std::vector<std::shared_ptr<SourcePort::Subscriber>> SourcePort::snapshot() const {
    std::lock_guard lock(mutex_);
    return subscribers_;
}

double steadyClockMsExact() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SourcePort::publishVideo(VideoFramePtr frame) {
    publishVideo(std::move(frame), steadyClockMsExact());
}

void SourcePort::publishVideo(VideoFramePtr frame, double arrived_ms) {
    {
        std::lock_guard lock(mutex_);
        // The frame is copied here, not moved, because the callbacks below still need it.
        previous_ = std::exchange(latest_, frame);
        arrivals_ms_[arrival_count_++ % kArrivalHistory] = arrived_ms;
    }
    paced_by_clock_.store(house_clock_thread, std::memory_order_release);
    video_count_.fetch_add(1, std::memory_order_acq_rel);
    last_video_ms_.store(steadyClockMs(), std::memory_order_release);
    for (const auto& s : snapshot()) {
        // The snapshot may still hold a subscriber removed since it was taken, so active is
        // checked under the call lock.
        std::lock_guard call(s->call_mutex);
        if (s->active && s->video) s->video(frame);
    }
}

void SourcePort::publishAudio(AudioBlockPtr block) {
    for (const auto& s : snapshot()) {
        std::lock_guard call(s->call_mutex);
        if (s->active && s->audio) s->audio(block);
    }
}

void SourcePort::clear() {
    std::lock_guard lock(mutex_);
    latest_.reset();
    previous_.reset();
}

VideoFramePtr SourcePort::latestVideo() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

std::vector<VideoFramePtr> SourcePort::recentVideo() const {
    std::lock_guard lock(mutex_);
    std::vector<VideoFramePtr> recent;
    if (previous_) recent.push_back(previous_);
    if (latest_) recent.push_back(latest_);
    return recent;
}

void SourcePort::recent(std::vector<VideoFramePtr>* pictures, std::vector<double>* arrivals_ms) const {
    std::lock_guard lock(mutex_);
    pictures->clear();
    if (previous_) pictures->push_back(previous_);
    if (latest_) pictures->push_back(latest_);
    arrivals_ms->clear();
    // After clear() the pictures are gone but their times stay: only the ones of
    // pictures still held, and those before them, are of use to a reader.
    const uint64_t n = std::min<uint64_t>(arrival_count_, kArrivalHistory);
    // Oldest first: with 14 arrivals and 12 slots, i runs from 2 to 13 and reads slots 2 to 11,
    // then 0 and 1.
    for (uint64_t i = arrival_count_ - n; i < arrival_count_; ++i)
        arrivals_ms->push_back(arrivals_ms_[i % kArrivalHistory]);
}

SourcePort::Token SourcePort::subscribe(VideoCallback video, AudioCallback audio) {
    auto s = std::make_shared<Subscriber>();
    s->video = std::move(video);
    s->audio = std::move(audio);
    std::lock_guard lock(mutex_);
    // Tokens start at 1, which leaves 0 free to mean no subscription in SourceSubscription.
    s->token = next_token_++;
    subscribers_.push_back(s);
    return s->token;
}

void SourcePort::unsubscribe(Token token) {
    std::shared_ptr<Subscriber> found;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(subscribers_.begin(), subscribers_.end(),
                               [&](const auto& s) { return s->token == token; });
        // An unknown or already removed token is ignored.
        if (it == subscribers_.end()) return;
        found = *it;
        subscribers_.erase(it);
    }
    // Taken after mutex_ is released, since the callback may itself be waiting for mutex_. The
    // caller must not hold a lock the callback needs, or both wait forever.
    std::lock_guard call(found->call_mutex); // waits for a call in progress
    found->active = false;
}

} // namespace ravelin::engine
