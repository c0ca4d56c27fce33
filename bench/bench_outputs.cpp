// Program output to the WebRTC renderer and a loopback viewer in the same run:
// four 1080p30 cameras fed from memory are recorded while a replay of camera 1's
// growing recording plays on the 1080p30 program, which the WebRTC renderer sends
// through ravelin-signal (on loopback) to a second webrtcbin that decodes it.
// Latency is from the program mixer's publication of a picture to the viewer's
// decoded picture carrying the same frame code.
// Then 30 rounds of a loopback viewer joining, receiving pictures and leaving, with
// the descriptors of this process counted before and after.
// Usage: bench_outputs [--seconds S]
// Last line: webrtc_latency_ms_median=<x> webrtc_frames=<n>/<N> mixer_late_ticks=<m> recorder_dropped=<d>
//            viewer_churn_fd_delta=<k>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "bench_common.h"
#include "engine/engine.h"
#include "engine/mix/mixer_object.h"
#include "engine/out/renderer_object.h"
#include "engine/play/file_object.h"
#include "engine/record/writer_object.h"
#include "support/signal_fixture.h"
#include "support/webrtc_viewer.h"

using namespace ravelin;
using namespace ravelin::engine;

namespace {
int openDescriptors() {
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}
void spin(double ms) {
    const double until = bench::nowMs() + ms;
    while (bench::nowMs() < until) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int seconds = 20;
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::max(8, std::atoi(argv[i + 1]));
    qputenv("RAVELIN_BUILD_DIR",
            QDir(QCoreApplication::applicationDirPath() + "/..").absolutePath().toUtf8());
    // A folder of its own, so two runs never share their recordings.
    QTemporaryDir scratch(QDir::tempPath() + "/ravelin-bench-outputs-XXXXXX");
    const QString folder = scratch.path();

    testing::SignalProcess server;
    if (!server.started()) {
        std::printf("ravelin-signal did not start\n");
        return 1;
    }
    Engine engine;
    auto mixer = bench::makeProgramMixer(engine); // 1080p30
    // Every picture the program publishes, by frame code, first time seen.
    std::mutex mutex;
    std::map<int, double> published;
    SourceSubscription tap(
        mixer->output(),
        [&](const VideoFramePtr& frame) {
            const int code = testing::frameCodeOf(frame);
            const double now = bench::nowMs();
            std::lock_guard lock(mutex);
            if (code >= 0) published.emplace(code, now);
        },
        nullptr);

    std::printf("preparing 4 cameras of 1080p pictures...\n");
    std::vector<std::shared_ptr<bench::MemoryCamera>> cameras;
    std::vector<std::shared_ptr<WriterObject>> writers;
    for (int c = 0; c < 4; ++c) {
        auto camera = std::make_shared<bench::MemoryCamera>(engine, 1920, 1080, 10 * (c + 1));
        camera->SetObjectName(QStringLiteral("input#%1").arg(c + 1));
        cameras.push_back(camera);
    }
    for (auto& camera : cameras)
        camera->StartObject(nullptr);
    for (int c = 0; c < 4; ++c) {
        auto writer = engine.createWriter();
        writer->SetWriterTarget(QStringLiteral("%1/video%2.mkv").arg(folder).arg(c + 1), QString());
        writer->StartObject(cameras[static_cast<size_t>(c)].get());
        writers.push_back(writer);
    }
    spin(1500);
    auto replay = engine.createFileObject();
    replay->SetObjectName("REPLAY");
    replay->OpenFile(folder + "/video1.mkv", QString());
    replay->SeekFile(0.2);
    replay->PlayFile();
    mixer->SetStreamSource("vid000", "mp://REPLAY");

    auto renderer = engine.createRenderer();
    renderer->SetProperty("rate-control", "true");
    renderer->SelectDevice(
        "renderer", RendererObject::kWebRtcDevice,
        QString("signaling_server=%1 room=BENCH name=PGM ice_addresses=127.0.0.1").arg(server.hostPort()));
    renderer->StartObject(mixer.get());
    testing::WebRtcViewer viewer(server.port(), "BENCH");

    // Wait for the first readable picture, then measure.
    const double wait_until = bench::nowMs() + 15000;
    auto readable = [&] {
        for (const auto& p : viewer.pictures())
            if (p.code >= 0) return true;
        return false;
    };
    while (!readable() && bench::nowMs() < wait_until)
        spin(50);
    std::printf("viewer: %zu pictures so far; renderer state %d %s, %s sent, %s queued\n", viewer.count(),
                renderer->GetObjectState(), qPrintable(renderer->lastError()),
                qPrintable(renderer->GetProperty("stat::frames")),
                qPrintable(renderer->GetProperty("stat::queued")));
    const double start_ms = bench::nowMs() + 500;
    const int64_t late0 = engine.lateTicks();
    spin(seconds * 1000.0);
    const double end_ms = bench::nowMs() - 1000; // pictures published later may still be on their way
    const int64_t late_ticks = engine.lateTicks() - late0;
    spin(1000);

    std::set<int> window;
    {
        std::lock_guard lock(mutex);
        for (const auto& [code, t] : published)
            if (t >= start_ms && t <= end_ms) window.insert(code);
    }
    std::vector<double> latencies;
    std::set<int> received;
    for (const auto& p : viewer.pictures()) {
        if (!window.count(p.code) || received.count(p.code)) continue;
        received.insert(p.code);
        std::lock_guard lock(mutex);
        latencies.push_back(p.arrival_ms - published[p.code]);
    }
    const QString sent = renderer->GetProperty("stat::frames"),
                  not_sent = renderer->GetProperty("stat::dropped");
    viewer.leave();
    // Viewers joining and leaving: what the process holds afterwards.
    auto churn = [&] {
        testing::WebRtcViewer passing(server.port(), "BENCH");
        const double until = bench::nowMs() + 15000;
        while (passing.count() < 5 && bench::nowMs() < until)
            spin(20);
        passing.leave();
        const double gone = bench::nowMs() + 10000;
        while (renderer->GetProperty("stat::viewers") != "0" && bench::nowMs() < gone)
            spin(20);
    };
    spin(1000);
    const int fds_before = openDescriptors();
    for (int round = 0; round < 30; ++round)
        churn();
    spin(2000);
    const int fd_delta = openDescriptors() - fds_before;
    renderer->CloseObject();
    const auto [recorded, dropped, wanted] = bench::closeRecorders(cameras, writers);
    replay->CloseObject();
    const int64_t lost = std::max<int64_t>(0, wanted - recorded);
    // The statistics as they were before the renderer closed (a closed renderer counts nothing).
    std::printf("renderer: %s pictures sent, %s dropped; p95 latency %.1f ms\n", qPrintable(sent),
                qPrintable(not_sent), bench::percentile(latencies, 0.95));
    std::printf(
        "webrtc_latency_ms_median=%.1f webrtc_frames=%zu/%zu mixer_late_ticks=%lld recorder_dropped=%lld "
        "viewer_churn_fd_delta=%d\n",
        bench::percentile(latencies, 0.5), received.size(), window.size(), static_cast<long long>(late_ticks),
        static_cast<long long>(std::max(dropped, lost)), fd_delta);
    return 0;
}
