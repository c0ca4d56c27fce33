// The program leaving the real console: the playout card (on a machine without a
// card, and through the stand-in test output), NDI without its element, the
// WebRTC output's connectivity check and local signalling server, the
// second-monitor window, and the audio-over controls.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTabWidget>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>
#include <mutex>

#include "app/UFrmRavelin.h"
#include "base/funcoes.h"
#include "base/messages.h"
#include "base/video_widget.h"
#include "engine/mix/mixer_object.h"
#include "engine/out/monitor_preview.h"
#include "engine/out/renderer_object.h"
#include "engine/play/file_object.h"
#include "outputs/local_signal_server.h"
#include "outputs/outputs_panel.h"
#include "outputs/second_monitor.h"
#include "setup/UFrmSetup.h"
#include "support/media_fixtures.h"
#include "support/test_support.h"

using namespace ravelin;
using namespace ravelin::engine;
using ravelin::testing::waitFor;

namespace {

QString selectedDevice(RendererObject& renderer) {
    QString name, parameters;
    int index = -1;
    renderer.GetSelectedDevice("renderer", &name, &parameters, &index);
    return name;
}

// A port nothing listens on now.
int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class TestConsoleOutputs : public QObject {
    Q_OBJECT
    QString folder_;
    QString clip_;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<TFrmRavelin> console_;

    TFrmRavelin& console() { return *console_; }
    OutputsPanel& outputs() { return console().outputs(); }
    QString messagesSince(int count) { return shownMessages().mid(count).join(QLatin1Char('|')); }
    // NDI messages one NDI start gives on this machine.
    int ndiMessages() const { return RendererObject::ndiAvailable() ? 0 : 1; }

private slots:
    void initTestCase() {
        folder_ = testing::isolateSettings("outputs-console");
        qputenv("RAVELIN_MESSAGES", "log");
        qputenv("RAVELIN_TEST_OUTPUT", "1");
        clip_ = folder_ + "/coded.avi";
        QCOMPARE(testing::writeTestClip(clip_, 320, 180, 300, 30, testing::ClipCodec::MjpegAvi), QString());
        acessaConfig("escrever", "storage", folder_ + "/store");
        acessaConfig("escrever", "format_videoOutPGM", "10"); // 640x360: light for a test machine
        engine_ = std::make_unique<Engine>();
        console_ = std::make_unique<TFrmRavelin>(*engine_);
        console().show();
        QVERIFY(console().databaseOpen());
        // The program shows a frame-coded clip.
        console().replayPlayer()->OpenFile(clip_, "loop=true");
        QVERIFY(console().replayPlayer()->waitUntilOpen(10000));
        console().replayPlayer()->PlayFile();
        console().programMixer()->SetStreamSource("vid000", "mp://REPLAY");
    }
    void cleanupTestCase() {
        console_.reset();
        engine_.reset();
    }

    // With every output setting absent the first showing started nothing; without a
    // card the card output asks nothing of the renderer, and an unknown card is
    // reported with its reason while the console goes on.
    void cardOutputWithoutCard() {
        QVERIFY(RendererObject::playoutCards().isEmpty());
        QCOMPARE(selectedDevice(*console().cardRenderer()), QString());
        QVERIFY(!outputs().ndiRenderer());
        QVERIFY(!outputs().rtcRenderer());
        QVERIFY(!outputs().secondMonitor());

        const int before = shownMessages().size();
        acessaConfig("escrever", "PlayCard", "");
        console().InitOutCards(true);
        console().InitOutCards(false);
        QCOMPARE(selectedDevice(*console().cardRenderer()), QString());
        QCOMPARE(messagesSince(before), QString());

        acessaConfig("escrever", "PlayCard", "DeckLink Duo (1)");
        console().InitOutCards(true);
        QVERIFY2(messagesSince(before).startsWith("Não foi possível inicializar a placa decklink I:\r\n"),
                 qPrintable(messagesSince(before)));
        QCOMPARE(console().cardRenderer()->renderedFrames(), uint64_t(0));
        acessaConfig("escrever", "PlayCard", "");
    }

    // The stand-in output chosen as the card receives the program's frames in order;
    // the card output stops and starts again.
    void testOutputAsCard() {
        std::mutex mutex;
        std::vector<int> codes;
        console().cardRenderer()->setTestOutputReceiver([&](const VideoFramePtr& frame) {
            std::lock_guard lock(mutex);
            codes.push_back(testing::frameCodeOf(frame));
        });
        auto count = [&] {
            std::lock_guard lock(mutex);
            return codes.size();
        };
        acessaConfig("escrever", "PlayCard", RendererObject::kTestOutputDevice);
        const int before = shownMessages().size();
        console().InitOutCards(true);
        QCOMPARE(messagesSince(before), QString());
        QCOMPARE(selectedDevice(*console().cardRenderer()), RendererObject::kTestOutputDevice);
        QCOMPARE(console().cardRenderer()->GetProperty("rate-control"), QString("true"));
        QVERIFY(waitFor([&] { return count() >= 20; }));
        console().InitOutCards(false);
        size_t stopped_at = count();
        QTest::qWait(300);
        QVERIFY(count() <= stopped_at + 3); // what was queued at the stop, at most
        stopped_at = count();
        console().InitOutCards(true);
        QVERIFY(waitFor([&] { return count() >= stopped_at + 20; }));
        console().InitOutCards(false);
        std::lock_guard lock(mutex);
        int increasing = 0, carrying = 0;
        for (size_t i = 0; i < codes.size(); ++i) {
            if (codes[i] >= 0) ++carrying;
            if (i > 0 && codes[i] > codes[i - 1]) ++increasing;
        }
        QCOMPARE(carrying, int(codes.size()));
        // A looping clip wraps once in a while; otherwise the codes advance.
        QVERIFY2(increasing >= int(codes.size()) - 4, qPrintable(QString::number(increasing)));
        console().cardRenderer()->setTestOutputReceiver(nullptr); // it reads this function's locals
        acessaConfig("escrever", "PlayCard", "");
    }

    // Without an NDI element: stopping before any start does nothing, starting gives
    // the NDI message with the reason and leaves the renderer unstarted.
    void ndiWithoutElement() {
        if (RendererObject::ndiAvailable()) QSKIP("an NDI sink is installed on this machine");
        const int before = shownMessages().size();
        outputs().StartNDIOut1(false, console().programMixer());
        QVERIFY(!outputs().ndiRenderer());
        QCOMPARE(messagesSince(before), QString());
        outputs().StartNDIOut1(true, console().programMixer());
        const QString shown = messagesSince(before);
        QVERIFY2(shown.startsWith("Não foi possível instanciar o saída NDI: \r\n"), qPrintable(shown));
        QVERIFY2(shown.contains("NDI", Qt::CaseSensitive) && shown.size() > 45, qPrintable(shown));
        QVERIFY(outputs().ndiRenderer());
        QCOMPARE(selectedDevice(*outputs().ndiRenderer()), QString());
        QCOMPARE(outputs().ndiRenderer()->renderedFrames(), uint64_t(0));
    }

    // The WebRTC output asks the connectivity check first: unreachable, it only says
    // so, starting or stopping. Reachable, with the server on this machine and not
    // running, the console starts our signalling server and the output goes out.
    void webRtcConnectivityAndLocalServer() {
        const int port = freePort();
        acessaConfig("escrever", "server_Webrtc", "127.0.0.1");
        acessaConfig("escrever", "port_Webrtc", QString::number(port));
        acessaConfig("escrever", "room_Webrtc", "SALA");
        acessaConfig("escrever", "channel_name", "CAM");
        console().leconfig();
        QVERIFY(!LocalSignalServer::answers(port));

        bool reachable = false;
        outputs().setConnectivityCheck([&] { return reachable; });
        int before = shownMessages().size();
        outputs().StartRTCOut1(true, console().programMixer(), false);
        QCOMPARE(messagesSince(before),
                 QString(" Sem acesso à internet!\r\n Transmissão WebRTC não será realizada"));
        QVERIFY(!outputs().rtcRenderer());
        QVERIFY(!LocalSignalServer::answers(port));

        reachable = true;
        before = shownMessages().size();
        outputs().StartRTCOut1(true, console().programMixer(), false);
        QCOMPARE(messagesSince(before), QString());
        QVERIFY(outputs().rtcRenderer());
        QVERIFY(outputs().signalServer().started());
        QVERIFY(LocalSignalServer::answers(port));
        QString name, parameters;
        int index = -1;
        outputs().rtcRenderer()->GetSelectedDevice("renderer", &name, &parameters, &index);
        QCOMPARE(name, RendererObject::kWebRtcDevice);
        QCOMPARE(parameters, QString("signaling_server=127.0.0.1:%1 room=SALA name=CAM").arg(port));
        QVERIFY(waitFor([&] { return outputs().rtcRenderer()->renderedFrames() >= 10; }));

        // Stopping always stops: while unreachable, and with the saved port and room
        // made blank meanwhile; nothing is said.
        auto stopsAtOnce = [&] {
            const int said = shownMessages().size();
            outputs().StartRTCOut1(false, console().programMixer(), false);
            QCOMPARE(messagesSince(said), QString());
            QCOMPARE(outputs().rtcRenderer()->GetObjectState(), int(StateClosed));
            const uint64_t stopped = outputs().rtcRenderer()->renderedFrames();
            QTest::qWait(300);
            QVERIFY(outputs().rtcRenderer()->renderedFrames() <= stopped + 3);
        };
        reachable = false;
        stopsAtOnce();
        reachable = true;
        outputs().StartRTCOut1(true, console().programMixer(), false);
        QVERIFY(waitFor([&] { return outputs().rtcRenderer()->renderedFrames() >= 10; }));
        acessaConfig("escrever", "port_Webrtc", "");
        acessaConfig("escrever", "room_Webrtc", "");
        console().leconfig();
        stopsAtOnce();
        acessaConfig("escrever", "port_Webrtc", QString::number(port));
        acessaConfig("escrever", "room_Webrtc", "SALA");
        console().leconfig();
        outputs().signalServer().stop();
        QVERIFY(waitFor([&] { return !LocalSignalServer::answers(port); }));
        outputs().setConnectivityCheck(nullptr);
    }

    void localMachineNames_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("local");
        QTest::newRow("loopback") << "127.0.0.1" << true;
        QTest::newRow("localhost") << "LocalHost" << true;
        QTest::newRow("url") << "ws://127.0.0.1:8889" << true;
        QTest::newRow("ipv6 loopback") << "::1" << true;
        QTest::newRow("other machine") << "192.0.2.7" << false;
        QTest::newRow("name elsewhere") << "signal.example.org" << false;
        QTest::newRow("empty") << "" << false;
    }
    void localMachineNames() {
        QFETCH(QString, host);
        QFETCH(bool, local);
        QCOMPARE(LocalSignalServer::isThisMachine(host), local);
    }

    // Ticking "Audio Over" puts the program picture's sound down and the second
    // layer's up; the "Audo Over" file feeds that second stream, not the program's.
    void audioOver() {
        MixerElements* layers = console().programLayers();
        auto gains = [&] {
            return layers->GetElementByIndex(0)->GetElementAttribute("audio_gain") + "," +
                   layers->GetElementByIndex(1)->GetElementAttribute("audio_gain");
        };
        QCOMPARE(gains(), QString("0,-100"));
        auto* box = console().control<QCheckBox>("CHKAudioOver");
        box->click();
        QCOMPARE(gains(), QString("-100,0"));
        QCOMPARE(layers->GetElementByIndex(0)->attributes().audio_gain_db, -100.0);
        QCOMPARE(layers->GetElementByIndex(1)->attributes().audio_gain_db, 0.0);
        box->click();
        QCOMPARE(gains(), QString("0,-100"));

        const QString program = console().programMixer()->GetStreamSource("vid000");
        outputs().audioOverFileChosen(clip_);
        QCOMPARE(console().programMixer()->GetStreamSource("vid001"), clip_);
        QCOMPARE(console().programMixer()->GetStreamSource("vid000"), program);
        // A file that cannot be played is swallowed without a message.
        const int before = shownMessages().size();
        outputs().audioOverFileChosen(folder_ + "/missing.wav");
        QCOMPARE(messagesSince(before), QString());
        QCOMPARE(console().programMixer()->GetStreamSource("vid000"), program);
    }

    // "Audo Over" asks for the file in the storage folder; cancelling changes nothing.
    void audioOverCancelled() {
        const QString before = console().programMixer()->GetStreamSource("vid001");
        QString title, folder;
        QTimer::singleShot(300, [&] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                title = dialog->windowTitle();
                folder = dialog->directory().absolutePath();
                dialog->reject();
            }
        });
        console().control<QAbstractButton>("BtAudioOver")->click();
        QCOMPARE(title, QString("Select Media File"));
        QCOMPARE(folder, QDir(folder_ + "/store").absolutePath());
        QCOMPARE(console().programMixer()->GetStreamSource("vid001"), before);
    }

    // The second-monitor window: created with its own preview of the program, fed,
    // placed on the second monitor when there is one, closed by a double click.
    void secondMonitorWindow() {
        outputs().showSecondMonitor();
        QPointer<TFrmSecondMonitorOutPut> window = outputs().secondMonitor();
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
        outputs().showSecondMonitor(); // a second showing keeps the same window
        QCOMPARE(outputs().secondMonitor(), window.data());
        // The feed counts a picture once the monitor has taken it: both, in either order.
        QVERIFY(waitFor([&] {
            return window->monitor()->framesShown() >= 5 &&
                   window->previewObject()->GetProperty("stat::frames").toInt() >= 5;
        }));
        const QList<QScreen*> screens = QGuiApplication::screens();
        if (qEnvironmentVariableIsSet("RAVELIN_TEST_TWO_SCREENS")) QCOMPARE(screens.size(), 2);
        if (screens.size() >= 2) {
            QVERIFY(waitFor([&] { return window->geometry() == screens.at(1)->geometry(); }, 3000));
            QCOMPARE(window->screen(), screens.at(1));
            // Full size, the program's own pictures (their codes readable).
            const uint64_t shown = window->monitor()->framesShown();
            QVERIFY(waitFor([&] { return window->monitor()->framesShown() > shown + 2; }));
            QVERIFY(testing::frameCodeOf(window->monitor()->currentFrame()) >= 0);
        } else {
            // One monitor: the window stays as placed, the console stays visible.
            QVERIFY(!window->isFullScreen());
            QVERIFY(window->width() < screens.at(0)->geometry().width());
        }
        QTest::mouseDClick(window.data(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return window.isNull(); }, 3000));
        QVERIFY(!outputs().secondMonitor());
    }

    // The same window on a station with two monitors (a two-screen offscreen display):
    // the window lands on, and fills, the monitor right of the first.
    void secondMonitorOnTwoScreens() {
        if (QGuiApplication::screens().size() >= 2) QSKIP("this run is the two-screen run");
        const QString config = folder_ + "/two-screens.json";
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            R"({"screens":[)"
            R"({"name":"left","x":0,"y":0,"width":1920,"height":1080,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1},)"
            R"({"name":"right","x":1920,"y":0,"width":1280,"height":720,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
        file.close();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
        env.insert("RAVELIN_TEST_TMP", folder_ + "/two-screens-run"); // its own settings and files
        env.insert("RAVELIN_TEST_TWO_SCREENS", "1");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"secondMonitorWindow"});
        QVERIFY(child.waitForFinished(120000));
        const QString output = QString::fromUtf8(child.readAll());
        QVERIFY2(child.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains("PASS   : TestConsoleOutputs::secondMonitorWindow"), qPrintable(output));
    }

    // The set-up's "Outputs" tab: the renderer list with and without a device to
    // offer, the opening's stored values (an NDI output stored on is started once
    // more, a WebRTC one is not), "Salvar" only while the tab is shown.
    void setupOutputsTabOpening_data() {
        QTest::addColumn<bool>("stand_in");
        QTest::newRow("stand-in output") << true;
        QTest::newRow("no output device") << false;
    }
    void setupOutputsTabOpening() {
        QFETCH(bool, stand_in);
        if (!stand_in) qunsetenv("RAVELIN_TEST_OUTPUT");
        acessaConfig("escrever", "background", "Purple");
        acessaConfig("escrever", "cue_in", "-7");
        acessaConfig("escrever", "PlayCard", "test OUTPUT");
        acessaConfig("escrever", "output_ndi", configBoolText(true));
        acessaConfig("escrever", "output_RTC", configBoolText(true));
        const uint64_t rtc_frames = outputs().rtcRenderer() ? outputs().rtcRenderer()->renderedFrames() : 0;
        const int before = shownMessages().size();
        TFrmSetup dialog(&console());
        dialog.show();
        QCOMPARE(dialog.loadingFlag(), 0);
        QCOMPARE(shownMessages().mid(before).filter("saída NDI").size(), ndiMessages());
        QVERIFY(!outputs().signalServer().started());
        if (outputs().rtcRenderer()) QCOMPARE(outputs().rtcRenderer()->renderedFrames(), rtc_frames);

        auto* page = dialog.control<QWidget>("TSOutputs");
        auto* renderers = dialog.control<QComboBox>("ComboBoxRenderer");
        auto* save = dialog.control<QPushButton>("BtSalvar");
        QCOMPARE(dialog.outputsTabFlag(), 0);
        save->click(); // the tab was never shown: nothing is written
        QCOMPARE(acessaConfig("ler", "background", ""), QString("Purple"));

        dialog.control<QTabWidget>("PageControl1")->setCurrentWidget(page);
        QCOMPARE(dialog.outputsTabFlag(), 1);
        QCOMPARE(dialog.control<QComboBox>("CbBG")->currentIndex(), -1);
        QCOMPARE(dialog.control<QComboBox>("ComboCueIn")->currentText(), QString("-7"));
        QVERIFY(dialog.control<QCheckBox>("CHKNDI")->isChecked());
        QVERIFY(dialog.control<QCheckBox>("ChKRTC")->isChecked());
        QCOMPARE(dialog.control<QLineEdit>("EdTurn_Passwd")->echoMode(), QLineEdit::Password);
        QVERIFY2(dialog.control<QLabel>("LblViewerPage")
                     ->text()
                     .contains(QString(":%1/?room=SALA").arg(acessaConfig("ler", "port_Webrtc", ""))),
                 qPrintable(dialog.control<QLabel>("LblViewerPage")->text()));
        QStringList entries;
        for (int i = 0; i < renderers->count(); ++i)
            entries << renderers->itemText(i);
        if (stand_in) {
            QCOMPARE(entries, QStringList({"Nenhum device selecionado", RendererObject::kTestOutputDevice}));
            QVERIFY(renderers->isEnabled());
            QCOMPARE(renderers->currentText(), RendererObject::kTestOutputDevice); // letter case aside
        } else {
            QCOMPARE(entries, QStringList({"No Output device"}));
            QVERIFY(!renderers->isEnabled());
            QCOMPARE(renderers->currentIndex(), -1);
        }

        save->click();
        QCOMPARE(acessaConfig("ler", "background", "x"), QString()); // not one of the six
        QCOMPARE(acessaConfig("ler", "cue_in", ""), QString("-7"));
        QCOMPARE(acessaConfig("ler", "PlayCard", "x"),
                 stand_in ? RendererObject::kTestOutputDevice : QString());
        QCOMPARE(acessaConfig("ler", "output_ndi", ""), configBoolText(true));
        if (stand_in) {
            renderers->setCurrentIndex(0);
            save->click();
            QCOMPARE(acessaConfig("ler", "PlayCard", ""), QString("Nenhum device selecionado"));
        }
        console().leconfig();
        QCOMPARE(console().settings().cue_in_offset, -7.0);

        dialog.control<QTabWidget>("PageControl1")->setCurrentIndex(0);
        QCOMPARE(dialog.outputsTabFlag(), 0);
        dialog.reject();
        for (const char* name : {"PlayCard", "output_ndi", "output_RTC"})
            acessaConfig("escrever", name, "");
        qputenv("RAVELIN_TEST_OUTPUT", "1");
    }

    // Opening the set-up and closing it without a change leaves the air alone: the
    // program keeps its format and the playout card goes on without a restart (its
    // frame count would start again from zero).
    void openingTheSetupChangesNothingOnAir() {
        acessaConfig("escrever", "PlayCard", RendererObject::kTestOutputDevice);
        acessaConfig("escrever", "output_decklink", configBoolText(true));
        console().leconfig();
        console().InitOutCards(true);
        RendererObject& card = *console().cardRenderer();
        QTRY_VERIFY_WITH_TIMEOUT(card.renderedFrames() >= 20, 5000);
        const int format = console().programMixer()->GetVideoFormat(1).record.code;
        QVERIFY(format != engine::kDefaultVideoFormatCode);
        uint64_t rendered = card.renderedFrames();
        bool opened = false;
        int format_while_open = -1;
        uint64_t rendered_while_open = 0;
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<TFrmSetup*>(QApplication::activeModalWidget());
            if (!dialog || opened) return;
            opened = true;
            QTest::qWait(300); // the dialog's first showing has run
            format_while_open = console().programMixer()->GetVideoFormat(1).record.code;
            rendered_while_open = card.renderedFrames();
            dialog->reject();
        });
        poll.start(100);
        console().Setup1Click();
        poll.stop();
        QVERIFY(opened);
        QCOMPARE(format_while_open, format);
        QVERIFY2(rendered_while_open >= rendered, qPrintable(QString::number(rendered_while_open)));
        QCOMPARE(console().programMixer()->GetVideoFormat(1).record.code, format);
        QVERIFY(card.renderedFrames() >= rendered_while_open);
        QCOMPARE(card.GetObjectState(), int(StateRunning));
        console().InitOutCards(false);
        acessaConfig("escrever", "PlayCard", "");
        acessaConfig("escrever", "output_decklink", "");
        console().leconfig();
    }

    // "Factory defaults": the presets are stored at once, the lists only by "Salvar".
    void setupFactoryDefaults() {
        acessaConfig("escrever", "background", "Red");
        acessaConfig("escrever", "slow_preset3", "60");
        TFrmSetup dialog(&console());
        dialog.show();
        QCOMPARE(dialog.control<QPushButton>("btslow3")->text(), QString("60%"));
        auto* speed = dialog.control<QSlider>("TrackSpeed");
        speed->setValue(40);
        QCOMPARE(dialog.control<QLabel>("LabelRate")->text(), QString("40%"));
        dialog.control<QPushButton>("btslow2")->click();
        QCOMPARE(acessaConfig("ler", "slow_preset2", ""), QString("40"));
        QCOMPARE(dialog.control<QPushButton>("btslow2")->text(), QString("40%"));

        dialog.control<QPushButton>("Button1")->click();
        const char* expected[5] = {"25", "33", "50", "75", "100"};
        for (int n = 1; n <= 5; ++n) {
            QCOMPARE(acessaConfig("ler", QString("slow_preset%1").arg(n), ""), QString(expected[n - 1]));
            QCOMPARE(dialog.control<QPushButton>(QString("btslow%1").arg(n))->text(),
                     QString(expected[n - 1]) + "%");
        }
        QCOMPARE(speed->value(), 100);
        QCOMPARE(dialog.control<QComboBox>("CbBG")->currentText(), QString("Black"));
        QCOMPARE(dialog.control<QComboBox>("ComboCueIn")->currentText(), QString("-2"));
        QCOMPARE(dialog.control<QComboBox>("ComboCueOut")->currentText(), QString("4"));
        QCOMPARE(acessaConfig("ler", "background", ""), QString("Red"));
        dialog.reject();
    }

    // The tab's check boxes act on the console at once: the second monitor, and the
    // WebRTC box storing its values before it starts the output.
    void setupCheckBoxesActAtOnce() {
        TFrmSetup dialog(&console());
        dialog.show();
        auto* monitor = dialog.control<QCheckBox>("checkBoxSecondMonitor");
        monitor->click();
        QVERIFY(outputs().secondMonitor());
        monitor->click();
        QVERIFY(waitFor([&] { return !outputs().secondMonitor(); }, 3000));

        bool reachable = false;
        outputs().setConnectivityCheck([&] { return reachable; });
        dialog.control<QLineEdit>("EdRoomRTC")->setText("OUTRA");
        const int before = shownMessages().size();
        dialog.control<QCheckBox>("ChKRTC")->click();
        QCOMPARE(acessaConfig("ler", "room_Webrtc", ""), QString("OUTRA"));
        QCOMPARE(acessaConfig("ler", "output_RTC", ""), configBoolText(true));
        QVERIFY(console().settings().webrtc_parameters.endsWith(" room=OUTRA"));
        QVERIFY(messagesSince(before).startsWith(" Sem acesso à internet!"));
        outputs().setConnectivityCheck(nullptr);
        // No made-up TURN relay: the fields are empty with a hint of what to enter, and
        // ticking WebRTC stores no relay, user or password of ours.
        for (const char* name : {"EdTurn_Server", "EdTurn_User", "EdTurn_Passwd"}) {
            auto* field = dialog.control<QLineEdit>(name);
            QVERIFY2(field->text().isEmpty() && !field->placeholderText().isEmpty(), name);
        }
        QCOMPARE(acessaConfig("ler", "Turn_Server", "unset"), QString());
        QCOMPARE(acessaConfig("ler", "Turn_Password", "unset"), QString());
        QVERIFY(console().settings().Turn_Server.isEmpty() && console().settings().Turn_User.isEmpty());
        dialog.reject();
    }

    // "Sair" closes the second monitor; closing the console closes every renderer.
    void closingClosesEveryOutput() {
        outputs().showSecondMonitor();
        QPointer<TFrmSecondMonitorOutPut> window = outputs().secondMonitor();
        QVERIFY(window);
        console().Quit1Click();
        QVERIFY(console().engineObjectsClosed());
        QVERIFY(waitFor([&] { return window.isNull(); }, 3000));
        QVERIFY(!outputs().ndiRenderer());
        QVERIFY(!outputs().rtcRenderer());
        QVERIFY(!outputs().signalServer().started());
    }
};

QTEST_MAIN(TestConsoleOutputs)
#include "test_console_outputs.moc"
