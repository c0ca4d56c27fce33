// The operator's hands on the real console, replaying a recording still being
// written: jog detents and the frame-step keys land on exactly the next (previous)
// recorded frame, J/K/L shuttle, the speed lever's rates tick by tick at the
// program mixer's output, all through the one command table.

#include <QAbstractButton>
#include <QComboBox>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QtTest>
#include <map>
#include <mutex>

#include <linux/input.h>
#include <unistd.h>

#include "app/UFrmRavelin.h"
#include "base/funcoes.h"
#include "capture/channels_panel.h"
#include "controllers/controller_hub.h"
#include "engine/capture/live_input.h"
#include "engine/play/recording_reader.h"
#include "events/UDataModule.h"
#include "events/events_panel.h"
#include "remote/remote_control.h"
#include "replay/replay_panel.h"
#include "replay/speed_lever.h"
#include "setup/controllers_tab.h"
#include "support/media_fixtures.h"
#include "support/test_support.h"

using namespace ravelin;
using namespace ravelin::engine;
using namespace ravelin::controllers;

class TestReplayHands : public QObject {
    Q_OBJECT
    QString folder_;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<TFrmRavelin> console_;
    std::unique_ptr<RecordingReader> recording_; // camera 1's recording, read on its own

    TFrmRavelin& console() { return *console_; }
    FileObject& player() { return *console().replayPlayer(); }
    QAbstractButton* button(const QString& name) { return console().control<QAbstractButton>(name); }
    int programCode() { return testing::frameCodeOf(console().programMixer()->output()->latestVideo()); }
    int run(const QJsonObject& command) { return console().remoteControl().commands().run(command).status; }
    // The frame code burnt into recorded frame `index`, decoded from the file.
    int recordedCode(int64_t index) { return testing::frameCodeOf(recording_->decodeFrame(index)); }
    // The recorded frame the program shows once the player has settled.
    int64_t frameOnAir() {
        if (!engine_->waitTicks(3)) return -1;
        const int64_t place = player().currentFrameIndex();
        return place < 0 ? -1 : recording_->frameIndexForPlace(place);
    }
    // Paused on the mark's cue-in, the picture on air.
    void pausedOnTheCue() {
        if (player().currentPath() != console().events().recordingPath(1)) {
            button("BT7")->click();
            QVERIFY(player().waitUntilOpen(5000));
        }
        console().replay().presetClick(5);
        player().PauseFile();
        button("BtCueIn2")->click();
        console().Timer1Timer();
        QVERIFY(engine_->waitTicks(4));
    }
    // Frame `index` is on air: the player shows it and the program output carries its code.
    void expectOnAir(int64_t index, const QString& step) {
        const int code = recordedCode(index);
        QVERIFY2(code >= 0, qPrintable(step));
        QTRY_VERIFY2_WITH_TIMEOUT(programCode() == code,
                                  qPrintable(QStringLiteral("%1: on air %2, recorded frame %3 has %4")
                                                 .arg(step)
                                                 .arg(programCode())
                                                 .arg(index)
                                                 .arg(code)),
                                  2000);
        QCOMPARE(player().currentFrameIndex(), recording_->placeOf(index));
        QCOMPARE(player().GetObjectState(), int(StatePaused));
    }
    void key(int key, bool press = true, bool repeat = false) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &console();
        QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, key, Qt::NoModifier, QString(),
                        repeat);
        QApplication::sendEvent(target, &event);
    }

private slots:
    void initTestCase() {
        folder_ = testing::isolateSettings("replay-hands");
        qputenv("RAVELIN_MESSAGES", "log");
        {
            Engine setup;
            auto input = setup.createLiveInput();
            input->SelectDevice("video", "Test Pattern 1");
            input->SetVideoFormat(0, findVideoFormat(40)->record); // 640x360 at 30
            input->SaveObjectState(0, applicationFolder() + "replay_card1.xml", "");
            acessaConfig("escrever", "input_source1", "0");
            acessaConfig("escrever", "input_name1", "camera#1");
            acessaConfig("escrever", "canal_name1", "CH1");
        }
        acessaConfig("escrever", "storage", folder_ + "/store");
        acessaConfig("escrever", "background", "Blue");
        acessaConfig("escrever", "format_videoOutPGM", "10"); // 640x360
        acessaConfig("escrever", "remote_port", "0");
        engine_ = std::make_unique<Engine>();
        console_ = std::make_unique<TFrmRavelin>(*engine_);
        console().show();
        QVERIFY(console().databaseOpen());
        QVERIFY(console().channels().active(1));
        console().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&console()));
        // A project recording, and a mark on it a few seconds in.
        console().events().BtStartClick();
        QVERIFY(console().events().recording());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(console().events().recordingPath(1)).size() > 10000, 5000);
        QTest::qWait(3000);
        console().events().BtLanceClick();
        QVERIFY(console().dataModule()->hasCurrent());
        std::string error;
        recording_ = RecordingReader::open(console().events().recordingPath(1).toStdString(), error);
        QVERIFY2(recording_ && recording_->isLive(), error.c_str());
        pausedOnTheCue();
        QCOMPARE(player().currentPath(), console().events().recordingPath(1));
    }
    void cleanupTestCase() {
        recording_.reset();
        if (console_ && console().events().recording()) console().events().BtStartClick();
        console_.reset();
        engine_.reset();
    }

    // 20 detents forward then 20 back from a paused cue, each on exactly the next
    // (previous) recorded frame; by the command table, the frame-step keys and K+J / K+L.
    void jogStepsOneRecordedFrame_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("jog command") << "command";
        QTest::newRow("Left / Right keys") << "arrows";
        QTest::newRow("K held, J / L") << "K+J/L";
    }
    void jogStepsOneRecordedFrame() {
        QFETCH(QString, how);
        pausedOnTheCue();
        console().activateWindow();
        console().control<QTableView>("DBGridClipList")->setFocus();
        const int64_t cue = frameOnAir();
        QVERIFY(cue >= 0);
        QVERIFY(recording_->frameCount() > cue + 25); // the recording runs on past the detents
        if (how == "K+J/L") key(Qt::Key_K);
        auto step = [&](int direction) {
            if (how == "command")
                QCOMPARE(run({{"command", "jog"}, {"frames", direction}}), 200);
            else if (how == "arrows")
                key(direction > 0 ? Qt::Key_Right : Qt::Key_Left);
            else
                key(direction > 0 ? Qt::Key_L : Qt::Key_J);
        };
        for (int i = 1; i <= 20; ++i) {
            step(1);
            expectOnAir(cue + i, QStringLiteral("forward %1").arg(i));
        }
        for (int i = 19; i >= 0; --i) {
            step(-1);
            expectOnAir(cue + i, QStringLiteral("back to %1").arg(i));
        }
        if (how == "K+J/L") key(Qt::Key_K, false);
    }

    // A detent on a playing clip pauses it first; held, the frame-step key repeats;
    // at the cue-in the clip ends and a step back stays there.
    void jogPausesAndHeldKeysRepeat() {
        pausedOnTheCue();
        const int64_t cue = frameOnAir();
        console().control<QTableView>("DBGridClipList")->setFocus();
        key(Qt::Key_Left);
        expectOnAir(cue, "before the cue-in");
        player().PlayFile();
        QVERIFY(engine_->waitTicks(5));
        const int64_t playing = recording_->frameIndexForPlace(
            static_cast<int64_t>(std::llround(player().GetFilePosition() * player().frameRate())));
        key(Qt::Key_Right);
        QCOMPARE(player().GetObjectState(), int(StatePaused));
        const int64_t paused = frameOnAir();
        QVERIFY2(paused >= playing + 1 && paused <= playing + 8,
                 qPrintable(QStringLiteral("%1 after %2").arg(paused).arg(playing)));
        for (int i = 0; i < 5; ++i)
            key(Qt::Key_Right, true, true); // auto-repeat while held
        key(Qt::Key_Right, false);
        expectOnAir(paused + 5, "held key");
    }

    // J / L play backwards / forwards, again doubles up to the player's fastest, K pauses;
    // in a text editor the letters type and the replay is left alone.
    void jklShuttle() {
        pausedOnTheCue();
        console().control<QTableView>("DBGridClipList")->setFocus();
        struct Step {
            int key;
            double rate;
            int state;
        };
        const Step steps[] = {{Qt::Key_L, 1.0, StateRunning},  {Qt::Key_L, 2.0, StateRunning},
                              {Qt::Key_L, 4.0, StateRunning},  {Qt::Key_L, 4.0, StateRunning},
                              {Qt::Key_J, -1.0, StateRunning}, {Qt::Key_J, -2.0, StateRunning},
                              {Qt::Key_K, -2.0, StatePaused},  {Qt::Key_L, 1.0, StateRunning}};
        for (const Step& s : steps) {
            key(s.key);
            key(s.key, false);
            QCOMPARE(player().GetRate(), s.rate);
            QCOMPARE(player().GetObjectState(), s.state);
        }
        // A held L does not keep doubling.
        key(Qt::Key_L, true, true);
        QCOMPARE(player().GetRate(), 1.0);
        // Playing backwards (from well inside the clip), the program shows descending codes.
        player().SeekFile(console().dataModule()->field("CUE_IN").toDouble() + 1.5);
        key(Qt::Key_J);
        key(Qt::Key_J, false);
        QVERIFY(engine_->waitTicks(3));
        const int before = programCode();
        QVERIFY(engine_->waitTicks(6));
        QVERIFY2(programCode() < before,
                 qPrintable(QStringLiteral("%1 then %2").arg(before).arg(programCode())));
        key(Qt::Key_K);
        key(Qt::Key_K, false);
        QCOMPARE(player().GetObjectState(), int(StatePaused));
        // The shuttle let the presets go.
        for (int k = 1; k <= 5; ++k)
            QVERIFY(!console().replay().presetButton(k)->isChecked());

        // In a text field on the console, letters and arrows are typing.
        QLineEdit field(console().centralWidget());
        field.show();
        field.setFocus();
        QCOMPARE(QApplication::focusWidget(), &field);
        const double position = player().GetFilePosition();
        QTest::keyClicks(&field, "jkl");
        QTest::keyClick(&field, Qt::Key_Left);
        QTest::keyClick(&field, Qt::Key_Backspace);
        QCOMPARE(field.text(), QString("jl")); // Left moved the cursor back over the l
        QCOMPARE(player().GetObjectState(), int(StatePaused));
        QCOMPARE(player().GetFilePosition(), position);
        console().control<QTableView>("DBGridClipList")->setFocus();
    }

    // Right after Add Mark (the focus in the tag box) and after a click on a grid row,
    // L and K drive the replay, Enter logs a mark with the catalogue's tag, and nothing
    // is typed into the tag or the mark's memo.
    void replayKeysAfterAddMarkAndARowClick_data() {
        QTest::addColumn<QString>("where");
        QTest::newRow("tag box after Add Mark") << "tag box";
        QTest::newRow("a click on a grid row") << "grid row";
    }
    void replayKeysAfterAddMarkAndARowClick() {
        QFETCH(QString, where);
        TDM& dm = *console().dataModule();
        if (dm.tagCount() == 0) {
            dm.appendTag("Penalty", QString());
            dm.appendTag("Falta", QString());
            console().events().montaFiltro();
        }
        auto* tags = console().control<QComboBox>("ComboTag");
        QVERIFY(!tags->isEditable());
        auto* grid = console().control<QTableView>("DBGridClipList");
        // A cell editor is open: a visible line editor inside the grid.
        auto editing = [grid] {
            for (QLineEdit* editor : grid->viewport()->findChildren<QLineEdit*>())
                if (editor->isVisible()) return true;
            return false;
        };
        pausedOnTheCue();
        console().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&console()));
        const int before = dm.visibleCount();
        if (where == "tag box") {
            QTest::mouseClick(button("BtLance"), Qt::LeftButton);
            QCOMPARE(dm.visibleCount(), before + 1);
            tags->setFocus();
        } else {
            const QModelIndex memo = grid->model()->index(0, 2);
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(memo).center());
            QCOMPARE(grid->currentIndex().row(), 0);
            QVERIFY(!editing()); // a click opens no editor
        }
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused);
        const QString tag = tags->currentText();
        QVERIFY(tag == "Penalty" || tag == "Falta");
        auto memos = [grid] {
            QStringList texts;
            for (int row = 0; row < grid->model()->rowCount(); ++row)
                texts << grid->model()->index(row, 2).data().toString();
            return texts;
        };
        const QStringList memos_before = memos();
        const int marks = dm.visibleCount();

        QTest::keyClick(focused, Qt::Key_L);
        QCOMPARE(player().GetObjectState(), int(StateRunning));
        QCOMPARE(player().GetRate(), 1.0);
        QTest::keyClick(focused, Qt::Key_K);
        QCOMPARE(player().GetObjectState(), int(StatePaused));
        QTest::keyClick(focused, Qt::Key_J);
        QCOMPARE(player().GetRate(), -1.0);
        QTest::keyClick(focused, Qt::Key_K);
        QTest::keyClick(focused, Qt::Key_Return);
        QCOMPARE(dm.visibleCount(), marks + 1);
        QCOMPARE(dm.field("TAG").toString(), tag); // the new mark is current
        QCOMPARE(tags->currentText(), tag);
        const QStringList memos_after = memos();
        for (const QString& text : memos_before) // every mark's memo as it was
            QVERIFY2(memos_after.contains(text), qPrintable(text));
        QVERIFY(!editing());
        // A live camera lets the replay go: the next test cues the current mark afresh.
        button("BT1")->click();
    }

    // The lever's travel as rates: dead zone, detent, beyond it, both curves.
    void leverCurve_data() {
        QTest::addColumn<QString>("curve");
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("rate");
        QTest::newRow("stopped end") << "linear" << 0.0 << 0.0;
        QTest::newRow("inside the dead zone") << "linear" << 0.015 << 0.0;
        QTest::newRow("just past the dead zone") << "linear" << 0.02 << 0.025;
        QTest::newRow("quarter speed") << "linear" << 0.2 << 0.25;
        QTest::newRow("half speed") << "linear" << 0.4 << 0.5;
        QTest::newRow("near the detent snaps") << "linear" << 0.79 << 1.0;
        QTest::newRow("detent") << "linear" << 0.8 << 1.0;
        QTest::newRow("full travel") << "linear" << 1.0 << FileObject::kMaxRate;
        QTest::newRow("beyond the detent") << "linear" << 0.91 << 2.5;
        QTest::newRow("out of range") << "linear" << 3.0 << FileObject::kMaxRate;
        QTest::newRow("fine: half travel") << "fina" << 0.4 << 0.25;
        QTest::newRow("fine: detent") << "fina" << 0.8 << 1.0;
        QTest::newRow("fine: dead zone") << "fina" << 0.01 << 0.0;
    }
    void leverCurve() {
        QFETCH(QString, curve);
        QFETCH(double, position);
        QFETCH(double, rate);
        const SpeedLever lever(SpeedLever::curveFromText(curve));
        QVERIFY2(std::abs(lever.rateAt(position) - rate) < 1e-9,
                 qPrintable(QString::number(lever.rateAt(position))));
    }

    // The lever at quarter, half and normal speed: each recorded frame on air for 4, 2
    // and 1 ticks (a place the writer left empty keeps the frame before it on air for
    // its ticks too). Presets and lever take over from each other.
    void leverRatesTickByTick_data() {
        QTest::addColumn<double>("position");
        QTest::addColumn<int>("ticks");
        QTest::newRow("0.25") << 0.2 << 4;
        QTest::newRow("0.5") << 0.4 << 2;
        QTest::newRow("1.0") << 0.8 << 1;
    }
    void leverRatesTickByTick() {
        QFETCH(double, position);
        QFETCH(int, ticks);
        pausedOnTheCue();
        const int64_t cue = frameOnAir();
        // Places each recorded frame covers, by its code.
        std::map<int, int64_t> places;
        for (int64_t i = cue; i < cue + 40 && i + 1 < recording_->frameCount(); ++i)
            places[recordedCode(i)] = recording_->placeOf(i + 1) - recording_->placeOf(i);
        std::mutex mutex;
        std::vector<int> codes;
        auto port = console().programMixer()->output();
        auto token = port->subscribe(
            [&](const VideoFramePtr& f) {
                std::lock_guard lock(mutex);
                codes.push_back(testing::frameCodeOf(f));
            },
            nullptr);
        QCOMPARE(run({{"command", "lever"}, {"position", position}}), 200);
        QCOMPARE(player().GetObjectState(), int(StateRunning));
        QVERIFY(std::abs(player().GetRate() - 1.0 / ticks) < 1e-9);
        for (int k = 1; k <= 5; ++k)
            QVERIFY(!console().replay().presetButton(k)->isChecked());
        QVERIFY(engine_->waitTicks(4 * 8 + 2, 5000));
        port->unsubscribe(token);
        std::lock_guard lock(mutex);
        // Runs of one code; the first and the last may be cut short by the watch.
        std::vector<std::pair<int, int>> runs;
        for (int code : codes)
            if (!runs.empty() && runs.back().first == code)
                ++runs.back().second;
            else
                runs.push_back({code, 1});
        QVERIFY2(runs.size() >= 6, qPrintable(QString::number(runs.size())));
        for (size_t i = 1; i + 1 < runs.size(); ++i) {
            QVERIFY2(places.count(runs[i].first), qPrintable(QString::number(runs[i].first)));
            QCOMPARE(runs[i].second, ticks * int(places[runs[i].first]));
            QVERIFY(runs[i].first > runs[i - 1].first);
        }
        // A preset takes over from the lever.
        console().replay().presetClick(3);
        QCOMPARE(player().GetRate(), 0.5);
        QVERIFY(console().replay().presetButton(3)->isChecked());
        // The stopped end of the lever pauses and holds the picture.
        QCOMPARE(run({{"command", "lever"}, {"position", 0.01}}), 200);
        QCOMPARE(player().GetObjectState(), int(StatePaused));
        QCOMPARE(player().GetRate(), 0.5);
        console().replay().presetClick(5);
    }

    // Learn mode: a control moved while learning runs nothing and is reported; given a
    // command it is saved in the device's mapping file, which the next start reads,
    // and then the control drives its command on the console.
    void aLearnedControlIsSavedReloadedAndDrivesItsCommand() {
        pausedOnTheCue();
        const int64_t cue = frameOnAir();
        DeviceIdentity identity;
        identity.path = "pipe:learned pad";
        identity.name = "Learned Pad";
        identity.vendor = 0x1209;
        identity.product = 0x4d49;
        identity.protocol = Protocol::Midi;
        auto plug = [&](ControllerHub& hub) {
            int fds[2];
            if (::pipe(fds) != 0) return -1;
            hub.attach(std::make_unique<ControllerDevice>(fds[0], identity));
            return fds[1];
        };
        ControllerHub& hub = console().controllerHub();
        int writer = plug(hub);
        QVERIFY(writer >= 0);
        QVERIFY(!hub.mapping(identity.path)->find("cc:1:20")); // not in the generic layout
        QSignalSpy learned(&hub, &ControllerHub::learned);
        hub.setLearning(true);
        QVERIFY(::write(writer, "\xB0\x14\x01", 3) == 3); // an endless encoder turned one step
        QVERIFY(learned.wait(2000));
        QCOMPARE(learned.first().at(1).toString(), QString("cc:1:20"));
        QVERIFY(!hub.learning());
        QCOMPARE(player().GetFilePosition(), console().dataModule()->field("CUE_IN").toDouble());
        QVERIFY(hub.assign(identity.path, "cc:1:20", QJsonObject{{"command", "jog"}, {"encoding", "twos"}}));
        QVERIFY(QFileInfo::exists(ControllerMapping::folder() + "/1209-4d49.json"));
        ::close(writer);
        QVERIFY(testing::waitFor([&] { return !hub.mapping(identity.path); }, 2000));

        // The next start: a fresh hub, the same device, its own mapping read back.
        ControllerHub next([this](const QJsonObject& c) { console().remoteControl().commands().run(c); });
        writer = plug(next);
        QVERIFY(next.devices().at(0).own_mapping);
        QVERIFY(::write(writer, "\xB0\x14\x01\x14\x01\x14\x01", 7) == 7); // three steps, running status
        expectOnAir(cue + 3, "three encoder steps");
        QVERIFY(::write(writer, "\xB0\x14\x7F", 3) == 3); // one step back
        expectOnAir(cue + 2, "one step back");
        // The generic layout's fader still works beside it.
        QVERIFY(::write(writer, "\xB0\x07\x33", 3) == 3);
        QTRY_COMPARE_WITH_TIMEOUT(player().GetObjectState(), int(StateRunning), 2000);
        QVERIFY(std::abs(player().GetRate() - 51.0 / 127 / SpeedLever::kDetent) < 1e-9);
        ::close(writer);
        console().replay().presetClick(5);
    }

    // The set-up's "Controles" tab: the device listed, a control's live value, and
    // "Aprender": a button pressed, a command chosen, "Atribuir" saves it and the
    // button then runs it.
    void controlesTabLearnsAButton() {
        pausedOnTheCue();
        ControllerHub& hub = console().controllerHub();
        ControllersTab tab(hub, console().remoteControl().commands().names());
        tab.show();
        DeviceIdentity identity;
        identity.path = "pipe:tab pad";
        identity.name = "Tab Pad";
        identity.vendor = 0x1209;
        identity.product = 0x7ab0;
        int fds[2];
        QVERIFY(::pipe(fds) == 0);
        hub.attach(std::make_unique<ControllerDevice>(fds[0], identity));
        auto send = [&](int type, int code, int value) {
            input_event e{};
            e.type = static_cast<__u16>(type);
            e.code = static_cast<__u16>(code);
            e.value = value;
            return ::write(fds[1], &e, sizeof e) == sizeof e;
        };
        auto* devices = tab.findChild<QTableWidget*>("GridControladores");
        auto* controls = tab.findChild<QTableWidget*>("GridControles");
        int row = -1;
        for (int r = 0; r < devices->rowCount(); ++r)
            if (devices->item(r, 1)->text() == identity.path) row = r;
        QVERIFY(row >= 0);
        QCOMPARE(devices->item(row, 0)->text(), QString("Tab Pad"));
        QVERIFY(devices->item(row, 2)->text().contains("genérico"));
        devices->selectRow(row);
        auto valueOf = [&](const QString& control) {
            for (int r = 0; r < controls->rowCount(); ++r)
                if (controls->item(r, 0)->text() == control) return controls->item(r, 1)->text();
            return QString("absent");
        };
        // A control moving shows its value live (axis 8 is in no layout: nothing runs).
        QVERIFY(send(EV_ABS, ABS_WHEEL, 51));
        QTRY_COMPARE_WITH_TIMEOUT(valueOf("abs:8"), QString("0.2"), 2000);

        QTest::mouseClick(tab.findChild<QPushButton*>("BtAprender"), Qt::LeftButton);
        QVERIFY(hub.learning());
        QVERIFY(send(EV_KEY, BTN_0 + 20, 1) && send(EV_KEY, BTN_0 + 20, 0));
        QTRY_VERIFY_WITH_TIMEOUT(tab.findChild<QLabel*>("LblAprender")->text().startsWith("key:276"), 2000);
        QCOMPARE(player().GetFilePosition(),
                 console().dataModule()->field("CUE_IN").toDouble()); // nothing ran
        auto* choice = tab.findChild<QComboBox*>("ComboComando");
        choice->setCurrentIndex(choice->findText("cue_out"));
        QVERIFY(choice->currentIndex() >= 0);
        auto* assign = tab.findChild<QPushButton*>("BtAtribuir");
        QVERIFY(assign->isEnabled());
        QTest::mouseClick(assign, Qt::LeftButton);
        QCOMPARE(valueOf("key:276"), QString("0"));
        QVERIFY(QFile(ControllerMapping::folder() + "/1209-7ab0.json").size() > 0);
        QVERIFY(devices->item(devices->currentRow(), 2)->text().contains("1209-7ab0.json"));
        // Pressed again, the button runs its command.
        QVERIFY(send(EV_KEY, BTN_0 + 20, 1) && send(EV_KEY, BTN_0 + 20, 0));
        QTRY_COMPARE_WITH_TIMEOUT(player().GetFilePosition(),
                                  console().dataModule()->field("CUE_OUT").toDouble(), 2000);
        ::close(fds[1]);
        QTRY_VERIFY_WITH_TIMEOUT(!hub.mapping(identity.path), 2000);
    }

    // The command table refuses what is not a frame count, a rate or a lever position.
    void badHandsCommandsAreRefused_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("jog 0") << QByteArray(R"({"command":"jog","frames":0})");
        QTest::newRow("jog half a frame") << QByteArray(R"({"command":"jog","frames":0.5})");
        QTest::newRow("jog as text") << QByteArray(R"({"command":"jog","frames":"1"})");
        QTest::newRow("shuttle too fast") << QByteArray(R"({"command":"shuttle","rate":8})");
        QTest::newRow("lever beyond its travel") << QByteArray(R"({"command":"lever","position":1.5})");
        QTest::newRow("lever below") << QByteArray(R"({"command":"lever","position":-0.1})");
        QTest::newRow("lever with value") << QByteArray(R"({"command":"lever","value":0.5})");
    }
    void badHandsCommandsAreRefused() {
        QFETCH(QByteArray, json);
        pausedOnTheCue();
        const double position = player().GetFilePosition();
        QCOMPARE(run(QJsonDocument::fromJson(json).object()), 400);
        QCOMPARE(player().GetFilePosition(), position);
        QCOMPARE(player().GetRate(), 1.0);
        QCOMPARE(player().GetObjectState(), int(StatePaused));
    }
};

QTEST_MAIN(TestReplayHands)
#include "test_replay_hands.moc"
