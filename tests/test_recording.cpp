// Recording and replay on real files: the writer on a live test camera, the file
// read back by GStreamer's own demuxer, the replay player on a growing recording,
// frames a late encoder could not record (counted, previews shed first, replay
// keeping the recording's time over the gap), writer failures kept to their
// writer (a vanished folder, a full disk), other formats, a dropped network
// stream, a camera that stops sending and a capture device that goes away.

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QDir>
#include <QtTest>
#include <atomic>
#include <cmath>
#include <mutex>

#include <sys/resource.h>

#include "engine/capture/frame_code.h"
#include "engine/capture/live_input.h"
#include "engine/capture/test_pattern.h"
#include "engine/core/gst_ptr.h"
#include "engine/core/preview.h"
#include "engine/core/signal_watch.h"
#include "engine/core/tevents.h"
#include "engine/engine.h"
#include "engine/play/file_object.h"
#include "engine/play/recording_reader.h"
#include "engine/record/writer_object.h"
#include "support/media_fixtures.h"
#include "support/small_storage.h"
#include "support/test_support.h"

using namespace ravelin;
using namespace ravelin::engine;

namespace {

// Frame codes of every picture of a file, decoded by GStreamer (not by our reader).
std::vector<int> decodeCodes(const QString& path, const QString& demux = QStringLiteral("matroskademux")) {
    return testing::decodeFrameCodes(path, demux + QStringLiteral(" ! jpegdec"));
}

// An H.264 camera sending MPEG-TS to a loopback UDP port, in this process.
ElementPtr startUdpCamera(int port) {
    const QString send =
        QStringLiteral("videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=180,"
                       "framerate=30/1 ! x264enc tune=zerolatency speed-preset=ultrafast "
                       "key-int-max=15 ! mpegtsmux ! udpsink host=127.0.0.1 port=%1")
            .arg(port);
    auto sender = ElementPtr::sink(gst_parse_launch(send.toUtf8().constData(), nullptr));
    gst_element_set_state(sender.get(), GST_STATE_PLAYING);
    return sender;
}

// Two writers recording two sources side by side into `folder`, as video1.mkv and video2.mkv.
struct TwoRecordings {
    std::shared_ptr<WriterObject> first, second;
    QString first_path, second_path;
};
TwoRecordings recordBoth(Engine& engine, const QString& folder, MediaObject* first, MediaObject* second) {
    QDir().mkpath(folder);
    TwoRecordings recordings{engine.createWriter(), engine.createWriter(), folder + "/video1.mkv",
                             folder + "/video2.mkv"};
    recordings.first->SetWriterTarget(recordings.first_path, QString());
    recordings.second->SetWriterTarget(recordings.second_path, QString());
    recordings.first->StartObject(first);
    recordings.second->StartObject(second);
    return recordings;
}

void verifyEveryFrame(const std::vector<int>& codes, size_t at_least) {
    QVERIFY2(codes.size() >= at_least, qPrintable(QString("%1 frames").arg(codes.size())));
    for (size_t i = 1; i < codes.size(); ++i)
        QVERIFY2(codes[i] == codes[i - 1] + 1,
                 qPrintable(QString("frame %1: %2 after %3").arg(i).arg(codes[i]).arg(codes[i - 1])));
}

// A camera the test drives: publishPicture(n) publishes the picture carrying code
// n, stamped n / 30 s in the camera's own time.
class SteppedCamera : public MediaObject {
public:
    explicit SteppedCamera(Engine& engine) : MediaObject(engine, QStringLiteral("stepped")) {
        output_ = std::make_shared<SourcePort>();
    }
    void publishPicture(uint32_t n, int width = 640, int height = 360) {
        auto frame = testing::texturedFrame(width, height, n);
        frame->pts_seconds = n / 30.0;
        frame->sequence = n;
        stamp_ = frame->pts_seconds;
        publish(frame);
    }
    // When the newest picture came, on the camera's own clock: a test stepping it may
    // take longer than the pictures' time (a loaded machine), which a writer on the
    // station's clock would read as a camera that started again.
    double stamp() const { return stamp_; }

private:
    std::atomic<double> stamp_{0.0};
};

// The id of this process's thread called `name`, 0 when there is none.
int threadNamed(const QString& name) {
    for (const QString& tid :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        if (comm.open(QIODevice::ReadOnly) && QString::fromLatin1(comm.readAll()).trimmed() == name)
            return tid.toInt();
    }
    return 0;
}

// Test camera `number` recorded for a second into `folder`/videoN.mkv, still being written,
// and a replay player opened on it at `seconds` (an end of the media stops it).
struct GrowingRecording {
    std::shared_ptr<LiveInput> camera;
    std::shared_ptr<WriterObject> writer;
    std::shared_ptr<FileObject> replay;
    ~GrowingRecording() {
        if (writer) writer->CloseObject();
        if (camera) camera->CloseObject();
        if (replay) replay->CloseObject();
    }
};
bool startGrowingRecording(Engine& engine, const QString& folder, int number, double seconds,
                           GrowingRecording& out) {
    out.camera = testing::startTestCamera(engine, number);
    if (!testing::waitFor([&] { return out.camera->capturedFrames() > 5; }, 5000)) return false;
    out.writer = engine.createWriter();
    const QString path = folder + QStringLiteral("/video%1.mkv").arg(number);
    out.writer->SetWriterTarget(path, QString());
    out.writer->StartObject(out.camera.get());
    QTest::qWait(1000);
    out.replay = engine.createFileObject();
    out.replay->SetProperty("eof_stop", "true");
    out.replay->OpenFile(path, QString());
    out.replay->SeekFile(seconds);
    return engine.waitTicks(3);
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
        verifyEveryFrame(codes, 51);
        QVERIFY(std::abs(static_cast<double>(codes.size()) - seconds * 30) <= 1.0);
        QVERIFY(QFileInfo::exists(path + ".ridx"));
        camera->CloseObject();
    }

    // One picture waiting behind the one being encoded is enough for the encoder to
    // ask for the replay's share of the processor (a playing replay must not hold the
    // live edge back by the few pictures that shed previews), and it gives the share
    // back once it has caught up.
    void anEncoderOnePictureBehindAsksForTheReplaysShare() {
        if (!LoadShedding::setThisThreadPriority(LoadShedding::kReplayPriority))
            QSKIP("this station does not let a thread ask for more of the processor");
        QVERIFY(LoadShedding::setThisThreadPriority({0, 0})); // the encoder starts from the normal share
        Engine engine;
        auto camera = std::make_shared<SteppedCamera>(engine);
        auto writer = engine.createWriter();
        writer->SetWriterTarget(folder_ + "/behind.mkv", QString());
        writer->useArrivalClockForTest([camera = camera.get()] { return camera->stamp(); });
        writer->StartObject(camera.get());
        uint32_t n = 0;
        camera->publishPicture(n++, 1920, 1080);
        QTRY_COMPARE(writer->framesWritten(), int64_t(n));
        const int tid = threadNamed(QStringLiteral("recorder"));
        QVERIFY(tid > 0);
        const int normal = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        QCOMPARE(normal, 0);

        // Two pictures arrive while the encoder is busy elsewhere: it is one behind while
        // it encodes the first (a 1080p picture takes milliseconds, watched meanwhile).
        int least = normal;
        for (int round = 0; round < 3 && least != LoadShedding::kReplayNice; ++round) {
            writer->holdEncoderForTest(true);
            camera->publishPicture(n++, 1920, 1080);
            camera->publishPicture(n++, 1920, 1080);
            QElapsedTimer waited;
            waited.start();
            writer->holdEncoderForTest(false);
            while (writer->framesWritten() < int64_t(n) && waited.elapsed() < 10000)
                least = std::min(least, getpriority(PRIO_PROCESS, static_cast<id_t>(tid)));
            QCOMPARE(writer->framesWritten(), int64_t(n));
        }
        QCOMPARE(least, LoadShedding::kReplayNice);
        QCOMPARE(getpriority(PRIO_PROCESS, static_cast<id_t>(tid)), normal);
        QCOMPARE(writer->GetProperty("stat::dropped"), QString("0"));
        writer->CloseObject();
    }

    // The encoder is held while a burst arrives: the queue takes its fill, previews
    // give way first, the rest of the burst is dropped and counted, and the file
    // keeps every later frame at its own time, the frame before the gap shown over it.
    void aLateEncoderDropsCountedFramesAndKeepsTheirTime() {
        Engine engine;
        auto camera = std::make_shared<SteppedCamera>(engine);
        auto window = std::make_shared<PreviewWindow>();
        window->setSize(160, 90);
        camera->preview()->SetPreviewWindow(0, window);
        camera->preview()->EnablePreview(0, false, true);
        auto writer = engine.createWriter();
        const QString path = folder_ + "/gap.mkv";
        writer->SetWriterTarget(path, QString());
        writer->useArrivalClockForTest([camera = camera.get()] { return camera->stamp(); });
        writer->StartObject(camera.get());
        uint32_t n = 0;
        for (; n < 10; ++n) { // at the encoder's pace
            camera->publishPicture(n);
            QTRY_COMPARE(writer->framesWritten(), int64_t(n + 1));
        }
        QCOMPARE(engine.loadShedding().level(), LoadShedding::ShedNothing);
        // The monitor draws on its own thread: a picture it had no time for is skipped, not shed.
        auto monitored = [&] { return window->presentedCount() + camera->preview()->skippedFrames(); };
        QTRY_COMPARE(monitored(), uint64_t(10));

        writer->holdEncoderForTest(true);
        const uint32_t gap_start = n + WriterObject::kQueuePictures;
        const uint32_t gap_end = gap_start + 5;
        for (; n < gap_end; ++n)
            camera->publishPicture(n);
        QCOMPARE(writer->GetProperty("stat::dropped"), QString("5"));
        QCOMPARE(engine.loadShedding().level(), LoadShedding::ShedReadAhead);
        QTRY_COMPARE(monitored(), uint64_t(12)); // two waiting pictures are the encoder's rhythm
        QCOMPARE(engine.loadShedding().shedPreviewFrames(), uint64_t(gap_end - 12));
        const uint64_t drawn = window->presentedCount();

        writer->holdEncoderForTest(false);
        QTRY_COMPARE(writer->framesWritten(), int64_t(gap_start));
        QTRY_COMPARE(engine.loadShedding().level(), LoadShedding::ShedNothing);
        for (; n < gap_end + 15; ++n)
            camera->publishPicture(n);
        QTRY_COMPARE(writer->framesWritten(), int64_t(gap_start + 15));
        QTRY_VERIFY(window->presentedCount() > drawn); // previews draw again once the encoder caught up
        writer->CloseObject();
        QCOMPARE(writer->GetProperty("stat::dropped"), QString("5"));
        QCOMPARE(writer->GetProperty("stat::video_time"), QString::number(n / 30.0, 'f', 3));

        // GStreamer's own demuxer finds every recorded frame and none of the dropped.
        auto codes = decodeCodes(path);
        QCOMPARE(codes.size(), size_t(n - 5));
        QCOMPARE(codes[gap_start], int(gap_end));

        // Our reader, from the index file: the frame before the gap over the gap.
        std::string error;
        auto reader = RecordingReader::open(path.toStdString(), error);
        QVERIFY2(reader, error.c_str());
        QCOMPARE(reader->frameCount(), int64_t(n - 5));
        QCOMPARE(reader->placeCount(), int64_t(n));
        for (int64_t place = 0; place < n; ++place) {
            const int expected = place >= gap_start && place < gap_end ? int(gap_start - 1) : int(place);
            QCOMPARE(testing::frameCodeOf(reader->decodeFrame(reader->frameIndexForPlace(place))), expected);
        }

        // The replay player on the house clock: a position after the gap shows its own frame.
        auto replay = engine.createFileObject();
        replay->OpenFile(path, QString());
        for (const uint32_t code : {gap_start - 1, gap_start + 2, gap_end, gap_end + 10}) {
            replay->SeekFile(code / 30.0);
            QVERIFY(engine.waitTicks(3));
            const int expected = code >= gap_start && code < gap_end ? int(gap_start - 1) : int(code);
            QCOMPARE(testing::frameCodeOf(replay->output()->latestVideo()), expected);
        }
        replay->CloseObject();
    }

    void replayPlaysAGrowingRecordingUpToItsNewestFrame() {
        Engine engine;
        GrowingRecording recording;
        QVERIFY(startGrowingRecording(engine, folder_, 2, 0.5, recording));
        const auto& writer = recording.writer;
        const auto& replay = recording.replay;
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
    }

    // At 1.0 on the live edge the player waits for the writer: a tick with no new frame
    // shows the newest again and is counted, and playback then goes on a frame at a
    // time, never skipping one, however long the writer was held up.
    void replayAtTheLiveEdgeRepeatsOnlyWhileTheWriterWaits() {
        Engine engine;
        GrowingRecording recording;
        QVERIFY(startGrowingRecording(engine, folder_, 3, 0.2, recording));
        const auto& writer = recording.writer;
        const auto& replay = recording.replay;
        QCOMPARE(replay->GetProperty("stat::edge_repeats"), QString("0"));
        replay->SetRate(2.0); // catches up with the recording
        replay->PlayFile();
        QTRY_VERIFY_WITH_TIMEOUT(writer->framesWritten() - 1 - replay->currentFrameIndex() <= 1, 5000);
        replay->SetRate(1.0);
        QVERIFY(engine.waitTicks(10));

        std::mutex mutex;
        std::vector<int> codes;
        const auto token = replay->output()->subscribe(
            [&](const VideoFramePtr& frame) {
                std::lock_guard lock(mutex);
                codes.push_back(testing::frameCodeOf(frame));
            },
            nullptr);
        const int before = replay->GetProperty("stat::edge_repeats").toInt();
        writer->holdEncoderForTest(true);
        QVERIFY(engine.waitTicks(12));
        writer->holdEncoderForTest(false);
        QVERIFY(engine.waitTicks(30));
        replay->output()->unsubscribe(token);
        const int repeats = replay->GetProperty("stat::edge_repeats").toInt() - before;
        // The ticks the writer was held, give or take its queue's first frame.
        QVERIFY2(repeats >= 10, qPrintable(QString::number(repeats)));
        std::lock_guard lock(mutex);
        QVERIFY(codes.size() >= 40);
        int shown_again = 0;
        for (size_t i = 1; i < codes.size(); ++i) {
            const int step = codes[i] - codes[i - 1];
            QVERIFY2(step == 0 || step == 1,
                     qPrintable(QString("%1 then %2").arg(codes[i - 1]).arg(codes[i])));
            shown_again += step == 0;
        }
        // Give or take a tick between the count's readings and the pictures' logging.
        QVERIFY2(std::abs(shown_again - repeats) <= 1,
                 qPrintable(QString("%1 shown again, %2 counted").arg(shown_again).arg(repeats)));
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

    // A disk that fills stops the writer on it with the reason, and nothing else: the
    // file holds every frame up to there, another writer and the camera go on.
    void aFullDiskStopsOnlyItsWriter() {
        Engine engine;
        auto camera = testing::startTestCamera(engine, 3);
        QTRY_VERIFY_WITH_TIMEOUT(camera->capturedFrames() > 5, 5000);
        const QString small = folder_ + "/small";
        testing::SmallStorage storage(small, 3 * 1024 * 1024);
        auto full = engine.createWriter();
        auto safe = engine.createWriter();
        QSignalSpy errors(full.get(), &MediaObject::errorRaised);
        full->SetWriterTarget(small + "/video3.mkv", QString());
        safe->SetWriterTarget(folder_ + "/video3-safe.mkv", QString());
        full->StartObject(camera.get());
        // Under a file-size limit the other file must stay below it: it starts later.
        QTest::qWait(1200);
        safe->StartObject(camera.get());
        QTRY_COMPARE_WITH_TIMEOUT(full->GetObjectState(), int(StateError), 15000);
        QTRY_COMPARE(errors.count(), 1);
        const QString reason = errors.first().first().toString();
        QVERIFY2(reason.contains("video3.mkv"), qPrintable(reason));
        QVERIFY2(full->outOfSpace(), qPrintable(storage.describe() + ": " + reason));
        const int64_t before = safe->framesWritten();
        QTest::qWait(300);
        QVERIFY(safe->framesWritten() > before + 5);
        QCOMPARE(safe->GetObjectState(), int(StateRunning));
        QCOMPARE(camera->GetObjectState(), int(StateRunning));
        safe->CloseObject();
        full->CloseObject();
        QCOMPARE(errors.count(), 1); // told once
        QCOMPARE(full->GetObjectState(), int(StateError));
        verifyEveryFrame(decodeCodes(small + "/video3.mkv"), 20);
        verifyEveryFrame(decodeCodes(folder_ + "/video3-safe.mkv"), 10);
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
        auto sender = startUdpCamera(port);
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

    // The watch behind a live source's "NO SIGNAL" (a capture device or a stream):
    // nothing while connecting, then one report per change.
    void signalWatchReportsEachChangeOnce() {
        auto port = std::make_shared<SourcePort>();
        std::vector<bool> changes;
        SignalWatch watch(
            port, [&](bool has_signal) { changes.push_back(has_signal); }, nullptr, 300);
        watch.arm();
        QTest::qWait(500);
        QVERIFY(changes.empty()); // no picture yet: still connecting
        const VideoFramePtr frame = testing::texturedFrame(64, 36, 1);
        for (int i = 0; i < 8; ++i) {
            port->publishVideo(frame);
            QTest::qWait(40);
        }
        QVERIFY(changes.empty());
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), size_t(1), 2000);
        QCOMPARE(changes.back(), false);
        QVERIFY(!watch.hasSignal());
        QTest::qWait(500);
        QCOMPARE(changes.size(), size_t(1)); // reported once
        port->publishVideo(frame);
        QTRY_COMPARE(changes.size(), size_t(2));
        QCOMPARE(changes.back(), true);
        watch.disarm();
        QTest::qWait(600);
        QCOMPARE(changes.size(), size_t(2));
        QVERIFY(watch.hasSignal());
    }

    // A network camera stops sending while it records and its recording is replayed:
    // it shows no signal once within about a second and clears when it sends again;
    // the recording keeps the wall clock, the replay keeps answering, and another
    // camera records every frame meanwhile.
    void aStoppedCameraShowsNoSignalWhileTheOthersRecord() {
        const int port = 46000 + (QCoreApplication::applicationPid() % 1000);
        auto sender = startUdpCamera(port);
        Engine engine;
        auto stream = engine.createFileObject();
        stream->SetObjectName("input#1");
        QStringList events;
        TEvents sink([&](const QString&, const QString& name, const QString&, MediaObject*) {
            if (name.startsWith("signal_")) events << name;
        });
        stream->AttachEventSink(&sink);
        stream->OpenFile(QStringLiteral("udp://127.0.0.1:%1").arg(port), "loop=true");
        stream->PlayFile();
        QTRY_COMPARE_WITH_TIMEOUT(stream->GetObjectState(), int(StateRunning), 8000);
        QCOMPARE(stream->GetProperty("stat::signal"), QString("true"));
        QSignalSpy signal(stream.get(), &MediaObject::signalChanged);
        auto camera = testing::startTestCamera(engine, 2);
        QTRY_VERIFY_WITH_TIMEOUT(camera->capturedFrames() > 5, 5000);
        const TwoRecordings recordings = recordBoth(engine, folder_ + "/gap", stream.get(), camera.get());
        const auto& [writer1, writer2, stopping, other] = recordings;
        QTRY_VERIFY_WITH_TIMEOUT(writer1->framesWritten() > 30, 5000);
        auto replay = engine.createFileObject();
        replay->OpenFile(stopping, QString()); // still being written: plays up to its live edge
        replay->PlayFile();
        QTRY_COMPARE(replay->GetObjectState(), int(StateRunning));

        gst_element_set_state(sender.get(), GST_STATE_NULL);
        QTRY_VERIFY_WITH_TIMEOUT(!stream->hasSignal(), 3000);
        QCOMPARE(stream->GetProperty("stat::signal"), QString("false"));
        QCOMPARE(writer1->GetObjectState(), int(StateRunning));
        const int64_t frames = writer1->framesWritten();
        const double wall = writer1->GetProperty("stat::wall_time").toDouble();
        QTest::qWait(3500); // long enough for the receiver to give up and connect again
        QVERIFY(writer1->framesWritten() <= frames + 1);
        QVERIFY(writer1->GetProperty("stat::wall_time").toDouble() > wall + 1.2); // the REC time goes on
        // The replay of the silent camera's recording still answers and seeks.
        replay->SeekFile(0.5);
        QVERIFY(engine.waitTicks(3));
        QCOMPARE(replay->GetObjectState(), int(StateRunning));
        QVERIFY(replay->currentFrameIndex() >= 15);

        gst_element_set_state(sender.get(), GST_STATE_PLAYING);
        QTRY_VERIFY_WITH_TIMEOUT(stream->hasSignal(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(writer1->framesWritten() > frames + 15, 5000);
        QCOMPARE(signal.count(), 2);
        QCOMPARE(signal.at(0).first().toBool(), false);
        QCOMPARE(signal.at(1).first().toBool(), true);
        QTRY_COMPARE(events, QStringList({"signal_lost", "signal_back"}));
        QCOMPARE(writer2->GetObjectState(), int(StateRunning));
        // The stream started its time again: the gap stays in the recording, so its
        // time keeps up with the clock and with the other camera's.
        const double behind = writer2->GetProperty("stat::video_time").toDouble() -
                              writer1->GetProperty("stat::video_time").toDouble();
        QVERIFY2(std::abs(behind) < 0.5, qPrintable(QString("%1 s behind the other camera").arg(behind)));

        replay->CloseObject();
        writer1->CloseObject();
        writer2->CloseObject();
        stream->CloseObject();
        camera->CloseObject();
        gst_element_set_state(sender.get(), GST_STATE_NULL);
        verifyEveryFrame(decodeCodes(other), 60);
        QVERIFY(writer1->GetProperty("stat::video_time").toDouble() > 1.0);
    }

    // A capture device that goes away while it records (a test pattern unplugged,
    // failing as a V4L2 camera does) is reopened by itself, quietly, and clears its
    // loss of signal when it sends again. The recording goes on in the same file:
    // the time the device was away is a gap on the frame grid, the pictures and
    // sound after it at their wall-clock time; another camera records every frame.
    void aCaptureDeviceThatGoesAwayIsReopened() {
        Engine engine;
        auto camera = testing::startTestCamera(engine, 1);
        auto other = testing::startTestCamera(engine, 2);
        QStringList events;
        TEvents sink(
            [&](const QString&, const QString& name, const QString&, MediaObject*) { events << name; });
        camera->AttachEventSink(&sink);
        QTRY_VERIFY_WITH_TIMEOUT(camera->capturedFrames() > 5 && other->capturedFrames() > 5, 5000);
        const TwoRecordings recordings =
            recordBoth(engine, folder_ + "/unplugged", camera.get(), other.get());
        const auto& [writer1, writer2, path, other_path] = recordings;
        // The recording's wall-clock time of the device's last picture before it goes
        // away and of its first picture after it returns.
        std::atomic<double> gone_at{-1.0}, back_at{-1.0};
        std::atomic<bool> plugged_in{false};
        SourceSubscription picture_times(
            camera->output(),
            [&](const VideoFramePtr&) {
                const double wall = recordings.first->GetProperty("stat::wall_time").toDouble();
                double none = -1.0;
                if (!plugged_in)
                    gone_at = wall;
                else
                    back_at.compare_exchange_strong(none, wall);
            },
            nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(writer1->framesWritten() > 30, 5000);

        engine.generatedDevices().unplug("Test Pattern 1");
        QTRY_COMPARE_WITH_TIMEOUT(camera->GetObjectState(), int(StateBreak), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(!camera->hasSignal(), 3000);
        const uint64_t captured = camera->capturedFrames();
        QTest::qWait(1500); // a few attempts to reopen it
        QCOMPARE(camera->capturedFrames(), captured);
        QCOMPARE(writer1->GetObjectState(), int(StateRunning));
        // Opening a device that is not there is refused at once, as before.
        auto absent = engine.createLiveInput();
        absent->SelectDevice("video", "Test Pattern 1");
        QVERIFY_THROWS_EXCEPTION(EngineError, absent->StartObject(nullptr));

        plugged_in = true;
        engine.generatedDevices().plugIn("Test Pattern 1");
        QTRY_VERIFY_WITH_TIMEOUT(camera->hasSignal(), 5000);
        QTRY_COMPARE(camera->GetObjectState(), int(StateRunning)); // from the reopening thread
        const int64_t frames = writer1->framesWritten();
        QTRY_VERIFY_WITH_TIMEOUT(writer1->framesWritten() > frames + 30, 5000);
        picture_times.reset();
        QTRY_COMPARE(events, QStringList({"reconnecting", "signal_lost", "signal_back"})); // told once
        writer1->CloseObject();
        writer2->CloseObject();
        camera->CloseObject();
        other->CloseObject();
        QCOMPARE(writer1->GetObjectState(), int(StateClosed));
        verifyEveryFrame(decodeCodes(other_path), 120);

        // Every picture the device sent is in the file: its codes count up to the
        // unplugging, then from 0 again, the device having started anew.
        std::string error;
        auto reader = RecordingReader::open(path.toStdString(), error);
        QVERIFY2(reader, error.c_str());
        int64_t first_after = -1;
        int previous = testing::frameCodeOf(reader->decodeFrame(0));
        for (int64_t i = 1; i < reader->frameCount(); ++i) {
            const int code = testing::frameCodeOf(reader->decodeFrame(i));
            if (first_after < 0 && code == 0)
                first_after = i;
            else
                QVERIFY2(code == previous + 1,
                         qPrintable(QString("frame %1: %2 after %3").arg(i).arg(code).arg(previous)));
            previous = code;
        }
        QVERIFY(first_after > 30);
        QVERIFY(reader->frameCount() - first_after > 30);
        // The gap lasts as long as the device was away by the wall clock, within
        // two frames, so the pictures after it keep their wall-clock time.
        const double t0 = reader->framePtsSeconds(0);
        const double after_seconds = reader->framePtsSeconds(first_after) - t0;
        const double gap_from = reader->framePtsSeconds(first_after - 1) - t0;
        const double away_seconds = back_at.load() - gone_at.load();
        QVERIFY2(away_seconds > 2.0, qPrintable(QString("away for %1 s").arg(away_seconds)));
        QVERIFY2(std::abs(after_seconds - gap_from - away_seconds) <= 2.0 / 30,
                 qPrintable(
                     QString("a gap of %1 s for %2 s away").arg(after_seconds - gap_from).arg(away_seconds)));
        QVERIFY2(std::abs(after_seconds - back_at.load()) <= 2.0 / 30 + 0.04,
                 qPrintable(QString("at %1 s, back at %2 s").arg(after_seconds).arg(back_at.load())));
        // Over the gap the replay shows the picture before it; the sound there is
        // silence, and the tone returns with the pictures.
        const double middle = (gap_from + after_seconds) / 2;
        QCOMPARE(reader->frameIndexForTime(middle), first_after - 1);
        QCOMPARE(reader->frameIndexForTime(after_seconds), first_after);
        auto loudest = [&](double from, double to) {
            const AudioBlock sound = reader->readAudio(t0 + from, t0 + to);
            int peak = 0;
            for (const int16_t s : sound.samples)
                peak = std::max(peak, std::abs(int(s)));
            return peak;
        };
        QCOMPARE(loudest(middle - 0.3, middle + 0.3), 0);
        QVERIFY(loudest(after_seconds + 0.1, after_seconds + 0.3) > 1000);
        QVERIFY(loudest(reader->durationSeconds() - 0.3, reader->durationSeconds() - 0.1) > 1000);
    }
};

QTEST_GUILESS_MAIN(TestRecording)
#include "test_recording.moc"
