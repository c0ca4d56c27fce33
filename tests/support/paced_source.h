#pragma once
// A live source for tests and benchmarks of the frame synchroniser: frame-coded
// pictures published on a thread of its own at a clock of its own, each picture
// at a time the caller chooses around its nominal one (arrival jitter), as a
// camera or a network stream delivers them. Its thread runs in the real-time class
// where the system allows, so that the arrival times are the ones chosen.

#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/media_object.h"
#include "engine/engine.h"

namespace ravelin::testing {

class PacedCodeSource : public engine::MediaObject {
public:
    // Picture n is published at start + n * period_ns + offset_ms(n) (offset_ms may be
    // null: none). `start` is taken when StartObject runs, or the time given to
    // startAt(). Pictures are `width` x `height`, made once and coded n.
    PacedCodeSource(engine::Engine& engine, int width, int height, double period_ns,
                    std::function<double(int64_t)> offset_ms);
    ~PacedCodeSource() override;

    void StartObject(engine::MediaObject* source) override;
    // Starts with picture 0 due at `start_ms` (steady clock milliseconds, bench::nowMs's base).
    void startAt(double start_ms);
    void CloseObject() override;

    int64_t published() const { return published_.load(); }
    // When each picture was published (steady clock ms), by its code.
    std::vector<double> arrivals() const;

private:
    void run(double start_ms);

    std::vector<engine::VideoFramePtr> pictures_;
    double period_ns_;
    std::function<double(int64_t)> offset_ms_;
    std::atomic<bool> running_{false};
    std::atomic<int64_t> published_{0};
    mutable std::mutex mutex_;
    std::vector<double> arrivals_;
    std::thread thread_;
};

// Steady clock milliseconds (the base of PacedCodeSource's times).
double steadyMs();

} // namespace ravelin::testing
