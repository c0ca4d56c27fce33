/*
 * Hands the pictures and sound blocks of one source to its subscribers on the publishing thread,
 * and keeps the two newest pictures for callers that ask later. Publishing walks a copy of the
 * subscriber list, so mutex_ is free while callbacks run; each subscriber's call_mutex lets
 * unsubscribe wait for a call in progress.
 */
#include "engine/source_port.h"

#include <algorithm>
#include <chrono>

namespace ravelin::engine {

namespace {
// One flag per thread; nothing here sets it back to false.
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

std::vector<std::shared_ptr<SourcePort::Subscriber>> SourcePort::snapshot() const {
    // The shared pointers keep a subscriber alive for a publisher even if it is unsubscribed
    // meanwhile.
    std::lock_guard lock(mutex_);
    return subscribers_;
}

void SourcePort::publishVideo(VideoFramePtr frame) {
    {
        std::lock_guard lock(mutex_);
        // The former latest picture becomes the previous one, and the one before that is released.
        previous_ = std::exchange(latest_, frame);
    }
    paced_by_clock_.store(house_clock_thread, std::memory_order_release);
    video_count_.fetch_add(1, std::memory_order_acq_rel);
    last_video_ms_.store(steadyClockMs(), std::memory_order_release);
    for (const auto& s : snapshot()) {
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

// Oldest first; holds none, one or two pictures.
std::vector<VideoFramePtr> SourcePort::recentVideo() const {
    std::lock_guard lock(mutex_);
    std::vector<VideoFramePtr> recent;
    if (previous_) recent.push_back(previous_);
    if (latest_) recent.push_back(latest_);
    return recent;
}

SourcePort::Token SourcePort::subscribe(VideoCallback video, AudioCallback audio) {
    auto s = std::make_shared<Subscriber>();
    s->video = std::move(video);
    s->audio = std::move(audio);
    std::lock_guard lock(mutex_);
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
    std::lock_guard call(found->call_mutex); // waits for a call in progress
    // A publisher whose copy of the list still holds this subscriber reads false under call_mutex
    // and skips it.
    found->active = false;
}

} // namespace ravelin::engine
