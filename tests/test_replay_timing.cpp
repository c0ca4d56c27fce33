// The player on the house clock, tick by tick: slow motion on a real recording
// shows every frame the same number of ticks wherever the cue falls, and a
// long-GOP file played backwards never shows a frame later than the one due; the
// read-ahead gives way while a recorder is far behind.

#include <QtTest>
#include <cmath>
#include <mutex>

#include "engine/capture/live_input.h"
#include "engine/core/formats.h"
#include "engine/core/load_shedding.h"
#include "engine/engine.h"
#include "engine/play/file_object.h"
#include "engine/record/writer_object.h"
#include "support/media_fixtures.h"
#include "support/test_support.h"

using namespace ravelin;
using namespace ravelin::engine;

namespace {

// What a player publishes while it plays, with the tick of each picture.
struct PlayedFrames {
    PlayedFrames(Engine& engine, std::shared_ptr<FileObject> player) : player_(std::move(player)) {
        token_ = player_->output()->subscribe(
            [this, &engine](const VideoFramePtr& f) {
                if (player_->GetObjectState() != StateRunning) return;
                std::lock_guard lock(mutex_);
                frames_.push_back({engine.tickCount(), testing::frameCodeOf(f)});
            },
            nullptr);
    }
    ~PlayedFrames() { player_->output()->unsubscribe(token_); }
    struct Frame {
        int64_t tick;
        int code;
    };
    std::vector<Frame> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(frames_, {});
    }

private:
    std::shared_ptr<FileObject> player_;
    SourcePort::Token token_ = 0;
    std::mutex mutex_;
    std::vector<Frame> frames_;
};

// A player with `path` open; nullptr when it did not open in time.
std::shared_ptr<FileObject> openedPlayer(Engine& engine, const QString& path) {
    auto player = engine.createFileObject();
    player->OpenFile(path, QString());
    return player->waitUntilOpen(5000) ? player : nullptr;
}

// The code of frame `index` of a file, as the paused player shows it.
int codeOfFrame(Engine& engine, FileObject& player, int index) {
    player.SeekFile(index / 30.0);
    engine.waitTicks(3);
    return testing::frameCodeOf(player.output()->latestVideo());
}

} // namespace

class TestReplayTiming : public QObject {
    Q_OBJECT
    QString folder_;
    QString recording_;
    QString h264_clip_;

private slots:
    void initTestCase() {
        folder_ = testing::freshTestFolder("replay-timing");
        // A real recording of a test-pattern camera, and a long-GOP file.
        Engine engine;
        auto camera = engine.createLiveInput();
        camera->SelectDevice("video", "Test Pattern 1");
        camera->SetVideoFormat(0, findVideoFormat(40)->record); // 640x360 at 30
        camera->StartObject(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(camera->capturedFrames() > 5, 5000);
        auto writer = engine.createWriter();
        recording_ = folder_ + "/video1.mkv";
        writer->SetWriterTarget(recording_, QString());
        writer->StartObject(camera.get());
        QTest::qWait(3000);
        writer->CloseObject();
        camera->CloseObject();
        QVERIFY(writer->framesWritten() >= 80);
        h264_clip_ = folder_ + "/clip.mp4";
        QCOMPARE(testing::writeTestClip(h264_clip_, 640, 360, 150, 30, testing::ClipCodec::H264Mp4, false),
                 QString());
    }

    // Slow motion and reverse decode each recorded frame once: a frame decoded ahead
    // stays in the player's cache instead of being thrown out of it at once and
    // decoded again on every tick.
    void eachFrameIsDecodedOnce_data() {
        QTest::addColumn<double>("rate");
        QTest::newRow("25 %") << 0.25;
        QTest::newRow("50 %") << 0.5;
        QTest::newRow("100 %") << 1.0;
        QTest::newRow("-50 %") << -0.5;
    }
    void eachFrameIsDecodedOnce() {
        QFETCH(double, rate);
        Engine engine;
        auto player = openedPlayer(engine, recording_);
        QVERIFY(player);
        player->SetRate(rate);
        player->SeekFile((rate > 0 ? 5 : 85) / 30.0);
        QVERIFY(engine.waitTicks(3));
        const qint64 before = player->GetProperty("stat::decoded_frames").toLongLong();
        player->PlayFile();
        // 40 to 60 frames of the recording's 90, the cache (16) full long before the end.
        const int ticks = std::min(160, static_cast<int>(std::round(60 / std::abs(rate))));
        QVERIFY(engine.waitTicks(ticks, 15000));
        player->PauseFile();
        const qint64 decoded = player->GetProperty("stat::decoded_frames").toLongLong() - before;
        const int shown = static_cast<int>(std::ceil(std::abs(rate) * ticks));
        // The frames shown, and at most one cache's worth read ahead of them.
        QVERIFY2(decoded <= shown + 16,
                 qPrintable(QStringLiteral("%1 decodes for %2 frames shown").arg(decoded).arg(shown)));
    }

    void slowMotionShowsEveryFrameAlike_data() {
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("cue_offset"); // in frames, from frame 45
        QTest::addColumn<int>("repeats");
        QTest::newRow("50 % on a frame") << 0.5 << 0.0 << 2;
        QTest::newRow("50 % inside a frame") << 0.5 << 0.37 << 2;
        QTest::newRow("50 % half-way between frames") << 0.5 << -0.5 << 2;
        QTest::newRow("25 % on a frame") << 0.25 << 0.0 << 4;
        QTest::newRow("25 % inside a frame") << 0.25 << 0.37 << 4;
        QTest::newRow("25 % half-way between frames") << 0.25 << -0.5 << 4;
        QTest::newRow("-50 % on a frame") << -0.5 << 0.0 << 2;
        QTest::newRow("-25 % inside a frame") << -0.25 << 0.37 << 4;
        QTest::newRow("-50 % half-way between frames") << -0.5 << -0.5 << 2;
    }
    void slowMotionShowsEveryFrameAlike() {
        QFETCH(double, rate);
        QFETCH(double, cue_offset);
        QFETCH(int, repeats);
        Engine engine;
        auto player = openedPlayer(engine, recording_);
        QVERIFY(player);
        const int cued_frame = 45; // the nearest frame to the cue (the later one at half-way)
        const int cued_code = codeOfFrame(engine, *player, cued_frame);
        QVERIFY(cued_code >= 0);
        // The cue as the console writes it: 15 significant digits.
        const double cue = QString::number((cued_frame + cue_offset) / 30.0, 'g', 15).toDouble();
        // Forward the clip starts at the cue; backwards it runs from the cue to the start.
        const double in = rate > 0 ? cue : 0.0;
        player->OpenFile(recording_, QStringLiteral("in=%1  out=2.6 loop=false").arg(in, 0, 'g', 15));
        player->SetRate(rate);
        player->SeekFile(cue);
        QVERIFY(engine.waitTicks(3));
        PlayedFrames played(engine, player);
        player->PlayFile();
        QVERIFY(engine.waitTicks(6 * repeats + 2));
        player->PauseFile();
        const auto frames = played.take();
        QVERIFY(frames.size() >= static_cast<size_t>(5 * repeats));
        QCOMPARE(frames.front().code, cued_code);
        // Runs of one frame: each exactly `repeats` ticks long (the last may be cut off
        // by the pause), on consecutive ticks, one frame apart in the play direction.
        const int direction = rate > 0 ? 1 : -1;
        int run = 1;
        for (size_t i = 1; i < frames.size(); ++i) {
            QCOMPARE(frames[i].tick, frames[i - 1].tick + 1);
            if (frames[i].code == frames[i - 1].code) {
                ++run;
                continue;
            }
            QVERIFY2(run == repeats,
                     qPrintable(QString("frame %1 shown %2 ticks").arg(frames[i - 1].code).arg(run)));
            QCOMPARE(frames[i].code, frames[i - 1].code + direction);
            run = 1;
        }
        QVERIFY(run <= repeats);
        QCOMPARE(player->GetProperty("stat::late_frames"), QString("0"));
    }

    // A cued player (paused or stopped) has its frame and the frames of the first ticks
    // of playback decoded before it is started, so playback keeps the exact cadence
    // from its first tick, even where those frames lie across a key frame of a
    // long-GOP file (a new block to decode forwards, or the block before it backwards).
    void cuedLongGopStartsOnTheExactCadence_data() {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("cue"); // key frames every 30
        QTest::addColumn<bool>("paused");
        QTest::newRow("1.0 paused, into the next block") << 1.0 << 88 << true;
        QTest::newRow("1.0 stopped") << 1.0 << 88 << false;
        QTest::newRow("2.0 paused") << 2.0 << 87 << true;
        QTest::newRow("0.5 paused") << 0.5 << 89 << true;
        QTest::newRow("-1.0 paused, into the block before") << -1.0 << 61 << true;
        QTest::newRow("-2.0 stopped") << -2.0 << 62 << false;
    }
    void cuedLongGopStartsOnTheExactCadence() {
        QFETCH(double, rate);
        QFETCH(int, cue);
        QFETCH(bool, paused);
        Engine engine;
        auto player = openedPlayer(engine, h264_clip_);
        QVERIFY(player);
        if (paused) player->PauseFile();
        player->SetRate(rate);
        player->SeekFile(cue / 30.0);
        // The frames of the first ticks (whole frames from the cue, slow rates each
        // frame 1 / rate ticks), decoded while the player waits for its start.
        const int ticks = FileObject::kCuedTicks;
        const int hundredths = static_cast<int>(std::lround(rate * 100));
        auto due = [&](int64_t k) { return cue + static_cast<int>(k * hundredths / 100); };
        for (int k = 0; k <= ticks; ++k)
            QTRY_VERIFY2_WITH_TIMEOUT(
                player->frameReady(due(k)),
                qPrintable(QString("frame %1 not decoded for tick %2").arg(due(k)).arg(k)), 5000);
        PlayedFrames played(engine, player);
        // Started just after a tick, so the start is not confused with a tick under way.
        QVERIFY(engine.waitTicks(1));
        player->PlayFile();
        QVERIFY(engine.waitTicks(ticks + 3));
        player->PauseFile();
        const auto frames = played.take();
        QVERIFY(frames.size() > static_cast<size_t>(ticks));
        // Tick by tick from the start: the cued frame, then exactly the frame due, with
        // no tick left out.
        for (int k = 0; k <= ticks; ++k) {
            QCOMPARE(frames[k].tick, frames.front().tick + k);
            QVERIFY2(frames[k].code == due(k),
                     qPrintable(
                         QString("tick %1 showed frame %2, %3 due").arg(k).arg(frames[k].code).arg(due(k))));
        }
    }

    void reverseLongGopNeverShowsALaterFrame_data() {
        QTest::addColumn<double>("rate");
        QTest::newRow("-1.0") << -1.0;
        QTest::newRow("-0.5") << -0.5;
        QTest::newRow("-2.0") << -2.0;
    }
    void reverseLongGopNeverShowsALaterFrame() {
        QFETCH(double, rate);
        Engine engine;
        auto player = openedPlayer(engine, h264_clip_);
        QVERIFY(player);
        player->SetRate(rate);
        player->SeekFile(140 / 30.0); // key frames every 30: the way back crosses several
        QVERIFY(engine.waitTicks(5));
        PlayedFrames played(engine, player);
        player->PlayFile();
        QVERIFY(engine.waitTicks(45));
        player->PauseFile();
        const auto frames = played.take();
        QVERIFY(frames.size() >= 30);
        QCOMPARE(frames.front().code, 140);
        // Tick k after the start is due frame 140 - k * |rate| (whole frames, slow rates
        // each frame 1 / |rate| ticks). A frame not decoded in time may be replaced by an
        // earlier one, counted; never by a later one.
        const int hundredths = static_cast<int>(std::lround(-rate * 100));
        int wrong = 0;
        for (const auto& f : frames) {
            const int due = 140 - static_cast<int>((f.tick - frames.front().tick) * hundredths / 100);
            if (due < 0) break;
            QVERIFY2(f.code <= due,
                     qPrintable(QString("frame %1 shown when %2 was due").arg(f.code).arg(due)));
            wrong += f.code != due ? 1 : 0;
        }
        QVERIFY2(wrong <= player->GetProperty("stat::late_frames").toInt(),
                 qPrintable(QString("%1 wrong frames, %2 counted late")
                                .arg(wrong)
                                .arg(player->GetProperty("stat::late_frames"))));
    }

    // While a recorder's queue is half full the player decodes only what its next few
    // ticks show; once the recorder has caught up it reads ahead again.
    void readAheadGivesWayToALateRecorder() {
        Engine engine;
        auto player = engine.createFileObject();
        player->OpenFile(recording_, QString());
        QVERIFY(player->waitUntilOpen(5000));
        player->SetRate(0.5);
        player->SeekFile(5 / 30.0);
        QVERIFY(engine.waitTicks(3));
        player->PlayFile();
        auto readyAhead = [&](int frames) {
            return player->frameReady(player->currentFrameIndex() + frames);
        };
        QTRY_VERIFY_WITH_TIMEOUT(readyAhead(6), 2000);

        LoadShedding& shedding = engine.loadShedding();
        shedding.changeWriterLevel(LoadShedding::ShedNothing, LoadShedding::ShedReadAhead);
        QVERIFY(engine.waitTicks(24)); // past what was read ahead before
        for (int tick = 0; tick < 10; ++tick) {
            QVERIFY2(!readyAhead(6),
                     qPrintable(
                         QString("frame %1 read ahead while shedding").arg(player->currentFrameIndex() + 6)));
            QVERIFY(engine.waitTicks(1));
        }
        QCOMPARE(player->GetObjectState(), StateRunning);

        shedding.changeWriterLevel(LoadShedding::ShedReadAhead, LoadShedding::ShedNothing);
        QTRY_VERIFY_WITH_TIMEOUT(readyAhead(6), 2000);
    }

    // A cued frame still being decoded at the player's tick, ready by the mixers'
    // moment of the same tick, goes out then (not a whole tick later): the program
    // shows it on that tick, no frame is counted late, and playback goes on from it.
    // The test ticks the player itself, so the two moments are its own to choose; a
    // frame deep in a long GOP takes longer to decode than the tick waits.
    // Another camera of the same moment opens where the operator was: the first frame
    // decoded is that one, and the cue-in is never decoded on the way.
    void openedAtAMomentDecodesThatFrameFirst_data() {
        QTest::addColumn<bool>("long_gop");
        QTest::newRow("recording") << false;
        QTest::newRow("long-GOP file") << true;
    }
    void openedAtAMomentDecodesThatFrameFirst() {
        QFETCH(bool, long_gop);
        Engine engine;
        auto player = engine.createFileObject();
        player->OpenFile(long_gop ? h264_clip_ : recording_,
                         QStringLiteral("in=1  out=2.9 loop=false at=2.5"));
        QVERIFY(player->waitUntilOpen(5000));
        QCOMPARE(player->GetFilePosition(), 2.5);
        QTRY_VERIFY_WITH_TIMEOUT(player->frameReady(75), 5000);
        QVERIFY(!player->frameReady(30));
        player->PlayFile();
        engine.waitTicks(2);
        QVERIFY(testing::frameCodeOf(player->output()->latestVideo()) >= 75);
        player->CloseObject();
    }

    void aFrameReadyByTheMixersMomentGoesOutOnItsTick() {
        Engine engine;
        auto player = std::make_shared<FileObject>(engine); // not on the house clock
        player->OpenFile(h264_clip_, QString());
        QVERIFY(player->waitUntilOpen(5000));
        TickInfo tick;
        for (const int cue : {98, 127, 68, 113}) {
            player->StopFile();
            player->SeekFile(cue / 30.0);
            player->PlayFile();
            player->onTick(tick);
            const bool had_it = testing::frameCodeOf(player->output()->latestVideo()) == cue;
            ++tick.index;
            if (had_it) continue; // decoded within the tick's wait: nothing to make up; try another
            QTRY_VERIFY_WITH_TIMEOUT(player->frameReady(cue), 5000);
            player->onMixersDue(tick);
            QCOMPARE(testing::frameCodeOf(player->output()->latestVideo()), cue);
            QCOMPARE(player->GetProperty("stat::late_frames"), QString("0"));
            QTRY_VERIFY_WITH_TIMEOUT(player->frameReady(cue + 1), 5000);
            player->onTick(tick);
            QCOMPARE(testing::frameCodeOf(player->output()->latestVideo()), cue + 1);
            // Nothing more to make up at the next mixers' moment.
            player->onMixersDue(tick);
            QCOMPARE(testing::frameCodeOf(player->output()->latestVideo()), cue + 1);
            player->CloseObject();
            return;
        }
        player->CloseObject();
        QSKIP("every cued frame was decoded within the player's tick: nothing to make up");
    }

    // A command that comes between the player's tick and the mixers' moment: its
    // frame, decoded by the mixers' moment, goes out on that tick, and playback
    // moves on from it at the next.
    void aCommandAfterThePlayersTickMakesTheMixersMoment_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("long_gop"); // opened on the worker, not at once
        QTest::newRow("jump while playing") << "seek" << false;
        QTest::newRow("another camera at the moment") << "open" << false;
        QTest::newRow("clip cued and played") << "cue" << false;
        QTest::newRow("long-GOP clip cued and played") << "cue" << true;
    }
    void aCommandAfterThePlayersTickMakesTheMixersMoment() {
        QFETCH(QString, command);
        QFETCH(bool, long_gop);
        const QString path = long_gop ? h264_clip_ : recording_;
        Engine engine;
        auto player = std::make_shared<FileObject>(engine); // ticked by hand
        auto shown = [&] {
            const VideoFramePtr frame = player->output()->latestVideo();
            return frame ? frame->sequence : int64_t(-1);
        };
        player->OpenFile(path, QString());
        QVERIFY(player->waitUntilOpen(5000));
        player->SeekFile(10 / 30.0);
        player->PlayFile();
        TickInfo tick;
        QTRY_VERIFY_WITH_TIMEOUT(player->frameReady(10), 5000);
        player->onTick(tick);
        QCOMPARE(shown(), int64_t(10));
        const int cue = 40;
        const QString at = QString::number(cue / 30.0, 'g', 15);
        if (command == "seek") {
            player->SeekFile(cue / 30.0);
        } else {
            player->OpenFile(path, command == "open" ? "at=" + at : "in=" + at + " loop=false");
            player->PlayFile();
            QVERIFY(player->waitUntilOpen(5000));
        }
        QTRY_VERIFY_WITH_TIMEOUT(player->frameReady(cue), 5000);
        player->onMixersDue(tick);
        QCOMPARE(shown(), int64_t(cue));
        QCOMPARE(player->GetProperty("stat::late_frames"), QString("0"));
        ++tick.index;
        QTRY_VERIFY_WITH_TIMEOUT(player->frameReady(cue + 1), 5000);
        player->onTick(tick);
        QCOMPARE(shown(), int64_t(cue + 1));
        player->CloseObject();
    }
};

QTEST_MAIN(TestReplayTiming)
#include "test_replay_timing.moc"
