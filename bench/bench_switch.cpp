// Program source switch: from SetStreamSource to the first program picture of the
// new source, between two live 1080p30 test inputs, at the default program format.
// Last line: switch_ms_median=<x> switch_ms_p95=<y> ticks=<n>
// (ticks: the most program pictures any switch took to show the new source; 1 is the next one).

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "bench_common.h"
#include "engine/capture/live_input.h"
#include "engine/engine.h"
#include "engine/mix/mixer_object.h"

using namespace ravelin::engine;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int switches = argc > 1 ? std::max(100, atoi(argv[1])) : 100;
    Engine engine;
    auto mixer = ravelin::bench::makeProgramMixer(engine);

    std::shared_ptr<LiveInput> inputs[2];
    for (int i = 0; i < 2; ++i) {
        inputs[i] = engine.createLiveInput();
        inputs[i]->SetObjectName(QStringLiteral("input#%1").arg(i + 1));
        inputs[i]->SelectDevice("video", QStringLiteral("Test Pattern %1").arg(i + 2));
        inputs[i]->StartObject(nullptr);
    }
    while (inputs[0]->capturedFrames() < 5 || inputs[1]->capturedFrames() < 5)
        QThread::msleep(10);

    // Which input a program picture came from: the mixer passes the camera's picture by reference.
    std::mutex mutex;
    const VideoFrame* latest[2] = {nullptr, nullptr};
    std::vector<const VideoFrame*> recent[2];
    SourcePort::Token tokens[2];
    for (int i = 0; i < 2; ++i)
        tokens[i] = inputs[i]->output()->subscribe(
            [&, i](const VideoFramePtr& f) {
                std::lock_guard lock(mutex);
                recent[i].push_back(f.get());
                if (recent[i].size() > 8) recent[i].erase(recent[i].begin());
                latest[i] = f.get();
            },
            nullptr);
    std::atomic<int> wanted{-1};
    std::atomic<double> seen_at{0.0};
    std::atomic<int64_t> seen_tick{0};
    auto token = mixer->output()->subscribe(
        [&](const VideoFramePtr& f) {
            const int w = wanted.load();
            if (w < 0 || seen_at.load() > 0) return;
            std::lock_guard lock(mutex);
            for (const VideoFrame* p : recent[w])
                if (p == f.get()) {
                    seen_at = ravelin::bench::nowMs();
                    seen_tick = engine.tickCount();
                }
        },
        nullptr);

    std::vector<double> times;
    int64_t max_ticks = 0;
    for (int n = 0; n < switches; ++n) {
        const int target = n % 2;
        // Switch at a random point within the frame period.
        QThread::usleep(static_cast<unsigned long>(5000 + (n * 7919) % 30000));
        seen_at = 0.0;
        wanted = target;
        const int64_t tick0 = engine.tickCount();
        const double t0 = ravelin::bench::nowMs();
        mixer->SetStreamSource("vid000", QStringLiteral("mp://input#%1").arg(target + 1));
        while (seen_at.load() == 0.0 && ravelin::bench::nowMs() - t0 < 1000)
            QThread::usleep(200);
        if (seen_at.load() > 0) {
            times.push_back(seen_at.load() - t0);
            max_ticks = std::max(max_ticks, seen_tick.load() - tick0 + 1); // 1: the very next program picture
        }
        wanted = -1;
    }
    mixer->output()->unsubscribe(token);
    for (int i = 0; i < 2; ++i)
        inputs[i]->output()->unsubscribe(tokens[i]);
    for (auto& in : inputs)
        in->CloseObject();
    std::printf("switches measured: %zu of %d (program 1920x1080 at 30)\n", times.size(), switches);
    std::printf("switch_ms_median=%.2f switch_ms_p95=%.2f ticks=%lld\n",
                ravelin::bench::percentile(times, 0.5), ravelin::bench::percentile(times, 0.95),
                static_cast<long long>(max_ticks));
    return times.size() == static_cast<size_t>(switches) ? 0 : 1;
}
