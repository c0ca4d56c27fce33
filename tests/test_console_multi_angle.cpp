// Split replays through the real console: "R1+R2" and "QUAD" from their buttons and
// from the remote control, every replay control driving all angles at once, the
// moment kept when the operator changes between a split and a single angle; the
// angle roll through every camera of a mark, tick by tick at the program output.

#include <QAbstractButton>
#include <QComboBox>
#include <QJsonObject>
#include <QSlider>
#include <QtTest>
#include <atomic>
#include <mutex>

#include "app/UFrmRavelin.h"
#include "base/funcoes.h"
#include "engine/capture/frame_code.h"
#include "engine/play/playlist_object.h"
#include "engine/play/split_player.h"
#include "events/UDataModule.h"
#include "events/events_panel.h"
#include "remote/remote_control.h"
#include "replay/replay_panel.h"
#include "support/media_fixtures.h"
#include "support/test_support.h"

using namespace ravelin;
using namespace ravelin::engine;

namespace {
constexpr int kRates[4] = {30, 25, 0, 30};
constexpr int kLuma[4] = {30, 130, 0, 230};

// One program picture while the angle roll plays.
struct RollTick {
    int64_t tick;
    int camera;     // 0: no readable code
    double instant; // the recorded instant of the coded frame, seconds
    double luma;    // mean luma below the code
};
} // namespace

class TestConsoleMultiAngle : public QObject {
    Q_OBJECT
    QString folder_;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<TFrmRavelin> console_;

    TFrmRavelin& console() { return *console_; }
    SplitPlayer& split() { return *console().splitPlayer(); }
    QString vid000() { return console().programMixer()->GetStreamSource("vid000"); }
    QAbstractButton* button(const QString& name) { return console().control<QAbstractButton>(name); }
    int run(const QJsonObject& command) { return console().remoteControl().commands().run(command).status; }
    void poll() { console().Timer1Timer(); }

    // The frame code of each tile of the program picture (-1: none), a few ticks on.
    std::array<int, 4> programTiles() {
        engine_->waitTicks(4);
        const VideoFramePtr f = console().programMixer()->output()->latestVideo();
        std::array<int, 4> codes{-1, -1, -1, -1};
        for (int t = 0; f && t < split().tileCount(); ++t) {
            const QRect r = split().tileRect(t);
            if (r.isEmpty()) continue;
            const auto code = readFrameCode(f->y() + static_cast<size_t>(r.y()) * f->width + r.x(), r.width(),
                                            r.height(), f->width);
            codes[t] = code ? static_cast<int>(*code) : -1;
        }
        return codes;
    }
    // Tiles of cameras at 30 frames/s show `frame`; camera 2 (25 frames/s) its nearest.
    void checkInstant(const std::array<int, 4>& codes, const QList<int>& cameras, int frame) {
        for (int t = 0; t < cameras.size(); ++t) {
            const int camera = cameras[t];
            const int expected = camera == 3   ? -1
                                 : camera == 2 ? 2000 + static_cast<int>(std::lround(frame * 25 / 30.0))
                                               : 1000 * camera + frame;
            QVERIFY2(codes[t] == expected, qPrintable(QString("tile %1 (camera %2) shows %3, not %4")
                                                          .arg(t)
                                                          .arg(camera)
                                                          .arg(codes[t])
                                                          .arg(expected)));
        }
    }
    // The split's position on a frame, paused.
    int pausedFrame() {
        poll();
        return static_cast<int>(std::lround(split().GetFilePosition() * 30.0));
    }

private slots:
    void initTestCase() {
        folder_ = testing::isolateSettings("multi-angle-console");
        qputenv("RAVELIN_MESSAGES", "log");
        // Cameras 1 and 4 at 30 frames/s, camera 2 at 25, camera 3 not recorded; camera
        // c's frame n is coded 1000 c + n, on a flat grey of its own.
        QDir(folder_).mkpath("store/JOGO");
        for (int cam = 1; cam <= 4; ++cam)
            if (kRates[cam - 1] > 0)
                QCOMPARE(testing::writeOurRecording(
                             QStringLiteral("%1/store/JOGO/video%2.mkv").arg(folder_).arg(cam), 640, 360,
                             12 * kRates[cam - 1], kRates[cam - 1], 1000 * cam, kLuma[cam - 1]),
                         QString());
        acessaConfig("escrever", "storage", folder_ + "/store");
        acessaConfig("escrever", "background", "Blue");
        acessaConfig("escrever", "format_videoOutPGM", "10"); // 640x360
        acessaConfig("escrever", "split_angles", "4,2");
        engine_ = std::make_unique<Engine>();
        console_ = std::make_unique<TFrmRavelin>(*engine_);
        console().show();
        QVERIFY(console().databaseOpen());
        auto* projects = console().control<QComboBox>("lookupEvento");
        projects->addItem("JOGO");
        projects->setCurrentIndex(projects->findText("JOGO"));
        console().events().lookupEventoClick();
        QVariantMap mark = testing::replayProjectMark(folder_);
        mark.insert("CUE_IN", 2.0);
        mark.insert("CUE_OUT", 9.0);
        console().dataModule()->appendEvent(mark);
        QVERIFY(console().dataModule()->hasCurrent());
    }
    void cleanupTestCase() {
        console_.reset();
        engine_.reset();
    }

    void splitSourcesGoOnAir_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("button");
        QTest::newRow("R1+R2 button") << "button"
                                      << "BT15";
        QTest::newRow("QUAD button") << "button"
                                     << "BT16";
        QTest::newRow("remote R12") << "R12"
                                    << "BT15";
        QTest::newRow("remote QUAD") << "QUAD"
                                     << "BT16";
        QTest::newRow("remote code 16") << "16"
                                        << "BT16";
    }
    void splitSourcesGoOnAir() {
        QFETCH(QString, how);
        QFETCH(QString, button);
        this->button("BT1")->click();
        QCOMPARE(split().GetObjectState(), int(StateClosed));
        poll();
        if (how == "button")
            this->button(button)->click();
        else if (how == "16")
            QCOMPARE(run({{"command", "source"}, {"value", 16}}), 200);
        else
            QCOMPARE(run({{"command", "source"}, {"value", how}}), 200);
        QCOMPARE(vid000(), QString("mp://SPLIT"));
        QVERIFY(this->button(button)->isChecked());
        QVERIFY(!this->button("BT1")->isChecked());
        QCOMPARE(split().GetObjectState(), int(StateRunning));
        const bool quad = button == "BT16";
        QCOMPARE(split().tileCount(), quad ? 4 : 2);
        // "R1+R2" shows the cameras of "split_angles": 4, then 2.
        QVERIFY(split().anglePath(0).endsWith(quad ? "video1.mkv" : "video4.mkv"));
        QVERIFY(split().anglePath(1).endsWith("video2.mkv"));
        double in = 0, out = 0;
        split().GetInOut(&in, &out, nullptr);
        QCOMPARE(in, 2.0);
        QCOMPARE(out, 9.0);
        QCOMPARE(console().remoteControl().commands().state().value("source").toString(),
                 quad ? "QUAD" : "R12");
        // Paused on air, every tile on the same instant, from the cue on.
        QCOMPARE(run({{"command", "play_pause"}}), 200);
        QTRY_COMPARE(split().GetObjectState(), int(StatePaused));
        const int frame = pausedFrame();
        QVERIFY2(frame >= 60 && frame <= 60 + 30, qPrintable(QString::number(frame)));
        checkInstant(programTiles(), quad ? QList<int>{1, 2, 3, 4} : QList<int>{4, 2}, frame);
    }

    // Presets, fine speed, play/pause, scrub, cue jumps, the lever and the jog reach
    // the split player: all angles move together.
    void replayControlsDriveEveryAngle() {
        button("BT16")->click();
        const QList<int> quad{1, 2, 3, 4};
        QVERIFY(split().GetObjectState() == StateRunning);
        button("bt50")->click();
        QCOMPARE(split().GetRate(), 0.5);
        console().findChild<QAction*>("SlowUp")->trigger();
        QCOMPARE(split().GetRate(), 0.51);
        poll();
        button("BtPlayPGM")->click(); // running: pauses
        QCOMPARE(split().GetObjectState(), int(StatePaused));
        poll();
        button("BtPlayPGM")->click(); // paused: plays
        QCOMPARE(split().GetObjectState(), int(StateRunning));
        // Cue jumps.
        button("BtCueOut2")->click();
        QCOMPARE(split().GetFilePosition(), 9.0);
        QCOMPARE(run({{"command", "play_pause"}}), 200);
        QTRY_COMPARE(split().GetObjectState(), int(StatePaused));
        button("BtCueIn2")->click();
        QCOMPARE(split().GetFilePosition(), 2.0);
        checkInstant(programTiles(), quad, 60);
        // Scrub by seconds and frames, jog.
        QCOMPARE(run({{"command", "scrub"}, {"seconds", 1.5}}), 200);
        checkInstant(programTiles(), quad, 105);
        QCOMPARE(run({{"command", "scrub"}, {"frames", -10}}), 200);
        checkInstant(programTiles(), quad, 95);
        QCOMPARE(run({{"command", "jog"}, {"frames", 3}}), 200);
        checkInstant(programTiles(), quad, 98);
        // The scrub bar.
        auto* bar = console().control<QSlider>("TrackFile");
        console().replay().TrackFileMouseDown();
        bar->setValue(500); // half-way through 2 .. 9 s: 5.5 s
        console().replay().TrackFileMouseUp();
        QCOMPARE(pausedFrame(), 165);
        checkInstant(programTiles(), quad, 165);
        // Shuttle and lever play all angles; the lever's stopped end pauses them.
        QCOMPARE(run({{"command", "shuttle"}, {"rate", -1.0}}), 200);
        QCOMPARE(split().GetObjectState(), int(StateRunning));
        QCOMPARE(split().GetRate(), -1.0);
        QVERIFY(engine_->waitTicks(10));
        QCOMPARE(run({{"command", "lever"}, {"position", 0.0}}), 200);
        QCOMPARE(split().GetObjectState(), int(StatePaused));
        const int frame = pausedFrame();
        QVERIFY2(frame < 165, qPrintable(QString::number(frame)));
        checkInstant(programTiles(), quad, frame);
    }

    // Between a split and a single angle of the same mark the moment carries over,
    // and the split lets its recordings go once another source is on air.
    void changingAngleKeepsTheMoment() {
        button("BT16")->click();
        QCOMPARE(run({{"command", "play_pause"}}), 200);
        QTRY_COMPARE(split().GetObjectState(), int(StatePaused));
        QCOMPARE(run({{"command", "scrub"}, {"seconds", 3.0}}), 200); // 5 s
        poll();
        button("BT7")->click(); // R1
        QCOMPARE(vid000(), QString("mp://REPLAY"));
        QCOMPARE(split().GetObjectState(), int(StateClosed));
        QCOMPARE(console().replayPlayer()->GetFilePosition(), 5.0);
        QCOMPARE(run({{"command", "play_pause"}}), 200);
        poll();
        QCOMPARE(run({{"command", "source"}, {"value", "R12"}}), 200);
        QCOMPARE(vid000(), QString("mp://SPLIT"));
        QCOMPARE(split().GetFilePosition(), console().replayPlayer()->GetFilePosition());
        button("BTBG")->click();
        QCOMPARE(split().GetObjectState(), int(StateClosed));
        QCOMPARE(vid000(), QString("Blue"));
    }

    // " →  Play List" with a split on air adds the split as one clip; with one
    // camera on air it adds that camera's clip as before.
    void playListOfASplitAddsTheSplit() {
        PlaylistObject& list = *console().playlist();
        int before = 0;
        list.GetPlaylistCount(&before, nullptr);
        button("BT16")->click();
        button("BtPl1")->click();
        int count = 0;
        list.GetPlaylistCount(&count, nullptr);
        QCOMPARE(count, before + 1);
        QString path;
        PlaylistItem* item = nullptr;
        list.GetPlaylistItem(count - 1, nullptr, &path, &item);
        QVERIFY2(path.endsWith("-quad.rsplit"), qPrintable(path));
        double in = 0, out = 0;
        item->GetInOut(&in, &out, nullptr);
        QCOMPARE(in, 2.0);
        QCOMPARE(out, 9.0);
        // The list's probe opens it like any clip.
        QTRY_VERIFY_WITH_TIMEOUT(!item->failed() && item->clipDuration() > 0.0, 5000);
        button("BT7")->click();
        button("BtPl2")->click();
        list.GetPlaylistCount(&count, nullptr);
        QCOMPARE(count, before + 2);
        list.GetPlaylistItem(count - 1, nullptr, &path, nullptr);
        QVERIFY(path.endsWith("video2.mkv"));
    }

    void refusedRemoteSources_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<int>("status");
        QTest::newRow("unknown name") << QJsonValue("R13") << 400;
        QTest::newRow("code 17") << QJsonValue(17) << 400;
        QTest::newRow("code 11") << QJsonValue(11) << 400;
    }
    void refusedRemoteSources() {
        QFETCH(QJsonValue, value);
        QFETCH(int, status);
        button("BT1")->click();
        QCOMPARE(run({{"command", "source"}, {"value", value}}), status);
        QCOMPARE(vid000(), QString("mp://input#1"));
    }
    // The angle roll of a mark cued 2 to 11 s: cameras 1, 2 and 4 in turn (camera 3 has
    // no recording), each from the cue-in or from the instant the last one reached,
    // cut or dissolved for 1 s, and every tick a picture of the roll.
    void angleRollPlaysEveryCameraInTurn_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<bool>("dissolve");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<QString>("how"); // the button, the key R or the remote command
        QTest::newRow("cut, 3 s each from the cue-in") << 3.0 << false << false << "button";
        QTest::newRow("dissolve, 3 s each from the cue-in") << 3.0 << true << false << "key";
        QTest::newRow("cut, the clip shared out, moment kept") << 0.0 << false << true << "remote";
        QTest::newRow("dissolve, 3 s each, moment kept") << 3.0 << true << true << "remote";
    }
    void angleRollPlaysEveryCameraInTurn() {
        QFETCH(double, seconds);
        QFETCH(bool, dissolve);
        QFETCH(bool, keep);
        QFETCH(QString, how);
        acessaConfig("escrever", "roll_seconds", QString::number(seconds));
        acessaConfig("escrever", "roll_transition", dissolve ? "dissolve" : "cut");
        acessaConfig("escrever", "roll_keep_moment", keep ? "true" : "false");
        console().leconfig();
        if (console().dataModule()->field("CUE_OUT").toDouble() != 11.0) {
            QVariantMap mark = testing::replayProjectMark(folder_);
            mark.insert("CUE_IN", 2.0);
            mark.insert("CUE_OUT", 11.0);
            console().dataModule()->appendEvent(mark);
            QCOMPARE(console().dataModule()->field("CUE_OUT").toDouble(), 11.0);
        }
        button("BT7")->click(); // the replay at normal speed
        button("bt100")->click();
        auto roll = engine_->findObject("ROLL");
        QVERIFY(roll);

        std::mutex mutex;
        std::vector<RollTick> ticks;
        std::atomic<bool> on{false};
        SourceSubscription subscription(
            console().programMixer()->output(),
            [&](const VideoFramePtr& f) {
                if (!on || !f) return;
                const int code = testing::frameCodeOf(f);
                const int camera = code >= 1000 ? code / 1000 : 0;
                const double instant = camera >= 1 && camera <= 4 && kRates[camera - 1] > 0
                                           ? (code % 1000) / static_cast<double>(kRates[camera - 1])
                                           : -1.0;
                const RollTick tick{engine_->tickCount(), camera, instant,
                                    testing::meanLuma(*f, 0, 120, 640, 200)};
                std::lock_guard lock(mutex);
                ticks.push_back(tick);
            },
            nullptr);
        on = true;
        if (how == "button") {
            button("BtAngleRoll")->click();
        } else if (how == "key") {
            console().activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&console()));
            QTest::keyClick(console().control<QWidget>("DBGridClipList"), Qt::Key_R);
        } else {
            QCOMPARE(run({{"command", "angle_roll"}}), 200);
        }
        QCOMPARE(vid000(), QString("mp://ROLL"));
        QVERIFY(console().angleRolling());
        QTRY_VERIFY_WITH_TIMEOUT(roll->GetObjectState() == StateStopped, 20000);
        on = false;
        subscription.reset();

        // The roll's own pictures: from camera 1's first to the last coded one.
        std::vector<RollTick> played;
        {
            std::lock_guard lock(mutex);
            played = ticks;
        }
        while (!played.empty() && played.front().camera != 1)
            played.erase(played.begin());
        while (!played.empty() && played.back().camera == 0)
            played.pop_back();
        QVERIFY(played.size() > 100);
        // The angles' runs of pure pictures, and the blended ticks between them.
        struct Run {
            int camera;
            double first_instant;
            int ticks;
            int blended_before;
        };
        std::vector<Run> runs;
        int blended = 0;
        auto pure = [](const RollTick& t) {
            return t.camera >= 1 && std::abs(t.luma - kLuma[t.camera - 1]) < 1.5;
        };
        for (size_t i = 0; i < played.size(); ++i) {
            const RollTick& t = played[i];
            if (i > 0) QCOMPARE(t.tick, played[i - 1].tick + 1);
            if (!pure(t)) {
                // Neither black nor a frozen picture: a blend between two angles' greys.
                QVERIFY2(dissolve && !runs.empty(),
                         qPrintable(QString("tick %1 is no angle's picture (luma %2)").arg(i).arg(t.luma)));
                ++blended;
                continue;
            }
            if (runs.empty() || runs.back().camera != t.camera || blended > 0) {
                runs.push_back({t.camera, t.instant, 1, blended});
                blended = 0;
                continue;
            }
            ++runs.back().ticks;
            // A picture shows no longer than its camera's frame lasts.
            if (i >= 2 && played[i - 2].camera == t.camera)
                QVERIFY2(!(played[i - 2].instant == t.instant && played[i - 1].instant == t.instant),
                         qPrintable(QString("camera %1 frozen at %2 s").arg(t.camera).arg(t.instant)));
        }
        QCOMPARE(runs.size(), size_t(3));
        const int cameras[3] = {1, 2, 4};
        const double share = 3.0; // 9 s shared out among three angles, or as set
        for (int k = 0; k < 3; ++k) {
            const Run& run = runs[static_cast<size_t>(k)];
            QCOMPARE(run.camera, cameras[k]);
            const double in = keep ? 2.0 + k * (share - (dissolve ? 1.0 : 0.0)) : 2.0;
            // After a dissolve the first pure picture is 1 s into the angle.
            const double expected = in + (k > 0 && dissolve ? 1.0 : 0.0);
            QVERIFY2(std::abs(run.first_instant - expected) <= 1.0 / kRates[run.camera - 1] + 1e-6,
                     qPrintable(QString("camera %1 starts at %2 s, not %3 s")
                                    .arg(run.camera)
                                    .arg(run.first_instant)
                                    .arg(expected)));
            if (k > 0) QCOMPARE(run.blended_before, dissolve ? 30 : 0); // 1 s at 30 frames/s
        }
        // Each angle 3 s on air; a dissolve's second is shared by both angles.
        for (int k = 0; k < 3; ++k) {
            const int expected = 90 - (dissolve ? (k == 1 ? 60 : 30) : 0);
            QVERIFY2(
                std::abs(runs[static_cast<size_t>(k)].ticks - expected) <= 1,
                qPrintable(QString("angle %1: %2 ticks").arg(k).arg(runs[static_cast<size_t>(k)].ticks)));
        }
        button("BT1")->click();
        QVERIFY(!console().angleRolling());
    }

    // A replay playing backwards does not roll its angles forwards: the roll is refused
    // with the reason and the program keeps the replay.
    void aReverseReplayDoesNotRollForwards() {
        button("BT7")->click();
        QVERIFY(console().replayPlayer()->waitUntilOpen(5000));
        QCOMPARE(run({{"command", "shuttle"}, {"rate", -1.0}}), 200);
        QCOMPARE(console().replayPlayer()->GetRate(), -1.0);
        const auto refused = console().remoteControl().commands().run({{"command", "angle_roll"}});
        QCOMPARE(refused.status, 409);
        QVERIFY2(refused.error.contains("forwards only"), qPrintable(refused.error));
        QVERIFY(!console().angleRolling());
        QCOMPARE(vid000(), QString("mp://REPLAY"));
        button("BT1")->click();
    }
};

QTEST_MAIN(TestConsoleMultiAngle)
#include "test_console_multi_angle.moc"
