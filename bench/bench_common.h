#pragma once
// Small helpers shared by the benchmarks: percentiles and a steady clock in ms.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

namespace ravelin::bench {

inline double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

} // namespace ravelin::bench

#include <QThread>
#include <atomic>
#include <cstring>
#include <thread>

#include "engine/frame_code.h"
#include "engine/media_object.h"
#include "engine/mixer_object.h"
#include "support/media_fixtures.h"

namespace ravelin::bench {

// A camera fed from memory: realistic textured, noisy 1080p pictures made once,
// published at 30 frames/s with the frame number burnt in, and a tone. It costs
// the process one copy per frame into a picture of the engine's pool, as a capture
// card's DMA would. The tone is made once.
class MemoryCamera : public engine::MediaObject {
public:
    MemoryCamera(engine::Engine& engine, int width, int height, uint32_t seed)
        : engine::MediaObject(engine, QStringLiteral("memory")) {
        output_ = std::make_shared<engine::SourcePort>();
        for (uint32_t i = 0; i < 8; ++i)
            pictures_.push_back(testing::texturedFrame(width, height, i, seed + i));
        // One second of a 440 Hz tone in 30 blocks, made once: 440 whole periods.
        for (int block = 0; block < 30; ++block) {
            auto audio = std::make_shared<engine::AudioBlock>();
            audio->samples.resize(1600 * 2);
            for (size_t k = 0; k < audio->samples.size(); ++k)
                audio->samples[k] = static_cast<int16_t>(
                    3000 * std::sin(2 * M_PI * 440 * static_cast<double>(block * 1600 + k / 2) / 48000));
            tone_.push_back(std::move(audio));
        }
    }
    ~MemoryCamera() override { CloseObject(); }
    void StartObject(engine::MediaObject*) override {
        running_ = true;
        thread_ = std::thread([this] { run(); });
        setState(engine::StateRunning);
    }
    void CloseObject() override {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    uint64_t published() const { return published_.load(); }

private:
    void run() {
        auto next = std::chrono::steady_clock::now();
        uint32_t n = 0;
        while (running_) {
            next += std::chrono::nanoseconds(1000000000 / 30);
            std::this_thread::sleep_until(next);
            const engine::VideoFrame& picture = *pictures_[n % pictures_.size()];
            auto frame = engine::VideoFrame::allocateUnfilled(picture.width, picture.height);
            std::memcpy(frame->data.data(), picture.data.data(), picture.data.size());
            engine::burnFrameCode(*frame, n);
            frame->sequence = n;
            frame->pts_seconds = n / 30.0;
            publish(frame);
            publishAudio(tone_[n % tone_.size()]);
            ++n;
            published_.fetch_add(1);
        }
    }
    std::vector<std::shared_ptr<engine::VideoFrame>> pictures_;
    std::vector<engine::AudioBlockPtr> tone_;
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> published_{0};
    std::thread thread_;
};

// The program mixer "PGM" at the default program format with one full-frame layer.
inline std::shared_ptr<engine::MixerObject> makeProgramMixer(engine::Engine& engine) {
    auto mixer = engine.createMixer();
    mixer->SetObjectName("PGM");
    mixer->StartObject(mixer.get());
    engine::MixerElements* scene = nullptr;
    mixer->SelectScene(mixer->CreateScene("copy_active=true", &scene));
    scene->GetElementByIndex(0)->children()->AddElement(
        "video", "stream_idx=0 h=1 w=1 show=1 alpha=1 audio_gain=0", 0);
    return mixer;
}

inline double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Stops the cameras first, then closes each writer (which writes out everything it
// was given) and adds up what the recorders did.
struct RecorderTotals {
    int64_t recorded = 0; // frames written
    int64_t dropped = 0;  // frames the writers dropped
    int64_t wanted = 0;   // frames the cameras published
};
template <typename Writer>
RecorderTotals closeRecorders(const std::vector<std::shared_ptr<MemoryCamera>>& cameras,
                              const std::vector<std::shared_ptr<Writer>>& writers) {
    for (auto& camera : cameras)
        camera->CloseObject();
    RecorderTotals totals;
    for (size_t c = 0; c < writers.size(); ++c) {
        writers[c]->CloseObject();
        totals.recorded += writers[c]->framesWritten();
        totals.dropped += writers[c]->GetProperty("stat::dropped").toLongLong();
        totals.wanted += static_cast<int64_t>(cameras[c]->published());
    }
    return totals;
}

} // namespace ravelin::bench
