// QUAD at 50 % while four 1080p cameras record: every tick of the program output is
// checked (each tile the frame of the same recorded instant the clock asks for), the
// tiles' recorded instants are compared, and the split's decoding of one picture
// (four tiles at half size) is timed against a full-size decode of one frame.
//
// Last line: quad_exact_ticks=<n>/<N> angle_spread_frames_max=<s>
// quad_decode_ms_median=<d> recorder_dropped=<r>

#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <map>

#include "bench_common.h"
#include "engine/capture/frame_code.h"
#include "engine/codec/mjpeg_codec.h"
#include "engine/engine.h"
#include "engine/play/recording_reader.h"
#include "engine/play/split_player.h"

#include <turbojpeg.h>

using namespace ravelin;
using namespace ravelin::engine;

namespace {

constexpr int kTicks = 300; // 10 s of program at 30 frames/s
constexpr double kRate = 0.5;

int codeIn(const VideoFrame& frame, const QRect& rect) {
    if (rect.isEmpty()) return -1;
    const auto code = readFrameCode(frame.y() + static_cast<size_t>(rect.y()) * frame.width + rect.x(),
                                    rect.width(), rect.height(), frame.width);
    return code ? static_cast<int>(*code) : -1;
}

struct Tick {
    int64_t tick = 0;
    std::array<int, 4> codes{};
    std::array<int64_t, 4> frames{};
};

QString loadAverage() {
    QFile file("/proc/loadavg");
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString folder = bench::freshBenchFolder("multiangle");
    Engine engine;
    auto mixer = bench::makeProgramMixer(engine); // 1080p30
    bench::FourCameraRecording recording(engine, folder, bench::PictureDetail::Camera);
    std::printf("recording four 1080p cameras; load %s\n", qPrintable(loadAverage()));
    QThread::msleep(6000);

    QStringList paths;
    for (int c = 1; c <= 4; ++c)
        paths << QStringLiteral("%1/video%2.mkv").arg(folder).arg(c);
    auto split = engine.createSplitPlayer();
    split->SetObjectName("SPLIT");
    split->setPictureSize(1920, 1080);
    split->setBackground("Black");
    split->OpenAngles(paths, SplitLayout::Quad, "in=1");
    split->SetRate(kRate);
    split->SeekFile(1.0);
    mixer->SetStreamSource("vid000", "mp://SPLIT");
    engine.waitTicks(10);
    split->takeDecodeMs();
    std::array<QRect, 4> rects;
    for (int t = 0; t < 4; ++t)
        rects[t] = split->tileRect(t);

    std::mutex mutex;
    std::vector<Tick> ticks;
    std::atomic<bool> on{false};
    SourceSubscription subscription(
        mixer->output(),
        [&](const VideoFramePtr& f) {
            if (!on || !f) return;
            Tick tick;
            tick.tick = engine.tickCount();
            for (int t = 0; t < 4; ++t)
                tick.codes[t] = codeIn(*f, rects[t]);
            tick.frames = split->currentTileFrames(); // set by the split's tick just before
            std::lock_guard lock(mutex);
            ticks.push_back(tick);
        },
        nullptr);
    const double cpu0 = bench::processCpuSeconds();
    on = true;
    split->PlayFile();
    engine.waitTicks(kTicks + 2, 60000);
    on = false;
    subscription.reset();
    const double cpu = bench::processCpuSeconds() - cpu0;
    split->PauseFile();
    const std::vector<double> quad_ms = split->takeDecodeMs();
    const QString load = loadAverage();
    const bench::RecorderTotals totals = bench::closeRecorders(recording.cameras, recording.writers);

    // What each tick should have shown: the cued frame of camera 1 for 2 ticks, then
    // one frame on every 2 ticks; each camera its frame nearest that instant, whose
    // code is read from the recording itself.
    std::vector<std::unique_ptr<RecordingReader>> readers;
    for (const QString& path : paths) {
        std::string error;
        readers.push_back(RecordingReader::open(path.toStdString(), error, true));
        if (!readers.back()) {
            std::printf("cannot read %s: %s\n", qPrintable(path), error.c_str());
            return 1;
        }
    }
    JpegDecoder decoder;
    std::map<std::pair<int, int64_t>, int> code_cache;
    auto codeOfFrame = [&](int tile, int64_t index) {
        const auto key = std::make_pair(tile, index);
        if (auto it = code_cache.find(key); it != code_cache.end()) return it->second;
        const auto jpeg = readers[tile]->readJpeg(index);
        auto picture = jpeg.empty() ? nullptr : decoder.decode(jpeg, 2); // the tile's own scale
        const auto code = picture ? readFrameCode(*picture) : std::nullopt;
        return code_cache[key] = code ? static_cast<int>(*code) : -1;
    };
    std::vector<Tick> played;
    {
        std::lock_guard lock(mutex);
        played = ticks;
    }
    if (played.size() > static_cast<size_t>(kTicks)) played.resize(kTicks);
    const double fps = readers[0]->fps();
    const int64_t first = readers[0]->frameIndexForTime(1.0);
    int exact = 0;
    double spread_max = 0.0;
    int hole_ticks = 0;
    for (size_t k = 0; k < played.size(); ++k) {
        const Tick& tick = played[k];
        const int64_t master = first + static_cast<int64_t>(k / 2);
        bool all = k == 0 || tick.tick == played[k - 1].tick + 1;
        for (int t = 0; t < 4 && all; ++t) {
            const int64_t index = readers[t]->frameIndexForTime(static_cast<double>(master) / fps);
            all = tick.codes[t] >= 0 && tick.codes[t] == codeOfFrame(t, index);
        }
        exact += all ? 1 : 0;
        // The spread of the tiles' recorded instants, where every recording has a
        // frame within a frame of the instant; a recording with a hole there (frames
        // its writer dropped) shows the frame before the hole, counted apart.
        double low = 1e9, high = -1e9;
        bool hole = false;
        for (int t = 0; t < 4; ++t) {
            if (tick.frames[t] < 0) continue;
            const double pts = readers[t]->framePtsSeconds(tick.frames[t]);
            hole = hole || std::abs(pts - static_cast<double>(master) / fps) > 1.0 / fps + 1e-6;
            low = std::min(low, pts);
            high = std::max(high, pts);
        }
        if (hole)
            ++hole_ticks;
        else if (high >= low)
            spread_max = std::max(spread_max, (high - low) * fps);
    }

    // One full-size decode of the same recordings, for comparison.
    std::vector<double> full_ms;
    for (int i = 0; i < 60; ++i) {
        const auto jpeg = readers[i % 4]->readJpeg(30 + i);
        const double t0 = bench::nowMs();
        auto picture = decoder.decode(jpeg);
        full_ms.push_back(bench::nowMs() - t0);
        if (!picture) return 1;
    }
    std::vector<double> half_ms;
    for (int i = 0; i < 60; ++i) {
        const auto jpeg = readers[i % 4]->readJpeg(30 + i);
        const double t0 = bench::nowMs();
        auto picture = decoder.decode(jpeg, 2);
        half_ms.push_back(bench::nowMs() - t0);
        if (!picture) return 1;
    }

    // The same quad pictures composed again with the recorders stopped: the decoding
    // cost itself, beside the full-size decode above, without the recorders' share of
    // the processor.
    std::vector<SplitPlayer::Angle> angles;
    QString error;
    SplitPlayer::openAngles(paths, SplitLayout::Quad, angles, error);
    SplitPlayer::layoutTiles(angles, SplitLayout::Quad, 1920, 1080);
    std::vector<double> quiet_ms;
    for (int i = 0; i < 60; ++i) {
        const double t0 = bench::nowMs();
        auto composed = SplitPlayer::compose(decoder, angles, 30 + i, fps, 1920, 1080, "Black");
        quiet_ms.push_back(bench::nowMs() - t0);
        if (!composed.picture) return 1;
    }
    std::vector<double> single_ms; // a full-size decode on one thread, as a tile's thread does it
    for (int i = 0; i < 60; ++i) {
        const auto jpeg = readers[i % 4]->readJpeg(30 + i);
        tjhandle handle = tjInitDecompress();
        std::vector<uint8_t> out(1920 * 1080 * 3 / 2);
        unsigned char* planes[3] = {out.data(), out.data() + 1920 * 1080, out.data() + 1920 * 1080 * 5 / 4};
        int strides[3] = {1920, 960, 960};
        const double t0 = bench::nowMs();
        tjDecompressToYUVPlanes(handle, jpeg.data(), jpeg.size(), planes, 1920, strides, 1080,
                                TJFLAG_FASTDCT);
        single_ms.push_back(bench::nowMs() - t0);
        tjDestroy(handle);
    }
    std::printf("with the recorders stopped: quad picture median %.2f ms; full-size decode on one thread "
                "median %.2f ms\n",
                bench::percentile(quiet_ms, 0.5), bench::percentile(single_ms, 0.5));
    std::printf("ticks on a hole in a recording (the frame before it shown): %d\n", hole_ticks);
    std::printf("ticks checked %zu; recorded %lld of %lld frames; split late ticks %s\n", played.size(),
                static_cast<long long>(totals.recorded), static_cast<long long>(totals.wanted),
                qPrintable(split->GetProperty("stat::late_frames")));
    std::printf("quad pictures composed %zu (p90 %.2f ms); one tile at half size median %.2f ms\n",
                quad_ms.size(), bench::percentile(quad_ms, 0.9), bench::percentile(half_ms, 0.5));
    std::printf("full_decode_ms_median=%.2f (one 1080p frame, full size, two bands)\n",
                bench::percentile(full_ms, 0.5));
    std::printf("process cpu %.1f s over the quad's %d ticks; load average %s\n", cpu, kTicks,
                qPrintable(load));
    std::printf("quad_exact_ticks=%d/%zu angle_spread_frames_max=%.2f quad_decode_ms_median=%.2f "
                "recorder_dropped=%lld\n",
                exact, played.size(), spread_max, bench::percentile(quad_ms, 0.5),
                static_cast<long long>(totals.dropped));
    return 0;
}
