// Stations sharing one storage root: a recording replayed by a process that did
// not write it while it is still being written (its index file followed as it
// grows, at the live edge and in reverse, the writer's end or death noticed), index files
// with a torn or partial tail, and a mark's recording found under this station's
// own mount of the shared storage.
//
// The writing station is this test's own executable started again with
// "--write-recording PATH SECONDS": a process of its own, with its own engine and
// test camera, sharing nothing with the reader but the files.

#include <fcntl.h>
#include <gst/gst.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cstring>

#include "engine/capture/frame_code.h"
#include "engine/capture/live_input.h"
#include "engine/core/source_port.h"
#include "engine/engine.h"
#include "engine/play/file_object.h"
#include "engine/play/recording_reader.h"
#include "engine/record/index_follower.h"
#include "engine/record/mkv_writer.h"
#include "engine/record/writer_object.h"
#include "events/recording_path.h"
#include "support/media_fixtures.h"
#include "support/test_support.h"

using namespace ravelin;
using namespace ravelin::engine;

namespace {

constexpr char kWriteRecordingArgument[] = "--write-recording";

// The writing station: records test camera 1 to `path` for `seconds`, then closes.
int writeRecordingStation(const QString& path, double seconds) {
    int argc = 1;
    char name[] = "writer-station";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    gst_init(nullptr, nullptr);
    Engine engine;
    auto camera = testing::startTestCamera(engine, 1);
    if (!testing::waitFor([&] { return camera->capturedFrames() > 5; }, 10000)) return 2;
    auto writer = engine.createWriter();
    writer->SetWriterTarget(path, QString());
    writer->StartObject(camera.get());
    if (writer->GetObjectState() != StateRunning) return 3;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000.0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    writer->CloseObject();
    camera->CloseObject();
    std::printf("%lld\n", static_cast<long long>(writer->framesWritten()));
    return writer->GetObjectState() == StateClosed ? 0 : 4;
}

// Video frames the index file names now, read straight from the file.
int64_t framesOnDisk(const QString& recording) {
    bool complete = false;
    uint64_t bytes = 0;
    std::string error;
    auto index =
        IndexFileWriter::load((recording + IndexFileWriter::kSuffix).toStdString(), complete, bytes, error);
    return index ? index->count() : -1;
}

class TestFolder {
public:
    TestFolder() : dir_(folderTemplate()) {}
    QString path() const { return dir_.path(); }

private:
    static QString folderTemplate() {
        const QString root = QString::fromLocal8Bit(qgetenv("RAVELIN_TEST_TMP"));
        if (root.isEmpty()) return QDir::tempPath() + "/ravelin-share-XXXXXX";
        QDir().mkpath(root);
        return root + "/share-XXXXXX";
    }
    QTemporaryDir dir_;
};

RecordingParams smallParams() {
    RecordingParams params;
    params.video = {320, 180, 30, 1};
    params.audio.channels = 0;
    return params;
}

bool writeCoded(MkvWriter& writer, uint32_t n) {
    auto frame = testing::texturedFrame(320, 180, n);
    frame->pts_seconds = n / 30.0;
    return writer.writeVideo(*frame);
}

QByteArray readAllOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
bool writeAllTo(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

enum class Tail {
    PartialEntry,
    HalfWrittenEntry,
    ZeroFilledTail,
    BadCheckMidway,
    BadCheckComplete,
    OldVersion
};

} // namespace

Q_DECLARE_METATYPE(Tail)

class TestSharedStorage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { gst_init(nullptr, nullptr); }

    // The heart of sharing: another process writes, this one replays as it grows.
    void replaysARecordingAnotherProcessWrites() {
        TestFolder folder;
        const QString path = folder.path() + "/JOGO/video1.mkv";
        QVERIFY(QDir().mkpath(folder.path() + "/JOGO"));
        QProcess station;
        station.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        station.start(QCoreApplication::applicationFilePath(), {kWriteRecordingArgument, path, "7"});
        QVERIFY(station.waitForStarted());
        QVERIFY2(testing::waitFor([&] { return framesOnDisk(path) >= 45; }, 15000),
                 "the writer did not start");

        // Its own reader: the index file, followed.
        std::string error;
        auto reader = RecordingReader::open(path.toStdString(), error);
        QVERIFY2(reader, error.c_str());
        QCOMPARE(reader->indexSource(), RecordingReader::IndexSource::Followed);
        QVERIFY(reader->isLive());
        const int64_t opened_with = reader->frameCount();
        QVERIFY(reader->waitForFrames(opened_with + 15, std::chrono::seconds(5))); // it grows

        // The replay player of this process's own engine.
        Engine engine;
        auto replay = engine.createFileObject();
        replay->OpenFile(path, QString());
        replay->SeekFile(0.0);
        QVERIFY(engine.waitTicks(3));
        const int first = testing::frameCodeOf(replay->output()->latestVideo());
        QVERIFY(first >= 0);
        const auto checkShownFrame = [&](int64_t* shown_place) {
            const int64_t place = replay->currentFrameIndex();
            const int code = testing::frameCodeOf(replay->output()->latestVideo());
            if (shown_place) *shown_place = place;
            return code - first == place;
        };

        // Played at 2.0 it reaches the live edge and stays there: every tick shows
        // the frame of its place, never past the newest on disk, and the place
        // moves on with the recording. How far behind it is is the benchmark's
        // figure (bench_stations); here a loaded machine only must not lose the edge.
        replay->SetRate(2.0);
        replay->PlayFile();
        QVERIFY(testing::waitFor([&] { return framesOnDisk(path) - 1 - replay->currentFrameIndex() <= 2; },
                                 10000));
        std::vector<int64_t> behind;
        int64_t first_place = -1;
        int64_t place = -1;
        for (int tick = 0; tick < 20; ++tick) {
            QVERIFY(engine.waitTicks(1));
            QVERIFY2(checkShownFrame(&place),
                     qPrintable(QString("tick %1 at place %2").arg(tick).arg(place)));
            const int64_t newest = framesOnDisk(path) - 1;
            QVERIFY2(place <= newest, qPrintable(QString("place %1 past newest %2").arg(place).arg(newest)));
            behind.push_back(newest - place);
            if (first_place < 0) first_place = place;
        }
        QCOMPARE(replay->GetObjectState(), int(StateRunning)); // the live edge is not an end
        QVERIFY2(place - first_place >= 10,
                 qPrintable(QString("moved from %1 to %2").arg(first_place).arg(place)));
        std::sort(behind.begin(), behind.end());
        QVERIFY2(behind[behind.size() / 2] <= 3,
                 qPrintable(QString("median %1 frames behind").arg(behind[behind.size() / 2])));

        // Reverse at -1.0 from the live edge: one frame back per tick (as many as the
        // ticks that ran while this thread looked away), each the right one.
        replay->SetRate(-1.0);
        QVERIFY(engine.waitTicks(2));
        int64_t previous = -1;
        int64_t previous_tick = engine.tickCount();
        QVERIFY(checkShownFrame(&previous));
        for (int tick = 0; tick < 20; ++tick) {
            QVERIFY(engine.waitTicks(1));
            int64_t place = -1;
            const int64_t ticks = engine.tickCount() - previous_tick;
            previous_tick = engine.tickCount();
            QVERIFY2(checkShownFrame(&place),
                     qPrintable(QString("reverse tick %1 at place %2").arg(tick).arg(place)));
            const QString step =
                QString("reverse: %1 after %2 in %3 ticks").arg(place).arg(previous).arg(ticks);
            QVERIFY2(place < previous && previous - place <= ticks + 1, qPrintable(step));
            previous = place;
        }
        replay->CloseObject();

        // The writer finishes: this station notices, with every frame it wrote.
        QVERIFY(station.waitForFinished(20000));
        QCOMPARE(station.exitCode(), 0);
        const int64_t written = station.readAllStandardOutput().trimmed().toLongLong();
        QVERIFY(testing::waitFor([&] { return !reader->isLive(); }, 5000));
        QCOMPARE(reader->frameCount(), written);
        QCOMPARE(framesOnDisk(path), written);
        auto last = reader->decodeFrame(written - 1, &error);
        QVERIFY2(last, error.c_str());
        QCOMPARE(testing::frameCodeOf(last) - first, int(reader->placeOf(written - 1)));

        // Opened now, the finished recording comes from its completed index file.
        auto reopened = RecordingReader::open(path.toStdString(), error);
        QVERIFY2(reopened, error.c_str());
        QCOMPARE(reopened->indexSource(), RecordingReader::IndexSource::IndexFile);
        QCOMPARE(reopened->frameCount(), written);
    }

    // A writing station that dies leaves its index incomplete and lets go of its
    // lock: the recording followed here ends where the file ends.
    void aWriterThatDiesEndsTheFollowedRecording() {
        TestFolder folder;
        const QString path = folder.path() + "/video1.mkv";
        QProcess station;
        station.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        station.start(QCoreApplication::applicationFilePath(), {kWriteRecordingArgument, path, "60"});
        QVERIFY(station.waitForStarted());
        QVERIFY2(testing::waitFor([&] { return framesOnDisk(path) >= 30; }, 15000),
                 "the writer did not start");
        std::string error;
        auto reader = RecordingReader::open(path.toStdString(), error);
        QVERIFY2(reader, error.c_str());
        QCOMPARE(reader->indexSource(), RecordingReader::IndexSource::Followed);
        QVERIFY(reader->waitForFrames(reader->frameCount() + 10, std::chrono::seconds(5)));
        QVERIFY(reader->isLive());

        station.kill();
        QVERIFY(station.waitForFinished(5000));
        QVERIFY(testing::waitFor([&] { return !reader->isLive(); }, 2000));
        QCOMPARE(reader->frameCount(), framesOnDisk(path));
        auto last = reader->decodeFrame(reader->frameCount() - 1, &error);
        QVERIFY2(last, error.c_str());
        QVERIFY(testing::frameCodeOf(last) >= 0);
    }

    // An entry caught half written is taken when it is whole; the end is noticed.
    void followerWaitsForATornEntry() {
        TestFolder folder;
        const std::string path = (folder.path() + "/take.mkv").toStdString();
        MkvWriter writer;
        QVERIFY(writer.open(path, smallParams()));
        for (uint32_t n = 0; n < 10; ++n)
            QVERIFY(writeCoded(writer, n));
        // What another station may see of the eleventh entry while it is written.
        const std::string index_path = path + IndexFileWriter::kSuffix;
        {
            const int fd = ::open(index_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            QVERIFY(fd >= 0);
            uint8_t torn[IndexFileWriter::kEntryBytes] = {IndexFileWriter::kVideoTrack, 0x12, 0x34, 0x56,
                                                          0x99};
            QCOMPARE(::write(fd, torn, sizeof torn), ssize_t(sizeof torn));
            ::close(fd);
        }
        const int recording_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        QVERIFY(recording_fd >= 0);
        std::string error;
        auto follower = IndexFollower::start(index_path, recording_fd, error);
        QVERIFY2(follower, error.c_str());
        auto index = follower->index();
        QCOMPARE(index->count(), int64_t(10));
        QVERIFY(index->isLive());
        QTest::qWait(5 * IndexFollower::kPollMs);
        QCOMPARE(index->count(), int64_t(10)); // still torn: not taken

        QVERIFY(writeCoded(writer, 10)); // the writer's own entry lands where the torn one was
        QVERIFY(index->waitForCount(11, std::chrono::seconds(2)));
        QCOMPARE(index->at(10).offset_bytes, writer.index()->at(10).offset_bytes);
        QCOMPARE(index->at(10).size_bytes, writer.index()->at(10).size_bytes);
        for (uint32_t n = 11; n < 20; ++n)
            QVERIFY(writeCoded(writer, n));
        QVERIFY(writer.close());
        QVERIFY(testing::waitFor([&] { return !index->isLive(); }, 2000));
        QCOMPARE(index->count(), int64_t(20));
        follower.reset();
        ::close(recording_fd);
    }

    void indexTailIsReadUpToItsLastWholeEntry_data() {
        QTest::addColumn<Tail>("tail");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("source");
        const int file = int(RecordingReader::IndexSource::IndexFile);
        const int rebuilt = int(RecordingReader::IndexSource::Rebuilt);
        QTest::newRow("partial entry after a killed writer") << Tail::PartialEntry << false << 30 << file;
        QTest::newRow("entry half written, rest zeros") << Tail::HalfWrittenEntry << false << 30 << file;
        QTest::newRow("zero-filled tail") << Tail::ZeroFilledTail << false << 30 << file;
        QTest::newRow("entry failing its check midway, not complete")
            << Tail::BadCheckMidway << false << 30 << rebuilt;
        QTest::newRow("entry failing its check in a complete index")
            << Tail::BadCheckComplete << true << 30 << rebuilt;
        QTest::newRow("version 1 index without checks") << Tail::OldVersion << true << 30 << file;
    }
    void indexTailIsReadUpToItsLastWholeEntry() {
        QFETCH(Tail, tail);
        QFETCH(bool, complete);
        QFETCH(int, frames);
        QFETCH(int, source);
        TestFolder folder;
        const std::string path = (folder.path() + "/take.mkv").toStdString();
        {
            MkvWriter writer;
            QVERIFY(writer.open(path, smallParams()));
            for (uint32_t n = 0; n < 30; ++n)
                QVERIFY(writeCoded(writer, n));
            QVERIFY(writer.close());
        }
        const QString index_path = QString::fromStdString(path) + IndexFileWriter::kSuffix;
        QByteArray bytes = readAllOf(index_path);
        QCOMPARE(bytes.size(), int(IndexFileWriter::kHeaderBytes + 30 * IndexFileWriter::kEntryBytes));
        if (!complete) bytes[48] = 0; // as a writer left it before its end
        const auto entry = [&](int n) {
            return int(IndexFileWriter::kHeaderBytes + n * IndexFileWriter::kEntryBytes);
        };
        switch (tail) {
        case Tail::PartialEntry:
            bytes.append(bytes.mid(entry(29), 10));
            break;
        case Tail::HalfWrittenEntry:
            bytes.append(bytes.mid(entry(29), 12));
            bytes.append(QByteArray(12, '\0'));
            break;
        case Tail::ZeroFilledTail:
            bytes.append(QByteArray(2 * IndexFileWriter::kEntryBytes, '\0'));
            break;
        case Tail::BadCheckMidway:
        case Tail::BadCheckComplete:
            bytes[entry(20) + 9] = char(bytes[entry(20) + 9] ^ 0x01); // one bit of its offset
            break;
        case Tail::OldVersion:
            bytes[8] = 1;
            for (int n = 0; n < 30; ++n)
                bytes[entry(n) + 1] = bytes[entry(n) + 2] = bytes[entry(n) + 3] = 0;
            break;
        }
        QVERIFY(writeAllTo(index_path, bytes));

        std::string error;
        auto reader = RecordingReader::open(path, error);
        QVERIFY2(reader, error.c_str());
        QCOMPARE(int(reader->indexSource()), source);
        QVERIFY(!reader->isLive()); // no writer holds the file: a recording cut where it ends
        QCOMPARE(reader->frameCount(), int64_t(frames));
        for (int64_t n : {int64_t(0), int64_t(frames - 1)}) {
            auto frame = reader->decodeFrame(n, &error);
            QVERIFY2(frame, error.c_str());
            QCOMPARE(testing::frameCodeOf(frame), int(n));
        }
    }

    void markRecordingIsFoundUnderThisStationsRoot_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("found"); // relative to this station's root; empty: none
        QTest::newRow("other station's mount") << "/mnt/replay-share/Storage/JOGO1/video2.mkv"
                                               << "JOGO1/video2.mkv";
        QTest::newRow("first platform's path") << "c:\\Storage\\JOGO1\\video2.mkv"
                                               << "JOGO1/video2.mkv";
        QTest::newRow("deeper under the other root") << "/srv/a/b/DIA/JOGO2/video3.mkv"
                                                     << "DIA/JOGO2/video3.mkv";
        QTest::newRow("not recorded anywhere here") << "/mnt/other/JOGO9/video2.mkv"
                                                    << "";
        QTest::newRow("climbing out of the root") << "/mnt/x/../../etc/JOGO1/../secret.mkv"
                                                  << "";
        QTest::newRow("file name alone") << "video2.mkv"
                                         << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void markRecordingIsFoundUnderThisStationsRoot() {
        QFETCH(QString, stored);
        QFETCH(QString, found);
        TestFolder folder;
        const QString root = folder.path() + "/Storage";
        for (const QString& file : {QString("JOGO1/video2.mkv"), QString("DIA/JOGO2/video3.mkv"),
                                    QString("video2.mkv"), QString("../secret.mkv")}) {
            QVERIFY(QDir().mkpath(QFileInfo(root + "/" + file).absolutePath()));
            QVERIFY(writeAllTo(QDir::cleanPath(root + "/" + file), "x"));
        }
        const QString expected = found.isEmpty() ? QString() : root + "/" + found;
        QCOMPARE(resolveRecordingPath(stored, root), expected);
        // A path that exists here is taken as it is.
        QCOMPARE(resolveRecordingPath(root + "/JOGO1/video2.mkv", folder.path() + "/elsewhere"),
                 root + "/JOGO1/video2.mkv");
    }
};

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], kWriteRecordingArgument) == 0)
        return writeRecordingStation(QString::fromLocal8Bit(argv[2]), std::atof(argv[3]));
    QCoreApplication app(argc, argv);
    TestSharedStorage test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_shared_storage.moc"
