// Split replays through the real console: "R1+R2" and "QUAD" from their buttons and
// from the remote control, every replay control driving all angles at once, the
// moment kept when the operator changes between a split and a single angle.

#include <QAbstractButton>
#include <QComboBox>
#include <QJsonObject>
#include <QSlider>
#include <QtTest>

#include "app/UFrmRavelin.h"
#include "base/funcoes.h"
#include "engine/frame_code.h"
#include "engine/split_player.h"
#include "events/UDataModule.h"
#include "events/events_panel.h"
#include "remote/remote_control.h"
#include "replay/replay_panel.h"
#include "support/media_fixtures.h"
#include "support/test_support.h"

using namespace ravelin;
using namespace ravelin::engine;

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
                                 : camera == 2 ? static_cast<int>(std::lround(frame * 25 / 30.0))
                                               : frame;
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
        // Cameras 1 and 4 at 30 frames/s, camera 2 at 25, camera 3 not recorded.
        QDir(folder_).mkpath("store/JOGO");
        const int rates[4] = {30, 25, 0, 30};
        for (int cam = 1; cam <= 4; ++cam)
            if (rates[cam - 1] > 0)
                QCOMPARE(testing::writeOurRecording(
                             QStringLiteral("%1/store/JOGO/video%2.mkv").arg(folder_).arg(cam), 640, 360,
                             12 * rates[cam - 1], rates[cam - 1]),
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
};

QTEST_MAIN(TestConsoleMultiAngle)
#include "test_console_multi_angle.moc"
