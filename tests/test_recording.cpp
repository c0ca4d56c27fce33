// Recording and replay on real files: the writer on a live test camera, the file
// read back by GStreamer's own demuxer, the replay player on a growing recording,
// writer failures kept to their writer, other formats, and a dropped network stream.

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QDir>
#include <QtTest>
#include <cmath>
#include <mutex>

#include "engine/engine.h"
#include "engine/file_object.h"
#include "engine/frame_code.h"
#include "engine/gst_ptr.h"
#include "engine/live_input.h"
#include "engine/writer_object.h"
#include "support/media_fixtures.h"
#include "support/test_support.h"

using namespace ravelin;
using namespace ravelin::engine;

namespace {

// Frame codes of every picture of a file, decoded by GStreamer (not by our reader).
std::vector<int> decodeCodes(const QString& path, const QString& demux = QStringLiteral("matroskademux")) {
    return testing::decodeFrameCodes(path, demux + QStringLiteral(" ! jpegdec"));
}

} // namespace

class TestRecording : public QObject {
    Q_OBJECT
    QString folder_;

private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        folder_ = testing::freshTestFolder("recording");
    }

    void recordsEveryFrameOfACamera() {
        Engine engine;
        auto camera = testing::startTestCamera(engine, 1);
        QTRY_VERIFY_WITH_TIMEOUT(camera->capturedFrames() > 5, 5000);
        auto writer = engine.createWriter();
        const QString path = folder_ + "/video1.mkv";
        writer->SetWriterTarget(path, QString());
        writer->StartObject(camera.get());
        QCOMPARE(writer->GetObjectState(), int(StateRunning));
        QTest::qWait(2500);
        writer->WriterStorageSave(1.0);
        writer->CloseObject();
        const double seconds = writer->GetProperty("stat::video_time").toDouble();
        QVERIFY2(seconds > 2.0, qPrintable(writer->GetProperty("stat::video_time")));
        QCOMPARE(writer->GetObjectState(), int(StateClosed));

        const auto codes = decodeCodes(path);
        QVERIFY(codes.size() > 50);
        for (size_t i = 1; i < codes.size(); ++i)
            QVERIFY2(codes[i] == codes[i - 1] + 1,
                     qPrintable(QString("frame %1: %2 after %3").arg(i).arg(codes[i]).arg(codes[i - 1])));
        QVERIFY(std::abs(static_cast<double>(codes.size()) - seconds * 30) <= 1.0);
        QVERIFY(QFileInfo::exists(path + ".ridx"));
        camera->CloseObject();
    }

    void replayPlaysAGrowingRecordingUpToItsNewestFrame() {
        Engine engine;
        auto camera = testing::startTestCamera(engine, 2);
        QTRY_VERIFY_WITH_TIMEOUT(camera->capturedFrames() > 5, 5000);
        auto writer = engine.createWriter();
        const QString path = folder_ + "/video2.mkv";
        writer->SetWriterTarget(path, QString());
        writer->StartObject(camera.get());
        QTest::qWait(1000);

        auto replay = engine.createFileObject();
        replay->SetProperty("eof_stop", "true");
        replay->OpenFile(path, QString()); // still being written
        replay->SeekFile(0.5);
        QVERIFY(engine.waitTicks(3));
        const int64_t cue = replay->currentFrameIndex();
        QCOMPARE(cue, int64_t(15)); // position 0.5 s is frame round(0.5 * 30)
        // Played at 2.0 it catches up with the recording and waits at its newest frame.
        replay->SetRate(2.0);
        replay->PlayFile();
        QTest::qWait(2000);
        QCOMPARE(replay->GetObjectState(), int(StateRunning)); // the live edge is not an end
        int within_one = 0;
        for (int i = 0; i < 10; ++i) {
            QVERIFY(engine.waitTicks(1));
            const int64_t newest = writer->framesWritten() - 1;
            const int64_t shown = replay->currentFrameIndex();
            QVERIFY2(newest - shown <= 3 && shown <= newest,
                     qPrintable(QString("shown %1, newest %2").arg(shown).arg(newest)));
            within_one += newest - shown <= 1 ? 1 : 0;
        }
        QVERIFY2(within_one >= 5, qPrintable(QString("%1 of 10 samples within one frame").arg(within_one)));
        writer->CloseObject();
        camera->CloseObject();
        replay->CloseObject();
    }

    void replayFramesMatchTheirPositions_data() {
        QTest::addColumn<double>("position");
        QTest::newRow("start") << 0.0;
        QTest::newRow("half second") << 0.5;
        QTest::newRow("between frames rounds") << 1.02;
        QTest::newRow("1.25") << 1.25;
        QTest::newRow("late") << 1.9;
    }
    void replayFramesMatchTheirPositions() {
        QFETCH(double, position);
        const QString path = folder_ + "/video1.mkv"; // made by the first test
        Engine engine;
        auto replay = engine.createFileObject();
        replay->OpenFile(path, QString());
        replay->SeekFile(0.0);
        QVERIFY(engine.waitTicks(3));
        const int first = testing::frameCodeOf(replay->output()->latestVideo());
        replay->SeekFile(position);
        QVERIFY(engine.waitTicks(3));
        QCOMPARE(testing::frameCodeOf(replay->output()->latestVideo()) - first,
                 static_cast<int>(std::lround(position * 30)));
    }

    void reversePlayHasNoGap() {
        Engine engine;
        auto replay = engine.createFileObject();
        replay->OpenFile(folder_ + "/video1.mkv", QString());
        replay->SetRate(-1.0);
        replay->SeekFile(1.8);
        QVERIFY(engine.waitTicks(3));
        std::mutex mutex;
        std::vector<int> codes;
        auto token = replay->output()->subscribe(
            [&](const VideoFramePtr& f) {
                std::lock_guard lock(mutex);
                codes.push_back(testing::frameCodeOf(f));
            },
            nullptr);
        replay->PlayFile();
        QVERIFY(engine.waitTicks(30));
        replay->output()->unsubscribe(token);
        QVERIFY(codes.size() >= 28);
        for (size_t i = 1; i < codes.size(); ++i)
            QVERIFY2(codes[i] == codes[i - 1] - 1,
                     qPrintable(QString("%1 after %2").arg(codes[i]).arg(codes[i - 1])));
    }

    void aVanishedFolderStopsOnlyItsWriter() {
        Engine engine;
        auto camera = testing::startTestCamera(engine, 3);
        QTRY_VERIFY_WITH_TIMEOUT(camera->capturedFrames() > 5, 5000);
        QDir(folder_).mkpath("doomed");
        QDir(folder_).mkpath("safe");
        auto doomed = engine.createWriter();
        auto safe = engine.createWriter();
        QSignalSpy errors(doomed.get(), &MediaObject::errorRaised);
        doomed->SetWriterTarget(folder_ + "/doomed/video3.mkv", QString());
        safe->SetWriterTarget(folder_ + "/safe/video3.mkv", QString());
        doomed->StartObject(camera.get());
        safe->StartObject(camera.get());
        QTest::qWait(800);
        QVERIFY(QDir(folder_ + "/doomed").removeRecursively());
        QTRY_COMPARE_WITH_TIMEOUT(doomed->GetObjectState(), int(StateError), 5000);
        QTRY_VERIFY(errors.count() >= 1);
        QVERIFY(errors.first().first().toString().contains("video3.mkv"));
        const int64_t before = safe->framesWritten();
        QTest::qWait(500);
        QVERIFY(safe->framesWritten() > before + 8);
        QCOMPARE(safe->GetObjectState(), int(StateRunning));
        QCOMPARE(camera->GetObjectState(), int(StateRunning));
        safe->CloseObject();
        const auto codes = decodeCodes(folder_ + "/safe/video3.mkv");
        QVERIFY(codes.size() > 30);
        camera->CloseObject();
    }

    void aMissingFolderIsRefusedAtStart() {
        Engine engine;
        auto camera = testing::startTestCamera(engine, 4);
        auto writer = engine.createWriter();
        writer->SetWriterTarget(folder_ + "/nowhere/video4.mkv", QString());
        QVERIFY_THROWS_EXCEPTION(EngineError, writer->StartObject(camera.get()));
        QVERIFY_THROWS_EXCEPTION(EngineError,
                                 writer->SetWriterTarget(folder_ + "/x.mkv", "format=\"Betamax\""));
        camera->CloseObject();
    }

    void configurationTextRoundTrips() {
        Engine engine;
        auto writer = engine.createWriter();
        QStringList offered;
        for (int i = 0; i < writer->GetConfigCount("format"); ++i) {
            const QString name = writer->GetConfigOptionName("format", i);
            WriterAttributes* attributes = writer->SetConfigOption("format", name);
            if (attributes->GetAttributeFlag("network", 1) == 0) offered << name;
        }
        QVERIFY(offered.contains("AVI"));
        QVERIFY(!offered.contains("SRT stream"));
        writer->SetConfigOption("format", offered.first());
        QCOMPARE(writer->SetConfigOption("format", offered.first())->GetAttributeText("extensions"),
                 QString("mkv"));
        writer->SetConfigOption("format", "QuickTime MOV");
        QCOMPARE(writer->GetConfigCount("format::video"), 2);
        writer->SetConfigOption("format::video", "MJPEG")->SetAttribute("quality", "70");
        const QString text = writer->GetConfigString(1);
        QVERIFY2(text.contains("format=\"QuickTime MOV\"") && text.contains("video.quality=\"70\""),
                 qPrintable(text));
        writer->SetWriterTarget(folder_ + "/cfg.mov", text); // accepts what it produced
    }

    void otherFormatsGoThroughGStreamer_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("demux");
        QTest::newRow("AVI MJPEG") << "AVI"
                                   << "video.avi"
                                   << "avidemux";
        QTest::newRow("MP4 H.264") << "MP4"
                                   << "video.mp4"
                                   << "qtdemux";
    }
    void otherFormatsGoThroughGStreamer() {
        QFETCH(QString, format);
        QFETCH(QString, file);
        QFETCH(QString, demux);
        Engine engine;
        auto camera = testing::startTestCamera(engine, 1);
        QTRY_VERIFY_WITH_TIMEOUT(camera->capturedFrames() > 5, 5000);
        auto writer = engine.createWriter();
        const QString path = folder_ + "/" + file;
        writer->SetWriterTarget(path, QStringLiteral("format=\"%1\"").arg(format));
        writer->StartObject(camera.get());
        QTest::qWait(1500);
        writer->CloseObject();
        QCOMPARE(writer->GetObjectState(), int(StateClosed));
        // Read back through the generic player: every picture carries the camera's code.
        auto player = engine.createFileObject();
        player->OpenFile(path, QString());
        QVERIFY(player->waitUntilOpen(5000));
        double in = 0, out = 0, length = 0;
        player->GetInOut(&in, &out, &length);
        QVERIFY2(length > 1.0, qPrintable(QString::number(length)));
        player->SeekFile(0.5);
        QTRY_VERIFY_WITH_TIMEOUT(testing::frameCodeOf(player->output()->latestVideo()) >= 0, 3000);
        if (demux == QLatin1String("avidemux")) {
            const auto codes = decodeCodes(path, demux);
            for (size_t i = 1; i < codes.size(); ++i)
                QCOMPARE(codes[i], codes[i - 1] + 1);
        }
        camera->CloseObject();
    }

    void aDroppedStreamIsRetried() {
        // A sender on loopback: the receiver runs like a camera, waits while the
        // sender is away, and comes back when it returns.
        const int port = 47000 + (QCoreApplication::applicationPid() % 1000);
        const QString send =
            QStringLiteral("videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=180,"
                           "framerate=30/1 ! x264enc tune=zerolatency speed-preset=ultrafast "
                           "key-int-max=15 ! mpegtsmux ! udpsink host=127.0.0.1 port=%1")
                .arg(port);
        auto sender = ElementPtr::sink(gst_parse_launch(send.toUtf8().constData(), nullptr));
        gst_element_set_state(sender.get(), GST_STATE_PLAYING);
        Engine engine;
        auto stream = engine.createFileObject();
        stream->SetObjectName("input#1");
        stream->OpenFile(QStringLiteral("udp://127.0.0.1:%1").arg(port), "loop=true");
        stream->PlayFile();
        QVERIFY(stream->isLiveStream());
        QTRY_COMPARE_WITH_TIMEOUT(stream->GetObjectState(), int(StateRunning), 5000);
        const auto before = stream->output()->videoCount();
        QTRY_VERIFY_WITH_TIMEOUT(stream->output()->videoCount() > before + 10, 5000);

        gst_element_set_state(sender.get(), GST_STATE_NULL);
        // udpsrc has no end: a stream that stops sending is noticed by its silence.
        QTRY_COMPARE_WITH_TIMEOUT(stream->GetObjectState(), int(StateBreak), 10000);
        gst_element_set_state(sender.get(), GST_STATE_PLAYING);
        QTRY_COMPARE_WITH_TIMEOUT(stream->GetObjectState(), int(StateRunning), 15000);
        const auto resumed = stream->output()->videoCount();
        QTRY_VERIFY_WITH_TIMEOUT(stream->output()->videoCount() > resumed + 10, 5000);
        stream->CloseObject();
        gst_element_set_state(sender.get(), GST_STATE_NULL);
    }
};

QTEST_GUILESS_MAIN(TestRecording)
#include "test_recording.moc"
