// Generic player on a 1080p30 file: seek-to-frame latency (SeekFile to the player
// publishing that exact frame on the house clock) and, for rates 1.0, 0.5, 0.25,
// -1.0 and 2.0, how many ticks published exactly the frame of their position.
// Last line: seek_ms_median=<x> exact_ticks=<k>/<n>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "bench_common.h"
#include "engine/capture/frame_code.h"
#include "engine/engine.h"
#include "engine/play/file_object.h"
#include "support/media_fixtures.h"

using namespace ravelin::engine;

// Two measurements share one subscription to the player's output. The seek loop hands the callback
// a frame number in wanted and polls seen_at for the time it appeared. The playback loop then lets
// the callback collect (tick, code) pairs and compares them with the frame each tick calls for.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString folder = QDir::tempPath() + "/ravelin-bench";
    QDir().mkpath(folder);
    const QString clip = folder + "/player-1080p30.mp4";
    // A clip left by an earlier run is reused as it stands, so changed clip settings take effect
    // only once the old file is deleted.
    if (!QFileInfo::exists(clip)) {
        std::printf("writing a 10 s 1080p30 H.264 test clip...\n");
        const QString error = ravelin::testing::writeTestClip(clip, 1920, 1080, 300, 30,
                                                              ravelin::testing::ClipCodec::H264Mp4, false);
        if (!error.isEmpty()) {
            std::printf("cannot write the clip: %s\n", qPrintable(error));
            return 1;
        }
    }
    Engine engine;
    auto player = engine.createFileObject();
    player->OpenFile(clip, QString());
    if (!player->waitUntilOpen(10000)) {
        std::printf("cannot open the clip: %s\n", qPrintable(player->lastError()));
        return 1;
    }

    std::mutex mutex;
    std::vector<std::pair<int64_t, int>> published; // (tick, code)
    std::atomic<int> wanted{-1};
    std::atomic<double> seen_at{0.0};
    auto token = player->output()->subscribe(
        [&](const VideoFramePtr& f) {
            // A picture without a readable code becomes -1, which can never match a seek target,
            // since those run from 0 to 289.
            const int code = static_cast<int>(readFrameCode(*f).value_or(~0u));
            // Only the first sighting is stamped; a paused player repeating the frame does not
            // move the time.
            if (wanted.load() == code && seen_at.load() == 0.0) seen_at = ravelin::bench::nowMs();
            // Only the ticks of playback count (a paused player shows its frame too).
            if (player->GetObjectState() != StateRunning) return;
            std::lock_guard lock(mutex);
            published.emplace_back(engine.tickCount(), code);
        },
        nullptr);

    std::vector<double> seeks;
    for (int n = 0; n < 40; ++n) {
        // The step is 89 modulo 290 (0, 89, 178, 267, 66, ...), so the 40 targets are all
        // different, jump both ways and stay inside the 300 frames.
        const int frame = static_cast<int>((n * 7919L) % 290);
        seen_at = 0.0;
        wanted = frame;
        const double t0 = ravelin::bench::nowMs();
        player->SeekFile(frame / 30.0);
        while (seen_at.load() == 0.0 && ravelin::bench::nowMs() - t0 < 3000)
            QThread::usleep(200);
        // A seek that times out after 3 s adds no sample; it shows only in the printed count out
        // of 40.
        if (seen_at.load() > 0) seeks.push_back(seen_at.load() - t0);
    }
    wanted = -1;

    int exact = 0, total = 0;
    for (double rate : {1.0, 0.5, 0.25, -1.0, 2.0}) {
        player->PauseFile();
        player->SetRate(rate);
        // Two seconds of play stay inside the 10 s clip: -1.0 runs from 8 s to about 6 s, 2.0 from
        // 2 s to about 6 s.
        player->SeekFile(rate < 0 ? 8.0 : 2.0);
        QThread::msleep(300);
        {
            // Drops the pairs of the previous rate, so got starts with this run's first tick.
            std::lock_guard lock(mutex);
            published.clear();
        }
        player->PlayFile();
        QThread::msleep(2000);
        player->PauseFile();
        std::vector<std::pair<int64_t, int>> got;
        {
            std::lock_guard lock(mutex);
            got = published;
        }
        // Ticks after the first (the cued frame): each must show the frame of its tick,
        // slow rates each frame 1 / rate ticks, with no tick missing.
        if (got.size() < 2) continue;
        const int64_t start = got.front().second;
        for (size_t k = 1; k < got.size(); ++k) {
            ++total;
            // The distance is taken from the tick numbers, not from k, so one missed tick does not
            // make every later frame count as wrong.
            const int64_t expected =
                ravelin::bench::expectedFrame(start, got[k].first - got.front().first, rate);
            if (got[k].second == expected)
                ++exact;
            else
                std::printf("  tick %lld: frame %d, %lld expected\n",
                            static_cast<long long>(got[k].first - got.front().first), got[k].second,
                            static_cast<long long>(expected));
        }
        // Missed ticks raise total but not exact. With 61 pictures over ticks 100 to 162, ticks is
        // 62, 60 steps were published and 2 are added.
        const int64_t ticks = got.back().first - got.front().first;
        total += static_cast<int>(
            std::max<int64_t>(0, ticks - static_cast<int64_t>(got.size() - 1))); // missed ticks
        std::printf("rate %5.2f: %zu frames published over %lld ticks\n", rate, got.size(),
                    static_cast<long long>(ticks));
    }
    // The callback holds references to locals declared after the player, which are destroyed
    // before it, so the subscription ends here first.
    player->output()->unsubscribe(token);
    std::printf("seeks measured: %zu of 40, p95 %.2f ms; late frames %s\n", seeks.size(),
                ravelin::bench::percentile(seeks, 0.95),
                qPrintable(player->GetProperty("stat::late_frames")));
    std::printf("seek_ms_median=%.2f exact_ticks=%d/%d\n", ravelin::bench::percentile(seeks, 0.5), exact,
                total);
    return 0;
}
