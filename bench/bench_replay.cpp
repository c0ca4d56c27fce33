// Replay on a 1080p30 recording still being written, through the program mixer:
//  - mark to air: from the replay command (open, cue, play, switch) to the clip's
//    first picture at the program mixer's output;
//  - scrub: from a new position to its frame decoded in the player;
//  - live edge: frames captured but not yet replayable;
//  - reverse: ticks at -1.0 that show exactly the previous frame.
// Last line: mark_to_air_ms_median=<x> mark_to_air_ms_p95=<y> scrub_ms_median=<z>
//            live_edge_frames=<e> reverse_exact=<k>/<n>

#include <QCoreApplication>
#include <QDir>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "bench_common.h"
#include "engine/engine.h"
#include "engine/file_object.h"
#include "engine/frame_code.h"
#include "engine/mixer_object.h"
#include "engine/recording_reader.h"
#include "engine/writer_object.h"

using namespace ravelin;
using namespace ravelin::engine;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString folder = QDir::tempPath() + "/ravelin-bench/replay";
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString path = folder + "/video1.mkv";

    Engine engine;
    auto mixer = ravelin::bench::makeProgramMixer(engine);

    auto camera = std::make_shared<bench::MemoryCamera>(engine, 1920, 1080, 7);
    camera->SetObjectName("input#1");
    camera->StartObject(nullptr);
    auto writer = engine.createWriter();
    writer->SetWriterTarget(path, QString());
    writer->StartObject(camera.get());
    mixer->SetStreamSource("vid000", "mp://input#1");
    std::printf("recording 1080p30 for 6 s before the first mark...\n");
    QThread::msleep(6000);

    auto replay = engine.createFileObject();
    replay->SetObjectName("REPLAY");
    replay->SetProperty("eof_stop", "true");

    // Program output watcher: the first picture of the replay with the expected code.
    std::mutex mutex;
    int wanted_code = -1;
    double seen_at = 0.0;
    auto token = mixer->output()->subscribe(
        [&](const VideoFramePtr& f) {
            std::lock_guard lock(mutex);
            if (wanted_code < 0 || seen_at > 0) return;
            const auto code = readFrameCode(*f);
            if (code && static_cast<int>(*code) == wanted_code) seen_at = bench::nowMs();
        },
        nullptr);

    // The camera's code of recording frame 0, to know which code a position carries.
    std::string error;
    auto reader = RecordingReader::open(path.toStdString(), error);
    const int code0 = static_cast<int>(readFrameCode(*reader->decodeFrame(0)).value_or(0));

    std::vector<double> air;
    for (int n = 0; n < 30; ++n) {
        mixer->SetStreamSource("vid000", "mp://input#1");
        replay->OpenFile(QString(), QString());
        QThread::msleep(static_cast<unsigned long>(150 + (n * 37) % 100));
        const double recorded = writer->GetProperty("stat::video_time").toDouble();
        const double cue = std::max(0.0, recorded - 2.0);
        {
            std::lock_guard lock(mutex);
            wanted_code = code0 + static_cast<int>(std::lround(cue * 30));
            seen_at = 0.0;
        }
        const double t0 = bench::nowMs();
        replay->StopFile();
        replay->OpenFile(path, QStringLiteral("in=%1  out=%2 loop=false").arg(cue).arg(recorded + 5.0));
        replay->SeekFile(cue);
        replay->PlayFile();
        mixer->SetStreamSource("vid000", "mp://REPLAY");
        while (bench::nowMs() - t0 < 2000) {
            {
                std::lock_guard lock(mutex);
                if (seen_at > 0) break;
            }
            QThread::usleep(200);
        }
        std::lock_guard lock(mutex);
        if (seen_at > 0) air.push_back(seen_at - t0);
    }
    {
        std::lock_guard lock(mutex);
        wanted_code = -1;
    }

    // Scrub: paused, jump to a new position and wait for its frame in the player.
    replay->PauseFile();
    std::vector<double> scrub;
    for (int n = 0; n < 40; ++n) {
        const double recorded = writer->GetProperty("stat::video_time").toDouble();
        const double position = std::fmod(n * 0.737, std::max(1.0, recorded - 1.0));
        const int64_t index = std::lround(position * 30);
        const double t0 = bench::nowMs();
        replay->SeekFile(position);
        while (!replay->frameReady(index) && bench::nowMs() - t0 < 1000)
            QThread::usleep(100);
        if (replay->frameReady(index)) scrub.push_back(bench::nowMs() - t0);
        QThread::msleep(40);
    }

    // Live edge: captured frames not yet in the recording's index.
    std::vector<double> edge;
    for (int n = 0; n < 50; ++n) {
        const double captured = static_cast<double>(camera->published());
        const double replayable = static_cast<double>(reader->frameCount());
        edge.push_back(std::max(0.0, captured - replayable));
        QThread::msleep(23);
    }

    // Reverse at -1.0 on the growing file: each tick one frame back.
    std::vector<int> codes;
    auto reverse_token = replay->output()->subscribe(
        [&](const VideoFramePtr& f) {
            std::lock_guard lock(mutex);
            codes.push_back(static_cast<int>(readFrameCode(*f).value_or(~0u)));
        },
        nullptr);
    replay->OpenFile(path, QString());
    replay->SetRate(-1.0);
    replay->SeekFile(writer->GetProperty("stat::video_time").toDouble() - 1.0);
    QThread::msleep(100);
    {
        std::lock_guard lock(mutex);
        codes.clear();
    }
    replay->PlayFile();
    QThread::msleep(2000);
    replay->PauseFile();
    replay->output()->unsubscribe(reverse_token);
    int exact = 0, total = 0;
    {
        std::lock_guard lock(mutex);
        for (size_t i = 1; i < codes.size(); ++i, ++total)
            exact += codes[i] == codes[i - 1] - 1 ? 1 : 0;
    }

    mixer->output()->unsubscribe(token);
    writer->CloseObject();
    camera->CloseObject();
    std::printf("mark to air: %zu of 30 measured; scrub: %zu of 40; live edge max %.0f frames\n", air.size(),
                scrub.size(), bench::percentile(edge, 1.0));
    std::printf(
        "mark_to_air_ms_median=%.2f mark_to_air_ms_p95=%.2f scrub_ms_median=%.2f live_edge_frames=%.0f "
        "reverse_exact=%d/%d\n",
        bench::percentile(air, 0.5), bench::percentile(air, 0.95), bench::percentile(scrub, 0.5),
        bench::percentile(edge, 0.95), exact, total);
    return 0;
}
