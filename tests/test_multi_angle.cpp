// Several angles of one mark in one program picture, tick by tick at the program
// mixer's output: every tile shows its camera's frame of the same recorded instant
// (one camera recorded at 25 frames/s among 30 frames/s ones), at normal speed,
// slow motion and backwards, after a scrub and a cue jump; a camera without a
// recording is an empty tile of the background.

#include <QtTest>
#include <cmath>
#include <mutex>

#include "engine/capture/backgrounds.h"
#include "engine/capture/frame_code.h"
#include "engine/core/formats.h"
#include "engine/engine.h"
#include "engine/mix/mixer_object.h"
#include "engine/play/media_reader.h"
#include "engine/play/playlist_object.h"
#include "engine/play/split_player.h"
#include "support/media_fixtures.h"
#include "support/test_support.h"

using namespace ravelin;
using namespace ravelin::engine;

namespace {

constexpr int kCueFrame = 60; // 2 s into the 30 frames/s recordings

std::shared_ptr<MixerObject> makeProgram(Engine& engine) {
    auto mixer = engine.createMixer();
    mixer->SetObjectName("PGM");
    mixer->SetVideoFormat(1, findVideoFormat(40)->record); // 640x360 at 30
    mixer->StartObject(mixer.get());
    MixerElements* scene = nullptr;
    mixer->SelectScene(mixer->CreateScene("copy_active=true", &scene));
    scene->GetElementByIndex(0)->children()->AddElement("video", "stream_idx=0 h=1 w=1 show=1 alpha=1", 0);
    return mixer;
}

// The frame code in a rectangle of a picture; -1 for none.
int codeIn(const VideoFrame& frame, const QRect& rect) {
    if (rect.isEmpty()) return -1;
    const auto code = readFrameCode(frame.y() + static_cast<size_t>(rect.y()) * frame.width + rect.x(),
                                    rect.width(), rect.height(), frame.width);
    return code ? static_cast<int>(*code) : -1;
}

// What the program mixer puts out while the split plays: each tile's code per tick.
struct ProgramTiles {
    struct Tick {
        int64_t tick;
        std::array<int, 4> codes;
        double empty_luma; // mean luma of the empty tile
    };
    ProgramTiles(Engine& engine, MixerObject& mixer, SplitPlayer& split)
        : ProgramTiles(engine, mixer,
                       {split.tileRect(0), split.tileRect(1), split.tileRect(2), split.tileRect(3)}) {}
    ProgramTiles(Engine& engine, MixerObject& mixer, const std::array<QRect, 4>& rects) : rects_(rects) {
        token_ = mixer.output()->subscribe(
            [this, &engine](const VideoFramePtr& f) {
                if (!recording_ || !f) return;
                Tick tick{engine.tickCount(), {-1, -1, -1, -1}, -1.0};
                for (int t = 0; t < 4; ++t)
                    tick.codes[t] = codeIn(*f, rects_[t]);
                tick.empty_luma = testing::meanLuma(*f, 0, 180, 320, 180); // camera 3, bottom left
                std::lock_guard lock(mutex_);
                ticks_.push_back(tick);
            },
            nullptr);
        port_ = mixer.output();
    }
    ~ProgramTiles() { port_->unsubscribe(token_); }
    void record(bool on) { recording_ = on; }
    std::vector<Tick> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(ticks_, {});
    }

private:
    std::shared_ptr<SourcePort> port_;
    SourcePort::Token token_ = 0;
    std::array<QRect, 4> rects_;
    std::atomic<bool> recording_{false};
    std::mutex mutex_;
    std::vector<Tick> ticks_;
};

// Checks one stretch of ticks played at `rate` from `first_code` (on camera 1):
// consecutive ticks, every frame shown 1 / |rate| ticks (the first and last runs may
// be cut), one frame apart in the play direction.
void checkCadence(const std::vector<ProgramTiles::Tick>& ticks, double rate, int first_code,
                  bool first_run_whole) {
    QVERIFY(ticks.size() >= 8);
    QCOMPARE(ticks.front().codes[0], first_code);
    const int repeats = std::max(1, static_cast<int>(std::lround(1.0 / std::abs(rate))));
    const int step = std::abs(rate) > 1.0 ? static_cast<int>(std::lround(rate)) : (rate > 0 ? 1 : -1);
    int run = 1;
    bool whole = first_run_whole;
    for (size_t i = 1; i < ticks.size(); ++i) {
        QCOMPARE(ticks[i].tick, ticks[i - 1].tick + 1);
        if (ticks[i].codes[0] == ticks[i - 1].codes[0]) {
            ++run;
            continue;
        }
        if (whole)
            QVERIFY2(run == repeats, qPrintable(QString("frame %1 shown %2 ticks, not %3")
                                                    .arg(ticks[i - 1].codes[0])
                                                    .arg(run)
                                                    .arg(repeats)));
        QCOMPARE(ticks[i].codes[0], ticks[i - 1].codes[0] + step);
        run = 1;
        whole = true;
    }
    QVERIFY(run <= repeats);
}

// Every tick: the tiles of the angles recorded show the same instant, within one
// frame of each camera's rate; the empty tile shows the background.
void checkTogether(const std::vector<ProgramTiles::Tick>& ticks, bool quad, double background_luma) {
    for (const auto& tick : ticks) {
        const int c1 = tick.codes[0];
        QVERIFY2(c1 >= 0, "camera 1's tile has no frame code");
        // Camera 2 at 25 frames/s: its nearest frame to camera 1's instant.
        const double instant1 = c1 / 30.0;
        QVERIFY2(tick.codes[1] >= 0, "camera 2's tile has no frame code");
        const double spread = std::abs(tick.codes[1] / 25.0 - instant1);
        QVERIFY2(
            spread <= 0.5 / 25.0 + 1e-9,
            qPrintable(QString("camera 2 shows %1 (25 fps) with camera 1 on %2").arg(tick.codes[1]).arg(c1)));
        if (quad) {
            QCOMPARE(tick.codes[2], -1); // no recording: no picture
            QVERIFY2(std::abs(tick.empty_luma - background_luma) < 1.0,
                     qPrintable(QString("empty tile luma %1").arg(tick.empty_luma)));
            QCOMPARE(tick.codes[3], c1);
        }
    }
}

} // namespace

class TestMultiAngle : public QObject {
    Q_OBJECT
    QString folder_;
    QStringList angles_;

private slots:
    void initTestCase() {
        folder_ = testing::freshTestFolder("multi-angle");
        // Cameras 1 and 4 at 30 frames/s, camera 2 at 25, camera 3 not recorded:
        // 12 s each, every picture coded with its frame number.
        const int rates[4] = {30, 25, 0, 30};
        for (int cam = 1; cam <= 4; ++cam) {
            const QString path = QStringLiteral("%1/video%2.mkv").arg(folder_).arg(cam);
            angles_ << path;
            const int fps = rates[cam - 1];
            if (fps == 0) continue;
            QCOMPARE(testing::writeOurRecording(path, 640, 360, 12 * fps, fps), QString());
        }
    }

    void tilesShowOneInstant_data() {
        QTest::addColumn<bool>("quad");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("jump"); // "", "scrub" (3 s on) or "cue" (back to the cue-in)
        QTest::newRow("quad 100 %") << true << 1.0 << "";
        QTest::newRow("quad 50 %") << true << 0.5 << "";
        QTest::newRow("quad 25 %") << true << 0.25 << "";
        QTest::newRow("quad -100 %") << true << -1.0 << "";
        QTest::newRow("quad 200 %") << true << 2.0 << "";
        QTest::newRow("quad 50 % scrubbed") << true << 0.5 << "scrub";
        QTest::newRow("quad 100 % cue jump") << true << 1.0 << "cue";
        QTest::newRow("two-up 100 %") << false << 1.0 << "";
        QTest::newRow("two-up 25 %") << false << 0.25 << "";
        QTest::newRow("two-up -100 % scrubbed") << false << -1.0 << "scrub";
    }
    void tilesShowOneInstant() {
        QFETCH(bool, quad);
        QFETCH(double, rate);
        QFETCH(QString, jump);
        Engine engine;
        auto mixer = makeProgram(engine);
        auto split = engine.createSplitPlayer();
        split->SetObjectName("SPLIT");
        split->setPictureSize(640, 360);
        split->setBackground("Blue");
        const QStringList paths = quad ? angles_ : QStringList{angles_[0], angles_[1]};
        // Backwards the clip runs from the cue back to its start.
        const double cue = kCueFrame / 30.0;
        const double in = rate > 0 ? cue : 0.0;
        split->OpenAngles(paths, quad ? SplitLayout::Quad : SplitLayout::TwoUp,
                          QStringLiteral("in=%1  out=11 loop=false").arg(in, 0, 'g', 15));
        QCOMPARE(split->tileCount(), quad ? 4 : 2);
        // Tiles of a quarter of the picture; side by side, each half wide and centred.
        QCOMPARE(split->tileRect(0), quad ? QRect(0, 0, 320, 180) : QRect(0, 90, 320, 180));
        QCOMPARE(split->tileRect(1), quad ? QRect(320, 0, 320, 180) : QRect(320, 90, 320, 180));
        if (quad) QVERIFY(split->tileRect(2).isEmpty());
        split->SetRate(rate);
        split->SeekFile(cue);
        mixer->SetStreamSource("vid000", "mp://SPLIT");
        QVERIFY(engine.waitTicks(4));
        ProgramTiles tiles(engine, *mixer, *split);
        const double background_luma =
            testing::meanLuma(*backgroundPicture("Blue", 640, 360), 0, 180, 320, 180);

        tiles.record(true);
        split->PlayFile();
        QVERIFY(engine.waitTicks(static_cast<int>(12 / std::min(1.0, std::abs(rate))) + 2));
        int target = -1;
        if (!jump.isEmpty()) {
            // The jump lands between two ticks; what came before it is checked apart.
            tiles.record(false);
            QVERIFY(engine.waitTicks(1));
            auto before = tiles.take();
            checkCadence(before, rate, kCueFrame, true);
            checkTogether(before, quad, background_luma);
            target = jump == "scrub" ? kCueFrame + (rate > 0 ? 90 : -45) : kCueFrame;
            tiles.record(true);
            split->SeekFile(target / 30.0);
            QVERIFY(engine.waitTicks(static_cast<int>(12 / std::min(1.0, std::abs(rate))) + 2));
        }
        split->PauseFile();
        tiles.record(false);
        QVERIFY(engine.waitTicks(1));
        auto ticks = tiles.take();
        // A tick may still show the picture from before the jump.
        while (target >= 0 && !ticks.empty() && std::abs(ticks.front().codes[0] - target) > 2)
            ticks.erase(ticks.begin());
        if (target >= 0) {
            QVERIFY(!ticks.empty());
            // The next tick steps on from the position jumped to.
            const int first = ticks.front().codes[0];
            QVERIFY2(rate > 0 ? first >= target && first <= target + std::ceil(rate)
                              : first <= target && first >= target - std::ceil(-rate),
                     qPrintable(QString("jumped to %1, showed %2").arg(target).arg(first)));
            checkCadence(ticks, rate, first, false);
        } else {
            checkCadence(ticks, rate, kCueFrame, true);
        }
        checkTogether(ticks, quad, background_luma);
        QCOMPARE(split->GetProperty("stat::late_frames"), QString("0"));
    }

    // Paused, a seek shows the new instant in every tile with the next ticks; the jog
    // steps all of them by a frame of the first angle.
    void pausedSeekAndJogMoveEveryTile() {
        Engine engine;
        auto mixer = makeProgram(engine);
        auto split = engine.createSplitPlayer();
        split->SetObjectName("SPLIT");
        split->setPictureSize(640, 360);
        split->OpenAngles(angles_, SplitLayout::Quad, "in=1  out=11 loop=false");
        mixer->SetStreamSource("vid000", "mp://SPLIT");
        split->SeekFile(5.0);
        split->PlayFile();
        split->PauseFile();
        const auto codesNow = [&] {
            engine.waitTicks(4);
            const VideoFramePtr f = mixer->output()->latestVideo();
            std::array<int, 4> codes{};
            for (int t = 0; t < 4; ++t)
                codes[t] = f ? codeIn(*f, split->tileRect(t)) : -2;
            return codes;
        };
        auto codes = codesNow();
        QCOMPARE(codes[0], 150);
        QCOMPARE(codes[1], 125);
        QCOMPARE(codes[3], 150);
        split->StepFrames(1);
        codes = codesNow();
        QCOMPARE(codes[0], 151);
        QCOMPARE(codes[1], 126); // 151 / 30 s is nearest 125.8 / 25 s
        QCOMPARE(codes[3], 151);
        split->StepFrames(-7);
        codes = codesNow();
        QCOMPARE(codes[0], 144);
        QCOMPARE(codes[1], 120);
        QCOMPARE(split->GetObjectState(), int(StatePaused));
    }

    // A split goes into a list as one clip: its file names the angles, the list plays
    // it like any clip (every tile on one instant), and a saved list brings it back.
    void splitPlaysAsOneItemOfAList() {
        Engine engine;
        auto mixer = makeProgram(engine);
        const QString clip = folder_ + "/split-1-quad.rsplit";
        {
            auto split = engine.createSplitPlayer();
            split->setPictureSize(640, 360);
            split->setBackground("Blue");
            split->OpenAngles(angles_, SplitLayout::Quad, "in=2 out=4");
            QVERIFY(split->writeSplitFile(clip));
            split->CloseObject();
            QVERIFY(!split->writeSplitFile(folder_ + "/none.rsplit")); // nothing open
        }
        auto list = engine.createPlaylist();
        int index = -1;
        PlaylistItem* item = nullptr;
        list->AddToPlaylist(0, clip, QString(), &index, &item);
        item->SetInOut(2.0, 3.0);
        const QString saved = folder_ + "/list.xml";
        list->SaveObjectState(0, saved, QString());

        auto loaded = engine.createPlaylist();
        loaded->SetObjectName("PLAY");
        loaded->SetPlaylistBackground(0, "Blue");
        loaded->AddToPlaylist(0, saved, "'Playlist'", &index, nullptr);
        QString path;
        loaded->GetPlaylistItem(0, nullptr, &path, &item);
        QCOMPARE(path, clip);
        double in = 0, out = 0;
        item->GetInOut(&in, &out, nullptr);
        QCOMPARE(in, 2.0);
        QCOMPARE(out, 3.0);

        mixer->SetStreamSource("vid000", "mp://PLAY");
        QVERIFY(engine.waitTicks(4));
        ProgramTiles tiles(
            engine, *mixer,
            {QRect(0, 0, 320, 180), QRect(320, 0, 320, 180), QRect(), QRect(320, 180, 320, 180)});
        tiles.record(true);
        loaded->PlayFile();
        QTRY_VERIFY_WITH_TIMEOUT(loaded->showingBackground(), 10000);
        tiles.record(false);
        QVERIFY(engine.waitTicks(1));
        auto ticks = tiles.take();
        // The clip's pictures: camera 1's frames 60 to 89, one a tick, every tile with them.
        while (!ticks.empty() && ticks.front().codes[0] < 0)
            ticks.erase(ticks.begin());
        while (!ticks.empty() && ticks.back().codes[0] < 0)
            ticks.pop_back();
        QCOMPARE(ticks.size(), size_t(30));
        checkCadence(ticks, 1.0, kCueFrame, true);
        QCOMPARE(ticks.back().codes[0], kCueFrame + 29);
        checkTogether(ticks, true, testing::meanLuma(*backgroundPicture("Blue", 640, 360), 0, 180, 320, 180));
    }

    void aFileThatIsNoSplitIsRefused() {
        const QString bogus = folder_ + "/bogus.rsplit";
        QFile file(bogus);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("layout quad\nangle /etc/passwd\n");
        file.close();
        QVERIFY_THROWS_EXCEPTION(EngineError, openSplitReader(bogus));
    }

    void noRecordingAtAllIsRefused() {
        Engine engine;
        auto split = engine.createSplitPlayer();
        QVERIFY_THROWS_EXCEPTION(EngineError, split->OpenAngles({QString(), folder_ + "/none.mkv"},
                                                                SplitLayout::TwoUp, QString()));
        QCOMPARE(split->GetObjectState(), int(StateClosed));
    }
};

QTEST_GUILESS_MAIN(TestMultiAngle)
#include "test_multi_angle.moc"
