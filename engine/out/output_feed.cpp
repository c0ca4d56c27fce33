/*
 * Moves pictures and sound from a source's thread to a consumer through a mutex-guarded queue. The
 * subscription callbacks stamp each item and enqueue() stores it; run() takes items out on its own
 * thread and calls the consumer with the lock released. A separate count of queued pictures limits
 * video, while sound is limited by the total queue length.
 */
#include "engine/out/output_feed.h"

#include <chrono>

namespace ravelin::engine {

double OutputFeed::nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void OutputFeed::start(std::shared_ptr<SourcePort> source, Consumer consumer) {
    // Joins an earlier thread first, because assigning to a std::thread that is still joinable
    // would terminate the program.
    stop();
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
        queue_.clear();
        queued_pictures_ = 0;
        consumer_ = std::move(consumer);
    }
    thread_ = std::thread([this] { run(); });
    subscription_ = SourceSubscription(
        std::move(source),
        [this](const VideoFramePtr& frame) {
            if (frame) enqueue({frame, nullptr, nowSeconds()});
        },
        [this](const AudioBlockPtr& block) {
            if (block) enqueue({nullptr, block, nowSeconds()});
        });
}

void OutputFeed::stop() {
    subscription_.reset(); // no more items from the source after this
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    // Joined without the mutex, since run() needs it to wake and see the flag.
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    queue_.clear();
    queued_pictures_ = 0;
    consumer_ = {};
}

bool OutputFeed::running() const {
    std::lock_guard lock(mutex_);
    return thread_.joinable() && !stopping_;
}

size_t OutputFeed::queued() const {
    std::lock_guard lock(mutex_);
    return queued_pictures_;
}

void OutputFeed::enqueue(Item item) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        if (item.video) {
            // With capacity 3 and a queue of sound, P1, sound, P2, P3, a new picture removes the
            // first sound and P1, so the count goes 3, 2, 3.
            if (queued_pictures_ >= capacity_) {
                // Drop the oldest picture together with the sound queued before it.
                while (!queue_.empty()) {
                    const bool picture = queue_.front().video != nullptr;
                    queue_.pop_front();
                    if (picture) {
                        --queued_pictures_;
                        dropped_.fetch_add(1);
                        break;
                    }
                }
            }
            ++queued_pictures_;
        } else if (queue_.size() >= 4 * capacity_ + 8) {
            return; // sound with no picture moving: keep no more than a few ticks of it
        }
        queue_.push_back(std::move(item));
    }
    cv_.notify_one();
}

void OutputFeed::run() {
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            item = std::move(queue_.front());
            queue_.pop_front();
            if (item.video) --queued_pictures_;
        }
        if (item.video) {
            // consumer_ is read without the lock because start() fills it before the thread exists
            // and stop() clears it only after the join.
            if (consumer_.video) consumer_.video(item.video, item.published_seconds);
            delivered_.fetch_add(1);
        } else if (item.audio && consumer_.audio) {
            consumer_.audio(item.audio);
        }
    }
}

} // namespace ravelin::engine
