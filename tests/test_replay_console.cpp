// Replay on air through the real console: the source buttons and keys, the clip
// load from the current mark, speed presets and fine speed, the play/pause toggle,
// the scrub bar, and the program mixer's pictures.

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QTableView>
#include <QtTest>
#include <mutex>

#include "app/UFrmRavelin.h"
#include "base/funcoes.h"
#include "engine/capture/frame_code.h"
#include "events/UDataModule.h"
#include "events/events_panel.h"
#include "replay/replay_panel.h"
#include "support/media_fixtures.h"
#include "support/test_support.h"

using namespace ravelin;
using namespace ravelin::engine;

// Qt Test runs the private slots in declaration order, with initTestCase first, cleanupTestCase
// last and a slot ending in _data supplying rows to the test of the same name. One engine and one
// console serve the whole run, so the current mark, the source on air and the speed carry over
// from test to test. The tests count on a current mark cued from 10 to 20 s; those that append
// another mark delete it again.
class TestReplayConsole : public QObject {
    Q_OBJECT
    QString folder_;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<TFrmRavelin> console_;

    TFrmRavelin& console() { return *console_; }
    QString vid000() { return console().programMixer()->GetStreamSource("vid000"); }
    QAbstractButton* button(const QString& name) { return console().control<QAbstractButton>(name); }
    // Waits for n engine ticks, so that the mixer has had time to render a change before its
    // output is read. A failed check leaves only this helper; the failure is recorded, but the
    // calling test goes on.
    void tick(int n = 3) { QVERIFY(engine_->waitTicks(n)); }
    // Calls the display timer's handler directly, so a test decides when the panel takes over the
    // player's state. Where replayState() or the bar's value is compared with a changed player,
    // poll() has to come first.
    void poll() { console().Timer1Timer(); }
    // A replay source button, then the clip open (the test clips go through decoders,
    // which start on the player's own thread).
    void replay(const char* name) {
        button(QString::fromLatin1(name))->click();
        QVERIFY(console().replayPlayer()->waitUntilOpen(5000));
    }

private slots:
    void initTestCase() {
        // The settings have to be isolated before the acessaConfig writes below, and those come
        // before the console is built, so it starts with this storage root, background and format.
        folder_ = testing::isolateSettings("replay-console");
        qputenv("RAVELIN_MESSAGES", "log");
        QCOMPARE(testing::writeReplayProject(folder_), QString());
        acessaConfig("escrever", "storage", folder_ + "/store");
        acessaConfig("escrever", "background", "Blue");
        acessaConfig("escrever", "format_videoOutPGM", "10"); // 640x360: light for a test machine
        engine_ = std::make_unique<Engine>();
        console_ = std::make_unique<TFrmRavelin>(*engine_);
        // The first showing opens the event database; the mark belongs to project "JOGO".
        console().show();
        QVERIFY(console().databaseOpen());
        auto* projects = console().control<QComboBox>("lookupEvento");
        projects->addItem("JOGO");
        // Setting the index from code emits no activated signal, so the handler is called by hand
        // on the next line to make the project current before the mark is appended.
        projects->setCurrentIndex(projects->findText("JOGO"));
        console().events().lookupEventoClick();
        const QVariantMap mark = testing::replayProjectMark(folder_);
        console().dataModule()->appendEvent(mark);
        QVERIFY(console().dataModule()->hasCurrent());
    }
    void cleanupTestCase() {
        // The console was built on the engine, so it is destroyed first.
        console_.reset();
        engine_.reset();
    }

    // Camera 3 has no row because its recording is missing; that case has its own test below.
    void replayOfACameraGoesOnAir_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("camera");
        QTest::newRow("R2 button") << "button" << 2;
        QTest::newRow("F8 key action") << "action" << 2;
        QTest::newRow("thumbnail 2") << "thumbnail" << 2;
        QTest::newRow("R4 button") << "button" << 4;
    }
    // Each row starts from live camera 1 and a poll, which leaves the player closed. Without that,
    // a row could carry on from the moment the previous row had reached instead of starting at the
    // cue-in.
    void replayOfACameraGoesOnAir() {
        QFETCH(QString, how);
        QFETCH(int, camera);
        button("BT1")->click();
        poll();
        // Replay buttons are numbered six above their camera: camera 2 is BT8 and camera 4 is
        // BT10.
        if (how == "button")
            button(QStringLiteral("BT%1").arg(6 + camera))->click();
        else if (how == "action")
            console().findChild<QAction*>(QStringLiteral("R%1").arg(camera))->trigger();
        else
            QTest::mouseClick(console().control<QLabel>(QStringLiteral("Image%1").arg(camera)),
                              Qt::LeftButton);
        // The source and the buttons are compared at once, as the switch happens within the click;
        // only the player's state needs waiting for.
        QCOMPARE(vid000(), QString("mp://REPLAY"));
        QVERIFY(button(QStringLiteral("BT%1").arg(6 + camera))->isChecked());
        QVERIFY(!button("BT1")->isChecked());
        // Media that needs its decoders started opens on the player's own thread.
        QTRY_COMPARE_WITH_TIMEOUT(console().replayPlayer()->GetObjectState(), int(StateRunning), 5000);
        QVERIFY(console().replayPlayer()->currentPath().endsWith(QStringLiteral("video%1.mkv").arg(camera)));
        double in = 0, out = 0;
        console().replayPlayer()->GetInOut(&in, &out, nullptr);
        QCOMPARE(in, 10.0);
        QCOMPARE(out, 20.0);
        // The program output shows the marked moment: codes from the cue-in on.
        tick(4);
        // The recordings carry 30 codes per second, so the cue-in at 10.0 s is code 300. The
        // margin of 8 covers the frames played between the opening and this read.
        const int code = testing::frameCodeOf(console().programMixer()->output()->latestVideo());
        QVERIFY2(code >= 300 && code <= 300 + 8, qPrintable(QString::number(code)));
    }

    void functionKeysReachTheSwitch() {
        console().activateWindow();
        // Qt fires window-level shortcuts only in the active window, so the keys must wait for the
        // activation.
        QVERIFY(QTest::qWaitForWindowActive(&console()));
        QTest::keyClick(&console(), Qt::Key_F1);
        QCOMPARE(vid000(), QString("mp://input#1"));
        QTest::keyClick(console().control<QWidget>("DBGridClipList"), Qt::Key_F8); // from the grid too
        QCOMPARE(vid000(), QString("mp://REPLAY"));
        QVERIFY(button("BT8")->isChecked());
        QVERIFY(console().replayPlayer()->currentPath().endsWith("video2.mkv"));
    }

    // The click on a source without a file must not leave the replay on air: both the program
    // source and the checked button move to the background.
    void aMissingRecordingFallsBackToTheBackground() {
        button("BT9")->click(); // R3: camera 3's file is missing
        QCOMPARE(vid000(), QString("Blue"));
        QVERIFY(button("BTBG")->isChecked());
        QVERIFY(!button("BT9")->isChecked());
        tick(3);
        auto frame = console().programMixer()->output()->latestVideo();
        // Pure blue has a U value of 240 in video range. The sample is taken at row 40, column 40
        // of the chroma plane, with a small tolerance for rounding.
        QVERIFY(frame && std::abs(frame->u()[frame->chromaWidth() * 40 + 40] - 240) < 3);
    }

    void aCameraDuringReplayClearsThePlayer() {
        replay("BT7");
        QCOMPARE(console().replayPlayer()->GetObjectState(), int(StateRunning));
        // No poll follows: the click itself must close the player and empty its path.
        button("BT1")->click();
        QCOMPARE(vid000(), QString("mp://input#1"));
        QCOMPARE(console().replayPlayer()->GetObjectState(), int(StateClosed));
        QVERIFY(console().replayPlayer()->currentPath().isEmpty());
        QVERIFY(button("BT1")->isChecked());
    }

    // Pausing before the seek keeps the position at exactly 17.0, and the poll lets the panel
    // record the paused state. The new camera then opens at 17.0 and runs, even though the old one
    // was paused; the 0.1 s tolerance allows for what has played since.
    void switchingCameraOnTheSameMarkKeepsTheMoment() {
        replay("BT7");
        console().replayPlayer()->PauseFile();
        console().replayPlayer()->SeekFile(17.0);
        poll();
        QCOMPARE(console().replay().replayState(), int(StatePaused));
        replay("BT8");
        QVERIFY(console().replayPlayer()->currentPath().endsWith("video2.mkv"));
        QCOMPARE(console().replayPlayer()->GetObjectState(), int(StateRunning));
        QVERIFY(std::abs(console().replayPlayer()->GetFilePosition() - 17.0) < 0.1);
        // From stopped, a camera starts at the cue-in.
        button("BT1")->click();
        poll();
        replay("BT8");
        QVERIFY(std::abs(console().replayPlayer()->GetFilePosition() - 10.0) < 0.1);
    }

    // The moment carries over only to another camera of the same mark: a clip of
    // another mark starts at its own cue-in, whichever camera, even when the moment
    // lies inside its cue points.
    void anotherMarkStartsAtItsCueIn_data() {
        QTest::addColumn<double>("cueIn");
        QTest::addColumn<double>("cueOut");
        QTest::addColumn<QString>("source");
        // BT7 is already playing when this row presses it again, so the same button must still
        // load the new mark's cue points.
        QTest::newRow("earlier mark, same camera") << 2.0 << 6.0 << "BT7";
        QTest::newRow("earlier mark, another camera") << 2.0 << 6.0 << "BT8";
        // The moment 17.0 lies inside 15.0 to 22.0, so a range check alone would keep it; the
        // expected start is 15.0.
        QTest::newRow("mark around the moment, another camera") << 15.0 << 22.0 << "BT8";
    }
    void anotherMarkStartsAtItsCueIn() {
        QFETCH(double, cueIn);
        QFETCH(double, cueOut);
        QFETCH(QString, source);
        TDM& dm = *console().dataModule();
        // Confirms that the shared mark is current again, that is, that the row before removed the
        // one it had appended.
        QCOMPARE(dm.field("CUE_IN").toDouble(), 10.0);
        replay("BT7");
        console().replayPlayer()->PauseFile();
        console().replayPlayer()->SeekFile(17.0);
        poll();
        QCOMPARE(console().replay().replayState(), int(StatePaused));
        QVariantMap other = testing::replayProjectMark(folder_);
        other["CUE_IN"] = cueIn;
        other["CUE_OUT"] = cueOut;
        dm.appendEvent(other);
        QCOMPARE(dm.field("CUE_IN").toDouble(), cueIn);
        // The temporary byte array lives until the end of this full expression, so the pointer
        // stays valid throughout the call.
        replay(source.toLatin1().constData());
        QCOMPARE(console().replayPlayer()->GetObjectState(), int(StateRunning));
        const double position = console().replayPlayer()->GetFilePosition();
        QVERIFY2(std::abs(position - cueIn) < 0.1, qPrintable(QString::number(position)));
        // Returning to the camera closes the player before the mark it was playing is deleted.
        button("BT1")->click();
        poll();
        dm.deleteCurrent();
        QCOMPARE(dm.field("CUE_IN").toDouble(), 10.0);
    }

    // A mark logged by a station that mounts the shared storage elsewhere: its
    // recording is found under this station's storage root and plays.
    void aMarkOfAnotherStationsMountPlays() {
        TDM& dm = *console().dataModule();
        QVariantMap other = testing::replayProjectMark(folder_);
        for (int k = 1; k <= 4; ++k) {
            const QString field = QStringLiteral("FILE_CH%1").arg(k);
            QString path = other[field].toString();
            // If the fixture's path did not start with the store root, the replacement below would
            // change nothing and the test would prove nothing.
            QVERIFY(path.startsWith(folder_ + "/store/"));
            // For camera 2, store/JOGO/video2.mkv under the test folder becomes
            // /mnt/estacao-b/replay/JOGO/video2.mkv. Only the tail JOGO/video2.mkv is left to find
            // the recording by.
            other[field] = path.replace(folder_ + "/store/", "/mnt/estacao-b/replay/");
        }
        dm.appendEvent(other);
        QCOMPARE(dm.currentRecording(2), folder_ + "/store/JOGO/video2.mkv");
        QCOMPARE(dm.currentRecording(3), QString()); // missing on the share too
        replay("BT8");
        QCOMPARE(console().replayPlayer()->currentPath(), folder_ + "/store/JOGO/video2.mkv");
        tick(4);
        const int code = testing::frameCodeOf(console().programMixer()->output()->latestVideo());
        QVERIFY2(code >= 300 && code <= 300 + 8, qPrintable(QString::number(code)));
        button("BT1")->click();
        poll();
        dm.deleteCurrent();
        QCOMPARE(dm.field("CUE_IN").toDouble(), 10.0);
    }

    // Walks the toggle through closed, running, paused and running again, with a poll after each
    // change so that the panel's state is current before the next press.
    void playPauseToggleFollowsThePolledState() {
        button("BT1")->click();
        poll();
        QCOMPARE(console().replay().replayState(), int(StateClosed));
        console().findChild<QAction*>("PlayPause")->trigger();
        QCOMPARE(console().replayPlayer()->GetObjectState(), int(StateClosed)); // nothing to toggle
        replay("BT7");
        poll();
        console().findChild<QAction*>("PlayPause")->trigger();
        QCOMPARE(console().replayPlayer()->GetObjectState(), int(StatePaused));
        poll();
        console().TimerHoraTimer();
        // The caption names what the next press will do, so a paused player shows PLAY. It is read
        // after both the poll and the clock handler have run.
        QCOMPARE(button("BtPlayPGM")->text(), QString("PLAY"));
        button("BtPlayPGM")->click();
        QCOMPARE(console().replayPlayer()->GetObjectState(), int(StateRunning));
        poll();
        console().TimerHoraTimer();
        QCOMPARE(button("BtPlayPGM")->text(), QString("PAUSE"));
    }

    void fineSpeedStepsToBothEnds() {
        console().replay().presetClick(5);
        QCOMPARE(console().replayPlayer()->GetRate(), 1.0);
        QAction* down = console().findChild<QAction*>("Slowdown");
        // From 1.0 down to -2.0 is a distance of 3.0, so 300 presses reach the end if a step is
        // about 0.01. The tolerance is just over one such step.
        for (int i = 0; i < 300; ++i)
            down->trigger();
        const double low = console().replayPlayer()->GetRate();
        QVERIFY2(std::abs(low - -2.0) < 0.011, qPrintable(QString::number(low, 'g', 17)));
        // One more press at the end must leave the rate exactly as it was, hence the comparison
        // with the value read and not with -2.0.
        down->trigger();
        QCOMPARE(console().replayPlayer()->GetRate(), low);
        QAction* up = console().findChild<QAction*>("SlowUp");
        // The way from -2.0 to 2.0 takes about 400 steps, so the remaining presses push against
        // the upper end.
        for (int i = 0; i < 500; ++i)
            up->trigger();
        const double high = console().replayPlayer()->GetRate();
        QVERIFY(std::abs(high - 2.0) < 0.011);
        up->trigger();
        QCOMPARE(console().replayPlayer()->GetRate(), high);
        // Fine steps leave the presets alone.
        QCOMPARE(acessaConfig("ler", "slow-preset", ""), QString("5"));
        // Puts the rate back to 1.0 for the tests that follow.
        console().replay().presetClick(5);
    }

    void scrubBarMovesThePlayer() {
        replay("BT7"); // clip cued 10 to 20 s
        poll();
        auto* bar = console().control<QSlider>("TrackFile");
        // Setting a slider's value from code sends no press or release, so both handlers are
        // called by hand around it.
        console().replay().TrackFileMouseDown();
        bar->setValue(500);
        // The bar has 1000 steps across the cue span: 10 s plus 500/1000 of 10 s is 15 s.
        QVERIFY(std::abs(console().replayPlayer()->GetFilePosition() - 15.0) < 1e-9);
        console().replay().TrackFileMouseUp();
        // Released, the bar follows the player again.
        console().replayPlayer()->PauseFile();
        console().replayPlayer()->SeekFile(12.0);
        poll();
        // The same scale in the other direction: 2 s into a span of 10 s is step 200.
        QCOMPARE(bar->value(), 200);
        // Ctrl+Right five times: 50 steps of the bar, 5 % of the span.
        for (int i = 0; i < 5; ++i)
            console().findChild<QAction*>("Fwd")->trigger();
        QCOMPARE(bar->value(), 250);
        QVERIFY(std::abs(console().replayPlayer()->GetFilePosition() - 12.5) < 1e-9);
        // The tag stays at 1 after the scrub steps and drops to 0 when Ctrl is released.
        // Triggering the action sends no key events, so the release is delivered by hand;
        // sendEvent works synchronously, so an event on the stack is enough.
        QCOMPARE(console().replay().trackFileTag(), 1);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
        QApplication::sendEvent(bar, &release);
        QCOMPARE(console().replay().trackFileTag(), 0);
    }

    // A press on the bar's groove moves the replay there, and the display tick
    // leaves the bar where the operator put it.
    void aClickOnTheScrubBarSeeks() {
        replay("BT7"); // clip cued 10 to 20 s
        console().replayPlayer()->PauseFile();
        console().replayPlayer()->SeekFile(10.0);
        poll();
        auto* bar = console().control<QSlider>("TrackFile");
        // With the handle at the far left, a press at three quarters of the width lands on the
        // groove and not on the handle.
        QCOMPARE(bar->value(), 0);
        const QPoint at(bar->width() * 3 / 4, bar->height() / 2);
        QTest::mouseClick(bar, Qt::LeftButton, {}, at);
        const double position = console().replayPlayer()->GetFilePosition();
        // Three quarters of the span is 17.5 s. The handle's width shifts how pixels map to steps,
        // so 0.25 s is allowed, the same as the 25 steps below.
        QVERIFY2(std::abs(position - 17.5) < 0.25, qPrintable(QString::number(position)));
        poll();
        QVERIFY2(std::abs(bar->value() - 750) <= 25, qPrintable(QString::number(bar->value())));
        QCOMPARE(console().replay().trackFileTag(), 0); // released: the bar follows the player again
    }

    // Ctrl+Left and Ctrl+Right step the replay wherever the focus is, text fields
    // and the grid's cell editor included.
    void scrubKeysFromAnyControl_data() {
        QTest::addColumn<QString>("focus");
        QTest::newRow("tag box") << "ComboTag";
        QTest::newRow("project list") << "lookupEvento";
        QTest::newRow("grid cell editor") << "DBGridClipList";
    }
    // A line edit normally takes Ctrl with an arrow key to move by a word, so these rows check
    // that the console gets the keys first.
    void scrubKeysFromAnyControl() {
        QFETCH(QString, focus);
        replay("BT7");
        console().replayPlayer()->PauseFile();
        console().replayPlayer()->SeekFile(15.0);
        poll();
        auto* bar = console().control<QSlider>("TrackFile");
        QCOMPARE(bar->value(), 500);
        console().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&console()));
        auto* target = console().control<QWidget>(focus);
        // A disabled widget cannot take the focus.
        target->setEnabled(true);
        target->setFocus();
        // For the grid, focus alone is not enough: opening the cell in row 0, column 2 creates an
        // editor, which is a child widget with its own focus.
        if (auto* grid = qobject_cast<QTableView*>(target)) {
            const QModelIndex memo = grid->model()->index(0, 2);
            grid->setCurrentIndex(memo);
            grid->edit(memo);
        }
        QWidget* focused = QApplication::focusWidget();
        // The focus may sit on a child, such as the cell editor, so a descendant of the target
        // counts too.
        QVERIFY(focused && (focused == target || target->isAncestorOf(focused)));
        QTest::keyClick(focused, Qt::Key_Right, Qt::ControlModifier);
        QTest::keyClick(focused, Qt::Key_Right, Qt::ControlModifier);
        QTest::keyClick(focused, Qt::Key_Left, Qt::ControlModifier);
        // Two steps right and one left make a net 10 bar steps, from 500 to 510, which is 0.1 s of
        // the 10 s span.
        QCOMPARE(bar->value(), 510);
        QVERIFY(std::abs(console().replayPlayer()->GetFilePosition() - 15.1) < 1e-9);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
        QApplication::sendEvent(focused, &release);
        QCOMPARE(console().replay().trackFileTag(), 0);
        console().control<QTableView>("DBGridClipList")->setFocus(); // closes an open editor
    }

    // The player is paused, so the positions can be compared exactly, and a cue jump must not
    // start it.
    void cueButtonsSeekTheReplay() {
        replay("BT7");
        console().replayPlayer()->PauseFile();
        button("BtCueOut2")->click();
        QCOMPARE(console().replayPlayer()->GetFilePosition(), 20.0);
        button("BtCueIn2")->click();
        QCOMPARE(console().replayPlayer()->GetFilePosition(), 10.0);
        QCOMPARE(console().replayPlayer()->GetObjectState(), int(StatePaused));
    }

    void reverseReplayOnAirShowsDescendingCodes() {
        console().replay().presetClick(5);
        replay("BT8");
        console().replayPlayer()->PauseFile();
        console().replayPlayer()->SeekFile(15.0);
        console().replayPlayer()->SetRate(-1.0);
        // The subscriber may be called from another thread while the test waits, so the codes are
        // guarded by a mutex.
        std::mutex mutex;
        std::vector<int> codes;
        auto port = console().programMixer()->output();
        // Lets the output settle on the paused picture at 15.0 s before codes are collected.
        tick(3);
        auto token = port->subscribe(
            [&](const VideoFramePtr& f) {
                std::lock_guard lock(mutex);
                codes.push_back(testing::frameCodeOf(f));
            },
            nullptr);
        console().replayPlayer()->PlayFile();
        tick(20);
        // The callback holds references to locals of this test, so it must be removed before they
        // go out of scope.
        port->unsubscribe(token);
        std::lock_guard lock(mutex);
        // Frames delivered before playback began repeat the paused picture. 450, 450, 450, 449
        // becomes 450, 449, so the strict countdown below can start at the first entry.
        while (codes.size() > 1 && codes[1] == codes[0])
            codes.erase(codes.begin());
        // Twenty ticks were awaited; a few may go to the paused picture, but at least 15 different
        // codes must remain.
        QVERIFY(codes.size() >= 15);
        // 15.0 s at 30 codes per second is 450. From there each output frame must be exactly one
        // code lower, with no repeat or skip.
        QCOMPARE(codes.front(), 450);
        for (size_t i = 1; i < codes.size(); ++i)
            QCOMPARE(codes[i], codes[i - 1] - 1);
        console().replay().presetClick(5);
    }
};

// Supplies main() with the application object the widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestReplayConsole)
#include "test_replay_console.moc"
