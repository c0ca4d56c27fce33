#pragma once
// Small helpers shared by the benchmarks: percentiles and a steady clock in ms.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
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

// The frame a player playing from `start` at `rate` shows `k` ticks later at the
// program frame rate, when the media has that frame rate too: whole steps counted in
// hundredths of a frame, so 50 % shows each frame 2 ticks and 25 % 4 ticks.
inline int64_t expectedFrame(int64_t start, int64_t k, double rate) {
    const int64_t hundredths = std::llround(rate * 100);
    const int64_t moved = k * std::abs(hundredths) / 100;
    return hundredths < 0 ? start - moved : start + moved;
}

} // namespace ravelin::bench

#include <QDir>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <sched.h>
#include <unistd.h>

#include "engine/capture/frame_code.h"
#include "engine/core/media_object.h"
#include "engine/engine.h"
#include "engine/mix/mixer_object.h"
#include "engine/record/writer_object.h"
#include "support/media_fixtures.h"

namespace ravelin::bench {

// Pictures a benchmark camera shows. `Hard` is the default: a pixel-fine texture
// with grain over the whole frame, close to the worst case for JPEG (about 800 KiB
// a 1080p frame at quality 85). `Camera` is a textured picture with a gradient and
// light grain, nearer what a broadcast camera gives (about 300 KiB a frame);
// `grain` is the noise's range in levels.
enum class PictureDetail { Hard, Camera };

inline std::shared_ptr<engine::VideoFrame> cameraPicture(int width, int height, int n, int grain) {
    auto frame = engine::VideoFrame::allocate(width, height);
    uint32_t noise = static_cast<uint32_t>(n) * 2654435761u + 7;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = frame->y() + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int texture = (((x + 6 * n) / 12) ^ ((y + 2 * n) / 12)) & 15;
            const int gradient = (x + y) / 32;
            row[x] = static_cast<uint8_t>(24 + texture * 8 + gradient % 48 + (noise >> 24) % grain);
        }
    }
    for (int y = 0; y < frame->chromaHeight(); ++y) {
        for (int x = 0; x < frame->chromaWidth(); ++x) {
            noise = noise * 1664525u + 1013904223u;
            const size_t at = static_cast<size_t>(y) * frame->chromaWidth() + x;
            frame->u()[at] = static_cast<uint8_t>(100 + (x + n) % 56 + ((noise >> 28) & 3));
            frame->v()[at] = static_cast<uint8_t>(100 + (y + 2 * n) % 56 + ((noise >> 26) & 3));
        }
    }
    engine::burnFrameCode(*frame, static_cast<uint32_t>(n));
    return frame;
}

// Picture `number` of a benchmark camera: the hard texture (seed `seed`) or a camera
// picture.
inline std::shared_ptr<engine::VideoFrame> benchPicture(PictureDetail detail, int width, int height,
                                                        uint32_t number, uint32_t seed) {
    return detail == PictureDetail::Hard ? testing::texturedFrame(width, height, number, seed)
                                         : cameraPicture(width, height, static_cast<int>(seed), 4);
}

// A camera fed from memory: realistic textured, noisy 1080p pictures made once,
// published at 30 frames/s with the frame number burnt in, and a tone. It costs
// the process one copy per frame into a picture of the engine's pool, as a capture
// card's DMA would. The tone is made once.
class MemoryCamera : public engine::MediaObject {
public:
    MemoryCamera(engine::Engine& engine, int width, int height, uint32_t seed,
                 PictureDetail detail = PictureDetail::Hard)
        : engine::MediaObject(engine, QStringLiteral("memory")) {
        output_ = std::make_shared<engine::SourcePort>();
        for (uint32_t i = 0; i < 8; ++i)
            pictures_.push_back(benchPicture(detail, width, height, i, seed + i));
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

// An empty folder for one benchmark's files: QDir::tempPath()/ravelin-bench/NAME.
inline QString freshBenchFolder(const QString& name) {
    const QString folder = QDir::tempPath() + QStringLiteral("/ravelin-bench/") + name;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

// Watches a program output for the first picture carrying a wanted frame code.
class CodeWatcher {
public:
    explicit CodeWatcher(std::shared_ptr<engine::SourcePort> port) : port_(std::move(port)) {
        token_ = port_->subscribe(
            [this](const engine::VideoFramePtr& f) {
                const double now = nowMs();
                std::lock_guard lock(mutex_);
                if (wanted_ < 0 || seen_at_ > 0) return;
                const auto code = engine::readFrameCode(*f);
                if (code && static_cast<int64_t>(*code) == wanted_) seen_at_ = now;
            },
            nullptr);
    }
    ~CodeWatcher() { port_->unsubscribe(token_); }
    // Looks for `code` from now on; -1 stops looking.
    void arm(int64_t code) {
        std::lock_guard lock(mutex_);
        wanted_ = code;
        seen_at_ = 0.0;
    }
    // Milliseconds from `t0_ms` to the wanted picture, waiting at most `timeout_ms`; -1 if it never came.
    double waitSeen(double t0_ms, double timeout_ms) {
        while (nowMs() - t0_ms < timeout_ms) {
            {
                std::lock_guard lock(mutex_);
                if (seen_at_ > 0) return seen_at_ - t0_ms;
            }
            QThread::usleep(200);
        }
        return -1.0;
    }

private:
    std::shared_ptr<engine::SourcePort> port_;
    engine::SourcePort::Token token_ = 0;
    std::mutex mutex_;
    int64_t wanted_ = -1;
    double seen_at_ = 0.0;
};

// Four memory cameras at 1080p30, "input#1" to "input#4", each recorded by a
// writer to video1.mkv ... video4.mkv in `folder`.
struct FourCameraRecording {
    std::vector<std::shared_ptr<MemoryCamera>> cameras;
    std::vector<std::shared_ptr<engine::WriterObject>> writers;
    FourCameraRecording(engine::Engine& engine, const QString& folder,
                        PictureDetail detail = PictureDetail::Hard) {
        for (int c = 1; c <= 4; ++c) {
            auto camera = std::make_shared<MemoryCamera>(engine, 1920, 1080, 7 * c, detail);
            camera->SetObjectName(QStringLiteral("input#%1").arg(c));
            camera->StartObject(nullptr);
            auto writer = engine.createWriter();
            writer->SetWriterTarget(QStringLiteral("%1/video%2.mkv").arg(folder).arg(c), QString());
            writer->StartObject(camera.get());
            cameras.push_back(camera);
            writers.push_back(writer);
        }
    }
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

// A monitor window of the console's size that the engine draws into. The console's
// sizes: 451x304 for the program and the replay, 308x142 for a camera.
inline engine::PreviewWindowPtr showMonitor(engine::MediaObject& object, int width, int height) {
    auto window = std::make_shared<engine::PreviewWindow>();
    window->setSize(width, height);
    object.preview()->SetPreviewWindow(0, window);
    object.preview()->EnablePreview(0, false, true);
    return window;
}

inline double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The machine's load average over the last minute (-1 when it cannot be read).
inline double loadAverage() {
    double load = -1.0;
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) load = -1.0;
        std::fclose(file);
    }
    return load;
}

// The whole machine's busy processor time so far (every core, the kernel's own work
// such as writing files back included), from /proc/stat; -1 when it cannot be read.
inline double machineBusySeconds() {
    std::FILE* stat = std::fopen("/proc/stat", "r");
    if (!stat) return -1.0;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    const int read = std::fscanf(stat, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &user, &nice, &system,
                                 &idle, &iowait, &irq, &softirq, &steal);
    std::fclose(stat);
    if (read < 4) return -1.0;
    return static_cast<double>(user + nice + system + irq + softirq + steal) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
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

// How late this machine wakes a bare thread at the house clock's priority, woken
// every 2 ms to the microsecond it asked for: the part of a late tick that neither
// the clock nor its work can help (a virtual machine's processor taken away, the
// kernel). Runs from construction to stop().
class WakeLatencyProbe {
public:
    WakeLatencyProbe()
        : thread_([this] {
              sched_param param{};
              param.sched_priority = engine::Engine::kClockRealtimePriority;
              realtime_ = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
              timespec due{};
              clock_gettime(CLOCK_MONOTONIC, &due);
              while (!stop_) {
                  due.tv_nsec += 2'000'000;
                  if (due.tv_nsec >= 1'000'000'000) {
                      due.tv_nsec -= 1'000'000'000;
                      ++due.tv_sec;
                  }
                  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
                  timespec now{};
                  clock_gettime(CLOCK_MONOTONIC, &now);
                  const double late = (now.tv_sec - due.tv_sec) * 1e3 + (now.tv_nsec - due.tv_nsec) / 1e6;
                  max_late_ms_ = std::max(max_late_ms_, late);
                  if (late > 5.0) ++over_5ms_;
                  ++wakes_;
              }
          }) {}
    ~WakeLatencyProbe() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // After stop(): one line for the benchmark's output.
    std::string summary() const {
        char text[200];
        std::snprintf(text, sizeof text,
                      "a bare thread at the house clock's priority%s woke up to %.2f ms late "
                      "(%lld of %lld wakes over 5 ms)",
                      realtime_ ? "" : " (not allowed here: ordinary class)", max_late_ms_,
                      static_cast<long long>(over_5ms_), static_cast<long long>(wakes_));
        return text;
    }

private:
    std::atomic<bool> stop_{false};
    bool realtime_ = false;
    double max_late_ms_ = 0.0;
    int64_t over_5ms_ = 0;
    int64_t wakes_ = 0;
    std::thread thread_; // last: starts once the members above are set
};

} // namespace ravelin::bench
