// The media engine on real frames: the program mixer, the player on the house
// clock, live test inputs, state files and failures kept to their object.

#include <QtTest>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "engine/capture/backgrounds.h"
#include "engine/capture/frame_code.h"
#include "engine/capture/live_input.h"
#include "engine/engine.h"
#include "engine/mix/mixer_object.h"
#include "engine/play/file_object.h"
#include "support/media_fixtures.h"
#include "support/paced_source.h"
#include "support/test_support.h"

using namespace ravelin;
using namespace ravelin::engine;

namespace {

// Collects what an output publishes.
struct Capture {
    explicit Capture(std::shared_ptr<SourcePort> p) : port(std::move(p)) {
        token = port->subscribe(
            [this](const VideoFramePtr& f) {
                std::lock_guard lock(mutex);
                frames.push_back(f);
            },
            [this](const AudioBlockPtr& a) {
                std::lock_guard lock(mutex);
                audio.push_back(a);
            });
    }
    ~Capture() { port->unsubscribe(token); }
    std::vector<VideoFramePtr> takeFrames() {
        std::lock_guard lock(mutex);
        return std::exchange(frames, {});
    }
    std::vector<AudioBlockPtr> takeAudio() {
        std::lock_guard lock(mutex);
        return std::exchange(audio, {});
    }
    size_t frameCount() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    VideoFramePtr lastFrame() {
        std::lock_guard lock(mutex);
        return frames.empty() ? nullptr : frames.back();
    }
    void clear() {
        takeFrames();
        takeAudio();
    }
    std::shared_ptr<SourcePort> port;
    SourcePort::Token token;
    std::mutex mutex;
    std::vector<VideoFramePtr> frames;
    std::vector<AudioBlockPtr> audio;
};

// A monitor whose drawing the test holds: the first frame it is given stays in
// its frame callback until release(), as a window stuck in a slow paint would.
struct HeldMonitor {
    explicit HeldMonitor(int width, int height) : window(std::make_shared<PreviewWindow>()) {
        window->setSize(width, height);
        window->setFrameCallback([this] {
            auto frame = window->takeFrame();
            std::unique_lock lock(mutex);
            shown.push_back(frame ? frame->sequence : -1);
            changed.notify_all();
            changed.wait(lock, [&] { return !held; });
        });
    }
    ~HeldMonitor() {
        release();
        window->detach();
    }
    void release() {
        std::lock_guard lock(mutex);
        held = false;
        changed.notify_all();
    }
    bool waitShown(size_t count, int timeout_ms = 5000) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                [&] { return shown.size() >= count; });
    }
    std::vector<int64_t> sequences() {
        std::lock_guard lock(mutex);
        return shown;
    }
    PreviewWindowPtr window;
    std::mutex mutex;
    std::condition_variable changed;
    bool held = true;
    std::vector<int64_t> shown; // the sequence of each frame shown, in order
};

VideoFormatRecord smallFormat() {
    return findVideoFormat(41)->record;
} // 320x180 at 30

std::shared_ptr<MixerObject> makeProgram(Engine& engine) {
    auto mixer = engine.createMixer();
    mixer->SetObjectName("PGM");
    mixer->SetVideoFormat(1, smallFormat());
    mixer->StartObject(mixer.get());
    MixerElements* scene = nullptr;
    mixer->SelectScene(mixer->CreateScene("copy_active=true", &scene));
    MixerElements* layers = scene->GetElementByIndex(0)->children();
    layers->AddElement("video", "stream_idx=0 h=1 w=1 show=1 alpha=1 audio_gain=0", 0);
    layers->AddElement("video", "stream_idx=1 h=0.1 w=0.1 show=1 alpha=0 audio_gain=-100", 0);
    return mixer;
}

} // namespace

class TestEngine : public QObject {
    Q_OBJECT
    QString folder_;
    QString clip_;
    QString h264_clip_;

private slots:
    void initTestCase() {
        folder_ = testing::freshTestFolder("engine");
        clip_ = folder_ + "/clip.avi";
        QCOMPARE(testing::writeTestClip(clip_, 320, 180, 150, 30, testing::ClipCodec::MjpegAvi), QString());
        // Long-GOP and without sound: seeking must not depend on a sound branch.
        h264_clip_ = folder_ + "/clip.mp4";
        QCOMPARE(testing::writeTestClip(h264_clip_, 320, 180, 150, 30, testing::ClipCodec::H264Mp4, false),
                 QString());
    }

    void mixerShowsBackgroundWithinOneTick_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("luma");
        QTest::addColumn<int>("cb");
        QTest::newRow("Black") << "Black" << 16 << 128;
        QTest::newRow("Blue") << "Blue" << 32 << 240;
        QTest::newRow("Green") << "Green" << 173 << 42;
        QTest::newRow("Red") << "Red" << 63 << 102;
        QTest::newRow("unknown is black") << "Purple" << 16 << 128;
        QTest::newRow("empty is black") << "" << 16 << 128;
        QTest::newRow("missing object is black") << "mp://nobody" << 16 << 128;
    }
    void mixerShowsBackgroundWithinOneTick() {
        QFETCH(QString, source);
        QFETCH(int, luma);
        QFETCH(int, cb);
        Engine engine;
        auto mixer = makeProgram(engine);
        mixer->SetStreamSource("vid000", "colorbars-hd");
        QVERIFY(engine.waitTicks(2));
        Capture out(mixer->output());
        mixer->SetStreamSource("vid000", source);
        QVERIFY(engine.waitTicks(2));
        auto frames = out.takeFrames();
        QVERIFY(frames.size() >= 1);
        const auto& f = *frames.back();
        QCOMPARE(f.width, 320);
        QVERIFY(std::abs(testing::meanLuma(f, 100, 60, 40, 40) - luma) < 2);
        QVERIFY(std::abs(f.u()[40 * f.chromaWidth() + 80] - cb) < 2);
    }

    void colourBarsShowSevenBars() {
        auto bars = backgroundPicture("colorbars-hd", 700, 100);
        double previous = 1000;
        for (int bar = 0; bar < 7; ++bar) {
            const double l = testing::meanLuma(*bars, bar * 100 + 20, 10, 60, 60);
            QVERIFY2(l < previous, "bars go from bright to dark");
            previous = l;
        }
    }

    void mixerFollowsALiveTestInput() {
        Engine engine;
        auto mixer = makeProgram(engine);
        auto input = engine.createLiveInput();
        input->SetObjectName("input#1");
        input->SelectDevice("video", "Test Pattern 1");
        input->SetVideoFormat(0, smallFormat());
        input->StartObject(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(input->capturedFrames() > 3, 5000);
        Capture out(mixer->output());
        mixer->SetStreamSource("vid000", "mp://input#1");
        QVERIFY(engine.waitTicks(10));
        auto frames = out.takeFrames();
        QVERIFY(frames.size() >= 8);
        // Every program picture carries the camera's frame code, and the codes advance.
        std::optional<uint32_t> first, last;
        for (size_t i = 2; i < frames.size(); ++i) {
            auto code = readFrameCode(*frames[i]);
            QVERIFY2(code.has_value(), "program picture carries the camera's code");
            if (!first) first = code;
            last = code;
        }
        QVERIFY(*last > *first);
        input->CloseObject();
        QCOMPARE(input->GetObjectState(), int(StateClosed));
    }

    // A live source reaches the program through its frame synchroniser: pictures
    // arriving just before and just after alternate ticks are each shown once and in
    // order (taking the newest at each tick shows one twice and skips the next); a
    // source whose clock runs 2 % fast or slow slips by a dropped or a repeated
    // picture now and then, never back, and each slip is counted.
    void liveSourceIsShownInStepWithTheClock_data() {
        QTest::addColumn<double>("clock_ratio"); // source period / house clock period
        QTest::addColumn<double>("jitter_ms");   // picture n arrives at its tick -/+ this
        QTest::addColumn<int>("least_slips");
        QTest::newRow("jitter across the tick") << 1.0 << 6.0 << 0;
        QTest::newRow("source 2 % fast") << 0.98 << 0.0 << 1;
        QTest::newRow("source 2 % slow") << 1.02 << 0.0 << 1;
    }
    void liveSourceIsShownInStepWithTheClock() {
        QFETCH(double, clock_ratio);
        QFETCH(double, jitter_ms);
        QFETCH(int, least_slips);
        Engine engine;
        auto mixer = makeProgram(engine);
        const double period_ns = 1e9 / 30;
        // Arrivals centred on the ticks (jittered across them), or half-way between.
        const double phase_ms = jitter_ms > 0 ? 0.0 : period_ns / 2e6;
        auto source = std::make_shared<testing::PacedCodeSource>(
            engine, 320, 180, period_ns * clock_ratio,
            [=](int64_t n) { return phase_ms + (n % 2 ? jitter_ms : -jitter_ms); });
        engine.registerObject(source);
        source->SetObjectName("paced");
        mixer->SetStreamSource("vid000", "mp://paced");
        // The ticks' phase: when the program pictures come out.
        double tick_ms = 0;
        {
            std::mutex mutex;
            SourceSubscription watch(
                mixer->output(),
                [&](const VideoFramePtr&) {
                    std::lock_guard lock(mutex);
                    tick_ms = testing::steadyMs();
                },
                nullptr);
            QVERIFY(engine.waitTicks(5));
        }
        // The mixer's picture comes out about a millisecond after its tick.
        source->startAt(tick_ms - 1.0 + 10 * period_ns / 1e6);
        Capture out(mixer->output());
        QTRY_VERIFY_WITH_TIMEOUT(source->published() >= 150, 10000);
        QVERIFY(engine.waitTicks(1)); // just after a tick: the counts are those of the pictures taken
        const auto frames = out.takeFrames();
        const auto stats = mixer->streamSyncStats("vid000");
        source->CloseObject();

        std::vector<int> codes;
        for (const auto& f : frames)
            if (const int code = testing::frameCodeOf(f); code >= 0 || !codes.empty()) codes.push_back(code);
        QVERIFY(codes.size() >= 120);
        int repeats = 0, skipped = 0;
        for (size_t i = 1; i < codes.size(); ++i) {
            const int step = codes[i] - codes[i - 1];
            QVERIFY2(
                step >= 0 && step <= 2,
                qPrintable(
                    QStringLiteral("code %1 after %2 at output %3").arg(codes[i]).arg(codes[i - 1]).arg(i)));
            repeats += step == 0 ? 1 : 0;
            skipped += step == 2 ? 1 : 0;
        }
        // Every slip seen at the output is one the synchroniser counted, and only a
        // drifting clock slips, one way only.
        QCOMPARE(uint64_t(repeats), stats.repeats);
        QCOMPARE(uint64_t(skipped), stats.drops);
        QVERIFY(repeats == 0 || skipped == 0);
        QVERIFY(repeats + skipped >= least_slips);
        QVERIFY2(repeats + skipped <= (least_slips ? 5 : 0),
                 qPrintable(QStringLiteral("%1 repeats, %2 skips").arg(repeats).arg(skipped)));
        QCOMPARE(clock_ratio < 1.0 ? repeats : clock_ratio > 1.0 ? skipped : 0, 0);
    }

    // A monitor that is slow to draw never holds up its object: while the monitor
    // is stuck in a paint, the program mixer keeps ticking (and a camera keeps
    // capturing), the frames it misses are skipped, not queued, and once it draws
    // again it shows the newest picture. Switched off, it is sent nothing more.
    void aStuckMonitorDoesNotHoldUpItsObject_data() {
        QTest::addColumn<bool>("program");
        QTest::newRow("program mixer on the house clock") << true;
        QTest::newRow("camera on its capture thread") << false;
    }
    void aStuckMonitorDoesNotHoldUpItsObject() {
        QFETCH(bool, program);
        Engine engine;
        auto input = engine.createLiveInput();
        input->SetObjectName("input#1");
        input->SelectDevice("video", "Test Pattern 1");
        input->SetVideoFormat(0, smallFormat());
        input->StartObject(nullptr);
        std::shared_ptr<MixerObject> mixer;
        if (program) {
            mixer = makeProgram(engine);
            mixer->SetStreamSource("vid000", "mp://input#1");
        }
        MediaObject& shown_object = program ? static_cast<MediaObject&>(*mixer) : *input;
        HeldMonitor monitor(160, 90);
        shown_object.preview()->SetPreviewWindow(0, monitor.window);
        shown_object.preview()->EnablePreview(0, false, true);
        QVERIFY2(monitor.waitShown(1), "the monitor is given a frame");

        Capture out(shown_object.output());
        QTRY_VERIFY2_WITH_TIMEOUT(out.frameCount() >= 20, "the object goes on while its monitor is stuck",
                                  5000);
        QCOMPARE(monitor.sequences().size(), size_t(1));
        QCOMPARE(monitor.window->presentedCount(), uint64_t(1));
        QVERIFY2(shown_object.preview()->skippedFrames() >= 15,
                 qPrintable(QString("skipped %1").arg(shown_object.preview()->skippedFrames())));

        // Once a later frame is out, the newest one has been handed to the monitor too.
        const int64_t newest = out.lastFrame()->sequence;
        QTRY_VERIFY_WITH_TIMEOUT(out.lastFrame()->sequence > newest, 2000);
        monitor.release();
        QVERIFY(monitor.waitShown(4));
        const auto shown = monitor.sequences();
        QVERIFY2(shown[1] >= newest, qPrintable(QString("shown %1 after %2").arg(shown[1]).arg(newest)));
        // It goes on (a program tick may show a camera picture twice).
        QVERIFY(shown[2] >= shown[1] && shown[3] >= shown[2] && shown[3] > shown[1]);
        QCOMPARE(monitor.window->takeFrame()->width, 160);

        shown_object.preview()->EnablePreview(0, false, false);
        const uint64_t presented = monitor.window->presentedCount();
        QVERIFY(!monitor.window->takeFrame());
        QVERIFY(engine.waitTicks(6));
        QCOMPARE(monitor.window->presentedCount(), presented);
        QVERIFY(!monitor.window->takeFrame());
        input->CloseObject();
    }

    void elementAttributesChangePictureAndSound() {
        Engine engine;
        auto mixer = makeProgram(engine);
        auto input = engine.createLiveInput();
        input->SetObjectName("input#2");
        input->SelectDevice("video", "Test Pattern 2");
        input->SetVideoFormat(0, smallFormat());
        input->StartObject(nullptr);
        mixer->SetStreamSource("vid000", "mp://input#2");
        mixer->SetStreamSource("vid001", "Red");
        MixerElements* scene = nullptr;
        mixer->GetCurrentScene(nullptr, nullptr, &scene);
        MixerElements* layers = scene->GetElementByIndex(0)->children();
        // Both added at index 0: the first stays element 0 (bottom), the second is drawn over it.
        MixerElement* full = layers->GetElementByIndex(0);
        MixerElement* small = layers->GetElementByIndex(1);
        QCOMPARE(full->GetElementAttribute("stream_idx"), QString("0"));
        QCOMPARE(small->GetElementAttribute("stream_idx"), QString("1"));

        Capture out(mixer->output());
        QVERIFY(engine.waitTicks(20)); // sound is flowing
        out.clear();
        QVERIFY(engine.waitTicks(15));
        double loud = 0;
        for (auto& a : out.takeAudio())
            loud = std::max(loud, testing::rms(*a));
        QVERIFY2(loud > 500, qPrintable(QString("program sound at full gain: %1").arg(loud)));

        full->SetElementAttribute("audio_gain", "-20");
        QVERIFY(engine.waitTicks(15));
        out.clear();
        QVERIFY(engine.waitTicks(15));
        double quiet = 0;
        for (auto& a : out.takeAudio())
            quiet = std::max(quiet, testing::rms(*a));
        QVERIFY2(quiet < loud / 5 && quiet > loud / 20,
                 qPrintable(QString("-20 dB: %1 vs %2").arg(quiet).arg(loud)));

        // The small layer made opaque puts red in the top-left tenth.
        small->SetElementAttribute("alpha", "1");
        QVERIFY(engine.waitTicks(2));
        out.clear();
        QVERIFY(engine.waitTicks(2));
        auto frames = out.takeFrames();
        QVERIFY(!frames.empty());
        const auto& f = *frames.back();
        QVERIFY(std::abs(testing::meanLuma(f, 4, 4, 20, 8) - 63) < 4);
        QVERIFY(std::abs(f.v()[2 * f.chromaWidth() + 4] - 240) < 4);
        // Hiding the full layer leaves black beneath.
        full->SetElementAttribute("show", "0");
        QVERIFY(engine.waitTicks(2));
        out.clear();
        QVERIFY(engine.waitTicks(2));
        frames = out.takeFrames();
        QVERIFY(std::abs(testing::meanLuma(*frames.back(), 100, 100, 100, 60) - 16) < 2);
        input->CloseObject();
    }

    void playerDeliversTheFrameOfEveryTick_data() {
        QTest::addColumn<double>("rate");
        QTest::addColumn<bool>("h264");
        QTest::newRow("1.0") << 1.0 << false;
        QTest::newRow("0.5") << 0.5 << false;
        QTest::newRow("0.25") << 0.25 << false;
        QTest::newRow("-1.0") << -1.0 << false;
        QTest::newRow("2.0") << 2.0 << false;
        QTest::newRow("h264 1.0") << 1.0 << true;
        QTest::newRow("h264 -1.0") << -1.0 << true;
    }
    void playerDeliversTheFrameOfEveryTick() {
        QFETCH(double, rate);
        QFETCH(bool, h264);
        Engine engine;
        auto player = engine.createFileObject();
        player->SetObjectName("REPLAY");
        player->OpenFile(h264 ? h264_clip_ : clip_, QString());
        QVERIFY(player->waitUntilOpen(5000));
        player->SetRate(rate);
        player->SeekFile(2.5); // frame 75, in the middle so every rate has room
        QVERIFY(engine.waitTicks(5));
        Capture out(player->output());
        player->PlayFile();
        const int64_t ticks_before = engine.tickCount();
        QVERIFY(engine.waitTicks(30));
        player->PauseFile();
        const int64_t ticks = engine.tickCount() - ticks_before;
        auto frames = out.takeFrames();
        QVERIFY2(frames.size() + 2 >= static_cast<size_t>(ticks),
                 qPrintable(QString("%1 frames in %2 ticks").arg(frames.size()).arg(ticks)));
        std::vector<int> codes;
        for (auto& f : frames) {
            auto c = readFrameCode(*f);
            QVERIFY(c.has_value());
            codes.push_back(static_cast<int>(*c));
        }
        // Playback starts on the cued frame; the frames shown before it only repeat it.
        while (codes.size() > 1 && codes[1] == codes[0])
            codes.erase(codes.begin());
        // Each tick moves by the rate: whole steps at whole rates, and slow rates repeat
        // each frame 1/rate times without skipping any.
        const int low = static_cast<int>(std::floor(rate)), high = static_cast<int>(std::ceil(rate));
        // Intra-only media must hit every tick. A long-GOP file stepped backwards decodes a
        // run of frames per step back; on a loaded machine one late run may cost a frame.
        int irregular = 0;
        QString steps;
        for (size_t i = 1; i < codes.size(); ++i) {
            const int step = codes[i] - codes[i - 1];
            if (step == low || step == high) continue;
            ++irregular;
            steps += QString(" %1->%2").arg(codes[i - 1]).arg(codes[i]);
            QVERIFY2(h264 && std::abs(step - rate) <= 1.0, qPrintable("irregular steps:" + steps));
        }
        QVERIFY2(irregular <= (h264 ? 2 : 0), qPrintable("irregular steps:" + steps));
        const double advance = codes.back() - codes.front();
        QVERIFY(std::abs(advance - rate * (codes.size() - 1)) <= 1.0 + irregular);
        // The position the player reports is the frame it shows.
        QVERIFY(std::abs(player->GetFilePosition() * 30 - codes.back()) <= std::abs(rate) + 0.5);
    }

    void clipEndsLoopsOrStops() {
        Engine engine;
        auto player = engine.createFileObject();
        player->SetProperty("eof_stop", "true");
        player->OpenFile(clip_, "in=1.0  out=1.5 loop=false");
        QVERIFY(player->waitUntilOpen(5000));
        double in = 0, out = 0, length = 0;
        player->GetInOut(&in, &out, &length);
        QCOMPARE(in, 1.0);
        QCOMPARE(out, 1.5);
        QVERIFY(std::abs(length - 5.0) < 0.05);
        player->SeekFile(1.0);
        player->PlayFile();
        QTRY_COMPARE_WITH_TIMEOUT(player->GetObjectState(), int(StateStopped), 3000);
        QVERIFY(std::abs(player->GetFilePosition() - 1.5) < 0.05);

        // loop=true comes back to the in point and keeps playing.
        player->OpenFile(clip_, "in=1.0  out=1.5 loop=true");
        player->SeekFile(1.4);
        QVERIFY(player->waitUntilOpen(5000));
        Capture capture(player->output());
        player->PlayFile();
        QVERIFY(engine.waitTicks(12));
        QCOMPARE(player->GetObjectState(), int(StateRunning));
        bool wrapped = false;
        int previous = -1;
        for (auto& f : capture.takeFrames()) {
            const int code = static_cast<int>(readFrameCode(*f).value_or(0));
            if (previous >= 44 && code <= 32) wrapped = true;
            QVERIFY(code >= 29 && code <= 46);
            previous = code;
        }
        QVERIFY(wrapped);
    }

    void addElementIndexCountsLayersFromTheTop() {
        Engine engine;
        auto mixer = engine.createMixer();
        MixerElements* scene = nullptr;
        mixer->SelectScene(mixer->CreateScene("", &scene));
        MixerElements* layers = scene->GetElementByIndex(0)->children();
        layers->AddElement("video", "stream_idx=0", 0);  // alone
        layers->AddElement("video", "stream_idx=1", 0);  // on top of it
        layers->AddElement("video", "stream_idx=2", 1);  // just under the top one
        layers->AddElement("video", "stream_idx=3", 99); // at the bottom
        layers->AddElement("video", "stream_idx=4", -1); // on top
        QStringList order;
        for (int i = 0; i < layers->GetElementCount(); ++i)
            order << layers->GetElementByIndex(i)->GetElementAttribute("stream_idx");
        QCOMPARE(order.join(' '), QString("3 0 2 1 4")); // bottom first, in drawing order
    }

    void numbersThatAreNotNumbersChangeNothing() {
        Engine engine;
        auto mixer = makeProgram(engine);
        MixerElements* scene = nullptr;
        mixer->GetCurrentScene(nullptr, nullptr, &scene);
        MixerElement* full = scene->GetElementByIndex(0)->children()->GetElementByIndex(0);
        full->SetElementAttribute("w", "nan");
        full->SetElementAttribute("x", "inf");
        QCOMPARE(full->attributes().w, 1.0);
        QCOMPARE(full->attributes().x, 0.0);
        QVERIFY(engine.waitTicks(2)); // and the mixer keeps composing
        auto player = engine.createFileObject();
        player->OpenFile(clip_, "");
        player->SeekFile(2.0);
        player->SeekFile(std::numeric_limits<double>::infinity());
        player->SetRate(std::nan(""));
        QCOMPARE(player->GetFilePosition(), 2.0);
        QCOMPARE(player->GetRate(), 1.0);
    }

    void clearingKeepsThePositionReadable() {
        Engine engine;
        auto player = engine.createFileObject();
        player->OpenFile(clip_, "");
        player->SeekFile(3.25);
        player->OpenFile("", "");
        QCOMPARE(player->GetObjectState(), int(StateClosed));
        QCOMPARE(player->GetFilePosition(), 3.25);
        QVERIFY(player->output()->latestVideo() == nullptr);
    }

    void failureStaysWithItsObject() {
        Engine engine;
        auto good = engine.createFileObject();
        good->OpenFile(clip_, "loop=true");
        good->PlayFile();
        auto bad = engine.createFileObject();
        try {
            bad->OpenFile(folder_ + "/no-such-file.avi", "");
            QFAIL("opening a missing file must fail");
        } catch (const EngineError& e) {
            QVERIFY(e.text().contains("no-such-file.avi"));
        }
        const QString garbage = folder_ + "/garbage.avi";
        QFile f(garbage);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
        f.close();
        // Media that cannot be decoded fails on the player's own thread, with an event.
        QSignalSpy errors(bad.get(), &MediaObject::errorRaised);
        bad->OpenFile(garbage, "");
        QTRY_COMPARE_WITH_TIMEOUT(bad->GetObjectState(), int(StateError), 10000);
        QTRY_COMPARE(errors.size(), 1);
        QVERIFY2(errors.first().first().toString().contains("garbage.avi"),
                 qPrintable(errors.first().first().toString()));
        const auto before = good->output()->videoCount();
        QVERIFY(engine.waitTicks(5));
        QVERIFY(good->output()->videoCount() >= before + 4);
        QCOMPARE(good->GetObjectState(), int(StateRunning));
    }

    // Opening a network address returns at once; an address where nothing answers
    // ends in the error state with an "error" event naming it, on the UI thread.
    void unreachableStreamFailsWithAMessage() {
        Engine engine;
        auto player = engine.createFileObject();
        QSignalSpy errors(player.get(), &MediaObject::errorRaised);
        QThread* ui = QThread::currentThread();
        QThread* delivered = nullptr;
        connect(player.get(), &MediaObject::errorRaised, this, [&] { delivered = QThread::currentThread(); });
        player->OpenFile("rtsp://127.0.0.1:9/nothing", "loop=true");
        player->PlayFile();
        QCOMPARE(player->GetObjectState(), int(StateClosed)); // the outcome is not known yet
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 12000);
        QVERIFY2(errors.first().first().toString().contains("rtsp://127.0.0.1:9/nothing"),
                 qPrintable(errors.first().first().toString()));
        QCOMPARE(player->GetObjectState(), int(StateError));
        QCOMPARE(delivered, ui);
    }

    // A mark posted in the first seconds of a recording has its cue-in before the
    // start: the clip begins at the first frame, and reverse play stops there.
    void inPointBeforeTheStartIsTheFirstFrame() {
        Engine engine;
        auto player = engine.createFileObject();
        player->SetProperty("eof_stop", "true");
        player->OpenFile(clip_, "in=-2  out=1.0 loop=false");
        QVERIFY(player->waitUntilOpen(5000));
        double in = -1, out = 0, length = 0;
        player->GetInOut(&in, &out, &length);
        QCOMPARE(in, 0.0);
        QCOMPARE(out, 1.0);
        player->SeekFile(0.2);
        player->SetRate(-1.0);
        Capture capture(player->output());
        player->PlayFile();
        QTRY_COMPARE_WITH_TIMEOUT(player->GetObjectState(), int(StateStopped), 3000);
        QCOMPARE(player->GetFilePosition(), 0.0);
        QCOMPARE(testing::frameCodeOf(player->output()->latestVideo()), 0);
    }

    void stateFilesRoundTrip() {
        const QString path = folder_ + "/mixer.xml";
        {
            Engine engine;
            auto mixer = makeProgram(engine);
            mixer->SetStreamSource("vid000", "mp://input#3");
            mixer->SetStreamSource("vid001", "Blue");
            MixerElements* scene = nullptr;
            mixer->GetCurrentScene(nullptr, nullptr, &scene);
            scene->GetElementByIndex(0)->children()->GetElementByIndex(1)->SetElementAttribute("audio_gain",
                                                                                               "-6");
            mixer->SetProperty("custom", "kept");
            mixer->SaveObjectState(0, path, "");
        }
        Engine engine;
        auto mixer = makeProgram(engine);
        mixer->LoadObjectState(0, path, 0);
        QCOMPARE(mixer->GetStreamSource("vid000"), QString("mp://input#3"));
        QCOMPARE(mixer->GetStreamSource("vid001"), QString("Blue"));
        QCOMPARE(mixer->GetProperty("custom"), QString("kept"));
        MixerElements* scene = nullptr;
        mixer->GetCurrentScene(nullptr, nullptr, &scene);
        QCOMPARE(
            scene->GetElementByIndex(0)->children()->GetElementByIndex(1)->GetElementAttribute("audio_gain"),
            QString("-6"));
        QCOMPARE(mixer->GetVideoFormat(1).record.code, 41);

        const QString card = folder_ + "/replay_card1.xml";
        auto input = engine.createLiveInput();
        input->SelectDevice("video", "Test Pattern 3");
        input->SetVideoFormat(0, findVideoFormat(11)->record);
        input->SaveObjectState(0, card, "separate-files=true");
        auto restored = engine.createLiveInput();
        restored->LoadObjectState(0, card, 0);
        QString name;
        int index = -1;
        restored->GetSelectedDevice("video", &name, nullptr, &index);
        QCOMPARE(name, QString("Test Pattern 3"));
        QCOMPARE(index, 2);
        QCOMPARE(restored->GetVideoFormat(0).record.code, 11);
        // A state file of another kind of object is refused.
        QVERIFY_THROWS_EXCEPTION(EngineError, restored->LoadObjectState(0, path, 0));
    }

    void programFormatChangesTheClock() {
        Engine engine;
        auto mixer = makeProgram(engine);
        QCOMPARE(engine.clockFps(), 30.0);
        mixer->SetVideoFormat(1, findVideoFormat(14)->record); // 1080p 25
        QCOMPARE(engine.clockFps(), 25.0);
        Capture out(mixer->output());
        QVERIFY(engine.waitTicks(3));
        auto frames = out.takeFrames();
        QVERIFY(!frames.empty());
        QCOMPARE(frames.back()->width, 1920);
        QCOMPARE(mixer->GetVideoFormatByIndex(1, 0).record.code, kDefaultVideoFormatCode);
    }

    // A burst of pictures (a writer's queue, a replay's read-ahead) leaves its buffers
    // idle in the pool. What stays unused through a whole trim period goes back to
    // the system, while the picture the steady work cycles through is still reused.
    void idlePicturesGoBackToTheSystem() {
        const auto resident_mb = [] {
            QFile statm(QStringLiteral("/proc/self/statm"));
            if (!statm.open(QIODevice::ReadOnly)) return 0.0;
            return statm.readAll().split(' ').value(1).toDouble() * 4096.0 / 1048576.0;
        };
        const size_t picture = VideoFrame::byteSize(1920, 1080);
        std::vector<std::shared_ptr<VideoFrame>> burst;
        for (int i = 0; i < 40; ++i)
            burst.push_back(VideoFrame::allocate(1920, 1080));
        const uint8_t* cycled = burst.back()->y();
        burst.clear();
        QVERIFY(picturePoolFigures().idle_bytes >= 40 * picture);
        const double resident_after_burst = resident_mb();

        // Steady work, one picture at a time, through two trim periods.
        QElapsedTimer timer;
        timer.start();
        bool reused = true;
        while (timer.elapsed() < 22000) {
            auto one = VideoFrame::allocateUnfilled(1920, 1080);
            reused = reused && one->y() == cycled;
            one->y()[0] = 1;
            QThread::msleep(20);
        }
        QVERIFY(reused);
        QVERIFY2(picturePoolFigures().idle_bytes <= picture,
                 qPrintable(QString::number(picturePoolFigures().idle_bytes / picture)));
        QVERIFY2(
            resident_mb() < resident_after_burst - 100.0,
            qPrintable(
                QString("%1 MB after the burst, %2 MB now").arg(resident_after_burst).arg(resident_mb())));
    }

    void eventsArriveOnTheUiThread() {
        struct Sink : EventSink {
            void OnEvent(const QString&, const QString& name, const QString&, MediaObject*) override {
                names << name;
                on_ui = QThread::currentThread() == qApp->thread();
            }
            QStringList names;
            bool on_ui = false;
        } sink;
        Engine engine;
        auto player = engine.createFileObject();
        player->AttachEventSink(&sink);
        player->SetProperty("eof_stop", "true");
        player->OpenFile(clip_, "in=4.5 loop=false");
        player->SeekFile(4.5);
        player->PlayFile();
        QTRY_VERIFY_WITH_TIMEOUT(sink.names.contains("eof"), 3000);
        QVERIFY(sink.on_ui);
    }
};

QTEST_GUILESS_MAIN(TestEngine)
#include "test_engine.moc"
