// The console's recorder channels: which channels the settings configure, opening
// them on capture devices and network streams, reopening one after a set-up
// change, recording with the REC/STOP status, time code and lost frames, the
// monitor click, a camera that stops sending or is unplugged ("NO SIGNAL") and a disk that fills
// ("ERROR", with the low-space warning before it).

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>
#include <cmath>

#include "app/UFrmRavelin.h"
#include "base/funcoes.h"
#include "base/messages.h"
#include "base/video_widget.h"
#include "capture/MFWriter.h"
#include "capture/channels_panel.h"
#include "capture/storage_watch.h"
#include "engine/capture/live_input.h"
#include "engine/capture/test_pattern.h"
#include "engine/play/file_object.h"
#include "engine/record/writer_object.h"
#include "events/events_panel.h"
#include "support/media_fixtures.h"
#include "support/small_storage.h"
#include "support/test_support.h"

using namespace ravelin;

namespace {

const QString kCaptureFailed = QStringLiteral("Não foi possível inicializar os objetos de captura");
const char* const kLabels[4] = {"LblCh1", "LbLCh2", "LBLch3", "LBLCh4"};

void store(const QString& name, const QString& value) {
    acessaConfig(QStringLiteral("escrever"), name, value);
}

QString cardPath(int channel) {
    return applicationFolder() + QStringLiteral("replay_card%1.xml").arg(channel);
}

// The configuration file the set-up saves for a channel, written by a real live
// capture object (a small format keeps four live channels light).
void writeCard(int channel, const QString& device) {
    engine::Engine engine;
    auto live = engine.createLiveInput();
    live->SelectDevice(QStringLiteral("video"), device);
    live->SetVideoFormat(0, engine::findVideoFormat(40)->record); // 640 x 360
    live->SaveObjectState(0, cardPath(channel), QStringLiteral("separate-files=true"));
}

// A test-pattern channel as the set-up leaves it after "Salvar".
void configureDeviceChannel(int channel, const QString& label) {
    const QString n = QString::number(channel);
    store(QStringLiteral("input_source") + n, QStringLiteral("0"));
    store(QStringLiteral("input_name") + n, QStringLiteral("camera#") + n);
    store(QStringLiteral("canal_name") + n, label);
    writeCard(channel, QStringLiteral("Test Pattern %1").arg(channel));
}

void configureStreamChannel(int channel, const QString& url) {
    const QString n = QString::number(channel);
    store(QStringLiteral("input_source") + n, QStringLiteral("1"));
    store(QStringLiteral("input_name") + n, QStringLiteral("camera#") + n);
    store(QStringLiteral("canal_name") + n, QStringLiteral("IP") + n);
    store(QStringLiteral("input_url") + n, url);
    writeCard(channel, QStringLiteral("Test Pattern %1").arg(channel)); // the console only checks it exists
}

// An H.264 camera sending MPEG-TS to a loopback UDP port, in its own process.
void startUdpCamera(QProcess& sender, quint16 port) {
    sender.start("gst-launch-1.0",
                 {"-q", "videotestsrc", "is-live=true", "pattern=ball", "!",
                  "video/x-raw,width=320,height=180,framerate=30/1", "!", "x264enc", "tune=zerolatency",
                  "speed-preset=ultrafast", "key-int-max=10", "!", "mpegtsmux", "!", "udpsink",
                  "host=127.0.0.1", QStringLiteral("port=%1").arg(port)});
}

quint16 freeUdpPort() {
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

void stopProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.kill();
    process.waitForFinished();
}

TWriter* writer(const TFrmRavelin& console, int channel) {
    return console.channels().writerFrame(channel);
}

QString labelText(const TFrmRavelin& console, int channel) {
    return console.control<QLabel>(QString::fromLatin1(kLabels[channel - 1]))->text();
}

bool flag(const TFrmRavelin& console, int channel) {
    const bool flags[4] = {console.channels().active(1), console.channels().active(2),
                           console.channels().active(3), console.channels().active(4)};
    return flags[channel - 1];
}

} // namespace

class TestChannels : public QObject {
    Q_OBJECT
    QString folder_;
    QString clip_;

private slots:
    void initTestCase() {
        folder_ = testing::isolateSettings(QStringLiteral("channels"));
        qputenv("RAVELIN_MESSAGES", "log");
        clip_ = folder_ + QStringLiteral("/clip.avi");
        const QString error = testing::writeTestClip(clip_, 320, 180, 60, 30, testing::ClipCodec::MjpegAvi);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void init() {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Brackwell", "RAVELIN-2021");
        settings.clear();
        settings.setValue("remote_port", "0"); // no test meets another on the remote control's port
        settings.sync();
        for (int n = 1; n <= 7; ++n)
            QFile::remove(cardPath(n));
        clearShownMessages();
    }

    // What makes channel 2 count as not configured, and what its thumbnail label shows.
    void unconfiguredChannel_data() {
        QTest::addColumn<QVariant>("source");
        QTest::addColumn<bool>("card");
        QTest::addColumn<QVariant>("inputName");
        QTest::addColumn<QVariant>("label");
        QTest::addColumn<QString>("shown");
        const QVariant absent;
        const QString long_text(300, QLatin1Char('x'));
        QTest::newRow("nothing stored") << absent << false << absent << absent << "InputX";
        QTest::newRow("source absent") << absent << true << QVariant("camera#2") << QVariant("CH2") << "CH2";
        QTest::newRow("source empty")
            << QVariant("") << true << QVariant("camera#2") << QVariant("CH2") << "CH2";
        QTest::newRow("file missing")
            << QVariant("0") << false << QVariant("camera#2") << QVariant("CH2") << "CH2";
        QTest::newRow("input name empty")
            << QVariant("0") << true << QVariant("") << QVariant("CH2") << "CH2";
        QTest::newRow("input name empty, no label") << QVariant("0") << true << QVariant("") << absent << "";
        QTest::newRow("long input name is cut")
            << QVariant("0") << false << QVariant(long_text) << absent << long_text.left(255);
        QTest::newRow("long label is shown whole")
            << QVariant("0") << false << QVariant("camera#2") << QVariant(long_text) << long_text;
    }
    void unconfiguredChannel() {
        QFETCH(QVariant, source);
        QFETCH(bool, card);
        QFETCH(QVariant, inputName);
        QFETCH(QVariant, label);
        QFETCH(QString, shown);
        if (source.isValid()) store("input_source2", source.toString());
        if (inputName.isValid()) store("input_name2", inputName.toString());
        if (label.isValid()) store("canal_name2", label.toString());
        if (card) writeCard(2, "Test Pattern 2");

        engine::Engine engine;
        TFrmRavelin console(engine);
        console.show();
        QCOMPARE(labelText(console, 2), shown);
        for (int n = 1; n <= 4; ++n) {
            QVERIFY2(!flag(console, n), qPrintable(QString::number(n)));
            QVERIFY(!writer(console, n)->statusTimer()->isActive());
            QVERIFY(!engine.findObject(QStringLiteral("input#%1").arg(n)));
            QCOMPARE(writer(console, n)->statusLabel()->text(), QString("STOP"));
            if (n != 2) QCOMPARE(labelText(console, n), QString("InputX"));
        }
        QVERIFY(shownMessages().isEmpty());
    }

    // A configured capture channel opens at the first showing: named, live, polled.
    void deviceChannelOpens_data() {
        QTest::addColumn<bool>("savePvwProcess");
        QTest::addColumn<QString>("skipFields");
        QTest::newRow("every frame previewed") << false << "";
        QTest::newRow("Save PVW process") << true << "10";
    }
    void deviceChannelOpens() {
        QFETCH(bool, savePvwProcess);
        QFETCH(QString, skipFields);
        store("SavePVWProcess", configBoolText(savePvwProcess));
        configureDeviceChannel(3, "CAM 3");

        engine::Engine engine;
        TFrmRavelin console(engine);
        console.show();
        QVERIFY(console.channels().active(3));
        QVERIFY(!console.channels().active(1) && !console.channels().active(2) &&
                !console.channels().active(4));
        QCOMPARE(labelText(console, 3), QString("CAM 3"));
        TWriter* channel = writer(console, 3);
        QCOMPARE(channel->channelLabel()->text(), QString("CAM 3"));
        QVERIFY(channel->statusTimer()->isActive());
        auto live = std::dynamic_pointer_cast<engine::LiveInput>(engine.findObject("input#3"));
        QVERIFY(live);
        QCOMPARE(live->GetObjectState(), int(engine::StateRunning));
        QString device;
        live->GetSelectedDevice("video", &device, nullptr, nullptr);
        QCOMPARE(device, QString("Test Pattern 3"));
        QCOMPARE(live->GetProperty("preview.skip_fields"), skipFields);
        QCOMPARE(channel->writer()->GetProperty("play_while_rec"), QString("true"));
        QTRY_VERIFY_WITH_TIMEOUT(channel->preview()->framesShown() > 3, 5000);
        QCOMPARE(channel->statusLabel()->text(), QString("STOP"));
        QVERIFY(shownMessages().isEmpty());
    }

    // An IP camera channel at an address where nothing answers: the console shows
    // at once, and the operator is told when the connection gives up.
    void unreachableStreamLeavesTheChannelClosed() {
        configureStreamChannel(1, "rtsp://127.0.0.1:9/x");
        engine::Engine engine;
        TFrmRavelin console(engine);
        console.show();
        QVERIFY(console.channels().active(1)); // configured, though it cannot be opened
        QVERIFY(shownMessages().isEmpty());    // still connecting
        QTRY_COMPARE_WITH_TIMEOUT(shownMessages().size(), 1, 12000);
        QVERIFY2(shownMessages().first().startsWith(kCaptureFailed), qPrintable(shownMessages().first()));
        QVERIFY2(shownMessages().first().contains("rtsp://127.0.0.1:9/x"),
                 qPrintable(shownMessages().first()));
        auto stream = std::dynamic_pointer_cast<engine::FileObject>(engine.findObject("input#1"));
        QVERIFY(stream);
        QCOMPARE(stream->GetObjectState(), int(engine::StateError));
        QTRY_COMPARE(writer(console, 1)->statusLabel()->text(), QString("STOP"));
        QCOMPARE(writer(console, 1)->channelLabel()->text(), QString("IP1"));
    }

    // IP camera channels on streams served on this machine.
    void streamChannelShowsFrames_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("file:// clip") << "file";
        QTest::newRow("udp:// MPEG-TS") << "udp";
    }
    void streamChannelShowsFrames() {
        QFETCH(QString, kind);
        QProcess sender;
        QString url = QUrl::fromLocalFile(clip_).toString();
        if (kind == "udp") {
            const quint16 port = freeUdpPort();
            QVERIFY(port != 0);
            startUdpCamera(sender, port);
            QVERIFY(sender.waitForStarted());
            url = QStringLiteral("udp://127.0.0.1:%1").arg(port);
        }
        configureStreamChannel(1, url);
        {
            engine::Engine engine;
            TFrmRavelin console(engine);
            console.show();
            QVERIFY2(shownMessages().isEmpty(), qPrintable(shownMessages().join('\n')));
            auto stream = std::dynamic_pointer_cast<engine::FileObject>(engine.findObject("input#1"));
            QVERIFY(stream);
            QTRY_COMPARE_WITH_TIMEOUT(stream->GetObjectState(), int(engine::StateRunning), 8000);
            QVERIFY(writer(console, 1)->statusTimer()->isActive());
            QTRY_VERIFY_WITH_TIMEOUT(writer(console, 1)->preview()->framesShown() > 3, 8000);
        }
        stopProcess(sender);
    }

    // Recording: "REC" with a running time code, then "STOP" keeping the last time.
    void recordingShowsItsStatusAndTime() {
        configureDeviceChannel(2, "CH2");
        engine::Engine engine;
        TFrmRavelin console(engine);
        console.show();
        TWriter* channel = writer(console, 2);
        QVERIFY(channel->statusTimer()->isActive());
        QDir().mkpath(folder_ + "/project");
        const QString file = folder_ + "/project/video2.mkv";
        channel->Nomeia_Arquivo(file);
        channel->RecStart(QString()); // the default recording configuration

        QTRY_COMPARE_WITH_TIMEOUT(channel->statusLabel()->text(), QString("REC"), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(channel->timeLabel()->text() != "00:00:00:00", 5000);
        const QString first = channel->timeLabel()->text();
        QTRY_VERIFY_WITH_TIMEOUT(channel->timeLabel()->text() > first, 5000);
        QVERIFY(ParseDecimalText(channel->GetPosition()) > 0.0);
        QVERIFY(!channel->droppedLabel()->isVisible()); // nothing lost: nothing said

        // An encoder late for longer than its queue lasts loses frames, and the
        // channel says how many over its monitor.
        channel->writer()->holdEncoderForTest(true);
        QTRY_VERIFY_WITH_TIMEOUT(channel->writer()->framesDropped() >= 2, 5000);
        channel->writer()->holdEncoderForTest(false);
        QTRY_VERIFY_WITH_TIMEOUT(channel->droppedLabel()->isVisible(), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(channel->droppedLabel()->text(),
                                  QString("%1 quadros perdidos").arg(channel->writer()->framesDropped()),
                                  3000);

        channel->RecStop();
        QTRY_COMPARE_WITH_TIMEOUT(channel->statusLabel()->text(), QString("STOP"), 3000);
        const QString last = channel->timeLabel()->text();
        QVERIFY(last >= first);
        // Further ticks leave the last recorded time on show.
        const int ticks = 3;
        QSignalSpy polled(channel->statusTimer(), &QTimer::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= ticks, 3000);
        QCOMPARE(channel->timeLabel()->text(), last);
        QCOMPARE(channel->statusLabel()->text(), QString("STOP"));
        QVERIFY(QFileInfo(file).size() > 0);
        // The source keeps running after the recording stops.
        QCOMPARE(engine.findObject("input#2")->GetObjectState(), int(engine::StateRunning));

        // A channel that was never opened has no writer: RecStart does nothing.
        TWriter* unopened = writer(console, 4);
        unopened->Nomeia_Arquivo(folder_ + "/project/video4.mkv");
        unopened->RecStart(QString());
        QVERIFY(!unopened->writer());
        QVERIFY(!QFileInfo::exists(folder_ + "/project/video4.mkv"));
        QCOMPARE(unopened->statusLabel()->text(), QString("STOP"));
    }

    // A camera that goes away while it records and its recording is replayed (an IP
    // camera that stops sending, or a capture device unplugged): its monitor and
    // status say "NO SIGNAL" (the time goes on), the operator is told once, and it
    // clears by itself when the camera is back; the other channel records on and
    // the console keeps answering.
    void aStoppedCameraIsShownAndToldOnce_data() {
        QTest::addColumn<bool>("network");
        QTest::addColumn<QString>("message");
        QTest::newRow("IP camera stops sending") << true << "Sem sinal no canal 1 (IP1).";
        QTest::newRow("capture device unplugged") << false << "Sem sinal no canal 1 (CH1).";
    }
    void aStoppedCameraIsShownAndToldOnce() {
        QFETCH(bool, network);
        QFETCH(QString, message);
        QProcess sender;
        const quint16 port = freeUdpPort();
        if (network) {
            startUdpCamera(sender, port);
            QVERIFY(sender.waitForStarted());
            configureStreamChannel(1, QStringLiteral("udp://127.0.0.1:%1").arg(port));
        } else {
            configureDeviceChannel(1, "CH1");
        }
        configureDeviceChannel(2, "CH2");
        engine::Engine engine;
        const QString device = QStringLiteral("Test Pattern 1");
        TFrmRavelin console(engine);
        console.show();
        TWriter* camera = writer(console, 1);
        TWriter* other = writer(console, 2);
        auto source = engine.findObject("input#1");
        QVERIFY(source);
        QTRY_COMPARE_WITH_TIMEOUT(source->GetObjectState(), int(engine::StateRunning), 8000);
        const QString folder = folder_ + (network ? "/gap" : "/unplugged");
        QDir().mkpath(folder);
        camera->Nomeia_Arquivo(folder + "/video1.mkv");
        other->Nomeia_Arquivo(folder + "/video2.mkv");
        camera->RecStart(QString());
        other->RecStart(QString());
        QTRY_COMPARE_WITH_TIMEOUT(camera->statusLabel()->text(), QString("REC"), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(camera->writer()->framesWritten() > 30, 5000);
        QVERIFY(!camera->noSignalLabel()->isVisible());
        auto replay = std::dynamic_pointer_cast<engine::FileObject>(engine.findObject("REPLAY"));
        QVERIFY(replay);
        replay->OpenFile(folder + "/video1.mkv", QString());
        replay->PlayFile();

        if (network)
            stopProcess(sender);
        else
            engine.generatedDevices().unplug(device);
        QTRY_COMPARE_WITH_TIMEOUT(camera->statusLabel()->text(), QString("NO SIGNAL"), 4000);
        QVERIFY(camera->noSignalLabel()->isVisible());
        QTRY_COMPARE(shownMessages(), QStringList{message});
        // The time shown is the recording's video time, the one marks are cued on: it
        // waits while no picture comes, however long the wall clock runs on.
        auto seconds = [camera](const char* name) {
            return ParseDecimalText(camera->writer()->GetProperty(QString::fromLatin1(name)));
        };
        QTRY_VERIFY_WITH_TIMEOUT(seconds("stat::wall_time") > seconds("stat::video_time") + 1.0, 5000);
        const double video_time = seconds("stat::video_time");
        QTRY_COMPARE(camera->timeLabel()->text(), SecondsToTimeCode(video_time));
        QCOMPARE(other->statusLabel()->text(), QString("REC"));
        QVERIFY(!other->noSignalLabel()->isVisible());
        replay->SeekFile(0.2);
        QTRY_VERIFY(replay->currentFrameIndex() >= 0 && replay->GetFilePosition() >= 0.2);

        if (network) {
            startUdpCamera(sender, port);
            QVERIFY(sender.waitForStarted());
        } else {
            engine.generatedDevices().plugIn(device);
        }
        QTRY_COMPARE_WITH_TIMEOUT(camera->statusLabel()->text(), QString("REC"), 15000);
        QVERIFY(!camera->noSignalLabel()->isVisible());
        QCOMPARE(shownMessages().size(), 1);
        const int64_t frames = camera->writer()->framesWritten();
        QTRY_VERIFY_WITH_TIMEOUT(camera->writer()->framesWritten() > frames + 10, 5000);
        replay->CloseObject();
        camera->RecStop();
        other->RecStop();
        stopProcess(sender);
    }

    // A disk that fills: first a warning from the measured rate, then the channel on
    // it shows "ERROR" and the operator is told why, with the free space; the other
    // channel records on.
    void aFullDiskIsShownAndTold() {
        const QString small = folder_ + "/small";
        configureDeviceChannel(1, "CH1");
        configureDeviceChannel(2, "CH2");
        testing::SmallStorage storage(small, 6 * 1024 * 1024);
        store("storage", small);
        engine::Engine engine;
        TFrmRavelin console(engine);
        console.show();
        TWriter* full = writer(console, 2);
        TWriter* other = writer(console, 1);
        full->Nomeia_Arquivo(small + "/video2.mkv");
        other->Nomeia_Arquivo(folder_ + "/video1-beside.mkv");
        full->RecStart(QString());
        QTRY_COMPARE_WITH_TIMEOUT(full->statusLabel()->text(), QString("REC"), 3000);
        StorageWatch& watch = console.channels().storageWatch();
        if (storage.isFileSystem()) {
            // Two measurements give the rate; a few megabytes last seconds, not minutes.
            watch.check();
            QTest::qWait(600);
            watch.check();
            QTRY_VERIFY(watch.bytesPerSecond() > 0);
            QTRY_COMPARE(shownMessages().size(), 1);
            QVERIFY2(shownMessages().first().startsWith("Pouco espaço livre em " + small),
                     qPrintable(shownMessages().first()));
            watch.check(); // warned once
        }
        // Under a file-size limit the other recording stays below it: it starts once
        // two thirds of the limit are used.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(small + "/video2.mkv").size() > 4 * 1024 * 1024, 15000);
        other->RecStart(QString());
        QTRY_COMPARE_WITH_TIMEOUT(full->statusLabel()->text(), QString("ERROR"), 15000);
        const int warnings = storage.isFileSystem() ? 1 : 0;
        QTRY_COMPARE(shownMessages().size(), warnings + 1);
        const QString message = shownMessages().last();
        QVERIFY2(message.startsWith("A gravação do canal 2 (CH2) parou.\n"), qPrintable(message));
        QVERIFY2(message.contains("video2.mkv") && message.contains("Disco cheio: "), qPrintable(message));
        QCOMPARE(other->statusLabel()->text(), QString("REC"));
        const int64_t frames = other->writer()->framesWritten();
        QTRY_VERIFY(other->writer()->framesWritten() > frames + 5);
        QTest::qWait(2 * TWriter::kStatusIntervalMs);
        QCOMPARE(full->statusLabel()->text(), QString("ERROR")); // stays until the next recording
        QCOMPARE(shownMessages().size(), warnings + 1);
        other->RecStop();
        full->RecStop();
    }

    // Seconds of recording left, from the free space and the channels' write rate.
    void secondsLeftEstimate_data() {
        QTest::addColumn<qint64>("freeBytes");
        QTest::addColumn<double>("bytesPerSecond");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<bool>("warns");
        const qint64 mb = 1000 * 1000;
        QTest::newRow("nothing written") << 10 * mb << 0.0 << qInf() << false;
        QTest::newRow("four 1080p channels, 60 GB") << 60000 * mb << 4 * 12.0 * mb << 1250.0 << false;
        QTest::newRow("four 1080p channels, 25 GB") << 25000 * mb << 4 * 12.0 * mb << 520.83 << true;
        QTest::newRow("just above ten minutes") << 601 * mb << 1.0 * mb << 601.0 << false;
        QTest::newRow("just below ten minutes") << 599 * mb << 1.0 * mb << 599.0 << true;
        QTest::newRow("full") << qint64(0) << 1.0 * mb << 0.0 << true;
    }
    void secondsLeftEstimate() {
        QFETCH(qint64, freeBytes);
        QFETCH(double, bytesPerSecond);
        QFETCH(double, seconds);
        QFETCH(bool, warns);
        const double left = recordingSecondsLeft(freeBytes, bytesPerSecond);
        if (qIsInf(seconds))
            QVERIFY(qIsInf(left));
        else
            QVERIFY2(std::abs(left - seconds) < 0.01, qPrintable(QString::number(left)));
        QCOMPARE(left < StorageWatch::kWarningSeconds, warns);
    }

    // After a set-up change the channel reopens from the settings; "mp://input#1"
    // always reaches the source that is open now.
    void refreshReopensTheChannel() {
        configureDeviceChannel(1, "CH1");
        engine::Engine engine;
        TFrmRavelin console(engine);
        console.show();
        auto live = std::dynamic_pointer_cast<engine::LiveInput>(engine.findObject("input#1"));
        QVERIFY(live);

        store("input_source1", "1");
        store("input_url1", QUrl::fromLocalFile(clip_).toString());
        store("canal_name1", "IP CAM");
        console.channels().RefreshFrame("1");
        auto stream = std::dynamic_pointer_cast<engine::FileObject>(engine.findObject("input#1"));
        QVERIFY(stream);
        QTRY_COMPARE_WITH_TIMEOUT(stream->GetObjectState(), int(engine::StateRunning), 5000);
        QCOMPARE(live->GetObjectState(), int(engine::StateClosed));
        QCOMPARE(writer(console, 1)->channelLabel()->text(), QString("IP CAM"));
        // The thumbnail label follows the set-up too; the channel still records at Start.
        QCOMPARE(labelText(console, 1), QString("IP CAM"));
        QVERIFY(console.channels().active(1));

        store("input_source1", "0");
        console.channels().RefreshFrame("1");
        QCOMPARE(engine.findObject("input#1").get(), static_cast<engine::MediaObject*>(live.get()));
        QCOMPARE(live->GetObjectState(), int(engine::StateRunning));
        QCOMPARE(stream->GetObjectState(), int(engine::StateClosed));
        QVERIFY(shownMessages().isEmpty());
    }

    // A console started with no camera: Start says why and records nothing, with no REC
    // sign. A camera set up afterwards (the set-up's "Salvar" reopens it) records at the
    // next Start, with no restart; one deleted afterwards ("Excluir") no longer counts.
    void aChannelSetUpAfterTheFirstShowingRecordsAtStart() {
        store("storage", folder_ + "/store-late");
        engine::Engine engine;
        TFrmRavelin console(engine);
        console.show();
        auto* start = console.control<QAbstractButton>("BtStart");
        auto* sign = console.control<QLabel>("LblRec");
        start->click();
        QVERIFY(!console.events().recording());
        QCOMPARE(start->text(), QString("Start"));
        QVERIFY(!sign->isVisible());
        QVERIFY(shownMessages().filter("Nenhum canal de gravação está configurado").size() == 1);

        configureDeviceChannel(2, "CAM2");
        console.channels().RefreshFrame("2");
        QVERIFY(console.channels().active(2));
        QCOMPARE(labelText(console, 2), QString("CAM2"));
        start->click();
        QVERIFY(console.events().recording());
        QCOMPARE(console.channels().recordingCount(), 1);
        QVERIFY2(sign->isVisible() && sign->text().startsWith(QString::fromUtf8("● REC")),
                 qPrintable(sign->text()));
        const QString path = console.events().recordingPath(2);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 10000, 5000);
        const qint64 size = QFileInfo(path).size();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > size, 5000); // it grows
        QTRY_COMPARE_WITH_TIMEOUT(writer(console, 2)->statusLabel()->text(), QString("REC"), 3000);
        QCOMPARE(writer(console, 1)->statusLabel()->text(), QString("STOP"));
        start->click(); // Finish
        QTRY_COMPARE_WITH_TIMEOUT(writer(console, 2)->statusLabel()->text(), QString("STOP"), 3000);

        // "Excluir": the settings emptied, the channel closed and no longer counted.
        store("input_name2", "");
        QFile::remove(cardPath(2));
        console.channels().RefreshFrame("2");
        QVERIFY(!console.channels().active(2));
        clearShownMessages();
        start->click();
        QVERIFY(!console.events().recording());
        QCOMPARE(shownMessages().filter("Nenhum canal de gravação está configurado").size(), 1);
    }

    // Only "1" .. "4" name a recorder channel; anything else changes nothing.
    void refreshIgnoresOtherNumbers_data() {
        QTest::addColumn<QString>("number");
        QTest::newRow("audio over") << "7";
        QTest::newRow("zero") << "0";
        QTest::newRow("five") << "5";
        QTest::newRow("empty") << "";
        QTest::newRow("leading zero") << "01";
        QTest::newRow("trailing blank") << "1 ";
        QTest::newRow("path") << "../1";
    }
    void refreshIgnoresOtherNumbers() {
        QFETCH(QString, number);
        configureDeviceChannel(1, "CH1");
        engine::Engine engine;
        TFrmRavelin console(engine);
        console.show();
        auto live = engine.findObject("input#1");
        QVERIFY(live);
        store("canal_name1", "CHANGED");
        store("input_source1", "1");
        console.channels().RefreshFrame(number);
        QCOMPARE(engine.findObject("input#1"), live);
        QCOMPARE(live->GetObjectState(), int(engine::StateRunning));
        QCOMPARE(writer(console, 1)->channelLabel()->text(), QString("CH1"));
        for (int n = 2; n <= 4; ++n)
            QVERIFY(!engine.findObject(QStringLiteral("input#%1").arg(n)));
        QVERIFY(shownMessages().isEmpty());
    }

    // A click on an opened channel's monitor asks for that camera on the program.
    void monitorClickNamesTheCamera() {
        configureDeviceChannel(2, "CH2");
        engine::Engine engine;
        TFrmRavelin console(engine);
        console.show();
        QSignalSpy opened(writer(console, 2), &TWriter::previewClicked);
        QTest::mouseClick(writer(console, 2)->preview(), Qt::LeftButton);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().first().toInt(), 2);

        QSignalSpy unopened(writer(console, 4), &TWriter::previewClicked);
        QTest::mouseClick(writer(console, 4)->preview(), Qt::LeftButton);
        QCOMPARE(unopened.size(), 0);
    }
};

QTEST_MAIN(TestChannels)
#include "test_channels.moc"
