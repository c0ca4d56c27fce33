// The console window: creation with its engine objects, fitting to the screen,
// the settings load, the one-instance rule and the framework check at start-up.

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>
#include <QtWidgets>

#include "app/UFrmRavelin.h"
#include "app/single_instance.h"
#include "base/funcoes.h"
#include "base/messages.h"
#include "base/video_widget.h"
#include "engine/frame_code.h"
#include "engine/mixer_object.h"
#include "replay/replay_panel.h"
#include "support/test_support.h"

using namespace ravelin;

namespace {
QString ravelinBinary() {
    return qEnvironmentVariable("RAVELIN_BUILD_DIR") + QStringLiteral("/ravelin");
}
} // namespace

class TestConsole : public QObject {
    Q_OBJECT
    QString folder_;

private slots:
    void initTestCase() {
        folder_ = testing::isolateSettings(QStringLiteral("console"));
        qputenv("RAVELIN_MESSAGES", "log");
    }

    void createsItsEngineObjectsAndShowsTheProgram() {
        engine::Engine engine;
        TFrmRavelin console(engine);
        QVERIFY(console.engineReady());
        QCOMPARE(console.windowTitle(), QString("6 Channel Replay system"));
        // Named engine objects, reachable as mp:// sources.
        QVERIFY(engine.resolveSource("mp://PGM"));
        QVERIFY(engine.resolveSource("mp://REPLAY"));
        QVERIFY(engine.resolveSource("mp://playlist"));
        QCOMPARE(console.replayPlayer()->GetProperty("eof_stop"), QString("true"));
        QCOMPARE(console.programLayers()->GetElementCount(), 2);
        QCOMPARE(console.programLayers()->GetElementByIndex(0)->GetElementAttribute("stream_idx"),
                 QString("0"));
        QCOMPARE(console.programLayers()->GetElementByIndex(1)->GetElementAttribute("stream_idx"),
                 QString("1"));
        QCOMPARE(console.programLayers()->GetElementByIndex(1)->GetElementAttribute("alpha"), QString("0"));
        QCOMPARE(console.cardRenderer()->GetProperty("mformats"), QString("false"));
        QVERIFY(!console.databaseOpen());
        // The playlist grid: headings in row 0, nothing else yet.
        auto* grid = console.control<QTableWidget>("dataGridViewFiles");
        QVERIFY(grid);
        QCOMPARE(grid->rowCount(), 1);
        QCOMPARE(grid->item(0, 1)->text(), QString("File"));
        QCOMPARE(grid->columnWidth(2), 40);
        console.show();
        QCOMPARE(console.windowTitle(), QString("RAVELIN-2021     - release  Vs. 10.1.12.15"));
        // The program monitor runs the mixer's picture from the first showing on.
        auto* monitor = console.findChild<VideoWidget*>("PanelPreview");
        QVERIFY(monitor);
        QTRY_VERIFY_WITH_TIMEOUT(monitor->framesShown() > 2, 3000);
        const QImage shown = monitor->currentImage();
        QVERIFY(!shown.isNull());
        QCOMPARE(qGray(shown.pixel(shown.width() / 2, shown.height() / 2)), 0); // black background
    }

    void settingsLoadIntoTheConsole() {
        acessaConfig("escrever", "slow_preset2", "40");
        acessaConfig("escrever", "slow-preset", "2");
        acessaConfig("escrever", "storage", folder_ + "/store");
        acessaConfig("escrever", "cue_in", "x");
        acessaConfig("escrever", "Turn_User", "operator");
        engine::Engine engine;
        TFrmRavelin console(engine);
        QCOMPARE(console.replay().presetButton(2)->text(), QString("40%"));
        QVERIFY(console.replay().presetButton(2)->isChecked());
        QCOMPARE(console.replayPlayer()->GetRate(), 0.4);
        QCOMPARE(console.settings().cue_in_offset, -2.0);
        QCOMPARE(console.settings().Turn_User, QString("operator"));
        QVERIFY(QFileInfo(folder_ + "/store/Playlists").isDir());
        QVERIFY(console.settings().webrtc_parameters.startsWith("signaling_server="));
        QVERIFY(console.settings().webrtc_parameters.endsWith(":8889 room=BRACKWELL"));

        // A preset number outside 1..5 presses nothing and leaves the rate alone.
        acessaConfig("escrever", "slow-preset", "7");
        console.replayPlayer()->SetRate(0.8);
        for (int k = 1; k <= 5; ++k)
            console.replay().presetButton(k)->setChecked(false);
        console.leconfig();
        for (int k = 1; k <= 5; ++k)
            QVERIFY(!console.replay().presetButton(k)->isChecked());
        QCOMPARE(console.replayPlayer()->GetRate(), 0.8);
        QCOMPARE(acessaConfig("ler", "slow-preset", ""), QString("7"));
    }

    // A stored program format that the engine's list does not have: the console
    // still shows, on the program output's default format, and says once which
    // setting it ignored. A text that is not a number reads as position 0.
    void programFormatOutsideTheListIsIgnored_data() {
        QTest::addColumn<QString>("video");
        QTest::addColumn<QString>("audio");
        QTest::addColumn<QString>("named");
        // clang-format off
        QTest::newRow("video 99")  << "99"  << ""   << "format_videoOutPGM=99";
        QTest::newRow("video -5")  << "-5"  << ""   << "format_videoOutPGM=-5";
        QTest::newRow("video abc") << "abc" << ""   << "";
        QTest::newRow("audio 99")  << ""    << "99" << "format_AudioOutPGM=99";
        QTest::newRow("audio -5")  << ""    << "-5" << "format_AudioOutPGM=-5";
        QTest::newRow("audio abc") << ""    << "abc" << "";
        // clang-format on
    }
    void programFormatOutsideTheListIsIgnored() {
        QFETCH(QString, video);
        QFETCH(QString, audio);
        QFETCH(QString, named);
        acessaConfig("escrever", "format_videoOutPGM", video);
        acessaConfig("escrever", "format_AudioOutPGM", audio);
        clearShownMessages();
        {
            engine::Engine engine;
            TFrmRavelin console(engine);
            QVERIFY(console.engineReady());
            console.show();
            QVERIFY(console.isVisible());
            auto mixer = std::dynamic_pointer_cast<engine::MixerObject>(engine.findObject("PGM"));
            QVERIFY(mixer);
            QCOMPARE(mixer->GetVideoFormat(1).record.code, engine::kDefaultVideoFormatCode);
            QCOMPARE(mixer->GetAudioFormat(1).record.rate, mixer->GetAudioFormatByIndex(1, 0).record.rate);
            QCOMPARE(engine.clockFps(), 30.0);
            const QStringList about = shownMessages().filter("format_");
            if (named.isEmpty()) {
                QVERIFY2(about.isEmpty(), qPrintable(about.join('\n')));
            } else {
                QCOMPARE(about.size(), 1);
                QVERIFY2(about.first().contains(named), qPrintable(about.first()));
            }
        }
        acessaConfig("escrever", "format_videoOutPGM", "");
        acessaConfig("escrever", "format_AudioOutPGM", "");
    }

    void scaleControlKeepsNestedProportions_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QRect>("outer");
        QTest::addColumn<QRect>("inner");
        // outer (100,50 400x300) holds inner (10,20 155x77); MulDiv rounds to nearest.
        QTest::newRow("1920x1080") << 1920 << 1080 << QRect(120, 63, 482, 381) << QRect(12, 25, 187, 98);
        QTest::newRow("1600x900") << 1600 << 900 << QRect(100, 53, 402, 317) << QRect(10, 21, 156, 82);
        QTest::newRow("design size") << 1594 << 851 << QRect(100, 50, 400, 300) << QRect(10, 20, 155, 77);
    }
    void scaleControlKeepsNestedProportions() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QRect, outer);
        QFETCH(QRect, inner);
        QWidget root;
        root.resize(1594, 851);
        auto* container = new QFrame(&root);
        container->setGeometry(100, 50, 400, 300);
        auto* child = new QPushButton(container);
        child->setGeometry(10, 20, 155, 77);
        auto* layout = new QVBoxLayout(child); // a layout that must not move things afterwards
        layout->addWidget(new QLabel("x"));
        TFrmRavelin::ScaleControl(container, width, 1594, height, 851);
        QCOMPARE(container->geometry(), outer);
        QCOMPARE(child->geometry(), inner);
        QVERIFY(!child->layout()->isEnabled());
    }

    // A second start ends with the message, whether the first console already
    // listens or is still being created (it holds the claim before it listens).
    void secondStartActivatesTheFirstAndEnds_data() {
        QTest::addColumn<bool>("listening");
        QTest::newRow("first console running") << true;
        QTest::newRow("first console being created") << false;
    }
    void secondStartActivatesTheFirstAndEnds() {
        QFETCH(bool, listening);
        SingleInstance first;
        QVERIFY(first.claim());
        if (listening) QVERIFY(first.listen());
        QSignalSpy activated(&first, &SingleInstance::activateRequested);
        QProcess second;
        second.start(ravelinBinary(), {});
        QVERIFY(second.waitForStarted(5000));
        if (listening) QTRY_VERIFY_WITH_TIMEOUT(activated.count() == 1, 10000);
        // It may well have ended already while the first answered it.
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 10000);
        const QString errors = QString::fromUtf8(second.readAllStandardError());
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(errors.contains("O RAVELIN já está aberto. A cópia   anterior será ativada. "),
                 qPrintable(errors));
    }

    void missingMediaElementsRunTheRegistrationScript() {
        // A plugin path with nothing in it: GStreamer starts but finds none of its elements.
        const QString home = folder_ + "/bare";
        QDir(home).mkpath("lib");
        QDir(home).mkpath("plugins");
        const QString marker = home + "/registered";
        QFile script(home + "/lib/registra.sh");
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QString("#!/bin/sh\ntouch '%1'\n").arg(marker).toUtf8());
        script.close();
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("RAVELIN_HOME", home);
        env.insert("GST_PLUGIN_SYSTEM_PATH_1_0", home + "/plugins");
        env.insert("GST_PLUGIN_PATH_1_0", home + "/plugins");
        env.insert("GST_REGISTRY_1_0", home + "/registry.bin");
        program.setProcessEnvironment(env);
        program.start(ravelinBinary(), {});
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitCode(), 1);
        const QString errors = QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(errors.contains("bibliotecas não registradas!"), qPrintable(errors));
        QVERIFY2(errors.contains("missing media elements"), qPrintable(errors));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 5000);
    }
};

QTEST_MAIN(TestConsole)
#include "test_console.moc"
