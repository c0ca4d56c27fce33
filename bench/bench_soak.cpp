// A long run of the console's everyday work on the engine: four 1080p30 cameras
// record while a mark is taken every 10 s and replayed at once (cued 3 s before the
// mark, each mark from the next camera, played at 50 % until the next mark) through
// the program mixer. Reports the process's resident memory after the first 10 s of
// recording and at the end, the frames the recorders dropped, and the worst mark to
// air (replay command to the mark's first picture at the program output).
// The run stops early, saying why, when the storage would not hold the whole run
// (checked after the first 10 s from the rate the files grow at) or when a writer
// fails: a soak whose recorders stopped would measure nothing.
// `--pictures camera` records pictures nearer a broadcast camera's (about 300 KiB
// a frame against 800 KiB), so that a long run fits a smaller disk.
// Usage: bench_soak --minutes M [--pictures camera]
// Last line: minutes=<M> rss_mb_start=<s> rss_mb_end=<e> dropped=<d> mark_to_air_ms_max=<x>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <malloc.h>

#include <cmath>
#include <cstdio>

#include "bench_common.h"
#include "engine/engine.h"
#include "engine/play/file_object.h"
#include "engine/play/recording_reader.h"

using namespace ravelin;
using namespace ravelin::engine;

namespace {

double residentMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0.0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0.0;
}

qint64 recordedBytes(const QString& folder) {
    qint64 bytes = 0;
    for (int c = 1; c <= 4; ++c)
        bytes += QFileInfo(QStringLiteral("%1/video%2.mkv").arg(folder).arg(c)).size();
    return bytes;
}

// The first writer that failed, as "writer N: reason", or an empty text.
QString failedWriter(const std::vector<std::shared_ptr<WriterObject>>& writers) {
    for (size_t c = 0; c < writers.size(); ++c)
        if (writers[c]->GetObjectState() == StateError)
            return QStringLiteral("writer %1: %2").arg(c + 1).arg(writers[c]->lastError());
    return {};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double minutes = 30.0;
    const QStringList args = app.arguments();
    if (const auto i = args.indexOf("--minutes"); i >= 0 && i + 1 < args.size())
        minutes = args[i + 1].toDouble();
    bench::PictureDetail detail = bench::PictureDetail::Hard;
    if (const auto i = args.indexOf("--pictures"); i >= 0 && i + 1 < args.size() && args[i + 1] == "camera")
        detail = bench::PictureDetail::Camera;
    const QString folder = ravelin::bench::freshBenchFolder("soak");

    Engine engine;
    auto mixer = bench::makeProgramMixer(engine);
    bench::FourCameraRecording recording(engine, folder, detail);
    mixer->SetStreamSource("vid000", "mp://input#1");
    auto replay = engine.createFileObject();
    replay->SetObjectName("REPLAY");
    replay->SetProperty("eof_stop", "true");
    bench::CodeWatcher watcher(mixer->output());

    std::printf("soak: four cameras at 1080p30, a mark every 10 s, for %.1f minutes\n", minutes);
    const double first_ms = bench::nowMs();
    QThread::msleep(10000);
    const double rss_start = residentMb();
    {
        const double bytes_per_second = recordedBytes(folder) * 1000.0 / (bench::nowMs() - first_ms);
        const double needed = bytes_per_second * minutes * 60.0 * 1.05 + 1e9;
        const double free = static_cast<double>(QStorageInfo(folder).bytesAvailable());
        std::printf("recording %.1f MB/s: the run needs about %.1f GB, %.1f GB free in %s\n",
                    bytes_per_second / 1e6, needed / 1e9, free / 1e9, qPrintable(folder));
        if (free < needed) {
            std::printf("not enough free space for %.1f minutes; free some space or run fewer minutes\n",
                        minutes);
            return 2;
        }
    }
    // Each recording read as it grows: the code a recorded frame carries (a frame the
    // recorder dropped leaves a gap in the codes).
    std::vector<std::unique_ptr<RecordingReader>> readers;
    for (int c = 1; c <= 4; ++c) {
        std::string error;
        readers.push_back(
            RecordingReader::open(QStringLiteral("%1/video%2.mkv").arg(folder).arg(c).toStdString(), error));
    }
    auto codeAt = [&](int camera, int64_t index) -> int64_t {
        const auto& reader = readers[static_cast<size_t>(camera)];
        auto frame = reader ? reader->decodeFrame(index) : nullptr;
        return frame ? static_cast<int64_t>(readFrameCode(*frame).value_or(~0u)) : -1;
    };

    const double started = bench::nowMs();
    double worst = 0.0;
    int marks = 0, missed = 0;
    QString failure;
    while (bench::nowMs() - started < minutes * 60000.0) {
        if (failure = failedWriter(recording.writers); !failure.isEmpty()) break;
        const int camera = marks % 4;
        const auto& writer = recording.writers[static_cast<size_t>(camera)];
        const QString path = QStringLiteral("%1/video%2.mkv").arg(folder).arg(camera + 1);
        const double mark = writer->GetProperty("stat::video_time").toDouble();
        const double cue = std::max(0.0, mark - 3.0);
        watcher.arm(codeAt(camera, std::lround(cue * 30)));
        const double t0 = bench::nowMs();
        replay->StopFile();
        replay->SetRate(0.5);
        replay->OpenFile(path,
                         QStringLiteral("in=%1  out=%2 loop=false").arg(cue, 0, 'g', 15).arg(mark + 2.0));
        replay->SeekFile(cue);
        replay->PlayFile();
        mixer->SetStreamSource("vid000", "mp://REPLAY");
        const double ms = watcher.waitSeen(t0, 2000);
        if (ms < 0)
            ++missed;
        else
            worst = std::max(worst, ms);
        ++marks;
        if (marks % 6 == 0) {
            // Where the resident memory is: idle pictures in the pool, and the C heap's
            // bytes in use, free but kept, and mapped on their own.
            const auto pool = picturePoolFigures();
            const struct mallinfo2 heap = mallinfo2();
            std::printf("%.1f min: %d marks, rss %.0f MB, worst mark to air %.1f ms; pool idle %.0f MB "
                        "(peak %.0f), heap in use %.0f MB, free %.0f MB, mapped %.0f MB\n",
                        (bench::nowMs() - started) / 60000.0, marks, residentMb(), worst,
                        pool.idle_bytes / 1048576.0, pool.peak_idle_bytes / 1048576.0,
                        heap.uordblks / 1048576.0, heap.fordblks / 1048576.0, heap.hblkhd / 1048576.0);
        }
        std::fflush(stdout);
        const double next = started + marks * 10000.0;
        while (bench::nowMs() < next)
            QThread::msleep(50);
    }
    watcher.arm(-1);
    replay->CloseObject();
    const double rss_end = residentMb();
    const auto totals = bench::closeRecorders(recording.cameras, recording.writers);
    if (!failure.isEmpty())
        std::printf("stopped after %.1f minutes: %s\n", (bench::nowMs() - started) / 60000.0,
                    qPrintable(failure));
    std::printf("%d marks replayed, %d never reached the program; recorded %lld of %lld frames\n", marks,
                missed, static_cast<long long>(totals.recorded), static_cast<long long>(totals.wanted));
    std::printf("minutes=%g rss_mb_start=%.0f rss_mb_end=%.0f dropped=%lld mark_to_air_ms_max=%.1f\n",
                minutes, rss_start, rss_end, static_cast<long long>(totals.dropped),
                missed > 0 ? 2000.0 : worst);
    return failure.isEmpty() ? 0 : 1;
}
