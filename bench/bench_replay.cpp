// Replay on 1080p30 recordings still being written while four cameras record,
// through the program mixer:
//  - mark to air: from the replay command (open, cue, play, switch) to the clip's
//    first picture at the program mixer's output, the commands spread evenly over
//    the program's tick;
//  - scrub: from a new position to its frame decoded in the player, and to that
//    frame at the program mixer's output (which composes on the house clock);
//  - live edge: frames captured whose place in the recording is not yet replayable;
//  - reverse: ticks at -1.0 that show exactly the previous frame;
//  - slow motion: at 50 % and 25 % from cues on and off frame boundaries, program
//    ticks that show exactly the expected frame (each frame 2 or 4 ticks);
//  - tick gap: time between two program mixer outputs;
//  - tick work: the worst time the house clock spent on one tick's players and mixers.
// The console's monitors run throughout: the program, the replay and each camera.
// Next to last line: the worst tick work, how late the clock itself woke for its
// moments, how late the machine woke a bare thread of the clock's priority
// meanwhile, and what the program monitor showed.
// Last line: mark_to_air_ms_median=<x> mark_to_air_ms_p95=<y> scrub_ms_median=<z>
//            scrub_to_program_ms_median=<w> live_edge_frames=<e> reverse_exact=<k>/<n>
//            slow_exact=<s>/<S> tick_gap_ms_p99=<g> tick_gap_ms_max=<m>

#include <QCoreApplication>
#include <QDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "bench_common.h"
#include "engine/capture/frame_code.h"
#include "engine/core/preview.h"
#include "engine/engine.h"
#include "engine/mix/mixer_object.h"
#include "engine/play/file_object.h"
#include "engine/play/recording_reader.h"
#include "engine/record/writer_object.h"

using namespace ravelin;
using namespace ravelin::engine;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString folder = ravelin::bench::freshBenchFolder("replay");
    const QString path = folder + "/video1.mkv";

    Engine engine;
    auto mixer = ravelin::bench::makeProgramMixer(engine);

    bench::FourCameraRecording recording(engine, folder);
    std::vector<PreviewWindowPtr> monitors{bench::showMonitor(*mixer, 451, 304)};
    for (auto& camera : recording.cameras)
        monitors.push_back(bench::showMonitor(*camera, 308, 142));
    auto camera = recording.cameras.front();
    auto writer = recording.writers.front();
    mixer->SetStreamSource("vid000", "mp://input#1");
    std::printf("recording four cameras at 1080p30 for 6 s before the first mark...\n");
    QThread::msleep(6000);

    auto replay = engine.createFileObject();
    replay->SetObjectName("REPLAY");
    replay->SetProperty("eof_stop", "true");
    monitors.push_back(bench::showMonitor(*replay, 451, 304));

    // Program output watchers: the first picture of the replay with the expected code,
    // and when asked every output with its tick and the time it came.
    bench::CodeWatcher watcher(mixer->output());
    std::mutex mutex;
    bool logging = false;
    struct Output {
        int64_t tick;
        int code;
        double at_ms;
    };
    std::vector<Output> outputs;
    double last_output_ms = 0.0;
    auto token = mixer->output()->subscribe(
        [&](const VideoFramePtr& f) {
            const double now = bench::nowMs();
            const int code = static_cast<int>(readFrameCode(*f).value_or(~0u));
            std::lock_guard lock(mutex);
            last_output_ms = now;
            if (logging) outputs.push_back({engine.tickCount(), code, now});
        },
        nullptr);

    // The camera's code of recording frame 0, to know which code a position carries.
    std::string error;
    auto reader = RecordingReader::open(path.toStdString(), error);
    // The code a recorded frame carries (a frame the recorder dropped leaves a gap in the codes).
    auto codeAt = [&](int64_t index) {
        auto frame = reader->decodeFrame(index);
        return frame ? static_cast<int>(readFrameCode(*frame).value_or(~0u)) : -1;
    };

    // The operator's command comes at any moment of a tick: the 30 commands are spread
    // evenly over one period of the program output, in a shuffled order. Everything
    // the benchmark itself does (its own decode of the expected frame) is done before
    // it waits for that moment, so it neither delays the command nor ties its moment
    // to when the machine's busy threads leave this one a core.
    const double period_ms = 1000.0 / 30.0;
    std::vector<double> air;
    for (int n = 0; n < 30; ++n) {
        mixer->SetStreamSource("vid000", "mp://input#1");
        replay->OpenFile(QString(), QString());
        QThread::msleep(120);
        const double recorded = writer->GetProperty("stat::video_time").toDouble();
        const double cue = std::max(0.0, recorded - 2.0);
        watcher.arm(codeAt(std::lround(cue * 30)));
        QThread::msleep(40);
        double command_at = 0.0;
        {
            std::lock_guard lock(mutex);
            command_at = last_output_ms + ((n * 11) % 30) * period_ms / 30.0;
        }
        while (command_at < bench::nowMs() + 1.0)
            command_at += period_ms;
        while (bench::nowMs() < command_at - 1.0)
            QThread::usleep(500);
        while (bench::nowMs() < command_at) {
        }
        const double t0 = bench::nowMs();
        replay->StopFile();
        replay->OpenFile(path, QStringLiteral("in=%1  out=%2 loop=false").arg(cue).arg(recorded + 5.0));
        replay->SeekFile(cue);
        replay->PlayFile();
        mixer->SetStreamSource("vid000", "mp://REPLAY");
        if (const double ms = watcher.waitSeen(t0, 2000); ms >= 0) air.push_back(ms);
    }

    // Scrub: paused, jump to a new position and wait for its frame in the player, then
    // for the program mixer to show it.
    replay->PauseFile();
    std::vector<double> scrub, scrub_to_program;
    for (int n = 0; n < 40; ++n) {
        const double recorded = writer->GetProperty("stat::video_time").toDouble();
        const double position = std::fmod(n * 0.737, std::max(1.0, recorded - 1.0));
        const int64_t index = std::lround(position * 30);
        watcher.arm(codeAt(index));
        const double t0 = bench::nowMs();
        replay->SeekFile(position);
        while (!replay->frameReady(index) && bench::nowMs() - t0 < 1000)
            QThread::usleep(100);
        if (replay->frameReady(index)) scrub.push_back(bench::nowMs() - t0);
        if (const double ms = watcher.waitSeen(t0, 1000); ms >= 0) scrub_to_program.push_back(ms);
        QThread::msleep(40);
    }
    watcher.arm(-1);

    // Slow motion: every program tick from the cued frame on must show the frame of
    // its tick. Each case is cued between two ticks, so no tick of the stopped player
    // is taken for one of playback.
    int slow_exact = 0, slow_total = 0;
    const double tick_work_before_ms = engine.takeMaxTickWorkMs();
    engine.takeMaxWakeLateMs();
    {
        std::lock_guard lock(mutex);
        outputs.clear();
        logging = true;
    }
    // What the machine itself does to a thread of the clock's priority meanwhile.
    bench::WakeLatencyProbe wake_probe;
    for (double rate : {0.5, 0.25}) {
        for (double offset_frames : {0.0, 0.37, -0.5}) {
            const double recorded = writer->GetProperty("stat::video_time").toDouble();
            const int64_t cue_frame = std::llround((recorded - 4.0) * 30);
            const double cue = (cue_frame + offset_frames) / 30.0;
            replay->StopFile();
            replay->SetRate(rate);
            replay->OpenFile(path,
                             QStringLiteral("in=%1  out=%2 loop=false").arg(cue, 0, 'g', 15).arg(cue + 8));
            replay->SeekFile(cue);
            QThread::msleep(200);
            engine.waitTicks(1);
            const int64_t first_tick = engine.tickCount();
            replay->PlayFile();
            QThread::msleep(2000);
            std::vector<Output> got;
            {
                std::lock_guard lock(mutex);
                for (const auto& o : outputs)
                    if (o.tick >= first_tick) got.push_back(o);
            }
            // The cued frame is the nearest to the cue (the later one at half-way).
            const int cue_code = codeAt(cue_frame);
            std::vector<int> codes; // of the frames from the cue on
            for (int64_t i = 0; i < 40; ++i)
                codes.push_back(codeAt(cue_frame + i));
            auto start =
                std::find_if(got.begin(), got.end(), [&](const Output& o) { return o.code == cue_code; });
            int exact = 0, total = 0;
            if (start != got.end()) {
                total = static_cast<int>(got.back().tick - start->tick + 1);
                for (auto it = start; it != got.end(); ++it)
                    exact += it->code == codes[static_cast<size_t>(
                                             bench::expectedFrame(0, it->tick - start->tick, rate))]
                                 ? 1
                                 : 0;
            } else {
                total = 60;
            }
            std::printf("slow %.2f cue %+.2f frame: %d/%d ticks exact\n", rate, offset_frames, exact, total);
            slow_exact += exact;
            slow_total += total;
        }
    }
    const double tick_work_gaps_ms = engine.takeMaxTickWorkMs();
    const double clock_late_gaps_ms = engine.takeMaxWakeLateMs();
    wake_probe.stop();
    std::vector<double> gaps;
    {
        std::lock_guard lock(mutex);
        logging = false;
        for (size_t i = 1; i < outputs.size(); ++i)
            gaps.push_back(outputs[i].at_ms - outputs[i - 1].at_ms);
    }
    replay->StopFile();
    replay->SetRate(1.0);

    // Live edge: captured frames whose place is not yet in the recording's index. A
    // frame the recorder dropped (counted on its channel) leaves its place, which
    // replays as the frame before it; only frames still on their way are behind.
    // For comparison, the frames written behind the frames captured, drops included.
    std::vector<double> edge, written_behind;
    const int64_t dropped_before = writer->GetProperty("stat::dropped").toLongLong();
    bench::WakeLatencyProbe edge_probe;
    for (int n = 0; n < 50; ++n) {
        const double captured = static_cast<double>(camera->published());
        const double replayable = static_cast<double>(reader->placeCount());
        const double written = static_cast<double>(reader->frameCount());
        edge.push_back(std::max(0.0, captured - replayable));
        written_behind.push_back(std::max(0.0, captured - written));
        QThread::msleep(23);
    }
    edge_probe.stop();
    std::printf("live edge: p95 %.0f frames behind the newest place, %.0f behind the newest frame written; "
                "camera 1's recorder dropped %lld before and %lld during; meanwhile %s\n",
                bench::percentile(edge, 0.95), bench::percentile(written_behind, 0.95),
                static_cast<long long>(dropped_before),
                writer->GetProperty("stat::dropped").toLongLong() - dropped_before,
                edge_probe.summary().c_str());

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
    const auto totals = bench::closeRecorders(recording.cameras, recording.writers);
    std::printf("mark to air: %zu of 30 measured; scrub: %zu of 40 (%zu to the program); live edge max %.0f "
                "frames; recorders dropped %lld of %lld; late ticks %lld, player late frames %s\n",
                air.size(), scrub.size(), scrub_to_program.size(), bench::percentile(edge, 1.0),
                static_cast<long long>(totals.dropped), static_cast<long long>(totals.wanted),
                static_cast<long long>(engine.lateTicks()),
                qPrintable(replay->GetProperty("stat::late_frames")));
    const double tick_work_after_ms = engine.takeMaxTickWorkMs();
    std::printf("house clock: worst tick work %.2f ms while the tick gaps were measured, %.2f ms over the "
                "run; it woke up to %.2f ms after its moment while the gaps were measured, and meanwhile %s; "
                "program monitor showed %llu pictures, preview frames shed %llu\n",
                tick_work_gaps_ms, std::max({tick_work_before_ms, tick_work_gaps_ms, tick_work_after_ms}),
                clock_late_gaps_ms, wake_probe.summary().c_str(),
                static_cast<unsigned long long>(monitors.front()->presentedCount()),
                static_cast<unsigned long long>(engine.loadShedding().shedPreviewFrames()));
    std::printf("mark_to_air_ms_median=%.2f mark_to_air_ms_p95=%.2f scrub_ms_median=%.2f "
                "scrub_to_program_ms_median=%.2f "
                "live_edge_frames=%.0f reverse_exact=%d/%d slow_exact=%d/%d tick_gap_ms_p99=%.2f "
                "tick_gap_ms_max=%.2f\n",
                bench::percentile(air, 0.5), bench::percentile(air, 0.95), bench::percentile(scrub, 0.5),
                bench::percentile(scrub_to_program, 0.5), bench::percentile(edge, 0.95), exact, total,
                slow_exact, slow_total, bench::percentile(gaps, 0.99), bench::percentile(gaps, 1.0));
    return 0;
}
