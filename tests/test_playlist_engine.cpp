// The engine's playlist on frame-coded media: items in order on the program
// output tick by tick, cuts and cross-dissolves, jumps and positions, the end of
// the list, its events on the UI thread, and playlist files.

#include <QtTest>
#include <mutex>

#include "engine/capture/frame_code.h"
#include "engine/engine.h"
#include "engine/mix/mixer_object.h"
#include "engine/play/media_reader.h"
#include "engine/play/playlist_object.h"
#include "support/media_fixtures.h"
#include "support/playlist_schedule.h"
#include "support/test_support.h"

using namespace ravelin;
using namespace ravelin::engine;

namespace {

// Every picture the program output publishes, one per tick.
struct TickRecorder {
    // The callback captures this and writes to mutex and frames, so the recorder must stay at one
    // address for as long as the subscription lives.
    explicit TickRecorder(std::shared_ptr<SourcePort> port)
        : subscription(
              std::move(port),
              [this](const VideoFramePtr& f) {
                  // Guards the list between the thread that publishes pictures and the test that
                  // calls take().
                  std::lock_guard lock(mutex);
                  frames.push_back(f);
              },
              nullptr) {}
    std::vector<VideoFramePtr> take() {
        std::lock_guard lock(mutex);
        // Leaves an empty list behind, so a later call returns only the pictures published since
        // this one.
        return std::exchange(frames, {});
    }
    std::mutex mutex;
    std::vector<VideoFramePtr> frames;
    // Declared last on purpose: members are built in this order and destroyed in reverse, so the
    // mutex and the list exist before the first picture can arrive and outlive the last one.
    SourceSubscription subscription;
};

struct RecordedEvent {
    QString name;
    QString param;
    bool on_ui_thread = false;
};

// Keeps the events in the order they are delivered. The thread is noted at delivery and judged by
// the test afterwards, so a failure can name the event.
class EventLog : public EventSink {
public:
    void OnEvent(const QString&, const QString& name, const QString& param, MediaObject*) override {
        events.push_back({name, param, QThread::currentThread() == qApp->thread()});
    }
    // Events of playback, in order ("item_ready" comes whenever a probe ends).
    QStringList playback() const {
        // Each entry is the name, a space and the parameter, e.g. "item_changed 1", so a whole run
        // compares against one list of strings.
        QStringList out;
        for (const auto& e : events)
            if (e.name != QLatin1String("item_ready")) out << e.name + QLatin1Char(' ') + e.param;
        return out;
    }
    bool has(const QString& name) const {
        return std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.name == name; });
    }
    std::vector<RecordedEvent> events;
};

std::shared_ptr<MixerObject> makeProgram(Engine& engine) {
    auto mixer = engine.createMixer();
    mixer->SetObjectName("PGM");
    // Same size and rate as the test clips: one tick is one frame, and output pictures can be
    // compared byte by byte with decoded ones.
    mixer->SetVideoFormat(1, findVideoFormat(41)->record); // 320x180 at 30
    mixer->StartObject(mixer.get());
    MixerElements* scene = nullptr;
    // The inner call fills scene before SelectScene runs, so the pointer is ready for the next
    // statement.
    mixer->SelectScene(mixer->CreateScene("copy_active=true", &scene));
    scene->GetElementByIndex(0)->children()->AddElement(
        "video", "stream_idx=0 h=1 w=1 show=1 alpha=1 audio_gain=0", 0);
    mixer->SetStreamSource("vid000", "mp://playlist");
    return mixer;
}

// Mean difference per byte: {10, 20} against {12, 20} gives 1.0. Buffers of different size give
// 255, the largest difference a byte can have, so they never pass as alike.
double meanAbsDifference(const VideoFrame& a, const VideoFrame& b) {
    if (a.data.size() != b.data.size()) return 255.0;
    double sum = 0;
    for (size_t i = 0; i < a.data.size(); ++i)
        sum += std::abs(int(a.data[i]) - int(b.data[i]));
    return sum / a.data.size();
}

} // namespace

// The clips are written once, in initTestCase, and shared by the tests; each test builds its own
// engine and lists, so no playback state passes from one to the next.
class TestPlaylistEngine : public QObject {
    Q_OBJECT
    QString folder_;
    QStringList clips_; // Matroska MJPEG (replay reader), AVI MJPEG and H.264 MP4 (generic reader)
    // Trims: frames [first, first + ticks) of each clip.
    const std::vector<int> first_ = {10, 45, 65};
    // The trims cover frames 10 to 39, 45 to 59 and 65 to 89. They don't overlap, so a frame code
    // alone tells which item is on the output.
    const std::vector<int> ticks_ = {30, 15, 25};

    // Builds the three trimmed items. transitions holds one entry per item, the seconds of
    // dissolve leading into it; 0 leaves the property unset, which is a cut.
    std::shared_ptr<PlaylistObject> makeList(Engine& engine, const std::vector<double>& transitions) {
        auto list = engine.createPlaylist();
        list->SetObjectName("playlist");
        list->SetPlaylistBackground(0, "Blue");
        for (int i = 0; i < 3; ++i) {
            PlaylistItem* item = nullptr;
            list->AddToPlaylist(0, clips_[i], QString(), nullptr, &item);
            // In and out are seconds and out is exclusive: item 0 runs from 10/30 to 40/30 s,
            // which is 30 ticks.
            item->SetInOut(first_[i] / 30.0, (first_[i] + ticks_[i]) / 30.0);
            if (transitions[i] > 0) item->SetProperty("transition_in::time", QString::number(transitions[i]));
        }
        return list;
    }

    // Waits until every item's length is known and the first item is cued.
    static void waitReady(PlaylistObject& list) {
        // The lambda is called anew at each try, so the count and the lengths are read afresh, and
        // events are processed between tries.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                int count = 0;
                list.GetPlaylistCount(&count, nullptr);
                for (int i = 0; i < count; ++i) {
                    PlaylistItem* item = nullptr;
                    list.GetPlaylistItem(i, nullptr, nullptr, &item);
                    double length = 0;
                    item->GetInOut(nullptr, nullptr, &length);
                    // A length of 0 means the media has not been probed yet. An empty list passes
                    // at once.
                    if (length <= 0) return false;
                }
                return true;
            }(),
            10000);
        // Nothing here reports that the cue frame is decoded, so this is a fixed pause rather than
        // a condition.
        QTest::qWait(300); // the first item's cue frame
    }

private slots:
    // Runs once before the other tests. writeTestClip returns an empty string on success, so a
    // failed comparison prints its error text.
    void initTestCase() {
        folder_ = testing::freshTestFolder("playlist_engine");
        // The order matters: makeList pairs clips_[i] with first_[i] and ticks_[i], and each
        // container takes its own way through the readers.
        clips_ = {folder_ + "/a.mkv", folder_ + "/b.avi", folder_ + "/c.mp4"};
        QCOMPARE(testing::writeTestClip(clips_[0], 320, 180, 100, 30, testing::ClipCodec::MjpegMkv),
                 QString());
        QCOMPARE(testing::writeTestClip(clips_[1], 320, 180, 100, 30, testing::ClipCodec::MjpegAvi),
                 QString());
        QCOMPARE(testing::writeTestClip(clips_[2], 320, 180, 100, 30, testing::ClipCodec::H264Mp4),
                 QString());
    }

    void playsItemsInOrderOnTheProgramOutput_data() {
        QTest::addColumn<double>("into_second");
        QTest::addColumn<double>("into_third");
        // The columns are seconds: 0.0 is a cut, 0.2 makes 6 ticks of dissolve and 0.3 makes 9.
        QTest::newRow("cuts") << 0.0 << 0.0;
        QTest::newRow("cut, then a dissolve") << 0.0 << 0.3;
        QTest::newRow("two dissolves") << 0.2 << 0.3;
    }
    void playsItemsInOrderOnTheProgramOutput() {
        QFETCH(double, into_second);
        QFETCH(double, into_third);
        Engine engine;
        auto mixer = makeProgram(engine);
        // A transition on the first item means nothing: playback starts there with a cut.
        auto list = makeList(engine, {0.5, into_second, into_third});
        EventLog log;
        list->AttachEventSink(&log);
        waitReady(*list);

        std::vector<testing::ScheduledItem> schedule;
        // Differs from what the list was given: the first entry is 0.0 where the list has 0.5, so
        // a dissolve into the first item would fail the comparison below.
        const std::vector<double> transitions = {0.0, into_second, into_third};
        for (int i = 0; i < 3; ++i)
            schedule.push_back({first_[i], ticks_[i], static_cast<int>(std::lround(transitions[i] * 30))});
        // A dissolve plays the end of one item over the start of the next, so it shortens the
        // list: 70 ticks with cuts only, 70 - 9 = 61 with one dissolve, 70 - 6 - 9 = 55 with two.
        const auto expected = testing::expectedTicks(schedule);
        double total = 0;
        list->GetPlaylistCount(nullptr, &total);
        QCOMPARE(total, expected.size() / 30.0);

        // Subscribed before playback starts, so the first picture can't be missed. Pictures from
        // before the start are recorded too and skipped below.
        TickRecorder out(mixer->output());
        list->PlayFile();
        QTRY_VERIFY_WITH_TIMEOUT(log.has("end_of_list"), 10000);
        // Lets the background reach the output after the last item; the check after the loop needs
        // at least one such picture.
        QVERIFY(engine.waitTicks(3));
        auto frames = out.take();

        // The list's first picture, then every tick as scheduled, then the background.
        size_t start = 0;
        // From this picture on, every tick has to match. A first frame shown for two ticks would
        // fail at t = 1, with code 10 where 11 is expected.
        while (start < frames.size() && testing::frameCodeOf(frames[start]) != first_[0])
            ++start;
        QVERIFY2(start < frames.size(), "the first item's first frame reached the program output");
        // The extra picture is the background after the last scheduled tick; with this check the
        // indexing below stays in range.
        QVERIFY(frames.size() >= start + expected.size() + 1);
        // Separate readers, one per clip, decode the reference pictures independently of the
        // playing list.
        std::vector<std::unique_ptr<MediaReader>> readers;
        for (const auto& clip : clips_)
            readers.push_back(openMediaReader(clip));
        int mixed = 0;
        for (size_t t = 0; t < expected.size(); ++t) {
            const auto& e = expected[t];
            const auto& got = frames[start + t];
            // Outside a dissolve the frame code identifies the picture. A blend holds two codes on
            // top of each other, so it is compared by its pixels instead.
            if (!e.transition()) {
                QVERIFY2(testing::frameCodeOf(got) == e.frame,
                         qPrintable(QString("tick %1: code %2, expected %3")
                                        .arg(t)
                                        .arg(testing::frameCodeOf(got))
                                        .arg(e.frame)));
                continue;
            }
            // Rebuilds the picture this tick should show from the outgoing frame, the incoming
            // frame and the tick's weight.
            auto from = readers[e.from_item]->decodeFrame(e.from_frame);
            auto to = readers[e.item]->decodeFrame(e.frame);
            QVERIFY(from && to);
            auto blend = dissolveFrames(*from, *to, e.weight256);
            const double difference = meanAbsDifference(*got, *blend);
            QVERIFY2(difference < 1.0,
                     qPrintable(QString("tick %1 differs from the dissolve by %2").arg(t).arg(difference)));
            // Neither picture alone: both are in it.
            QVERIFY(meanAbsDifference(*got, *from) > 2.0 && meanAbsDifference(*got, *to) > 2.0);
            ++mixed;
        }
        // Proves that the dissolve branch ran for as many ticks as asked for: 0, 9 and 15 for the
        // three rows. Without it a schedule with no dissolves could pass.
        QCOMPARE(mixed, static_cast<int>(std::lround((into_second + into_third) * 30)));
        const auto& after = *frames[start + expected.size()];
        QVERIFY(std::abs(testing::meanLuma(after, 100, 60, 40, 40) - 32) < 2); // "Blue"

        // The end of the list: background, stopped, on the last item's end.
        QCOMPARE(list->GetObjectState(), int(StateStopped));
        QVERIFY(list->showingBackground());
        // Preset to values no position can have, so an output the call leaves untouched fails the
        // comparison.
        int index = -1;
        double in_item = -1, in_list = -1;
        list->GetPlaylistPosition(&index, nullptr, &in_item, &in_list);
        // The position stays on the last item, index 2 at 25/30 s, while the end_of_list event
        // below carries 3, one past the last index.
        QCOMPARE(index, 2);
        QCOMPARE(in_item, ticks_[2] / 30.0);
        QCOMPARE(in_list, total);

        // The first item is announced by "started 0" alone; item_changed comes only for the items
        // playback moves on to.
        QCOMPARE(log.playback(),
                 QStringList({"started 0", "item_changed 1", "item_changed 2", "end_of_list 3"}));
        for (const auto& e : log.events)
            QVERIFY2(e.on_ui_thread, qPrintable(e.name));
    }

    void jumpsSeeksAndReportsPositions() {
        Engine engine;
        auto mixer = makeProgram(engine);
        auto list = makeList(engine, {0.0, 0.0, 0.2});
        EventLog log;
        list->AttachEventSink(&log);
        waitReady(*list);

        int count = 0;
        double total = 0;
        list->GetPlaylistCount(&count, &total);
        QCOMPARE(count, 3);
        QCOMPARE(total, (30 + 15 + 25 - 6) / 30.0); // the dissolve overlaps two items

        // A jump while stopped cues the item; play starts on its first frame.
        list->JumpToItem(2, 0.0, 0.0);
        int index = -1;
        double in_item = -1, in_list = -1;
        list->GetPlaylistPosition(&index, nullptr, &in_item, &in_list);
        QCOMPARE(index, 2);
        QCOMPARE(in_item, 0.0);
        // Item 2 begins 6 ticks before item 1 ends, at tick 39 of the list.
        QCOMPARE(in_list, (30 + 15 - 6) / 30.0);
        // The jump moves the position but doesn't start playback.
        QVERIFY(list->GetObjectState() != StateRunning);
        QTest::qWait(300);
        TickRecorder out(mixer->output());
        list->PlayFile();
        QTRY_VERIFY(out.frames.size() >= 10);
        list->PauseFile();
        // Gives the paused picture time to come out, so the last one recorded is the one being
        // held.
        QVERIFY(engine.waitTicks(2));
        auto frames = out.take();
        // Pictures without a readable code give a negative number and are passed over.
        int first = -1;
        for (const auto& f : frames)
            if (testing::frameCodeOf(f) >= 0 && first < 0) first = testing::frameCodeOf(f);
        QCOMPARE(first, first_[2]);
        const int shown = testing::frameCodeOf(frames.back());
        list->GetPlaylistPosition(&index, nullptr, &in_item, &in_list);
        QCOMPARE(index, 2);
        // The position counts the ticks already shown, including the held one: with code 74 on the
        // output it is 74 - 65 + 1 = 10 ticks.
        QCOMPARE(std::lround(in_item * 30), long(shown - first_[2] + 1)); // ticks shown so far
        QCOMPARE(in_list, (30 + 15 - 6) / 30.0 + in_item);

        // A seek in the whole list lands in the item that holds that moment.
        list->SeekFile(30 / 30.0 + 5 / 30.0);
        list->GetPlaylistPosition(&index, nullptr, &in_item, &in_list);
        // Tick 35 of the list lies 5 ticks past item 0's 30, so it is frame 45 + 5 = 50 of the
        // second clip. The list is still paused, yet the output must show the new picture.
        QCOMPARE(index, 1);
        QCOMPARE(in_item, 5 / 30.0);
        QTRY_COMPARE(testing::frameCodeOf(mixer->output()->latestVideo()), first_[1] + 5);

        // Removing the current item makes the one in its place current.
        list->RemoveFromPlaylist(1);
        list->GetPlaylistCount(&count, &total);
        QCOMPARE(count, 2);
        list->GetPlaylistPosition(&index, nullptr, &in_item, &in_list);
        // The former item 2 moves down to index 1 and is cued at its own first frame, 65.
        QCOMPARE(index, 1);
        QTRY_COMPARE(testing::frameCodeOf(mixer->output()->latestVideo()), first_[2]);
        // The two "item_changed 1" have different causes: the seek went from item 2 to item 1,
        // then the removal put another item at the same index.
        QCOMPARE(log.playback(), QStringList({"item_changed 2", "started 2", "paused 2", "item_changed 1",
                                              "item_changed 1"}));
    }

    void savedListLoadsBackAfterTheItemsThere() {
        Engine engine;
        // No waitReady here: trims, rates and transitions must be saved whether or not the media
        // has been probed. The 1.0 s dissolve is longer than item 1's 0.5 s trim and must come
        // back as set, not shortened.
        auto list = makeList(engine, {0.0, 1.0, 0.5});
        PlaylistItem* item = nullptr;
        list->GetPlaylistItem(1, nullptr, nullptr, &item);
        item->SetRate(0.5);
        const QString saved = folder_ + "/saved.xml";
        list->SaveObjectState(0, saved, "separate-files=true");
        // The pattern would also catch side files or a leftover temporary file next to saved.xml.
        QCOMPARE(QDir(folder_).entryList({"saved.xml*"}, QDir::Files), QStringList({"saved.xml"}));

        auto other = engine.createPlaylist();
        other->AddToPlaylist(0, clips_[2], QString(), nullptr, nullptr);
        int index = -1;
        other->AddToPlaylist(0, saved, "'Playlist'", &index, nullptr);
        // The file's items are added one by one after the clip already there, and the index is
        // that of the first of them. The count is therefore 1 + 3 = 4, not 2.
        QCOMPARE(index, 1);
        int count = 0;
        other->GetPlaylistCount(&count, nullptr);
        QCOMPARE(count, 4);
        for (int i = 0; i < 3; ++i) {
            QString path;
            PlaylistItem* loaded = nullptr;
            other->GetPlaylistItem(i + 1, nullptr, &path, &loaded);
            QCOMPARE(path, clips_[i]);
            double in = 0, out = 0;
            loaded->GetInOut(&in, &out, nullptr);
            QCOMPARE(in, first_[i] / 30.0);
            QCOMPARE(out, (first_[i] + ticks_[i]) / 30.0);
            QCOMPARE(loaded->GetRate(), i == 1 ? 0.5 : 1.0);
            // Item 0 had no transition set, so its property must read back empty rather than "0".
            QCOMPARE(loaded->GetProperty("transition_in::time"),
                     i == 0 ? QString() : QString::number(i == 1 ? 1.0 : 0.5));
        }
        QString first;
        other->GetPlaylistItem(0, nullptr, &first, nullptr);
        QCOMPARE(first, clips_[2]);
    }

    void damagedPlaylistFileLeavesTheListAsItWas_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("problem");
        const QString head =
            "<?xml version=\"1.0\"?>\n<ravelin-state version=\"1\" kind=\"playlist\" name=\"x\">\n";
        // A valid item placed before the faulty one: if the load kept what it had read so far, the
        // list would grow to 2. Items are numbered from 1 in the messages.
        const QString good = "  <item path=\"%1\" in=\"1\" out=\"2\" rate=\"1\"/>\n";
        QTest::newRow("cut short") << head + good + "  <item path=\"%1\" in=\"1\""
                                   << "damaged";
        QTest::newRow("in is not a number")
            << head + good + "  <item path=\"%1\" in=\"abc\" out=\"2\"/>\n</ravelin-state>\n"
            << "item 2 has in \"abc\", which is not a number";
        QTest::newRow("rate is not a number")
            << head + "  <item path=\"%1\" rate=\"fast\"/>\n</ravelin-state>\n"
            << "item 1 has rate \"fast\", which is not a number";
        QTest::newRow("missing media")
            << head + good + "  <item path=\"/nowhere/clip.mkv\"/>\n</ravelin-state>\n"
            << "item 2 names a missing media file /nowhere/clip.mkv";
        // The XML comment only gives arg() a %1 to replace; without one Qt would print a warning.
        QTest::newRow("another object's state")
            << "<ravelin-state version=\"1\" kind=\"mixer\" name=\"PGM\"><!-- %1 --></ravelin-state>"
            << "is not a playlist file";
    }
    void damagedPlaylistFileLeavesTheListAsItWas() {
        QFETCH(QString, content);
        QFETCH(QString, problem);
        const QString path = folder_ + "/damaged.xml";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content.arg(clips_[0]).toUtf8());
        // Closing flushes the text to disk before the list reads the file by its path.
        file.close();

        Engine engine;
        auto list = engine.createPlaylist();
        list->AddToPlaylist(0, clips_[1], QString(), nullptr, nullptr);
        try {
            list->AddToPlaylist(0, path, "'Playlist'", nullptr, nullptr);
            QFAIL("a damaged playlist file was accepted");
        } catch (const EngineError& e) {
            // The message has to name both the file and the fault in it.
            QVERIFY2(e.text().contains(path) && e.text().contains(problem), qPrintable(e.text()));
        }
        int count = 0;
        list->GetPlaylistCount(&count, nullptr);
        QCOMPARE(count, 1);
    }

    // Lists that name lists: read to their end, a few levels deep, all or nothing. A
    // list that names itself, lies too deep, holds a damaged list or a live input adds
    // nothing and says which file is at fault; an empty nested list adds nothing.
    // In the contents, {clip} is a media file and {listN} the path of file N.
    void nestedListsLoadWholeOrNotAtAll_data() {
        QTest::addColumn<QStringList>("files");
        // Index of the file the error must name, or -1 when the list should load. An empty problem
        // marks those rows.
        QTest::addColumn<int>("faulty");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<int>("added");
        auto list = [](const QString& items) {
            return "<?xml version=\"1.0\"?>\n<ravelin-state version=\"1\" kind=\"playlist\" name=\"x\">\n" +
                   items + "</ravelin-state>\n";
        };
        const QString clip = "  <item path=\"{clip}\" in=\"1\" out=\"2\" rate=\"1\"/>\n";
        // Only a placeholder: the real paths depend on the row's folder and are filled in by the
        // test.
        auto nested = [](int n) {
            return QStringLiteral("  <item path=\"{list%1}\" type=\"'Playlist'\"/>\n").arg(n);
        };
        QTest::newRow("empty nested list")
            << QStringList{list(clip + nested(1)), list("")} << -1 << QString() << 1;
        // File 0 gives a clip and file 1; file 1 gives file 2's clip and then its own: 3 items.
        QTest::newRow("three levels")
            << QStringList{list(clip + nested(1)), list(nested(2) + clip), list(clip)} << -1 << QString()
            << 3;
        QTest::newRow("names itself") << QStringList{list(clip + nested(0))} << 0 << "names itself" << 0;
        QTest::newRow("names itself through another")
            << QStringList{list(clip + nested(1)), list(clip + nested(0))} << 0 << "names itself" << 0;
        // Files 0 to 5 each name the next and file 6 holds a clip. Files 1 to 4 are the four
        // levels allowed below the first, so file 5 is the one refused.
        QStringList deep;
        for (int n = 0; n < 6; ++n)
            deep << list(clip + nested(n + 1));
        deep << list(clip);
        QTest::newRow("too deep") << deep << 5 << "more than 4 lists deep" << 0;
        // The two header lines take 75 characters, so a cut at 90 falls inside the item's path.
        // The two good clips in file 0 must not be kept either.
        QTest::newRow("damaged nested list after good items")
            << QStringList{list(clip + clip + nested(1)), list(clip).left(90)} << 1 << "is damaged" << 0;
        QTest::newRow("live input") << QStringList{list(clip +
                                                        "  <item path=\"Test Pattern 1\" type=\"live\"/>\n")}
                                    << 0 << "item 2 is a live input" << 0;
    }
    void nestedListsLoadWholeOrNotAtAll() {
        QFETCH(QStringList, files);
        QFETCH(int, faulty);
        QFETCH(QString, problem);
        QFETCH(int, added);
        // One folder per row, e.g. "nested-too-deep", so no row reads a list file written by
        // another.
        const QString folder = folder_ + "/nested-" + QString(QTest::currentDataTag()).replace(' ', '-');
        QDir().mkpath(folder);
        auto pathOf = [&](int n) { return QStringLiteral("%1/list%2.xml").arg(folder).arg(n); };
        for (int n = 0; n < files.size(); ++n) {
            QString content = files[n];
            content.replace("{clip}", clips_[0]);
            // A file may name one that is written later in the loop; that works because loading
            // starts only after all of them are on disk.
            for (int k = 0; k < files.size(); ++k)
                content.replace(QStringLiteral("{list%1}").arg(k), pathOf(k));
            // Closed at the end of each round by its destructor, which also flushes the text.
            QFile file(pathOf(n));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(content.toUtf8());
        }

        Engine engine;
        auto list = engine.createPlaylist();
        list->AddToPlaylist(0, clips_[1], QString(), nullptr, nullptr);
        try {
            list->AddToPlaylist(0, pathOf(0), "'Playlist'", nullptr, nullptr);
            QVERIFY2(problem.isEmpty(), "a faulty list was accepted");
        } catch (const EngineError& e) {
            // Rows that should load stop here with the error text, so pathOf is never asked for
            // file -1.
            QVERIFY2(!problem.isEmpty(), qPrintable(e.text()));
            QVERIFY2(e.text().contains(pathOf(faulty)) && e.text().contains(problem), qPrintable(e.text()));
        }
        int count = 0;
        list->GetPlaylistCount(&count, nullptr);
        QCOMPARE(count, 1 + added);
        // Starts at 1 because item 0 is the clip added before the load; every loaded item comes
        // from {clip}.
        for (int i = 1; i < count; ++i) {
            QString path;
            list->GetPlaylistItem(i, nullptr, &path, nullptr);
            QCOMPARE(path, clips_[0]);
        }
    }

    void missingMediaIsRefused() {
        Engine engine;
        auto list = engine.createPlaylist();
        QVERIFY_THROWS_EXCEPTION(EngineError,
                                 list->AddToPlaylist(0, folder_ + "/none.mkv", QString(), nullptr, nullptr));
        // Starts at -1 so that the 0 below must come from the call.
        int count = -1;
        list->GetPlaylistCount(&count, nullptr);
        QCOMPARE(count, 0);
        QVERIFY(list->showingBackground());
    }
};

// Creates the application object that EventLog reaches through qApp; the thread it lives on is the
// one events are expected on.
QTEST_MAIN(TestPlaylistEngine)
#include "test_playlist_engine.moc"
