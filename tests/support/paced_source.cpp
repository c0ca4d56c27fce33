/*
 * Plays a camera with exactly known timing: a thread publishes numbered pictures at a fixed
 * period, shifted per frame by an optional offset function, and notes when each one went out.
 * Starting and closing control that thread through running_, while the mutex guards the recorded
 * times that tests read from outside.
 */
#include "support/paced_source.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cstring>

#include "engine/capture/frame_code.h"
#include "support/media_fixtures.h"

namespace ravelin::testing {

double steadyMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

PacedCodeSource::PacedCodeSource(engine::Engine& engine, int width, int height, double period_ns,
                                 std::function<double(int64_t)> offset_ms)
    : engine::MediaObject(engine, QStringLiteral("paced")), period_ns_(period_ns),
      offset_ms_(std::move(offset_ms)) {
    output_ = std::make_shared<engine::SourcePort>();
    // Drawn in advance because texturing a picture is slow; the thread then only has to copy one
    // and burn in a number.
    for (uint32_t i = 0; i < 4; ++i)
        pictures_.push_back(texturedFrame(width, height, i, 11 + i));
}

PacedCodeSource::~PacedCodeSource() {
    // The thread uses this object's members, so it must have ended before they are destroyed.
    CloseObject();
}

void PacedCodeSource::StartObject(engine::MediaObject*) {
    startAt(steadyMs());
}

void PacedCodeSource::startAt(double start_ms) {
    // Assigning to a std::thread that is still joinable would end the program, so an earlier run
    // is joined first. running_ must be true before the new thread looks at it.
    CloseObject();
    running_ = true;
    thread_ = std::thread([this, start_ms] { run(start_ms); });
    setState(engine::StateRunning);
}

// May be called repeatedly or before any start, but not from the source's own thread, which cannot
// join itself.
void PacedCodeSource::CloseObject() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
}

std::vector<double> PacedCodeSource::arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
}

void PacedCodeSource::run(double start_ms) {
    using namespace std::chrono;
    // A camera sends at its own device's times, not when a thread of ours gets the
    // processor: in the real-time class (below the house clock) where allowed, so a
    // loaded machine adds no jitter of its own.
    sched_param param{};
    param.sched_priority = 5;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    const auto base = steady_clock::time_point(
        duration_cast<steady_clock::duration>(duration<double, std::milli>(start_ms)));
    for (int64_t n = 0; running_; ++n) {
        const double offset = offset_ms_ ? offset_ms_(n) : 0.0;
        // Due times are counted from the start, so delays do not add up: with a 40 ms period and
        // an offset of 5, frame 3 is due at 125 ms and frame 4 is unaffected. A late frame goes
        // out at once.
        const auto due = base + duration_cast<steady_clock::duration>(
                                    duration<double, std::nano>(period_ns_ * static_cast<double>(n)) +
                                    duration<double, std::milli>(offset));
        // Short sleeps, so that closing is never held up by a long one.
        while (running_ && steady_clock::now() < due)
            std::this_thread::sleep_until(std::min(due, steady_clock::now() + milliseconds(50)));
        if (!running_) break;
        const engine::VideoFrame& picture = *pictures_[static_cast<size_t>(n) % pictures_.size()];
        // Each frame gets its own copy, so burning in the new code leaves the shared picture
        // untouched.
        auto frame = engine::VideoFrame::allocateUnfilled(picture.width, picture.height);
        std::memcpy(frame->data.data(), picture.data.data(), picture.data.size());
        engine::burnFrameCode(*frame, static_cast<uint32_t>(n));
        frame->sequence = n;
        // The nominal time, without the offset.
        frame->pts_seconds = period_ns_ * static_cast<double>(n) / 1e9;
        {
            std::lock_guard lock(mutex_);
            // Noted before publishing, so the time excludes whatever the receivers do.
            arrivals_.push_back(steadyMs());
        }
        publish(frame);
        published_.fetch_add(1);
    }
}

} // namespace ravelin::testing
