// Playlist on the program output, checked tick by tick.
//
// Three frame-coded 1080p items: a recording of ours still being written, a
// finished one, and an H.264 MP4; each trimmed, the second entered by a cut and
// the third by a 1 s dissolve. Every program output tick is compared with what the
// list must show: outside the dissolve the exact frame of the expected item (its
// code and its picture), inside it both expected frames mixed in the expected
// proportion. Pictures are compared on a grid of samples taken as they leave the
// mixer, so the check costs the clock nothing.
//
// Last line: exact_ticks=<n>/<N> transition_ticks=<t> black_or_frozen_ticks=<b>
// item_start_ms_max=<x>, x being the time from the tick an item is due (for the
// first item: the play command) to its first frame on the output.

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <cstdio>
#include <mutex>

#include "bench_common.h"
#include "engine/capture/frame_code.h"
#include "engine/engine.h"
#include "engine/mix/mixer_object.h"
#include "engine/play/media_reader.h"
#include "engine/play/playlist_object.h"
#include "engine/record/writer_object.h"
#include "support/media_fixtures.h"
#include "support/playlist_schedule.h"

using namespace ravelin;
using namespace ravelin::engine;

namespace {

// A picture as a grid of luma samples and its frame code.
struct Signature {
    int code = -1;
    std::vector<uint8_t> samples;
    double at_ms = 0.0;
};

constexpr int kStep = 20;

Signature signatureOf(const VideoFrame& f) {
    Signature s;
    s.code = static_cast<int>(readFrameCode(f).value_or(~0u));
    for (int y = kStep / 2 + 40; y < f.height; y += kStep)
        for (int x = kStep / 2; x < f.width; x += kStep)
            s.samples.push_back(f.y()[static_cast<size_t>(y) * f.width + x]);
    return s;
}

double difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 255.0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / a.size();
}

std::vector<uint8_t> dissolve(const std::vector<uint8_t>& from, const std::vector<uint8_t>& to, int w) {
    std::vector<uint8_t> out(to.size());
    for (size_t i = 0; i < to.size() && i < from.size(); ++i)
        out[i] = static_cast<uint8_t>((to[i] * w + from[i] * (256 - w) + 128) >> 8);
    return out;
}

class EndWatch : public EventSink {
public:
    void OnEvent(const QString&, const QString& name, const QString&, MediaObject*) override {
        if (name == QLatin1String("end_of_list")) ended = true;
    }
    bool ended = false;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString folder = ravelin::bench::freshBenchFolder("playlist");
    const QString live_path = folder + "/video1.mkv";
    const QString finished_path = folder + "/video2.mkv";
    const QString mp4_path = folder + "/ingest.mp4";

    std::printf("writing a 1080p H.264 ingest clip...\n");
    std::fflush(stdout);
    if (const QString error =
            testing::writeTestClip(mp4_path, 1920, 1080, 150, 30, testing::ClipCodec::H264Mp4);
        !error.isEmpty()) {
        std::printf("cannot write the ingest clip: %s\n", qPrintable(error));
        return 1;
    }

    Engine engine;
    auto mixer = bench::makeProgramMixer(engine);
    mixer->SetStreamSource("vid000", "mp://playlist");

    // Two cameras recording; the second recording is finished before the list plays.
    auto camera1 = std::make_shared<bench::MemoryCamera>(engine, 1920, 1080, 11);
    camera1->SetObjectName("input#1");
    camera1->StartObject(nullptr);
    auto camera2 = std::make_shared<bench::MemoryCamera>(engine, 1920, 1080, 29);
    camera2->SetObjectName("input#2");
    camera2->StartObject(nullptr);
    auto writer1 = engine.createWriter();
    writer1->SetWriterTarget(live_path, QString());
    writer1->StartObject(camera1.get());
    auto writer2 = engine.createWriter();
    writer2->SetWriterTarget(finished_path, QString());
    writer2->StartObject(camera2.get());
    std::printf("recording two cameras for 5 s...\n");
    std::fflush(stdout);
    QThread::msleep(5000);
    writer2->CloseObject();
    camera2->CloseObject();

    // The list: trims in media seconds, the second by a cut, the third by a 1 s dissolve.
    struct Entry {
        QString path;
        double in, out, transition;
    };
    const std::vector<Entry> entries = {
        {live_path, 1.0, 3.0, 0.0}, {finished_path, 1.0, 2.5, 0.0}, {mp4_path, 1.0, 3.5, 1.0}};
    auto list = engine.createPlaylist();
    list->SetObjectName("playlist");
    list->SetPlaylistBackground(0, "Black");
    EndWatch watch;
    list->AttachEventSink(&watch);
    std::vector<testing::ScheduledItem> schedule;
    for (const auto& e : entries) {
        PlaylistItem* item = nullptr;
        list->AddToPlaylist(0, e.path, QString(), nullptr, &item);
        item->SetInOut(e.in, e.out);
        if (e.transition > 0) item->SetProperty("transition_in::time", QString::number(e.transition));
        schedule.push_back({static_cast<int>(std::lround(e.in * 30)),
                            static_cast<int>(std::lround((e.out - e.in) * 30)),
                            static_cast<int>(std::lround(e.transition * 30))});
    }
    const auto expected = testing::expectedTicks(schedule);

    // The reference pictures, decoded by the same readers the players use.
    std::vector<std::unique_ptr<MediaReader>> readers;
    for (const auto& e : entries)
        readers.push_back(openMediaReader(e.path));
    std::map<std::pair<int, int>, Signature> reference;
    for (const auto& t : expected)
        for (auto [item, frame] : {std::pair{t.item, t.frame}, std::pair{t.from_item, t.from_frame}})
            if (item >= 0 && !reference.count({item, frame})) {
                auto picture = readers[static_cast<size_t>(item)]->decodeFrame(frame);
                if (!picture) {
                    std::printf("cannot decode reference frame %d of item %d\n", frame, item);
                    return 1;
                }
                reference[{item, frame}] = signatureOf(*picture);
            }
    readers.clear();
    QThread::msleep(800); // items probed and the first one cued

    std::mutex mutex;
    std::vector<Signature> ticks;
    SourceSubscription recorder(
        mixer->output(),
        [&](const VideoFramePtr& f) {
            Signature s = signatureOf(*f);
            s.at_ms = bench::nowMs();
            std::lock_guard lock(mutex);
            ticks.push_back(std::move(s));
        },
        nullptr);
    QThread::msleep(100);
    const double play_ms = bench::nowMs();
    list->PlayFile();
    const double deadline = bench::nowMs() + expected.size() * 1000.0 / 30 + 8000;
    while (!watch.ended && bench::nowMs() < deadline) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    engine.waitTicks(3);
    recorder.reset();
    writer1->CloseObject();
    camera1->CloseObject();

    // Which tick shows what was scheduled for tick `t` of the list.
    auto matches = [&](const Signature& got, const testing::ExpectedTick& e) {
        const Signature& to = reference[{e.item, e.frame}];
        if (!e.transition()) return got.code == to.code && difference(got.samples, to.samples) < 1.0;
        const Signature& from = reference[{e.from_item, e.from_frame}];
        return difference(got.samples, dissolve(from.samples, to.samples, e.weight256)) < 1.0;
    };
    size_t start = 0;
    while (start < ticks.size() && !matches(ticks[start], expected.front()))
        ++start;
    if (start == ticks.size()) {
        std::printf("the list's first frame never reached the program output\n");
        std::printf("exact_ticks=0/%zu transition_ticks=0 black_or_frozen_ticks=%zu item_start_ms_max=inf\n",
                    expected.size(), expected.size());
        return 1;
    }
    int exact = 0, transition_ticks = 0, black_or_frozen = 0;
    for (size_t t = 0; t < expected.size(); ++t) {
        const auto& e = expected[t];
        if (e.transition()) ++transition_ticks;
        if (start + t >= ticks.size()) {
            ++black_or_frozen;
            continue;
        }
        const Signature& got = ticks[start + t];
        if (matches(got, e))
            ++exact;
        else if (qEnvironmentVariableIsSet("BENCH_PLAYLIST_DETAIL"))
            std::printf("tick %zu: expected item %d frame %d (from %d/%d w %d), got code %d, diff to %.1f\n",
                        t, e.item, e.frame, e.from_item, e.from_frame, e.weight256, got.code,
                        difference(got.samples, reference[{e.item, e.frame}].samples));
        double luma = 0;
        for (uint8_t v : got.samples)
            luma += v;
        luma /= std::max<size_t>(1, got.samples.size());
        const bool black = luma < 24.0;
        const bool frozen = t > 0 && got.code == ticks[start + t - 1].code &&
                            difference(got.samples, ticks[start + t - 1].samples) < 0.01;
        if (black || frozen) ++black_or_frozen;
    }
    // Item starts: the first item from the play command, the others from their due tick.
    double start_max = ticks[start].at_ms - play_ms;
    std::printf("item 0 (recording being written): first frame %.1f ms after the play command\n", start_max);
    int due = 0;
    for (size_t i = 1; i < schedule.size(); ++i) {
        due += schedule[i - 1].ticks - schedule[i].transition_ticks;
        const size_t due_tick = start + static_cast<size_t>(due);
        double late = 1e9;
        for (size_t t = due_tick; t < ticks.size() && t < due_tick + 30; ++t)
            if (matches(ticks[t], expected[static_cast<size_t>(due)])) {
                late = ticks[t].at_ms - ticks[due_tick].at_ms;
                break;
            }
        std::printf("item %zu (%s): first frame %.1f ms after its due tick\n", i,
                    i == 1 ? "finished recording, cut" : "H.264 MP4, 1 s dissolve", late);
        start_max = std::max(start_max, late);
    }
    std::printf("bench_playlist: 1080p30, %zu ticks scheduled, 2 cores shared with other work\n",
                expected.size());
    std::printf("exact_ticks=%d/%zu transition_ticks=%d black_or_frozen_ticks=%d item_start_ms_max=%.1f\n",
                exact, expected.size(), transition_ticks, black_or_frozen, start_max);
    return exact == static_cast<int>(expected.size()) && black_or_frozen == 0 ? 0 : 2;
}
