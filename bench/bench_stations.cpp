// Two stations on one event log and one storage folder. Station A is this process:
// the real console recording four test-pattern channels, a mark posted every 2 s,
// its event log on a throwaway PostgreSQL server started as the tests start it.
// Station B is this program started again ("--station-b"): a console of its own,
// in its own process, on the same server and storage, showing A's project. For
// each mark B tells when it appeared on its grid and how long its R1 took from
// the key to the clip's first picture on B's program output (the recording still
// being written by A); every 100 ms it tells how many frames of A's camera 1 it
// can replay. Both processes read the same steady clock (CLOCK_MONOTONIC).
// Usage: bench_stations [--marks N] [--format-code C]   (C: A's camera format, 15 = 1080p30)
// Last line: mark_share_ms_median=<a> mark_share_ms_p95=<b> remote_mark_to_air_ms_median=<c>
//            remote_live_edge_frames=<e>   (e: the 95th percentile of A's newest recorded
//            frame minus B's newest replayable one)

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>
#include <cstdio>
#include <cstring>
#include <map>

#include "app/UFrmRavelin.h"
#include "base/funcoes.h"
#include "bench_common.h"
#include "bench_console.h"
#include "capture/MFWriter.h"
#include "capture/channels_panel.h"
#include "engine/play/recording_reader.h"
#include "engine/record/writer_object.h"
#include "events/UDataModule.h"
#include "events/events_panel.h"
#include "support/postgres_server.h"
#include "support/test_support.h"

using namespace ravelin;
using namespace ravelin::engine;

namespace {

constexpr char kStationB[] = "--station-b";
constexpr char kPasswordVariable[] = "RAVELIN_BENCH_DATABASE_PASSWORD";

void say(const char* format, auto... values) {
    std::printf(format, values...);
    std::fflush(stdout);
}

// Station B: args are the storage folder, the server's address and A's project.
int runStationB(int argc, char** argv, const QString& storage, const QString& address, const QString& project,
                int marks, int format_code) {
    QTemporaryFile screen;
    bench::useOffscreenConsole(screen);
    QApplication app(argc, argv);
    testing::isolateSettings("bench-stations-b");
    acessaConfig("escrever", "storage", storage);
    acessaConfig("escrever", "database", address);
    acessaConfig("escrever", "database_password", qEnvironmentVariable(kPasswordVariable));
    // B's program at A's camera format, so the replay's pictures go on air as they are.
    for (int i = 0; i < static_cast<int>(programVideoFormats().size()); ++i)
        if (programVideoFormats()[static_cast<size_t>(i)].record.code == format_code)
            acessaConfig("escrever", "format_videoOutPGM", QString::number(i));

    Engine engine;
    TFrmRavelin console(engine);
    console.show();
    QApplication::processEvents();
    TDM* dm = console.dataModule();
    if (!dm || !dm->isOpen()) {
        say("B: the event database did not open\n");
        return 1;
    }
    // The operator of B picks A's project.
    auto* projects = console.control<QComboBox>("lookupEvento");
    projects->setEditText(project);
    console.events().lookupEventoClick();
    say("B ready\n");

    bench::ReplayOnAirWatch on_air(*console.programMixer(), *console.replayPlayer());
    std::unique_ptr<RecordingReader> follower; // A's camera 1, as B replays it
    double next_edge_ms = 0.0;
    int seen = 0;
    int known = dm->visibleCount();
    while (seen < marks) {
        QApplication::processEvents(QEventLoop::AllEvents, 1);
        const double now = bench::nowMs();
        if (follower && now >= next_edge_ms) {
            next_edge_ms = now + 100.0;
            const double when = bench::nowMs();
            const int64_t count = follower->frameCount();
            say("edge %.3f %lld\n", when, static_cast<long long>(count));
        }
        if (dm->visibleCount() <= known) continue;
        const double seen_ms = bench::nowMs();
        known = dm->visibleCount();
        dm->last();
        const qlonglong id = dm->field("ID").toLongLong();
        say("seen %lld %.3f\n", id, seen_ms);
        ++seen;
        const QString path = dm->currentRecording(1);
        if (!follower && !path.isEmpty()) {
            std::string error;
            follower = RecordingReader::open(path.toStdString(), error);
            if (!follower) say("B: cannot follow %s: %s\n", qPrintable(path), error.c_str());
        }
        // R1: the mark's camera 1 on B's program.
        on_air.arm();
        const double t0 = bench::nowMs();
        console.findChild<QAction*>("R1")->trigger();
        while (bench::nowMs() - t0 < 2000 && on_air.seenAt() <= 0)
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        const double air = on_air.disarm(t0);
        say("air %lld %.3f\n", id, air);
        // What B's replay spends besides the clock: opening the growing recording
        // and decoding its newest picture, on this machine as loaded now.
        const double open_t0 = bench::nowMs();
        std::string error;
        auto probe = RecordingReader::open(path.toStdString(), error);
        const double open_ms = bench::nowMs() - open_t0;
        auto frame = probe && probe->frameCount() > 0 ? probe->decodeFrame(probe->frameCount() - 1) : nullptr;
        say("probe %.3f %.3f\n", open_ms, bench::nowMs() - open_t0 - open_ms);
    }
    bench::runEventsFor(500);
    console.close();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 7 && !std::strcmp(argv[1], kStationB))
        return runStationB(argc, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                           QString::fromLocal8Bit(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));

    const auto [marks, format_code] = bench::parseConsoleBenchOptions(argc, argv);
    QTemporaryFile screen;
    bench::useOffscreenConsole(screen);
    QApplication app(argc, argv);
    const NamedVideoFormat* format = bench::prepareFourChannelBench("bench-stations-a", format_code);
    if (!format) return 1;

    testing::PostgresServer server;
    if (!server.start()) {
        say("cannot start PostgreSQL: %s\n", qPrintable(server.errorText()));
        return 1;
    }
    const QString address = server.createDatabase("stations");
    if (address.isEmpty()) {
        say("cannot create the database: %s\n", qPrintable(server.errorText()));
        return 1;
    }
    acessaConfig("escrever", "database", address);
    acessaConfig("escrever", "database_password", server.password());
    const QString storage = acessaConfig("ler", "storage", QString());

    Engine engine;
    TFrmRavelin console(engine);
    console.show();
    QApplication::processEvents();
    if (!console.channels().active(1) || !console.channels().active(4) || !console.dataModule()->isOpen()) {
        say("the four channels or the event database did not open\n");
        return 1;
    }
    console.control<QAbstractButton>("BtStart")->click();
    const QString project = console.events().projectName();
    say("A: recording four %s channels as %s on %s\n", qPrintable(format->name), qPrintable(project),
        qPrintable(address));
    WriterObject* writer = console.channels().writerFrame(1)->writer();

    // Station B, in a process of its own; the server's password through its environment.
    QProcess station_b;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kPasswordVariable, server.password());
    station_b.setProcessEnvironment(environment);
    station_b.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    std::map<qlonglong, double> seen_ms, air_ms;
    std::vector<std::pair<double, int64_t>> edges; // B: when, frames it can replay
    std::vector<double> probe_open_ms, probe_decode_ms;
    bool b_ready = false;
    QByteArray pending;
    QObject::connect(&station_b, &QProcess::readyReadStandardOutput, [&] {
        pending += station_b.readAllStandardOutput();
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
            const QList<QByteArray> words = pending.left(end).split(' ');
            if (words.value(0) == "seen" && words.size() == 3)
                seen_ms[words[1].toLongLong()] = words[2].toDouble();
            else if (words.value(0) == "air" && words.size() == 3)
                air_ms[words[1].toLongLong()] = words[2].toDouble();
            else if (words.value(0) == "edge" && words.size() == 3)
                edges.emplace_back(words[1].toDouble(), words[2].toLongLong());
            else if (words.value(0) == "probe" && words.size() == 3) {
                probe_open_ms.push_back(words[1].toDouble());
                probe_decode_ms.push_back(words[2].toDouble());
            } else if (words.value(0) == "B" && words.value(1) == "ready")
                b_ready = true;
            else
                say("%s\n", pending.left(end).constData());
        }
    });
    station_b.start(
        QCoreApplication::applicationFilePath(),
        {kStationB, storage, address, project, QString::number(marks), QString::number(format_code)});

    // A's own record of its newest frame, sampled all along.
    std::vector<std::pair<double, int64_t>> written;
    auto runFor = [&](double ms) {
        const double until = bench::nowMs() + ms;
        while (bench::nowMs() < until) {
            QApplication::processEvents(QEventLoop::AllEvents, 1);
            written.emplace_back(bench::nowMs(), writer->framesWritten());
            QThread::usleep(500);
        }
    };
    const double b_deadline = bench::nowMs() + 30000;
    while (!b_ready && bench::nowMs() < b_deadline && station_b.state() != QProcess::NotRunning)
        runFor(50);
    if (!b_ready) {
        say("station B did not start\n");
        return 1;
    }
    runFor(3000);

    std::map<qlonglong, double> posted_ms;
    std::vector<double> post_ms;
    for (int n = 0; n < marks; ++n) {
        console.findChild<QAction*>("Cam1")->trigger();
        runFor(100);
        const double t0 = bench::nowMs();
        console.findChild<QAction*>("NewEvent")->trigger(); // Enter
        post_ms.push_back(bench::nowMs() - t0);
        TDM* dm = console.dataModule();
        dm->last();
        posted_ms[dm->field("ID").toLongLong()] = t0;
        runFor(1900);
    }
    runFor(1500);
    station_b.waitForFinished(100);
    if (station_b.state() != QProcess::NotRunning) {
        station_b.terminate();
        station_b.waitForFinished(3000);
    }
    console.control<QAbstractButton>("BtStart")->click();
    // The recorder's bit rate, from the files themselves (the storage a station
    // needs): bytes per recorded frame at the camera's frame rate, and as recorded
    // (frames the machine could not encode in time write nothing).
    double all_cameras_bytes_per_second = 0.0;
    const double fps = format->record.fps();
    for (int k = 1; k <= 4; ++k) {
        WriterObject* camera = console.channels().writerFrame(k)->writer();
        const double seconds = camera->GetProperty("stat::video_time").toDouble();
        const int64_t frames = camera->framesWritten();
        const qint64 bytes = QFileInfo(console.events().recordingPath(k)).size();
        if (frames <= 0 || seconds <= 0) continue;
        all_cameras_bytes_per_second += static_cast<double>(bytes) / frames * fps;
        if (k == 1)
            say("A: camera 1 recorded %lld bytes, %lld frames in %.1f s: %.0f bytes a frame, %.2f MB/s at "
                "%.0f "
                "frames/s (%.2f MB/s as recorded)\n",
                static_cast<long long>(bytes), static_cast<long long>(frames), seconds,
                static_cast<double>(bytes) / frames, static_cast<double>(bytes) / frames * fps / 1e6, fps,
                bytes / seconds / 1e6);
    }
    say("A: four cameras at full rate write %.2f MB/s (%.0f Mb/s) to the storage\n",
        all_cameras_bytes_per_second / 1e6, all_cameras_bytes_per_second * 8 / 1e6);
    say("A: posting a mark (the Enter key's whole handler on A's UI thread: insert, notification, grid): "
        "median %.2f ms, max %.2f ms\n",
        bench::percentile(post_ms, 0.5), bench::percentile(post_ms, 1.0));

    std::vector<double> share, air;
    for (const auto& [id, t0] : posted_ms) {
        if (auto it = seen_ms.find(id); it != seen_ms.end()) share.push_back(it->second - t0);
        if (auto it = air_ms.find(id); it != air_ms.end() && it->second >= 0) air.push_back(it->second);
    }
    // A's newest frame when B looked, against what B could replay.
    std::vector<double> behind;
    // B takes its time before it reads its count; A's first sample at or after that
    // time can only be newer, so the figure errs on the late side.
    for (const auto& [when, count] : edges) {
        auto it = std::lower_bound(written.begin(), written.end(), std::make_pair(when, INT64_MIN));
        if (it == written.end()) continue;
        behind.push_back(static_cast<double>(std::max<int64_t>(0, it->second - count)));
    }
    say("marks posted %zu, seen on B %zu, on B's air %zu; live edge samples %zu (median %.0f, max %.0f "
        "frames)\n",
        posted_ms.size(), share.size(), air.size(), behind.size(), bench::percentile(behind, 0.5),
        bench::percentile(behind, 1.0));
    say("B, after each R1: opening the growing recording median %.2f ms, its newest picture decoded median "
        "%.2f ms (the machine's load in the same run)\n",
        bench::percentile(probe_open_ms, 0.5), bench::percentile(probe_decode_ms, 0.5));
    say("dropped frames on A's channel 1: %s\n", qPrintable(writer->GetProperty("stat::dropped")));
    say("mark_share_ms_median=%.2f mark_share_ms_p95=%.2f remote_mark_to_air_ms_median=%.2f "
        "remote_live_edge_frames=%.0f\n",
        bench::percentile(share, 0.5), bench::percentile(share, 0.95), bench::percentile(air, 0.5),
        bench::percentile(behind, 0.95));
    console.close();
    return 0;
}
