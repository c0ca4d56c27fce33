// The console window: creation with its engine objects, fitting to the screen,
// the settings load, the one-instance rule and the framework check at start-up.

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>
#include <QtWidgets>
#include <sys/mount.h>
#include <unistd.h>

#include "app/UFrmRavelin.h"
#include "app/single_instance.h"
#include "base/funcoes.h"
#include "base/messages.h"
#include "base/video_widget.h"
#include "engine/capture/frame_code.h"
#include "engine/mix/mixer_object.h"
#include "replay/replay_panel.h"
#include "support/test_support.h"

using namespace ravelin;

namespace {
QString ravelinBinary() {
    return qEnvironmentVariable("RAVELIN_BUILD_DIR") + QStringLiteral("/ravelin");
}

// Makes a folder and its files read-only for this process while it lives: a
// read-only tmpfs holding a copy of them as root (who passes any permission), the
// permissions otherwise.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& folder) : folder_(folder) {
        const QStringList names = QDir(folder).entryList(QDir::Files);
        if (::geteuid() == 0) {
            QMap<QString, QByteArray> contents;
            for (const QString& name : names) {
                QFile file(folder + "/" + name);
                if (file.open(QIODevice::ReadOnly)) contents.insert(name, file.readAll());
            }
            const QByteArray where = folder.toUtf8();
            if (::mount("tmpfs", where.constData(), "tmpfs", 0, "size=1m,mode=0700") != 0) return;
            mounted_ = true;
            for (auto it = contents.cbegin(); it != contents.cend(); ++it) {
                QFile file(folder + "/" + it.key());
                if (file.open(QIODevice::WriteOnly)) file.write(it.value());
            }
            active_ = ::mount(nullptr, where.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
        } else {
            for (const QString& name : names)
                QFile::setPermissions(folder + "/" + name, QFileDevice::ReadOwner);
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            active_ = true;
        }
    }
    ~ReadOnlyFolder() {
        if (mounted_) {
            ::umount2(folder_.toUtf8().constData(), MNT_DETACH);
        } else if (active_) {
            QFile::setPermissions(folder_,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            for (const QString& name : QDir(folder_).entryList(QDir::Files))
                QFile::setPermissions(folder_ + "/" + name, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
    }
    bool active() const { return active_; }

private:
    QString folder_;
    bool mounted_ = false;
    bool active_ = false;
};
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

    // An empty "storage" is the default folder, not the file system's root, and the
    // playlist folder lies under it rather than in the working folder.
    void anEmptyStorageMeansTheDefault_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("empty") << "";
        QTest::newRow("blanks") << "   ";
    }
    void anEmptyStorageMeansTheDefault() {
        QFETCH(QString, stored);
        acessaConfig("escrever", "storage", stored);
        {
            engine::Engine engine;
            TFrmRavelin console(engine);
            QCOMPARE(console.settings().storage, homeFolder() + "Storage");
            QCOMPARE(console.settings().playlist_folder, homeFolder() + "Storage/Playlists");
            QVERIFY(QFileInfo(homeFolder() + "Storage/Playlists").isDir());
        }
        acessaConfig("escrever", "storage", folder_ + "/store");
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
                // Once per start: the reload after a set-up does not say it again.
                console.leconfig();
                QCOMPARE(shownMessages().filter("format_").size(), 1);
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

    // Shrinking the console and growing it back puts every control where it was:
    // each fit starts from the design geometry, so rounding never compounds and
    // small controls do not collapse for good.
    void shrinkingAndGrowingBackRestoresEveryControl() {
        engine::Engine engine;
        TFrmRavelin console(engine);
        console.show();
        QVERIFY(QTest::qWaitForWindowExposed(&console));
        QWidget* client = console.centralWidget();
        const QSize fitted = client->size();
        QHash<QWidget*, QRect> before;
        // The console's own controls (a Qt control's inner parts place themselves).
        for (QWidget* control : client->findChildren<QWidget*>())
            if (!control->objectName().isEmpty() && !control->objectName().startsWith("qt_"))
                before.insert(control, control->geometry());
        QVERIFY(before.size() > 50);
        for (const QSize smaller : {QSize(320, 170), QSize(797, 425)})
            client->resize(smaller);
        client->resize(fitted);
        QCOMPARE(client->size(), fitted);
        int moved = 0;
        QStringList names;
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (it.key()->geometry() != it.value()) {
                ++moved;
                if (names.size() < 5)
                    names << QStringLiteral("%1 %2 -> %3")
                                 .arg(it.key()->objectName(), QVariant(it.value()).toString(),
                                      QVariant(it.key()->geometry()).toString());
            }
        }
        QVERIFY2(moved == 0, qPrintable(QString::number(moved) + " moved: " + names.join("; ")));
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

    // The claim and the socket lie in the user's own runtime folder, which no other
    // account can write to, not under a predictable name in the shared temporary folder.
    void oneInstanceLivesInTheUsersRuntimeFolder() {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        QVERIFY(runtime.startsWith(folder_));
        SingleInstance first;
        QVERIFY(first.claim());
        QVERIFY(first.listen());
        const QString lock = QStringLiteral("%1/TFrmRavelin-%2.lock").arg(runtime).arg(::getuid());
        QVERIFY2(QFileInfo::exists(lock), qPrintable(lock));
        QVERIFY(SingleInstance::serverName().startsWith(runtime + "/"));
        QVERIFY(QFileInfo::exists(SingleInstance::serverName()));
        QCOMPARE(QFileInfo(runtime).permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                     QFileDevice::ReadOther | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
        SingleInstance second;
        QVERIFY(!second.claim());
        QSignalSpy activated(&first, &SingleInstance::activateRequested);
        QVERIFY(SingleInstance::askRunningToActivate());
        QTRY_COMPARE(activated.count(), 1);
    }

    // A settings file that cannot be written: the console is still created and shown,
    // with the settings it read, and says once which file it could not write.
    void anUnwritableSettingsFileStillStartsTheConsole() {
        acessaConfig("escrever", "slow_preset2", "40");
        acessaConfig("escrever", "slow-preset", "2");
        acessaConfig("escrever", "remote_key", "");
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME") + "/Brackwell";
        ReadOnlyFolder read_only(config);
        QVERIFY2(read_only.active(), "cannot make the settings folder read-only");
        clearShownMessages();
        {
            engine::Engine engine;
            TFrmRavelin console(engine);
            QVERIFY(console.engineReady());
            console.show();
            QVERIFY(console.isVisible());
            QVERIFY(console.replay().presetButton(2)->isChecked());
            QCOMPARE(console.replayPlayer()->GetRate(), 0.4);
            const QStringList told =
                shownMessages().filter("Não foi possível gravar o arquivo de configurações");
            QCOMPARE(told.size(), 1);
            QVERIFY2(told.first().contains(config + "/RAVELIN-2021.ini"), qPrintable(told.first()));
            console.leconfig(); // a reload does not say it again
            QCOMPARE(shownMessages().filter("Não foi possível gravar o arquivo").size(), 1);
        }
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
