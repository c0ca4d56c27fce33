// Outputs on real pipelines: the renderer's devices, the stand-in playout card
// through start, stop and restart, NDI without its element, a slow output that
// must not hold up the program, and the monitor preview for a second monitor.

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QtTest>
#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/capture/frame_code.h"
#include "engine/capture/live_input.h"
#include "engine/engine.h"
#include "engine/mix/mixer_object.h"
#include "engine/out/monitor_preview.h"
#include "engine/out/renderer_object.h"
#include "engine/play/file_object.h"
#include "engine/record/writer_object.h"
#include "signal/signal_server.h"
#include "support/media_fixtures.h"
#include "support/signal_fixture.h"
#include "support/test_support.h"
#include "support/webrtc_viewer.h"

using namespace ravelin;
using namespace ravelin::engine;
using ravelin::testing::waitFor;

namespace {

// Frame codes seen at one point of the chain, with the time each arrived.
class CodeLog {
public:
    // The code is read before the lock is taken, so decoding a picture does not hold up a test
    // that is reading the log. Code and time are then stored under one lock, which keeps the two
    // lists equally long: entry i of both belongs to the same picture. A picture without a
    // readable code is stored too, so size() counts pictures, not codes.
    void add(const VideoFramePtr& frame) {
        const int code = testing::frameCodeOf(frame);
        std::lock_guard lock(mutex_);
        codes_.push_back(code);
        times_.push_back(QDateTime::currentMSecsSinceEpoch());
    }
    // Hands out a copy made under the lock, because pictures go on arriving while a test walks
    // through the list. Two calls in a row can therefore differ in length; a check that compares
    // two logs has to mind which copy it makes first.
    std::vector<int> codes() const {
        std::lock_guard lock(mutex_);
        return codes_;
    }
    std::vector<qint64> times() const {
        std::lock_guard lock(mutex_);
        return times_;
    }
    // Also serves as a bookmark: entries are only ever appended, so a size noted now is the index
    // at which later pictures begin in codes() and times().
    size_t size() const {
        std::lock_guard lock(mutex_);
        return codes_.size();
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<int> codes_;
    std::vector<qint64> times_;
};

// True when every received code appears in `published`, in the same order.
bool inPublishedOrder(const std::vector<int>& received, const std::vector<int>& published, QString* why) {
    // The cursor into `published` only moves forward, which is what makes this a check of order.
    // With published 5, 6, 7, 8 the received 5, 7 passes: 5 matches at index 0, 6 is skipped, 7
    // matches at index 2. Received 7, 5 fails, since after the 7 only the 8 is left to search. An
    // empty `received` passes, so callers first wait for a number of pictures.
    size_t at = 0;
    for (size_t i = 0; i < received.size(); ++i) {
        // A picture without a code fails the check instead of being skipped. Where compression may
        // make some codes unreadable, the caller filters them out beforehand, as the WebRTC test
        // does.
        if (received[i] < 0) {
            *why = QStringLiteral("picture %1 carries no frame code").arg(i);
            return false;
        }
        // Published pictures that were not received are passed over: an output may drop pictures
        // here, and the tests that limit the losses count them separately.
        while (at < published.size() && published[at] != received[i])
            ++at;
        if (at == published.size()) {
            *why = QStringLiteral("code %1 (picture %2) is not next in the program's order")
                       .arg(received[i])
                       .arg(i);
            return false;
        }
        // Steps past the match, so one published picture can account for one received picture
        // only. A picture shown twice needs its code twice in `published`.
        ++at;
    }
    return true;
}

// The program: "PGM" at 320x180, 30 frames/s, showing a frame-coded clip played by "REPLAY".
struct Program {
    // Members are destroyed in reverse order of declaration, so the engine, declared first, goes
    // after the player and the mixer made from it.
    Engine engine;
    std::shared_ptr<FileObject> player;
    // Kept for the test to check, because a QVERIFY that fails in the constructor would leave only
    // the constructor and the test would run on. Each test that builds a Program verifies this
    // before it goes further.
    bool opened = false;
    std::shared_ptr<MixerObject> mixer;
    CodeLog published;
    // Declared after `published` so that it is destroyed before it: the subscription's callback
    // writes into that log.
    SourceSubscription tap;

    explicit Program(const QString& clip) {
        player = engine.createFileObject();
        player->SetObjectName("REPLAY");
        player->OpenFile(clip, "loop=true");
        opened = player->waitUntilOpen(10000); // a clip that needs a decoder opens in the background
        player->PlayFile();
        mixer = engine.createMixer();
        mixer->SetObjectName("PGM");
        mixer->SetVideoFormat(1, findVideoFormat(41)->record);
        mixer->StartObject(mixer.get());
        MixerElements* scene = nullptr;
        mixer->SelectScene(mixer->CreateScene("copy_active=true", &scene));
        MixerElements* layers = scene->GetElementByIndex(0)->children();
        layers->AddElement("video", "stream_idx=0 h=1 w=1 show=1 alpha=1 audio_gain=0", 0);
        // This second layer is transparent (alpha=0) and reads another stream than the first, so
        // the frame code in the program picture comes from the full-size layer alone.
        layers->AddElement("video", "stream_idx=1 h=0.1 w=0.1 show=1 alpha=0 audio_gain=-100", 0);
        mixer->SetStreamSource("vid000", "mp://REPLAY");
        // Listens at the mixer itself, ahead of any output. That makes `published` the reference
        // against which the tests hold what a renderer, a viewer or a preview received.
        tap = SourceSubscription(
            mixer->output(), [this](const VideoFramePtr& f) { published.add(f); }, nullptr);
    }
};

// A stand-in card renderer whose pictures land in `log`.
std::shared_ptr<RendererObject> standIn(Engine& engine, CodeLog& log, const QString& parameters = QString()) {
    auto renderer = engine.createRenderer();
    // The receiver is in place before the device is selected or started, so the first picture is
    // logged too. `log` is held by reference and must live for as long as the renderer can deliver
    // pictures.
    renderer->setTestOutputReceiver([&log](const VideoFramePtr& f) { log.add(f); });
    renderer->SetProperty("rate-control", "true");
    renderer->SelectDevice("renderer", RendererObject::kTestOutputDevice, parameters);
    return renderer;
}

// Descriptors and threads of this process now.
int openDescriptors() {
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}
int runningThreads() {
    return int(
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}
// UDP sockets of this machine on the UPnP discovery port (1900).
int upnpSockets() {
    QFile udp(QStringLiteral("/proc/net/udp"));
    // An unreadable table gives -1, not 0, so the caller's test for "not 0" reports it as a
    // failure and does not take it for "no sockets".
    if (!udp.open(QIODevice::ReadOnly)) return -1;
    // The table writes ports in hexadecimal: 1900 is 7 * 256 + 108, hence 076C. The colon before
    // it and the space after it tie the match to a whole port field, so the same digits inside an
    // address do not count.
    return int(udp.readAll().count(":076C "));
}

// Keeps the order of the device indexes, because the tests compare the whole list and also which
// device comes first.
QStringList rendererDevices(RendererObject& renderer) {
    QStringList names;
    for (int i = 0; i < renderer.GetDeviceCount(0, "renderer"); ++i) {
        QString name;
        renderer.GetDeviceByIndex(0, "renderer", i, &name, nullptr);
        names << name;
    }
    return names;
}

} // namespace

// Runs each output against a program of its own, made by Program, and compares what arrived with
// what the mixer published. The slots share only the clip written by initTestCase and the process
// environment: RAVELIN_TEST_OUTPUT stays set once a slot has set it, so a slot that depends on it
// sets or clears it at its start. Most checks poll with waitFor, as pictures arrive on their own
// time; a fixed wait is used to measure a stretch or to show that nothing more happens.
class TestOutputs : public QObject {
    Q_OBJECT
    QString folder_;
    // Written once for the whole class; Program plays it in a loop, so the tests can run longer
    // than the clip lasts.
    QString clip_;

private slots:
    void initTestCase() {
        folder_ = testing::freshTestFolder("outputs");
        clip_ = folder_ + "/coded.avi";
        // 300 pictures at 30 frames/s are 10 s, in the program's own size. The function returns an
        // error text, and comparing it with an empty string puts that text into the test report
        // when writing fails.
        QCOMPARE(testing::writeTestClip(clip_, 320, 180, 300, 30, testing::ClipCodec::MjpegAvi), QString());
    }

    void withoutACardTheListHasNoCard() {
        // The variable may come from the shell that started the tests, so it is cleared before the
        // list is looked at.
        qunsetenv("RAVELIN_TEST_OUTPUT");
        Engine engine;
        auto renderer = engine.createRenderer();
        QVERIFY(RendererObject::playoutCards().isEmpty());
        QStringList expected;
        // NDI is listed only where its element is installed, so the expected list has one entry or
        // two. WebRTC is there in both cases and comes last.
        if (RendererObject::ndiAvailable()) expected << RendererObject::kNdiDevice;
        expected << RendererObject::kWebRtcDevice;
        QCOMPARE(rendererDevices(*renderer), expected);
        // The size of the list is the first index past its end, whichever of the two lengths it
        // has.
        QVERIFY_THROWS_EXCEPTION(
            EngineError, renderer->GetDeviceByIndex(0, "renderer", expected.size(), nullptr, nullptr));
        QVERIFY_THROWS_EXCEPTION(EngineError, renderer->SelectDevice("renderer", "Monitor 1"));
        // The stand-in card is there for tests only.
        QVERIFY_THROWS_EXCEPTION(EngineError,
                                 renderer->SelectDevice("renderer", RendererObject::kTestOutputDevice));
        qputenv("RAVELIN_TEST_OUTPUT", "1");
        QCOMPARE(rendererDevices(*renderer).first(), RendererObject::kTestOutputDevice);
    }

    void standInCardCarriesTheProgramThroughStartStopAndRestart() {
        qputenv("RAVELIN_TEST_OUTPUT", "1");
        Program program(clip_);
        QVERIFY(program.opened);
        CodeLog received;
        auto renderer = standIn(program.engine, received);
        renderer->StartObject(program.mixer.get());
        QCOMPARE(renderer->GetObjectState(), int(StateRunning));
        QVERIFY(waitFor([&] { return received.size() >= 30; }));
        QString why;
        QVERIFY2(inPublishedOrder(received.codes(), program.published.codes(), &why), qPrintable(why));
        QCOMPARE(renderer->GetProperty("stat::frames").toULongLong() >= 30, true);

        renderer->CloseObject();
        QCOMPARE(renderer->GetObjectState(), int(StateClosed));
        // Both logs are bookmarked after the output has closed. From here the program goes on
        // publishing while `received` must stand still; the restart is then judged from these two
        // marks on.
        const size_t at_stop = received.size();
        const size_t published_at_stop = program.published.size();
        QVERIFY(program.engine.waitTicks(10));
        QCOMPARE(received.size(), at_stop); // nothing reaches a stopped output

        renderer->StartObject(program.mixer.get());
        QVERIFY(waitFor([&] { return received.size() >= at_stop + 30; }));
        // The received codes are copied before the published ones. Both logs go on growing, and a
        // published copy made first could lack the newest pictures the output already has, which
        // would look like a wrong order.
        const auto all = received.codes();
        const auto published = program.published.codes();
        // Only what came after the stop is compared with only what was published after it. Against
        // the whole published log, a picture left over from before the stop would still find its
        // match and go unnoticed.
        const std::vector<int> after(all.begin() + static_cast<std::ptrdiff_t>(at_stop), all.end());
        const std::vector<int> published_after(
            published.begin() + static_cast<std::ptrdiff_t>(published_at_stop), published.end());
        QVERIFY2(inPublishedOrder(after, published_after, &why), qPrintable(why));
        // Every picture of a healthy output arrives: at most a couple lost to start-up.
        QVERIFY2(renderer->droppedFrames() <= 2, qPrintable(renderer->GetProperty("stat::dropped")));
    }

    void ndiWithoutItsElementFailsAndChangesNothing() {
        if (RendererObject::ndiAvailable()) QSKIP("an NDI sink is installed on this machine");
        qputenv("RAVELIN_TEST_OUTPUT", "1");
        Program program(clip_);
        QVERIFY(program.opened);
        CodeLog received;
        auto renderer = standIn(program.engine, received);
        renderer->StartObject(program.mixer.get());
        QVERIFY(waitFor([&] { return received.size() >= 5; }));
        // A try block in place of QVERIFY_THROWS_EXCEPTION, because the wording of the error is
        // checked as well as its type. QFAIL returns from the test when nothing is thrown.
        try {
            renderer->SelectDevice("renderer", RendererObject::kNdiDevice);
            QFAIL("selecting NDI without its element must fail");
        } catch (const EngineError& e) {
            QVERIFY2(e.text().contains("NDI is not installed on this machine"), qPrintable(e.text()));
        }
        QString device;
        renderer->GetSelectedDevice("renderer", &device, nullptr, nullptr);
        QCOMPARE(device, RendererObject::kTestOutputDevice);
        QCOMPARE(renderer->GetObjectState(), int(StateRunning));
        // State and device name alone would not show an output that has stopped delivering, so ten
        // more pictures have to arrive after the refused selection.
        const size_t before = received.size();
        QVERIFY(waitFor([&] { return received.size() >= before + 10; }));
        // The source name an NDI output would announce is kept on its own.
        renderer->SelectDevice("renderer::line-out", "RAVELIN");
        renderer->GetSelectedDevice("renderer::line-out", &device, nullptr, nullptr);
        QCOMPARE(device, QString("RAVELIN"));
    }

    // Runs a fast and a slow output side by side on one program and measures 2.5 s of it. Three
    // things are looked at separately: the program's own pace, the losses of the slow output, and
    // the completeness of the fast one. An output that held up the mixer would show in the first
    // and the last.
    void aSlowOutputDropsItsOwnFramesOnly() {
        qputenv("RAVELIN_TEST_OUTPUT", "1");
        Program program(clip_);
        QVERIFY(program.opened);
        CodeLog fast_log, slow_log;
        auto fast = standIn(program.engine, fast_log);
        // At 150 ms a picture this output manages 6 or 7 pictures a second while the program makes
        // 30. In the 2.5 s measured that is about 17 shown and 58 dropped out of 75, well clear of
        // the limits below: at least 30 dropped and at most 25 shown.
        auto slow = standIn(program.engine, slow_log, "delay_ms=150");
        slow->StartObject(program.mixer.get());
        fast->StartObject(program.mixer.get());
        QVERIFY(waitFor([&] { return fast_log.size() >= 5 && slow_log.size() >= 1; }));
        // The marks are set once both outputs have shown something, so that their start-up is not
        // part of the measured stretch.
        const size_t published_from = program.published.size();
        const size_t fast_from = fast_log.size();
        const int64_t ticks_from = program.engine.tickCount();
        QTest::qWait(2500);
        // 2.5 s at 30 ticks a second are 75 ticks; the limit of 60 leaves room for a busy machine.
        const int64_t ticks = program.engine.tickCount() - ticks_from;
        // The program keeps the house clock's pace...
        QVERIFY2(ticks >= 60, qPrintable(QString("ticks in 2.5 s: %1").arg(ticks)));
        const auto times = program.published.times();
        std::vector<qint64> gaps;
        // Starts one past the mark, so that the first gap lies between two pictures of the
        // measured stretch.
        for (size_t i = published_from + 1; i < times.size(); ++i)
            gaps.push_back(times[i] - times[i - 1]);
        std::sort(gaps.begin(), gaps.end());
        // Pictures are due every 33 ms. The median is judged and not the longest gap, so a few
        // late ticks on a loaded machine do not fail the test, while a program slowed throughout
        // by the 150 ms output would.
        QVERIFY2(gaps[gaps.size() / 2] < 45,
                 qPrintable(QString("median tick gap %1 ms").arg(gaps[gaps.size() / 2])));
        // ...the slow output drops its own late pictures and counts them...
        QVERIFY2(slow->droppedFrames() >= 30, qPrintable(slow->GetProperty("stat::dropped")));
        QVERIFY2(slow_log.size() <= 25, qPrintable(QString("slow output showed %1").arg(slow_log.size())));
        // ...and the other output gets the program in order, nearly every picture.
        const auto fast_codes = fast_log.codes();
        const size_t fast_count = fast_codes.size() - fast_from;
        // Counted after the fast output's codes were copied, so it may include pictures still on
        // their way there; the allowance of 5 in the next check covers these as well.
        const size_t published_count = program.published.size() - published_from;
        QVERIFY2(fast_count + 5 >= published_count,
                 qPrintable(QString("fast output %1 of %2").arg(fast_count).arg(published_count)));
        QString why;
        QVERIFY2(inPublishedOrder(fast_codes, program.published.codes(), &why), qPrintable(why));
        // Dropping pictures is normal running for an output, not an error state.
        QCOMPARE(slow->GetObjectState(), int(StateRunning));
    }

    // Takes a WebRTC output through a signalling server to viewers in its own room and in another
    // one, then changes the viewers while it runs. Pictures are identified by their frame code, so
    // both order and completeness can be checked at the receiving end.
    void webrtcServesSeveralViewersOfTheRoom() {
        testing::SignalProcess server;
        QVERIFY(server.started());
        Program program(clip_);
        QVERIFY(program.opened);
        auto renderer = program.engine.createRenderer();
        renderer->SelectDevice(
            "renderer", RendererObject::kWebRtcDevice,
            QString("signaling_server=%1 room=BRACKWELL name=CAM-T ice_addresses=127.0.0.1")
                .arg(server.hostPort()));
        renderer->SetProperty("rate-control", "true");
        // A relay on a loopback port where nothing answers: used, never logged, never shown.
        renderer->SetProperty("turn_server", "turn:brackwell@127.0.0.1:9");
        renderer->SetProperty("turn_password", "not-for-logs-4711");
        // The property reads back as a mask, so a settings page or a dump of properties does not
        // show the password. The end of the test looks for the real text in the server's output as
        // well.
        QCOMPARE(renderer->GetProperty("turn_password"), QString("********"));
        renderer->StartObject(program.mixer.get());
        QCOMPARE(renderer->GetObjectState(), int(StateRunning));

        testing::WebRtcViewer first(server.port(), "BRACKWELL");
        testing::WebRtcViewer second(server.port(), "BRACKWELL");
        // Sits in a different room of the same server: it has to join like the others and still
        // get no pictures and not be counted among the renderer's viewers.
        testing::WebRtcViewer elsewhere(server.port(), "OTHER");
        QVERIFY(first.joined() && second.joined() && elsewhere.joined());
        // Leaves out pictures whose code could not be read after compression, because
        // inPublishedOrder fails on a negative code. The waits below count these readable
        // pictures, not all that arrived.
        auto readable = [](const testing::WebRtcViewer& viewer) {
            std::vector<int> codes;
            for (const auto& p : viewer.pictures())
                if (p.code >= 0) codes.push_back(p.code);
            return codes;
        };
        QVERIFY2(
            waitFor([&] { return readable(first).size() >= 30 && readable(second).size() >= 30; }, 20000),
            qPrintable(QString("pictures: %1 and %2").arg(first.count()).arg(second.count())));
        QCOMPARE(renderer->GetProperty("stat::viewers"), QString("2"));
        QCOMPARE(elsewhere.count(), size_t(0));
        for (auto* viewer : {&first, &second}) {
            // Each viewer starts on a key frame: its very first picture is a whole one.
            QVERIFY2(viewer->pictures().front().code >= 0, "the first picture is not a key frame's");
            const std::vector<int> codes = readable(*viewer);
            QString why;
            QVERIFY2(inPublishedOrder(codes, program.published.codes(), &why), qPrintable(why));
        }
        // One viewer leaves and another joins while the program goes out: the viewer who
        // stayed goes on, and the newcomer starts on a whole picture.
        first.leave();
        // The departure has to be counted before the newcomer joins. Otherwise a count of 2 at the
        // end could still include the viewer who left.
        QVERIFY(waitFor([&] { return renderer->GetProperty("stat::viewers") == "1"; }));
        const size_t before = second.count();
        testing::WebRtcViewer late(server.port(), "BRACKWELL");
        QVERIFY(late.joined());
        // 45 more pictures are 1.5 s of programme for the viewer who stayed, which shows that the
        // change of viewers did not break off its stream. The newcomer needs fewer, as it first
        // has to connect.
        QVERIFY2(waitFor([&] { return second.count() >= before + 45 && readable(late).size() >= 15; }, 20000),
                 qPrintable(QString("pictures: %1 and %2").arg(second.count() - before).arg(late.count())));
        QVERIFY2(late.pictures().front().code >= 0, "the newcomer's first picture is not a key frame's");
        QCOMPARE(renderer->GetProperty("stat::viewers"), QString("2"));
        renderer->CloseObject();
        // Looked at after the renderer has closed, so the whole life of the connection is covered.
        QVERIFY(!server.output().contains("not-for-logs-4711"));
    }

    // 30 rounds of a loopback viewer joining, playing and leaving, under the usual
    // desktop limit of 1,024 descriptors, while a recording grows: every viewer's
    // branch (webrtcbin, queues, ICE agent, sockets, threads) goes with it, so the
    // descriptors and threads come back to where they were. ICE uses the interface
    // named in the settings and no UPnP.
    void viewersJoiningAndLeavingLeaveNothingBehind() {
        rlimit limit{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
        // The limit as it was found, kept for putting back: it belongs to the whole process, and
        // the tests that follow run in the same one.
        const rlimit before_limit = limit;
        // A soft limit above the hard one is refused by setrlimit, so on a machine with a hard
        // limit below 1,024 that one is used.
        limit.rlim_cur = std::min<rlim_t>(1024, limit.rlim_max);
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &limit), 0);
        // A guard, because each QVERIFY or QCOMPARE that fails returns from the middle of the
        // test. Declared before the server and the program, it restores the limit only after these
        // have been destroyed.
        auto restore = qScopeGuard([&] { setrlimit(RLIMIT_NOFILE, &before_limit); });
        testing::SignalProcess server;
        QVERIFY(server.started());
        Program program(clip_);
        QVERIFY(program.opened);
        auto camera = testing::startTestCamera(program.engine, 1);
        auto writer = program.engine.createWriter();
        const QString recording = folder_ + "/churn.mkv";
        writer->SetWriterTarget(recording, QString());
        writer->StartObject(camera.get());
        auto renderer = program.engine.createRenderer();
        // With max_viewers=1 a viewer left over from one round would hold the only place and keep
        // the next round's viewer from being served, so the rounds also check that the place comes
        // back.
        renderer->SelectDevice(
            "renderer", RendererObject::kWebRtcDevice,
            QString("signaling_server=%1 room=CHURN name=CAM-T ice_addresses=lo max_viewers=1")
                .arg(server.hostPort()));
        renderer->StartObject(program.mixer.get());
        QCOMPARE(renderer->GetObjectState(), int(StateRunning));
        // Returns a text and not a test macro's verdict, since a macro inside the lambda could
        // only leave the lambda. Empty means the round passed; anything else names the round and
        // the step at which it stopped, and the QCOMPARE around the call prints it. The viewer is
        // a local, so it is gone before descriptors are counted.
        auto round = [&](int n) {
            testing::WebRtcViewer viewer(server.port(), "CHURN");
            if (!viewer.joined()) return QStringLiteral("round %1: not joined").arg(n);
            if (!waitFor([&] { return viewer.count() >= 5; }, 20000))
                return QStringLiteral("round %1: %2 pictures").arg(n).arg(viewer.count());
            // Looked at while the viewer is connected and receiving, when the sockets ICE uses are
            // open. After the viewer has left, there might be nothing to see.
            if (upnpSockets() != 0) return QStringLiteral("round %1: UPnP sockets open").arg(n);
            viewer.leave();
            if (!waitFor([&] { return renderer->GetProperty("stat::viewers") == "0"; }, 10000))
                return QStringLiteral("round %1: the viewer stayed").arg(n);
            return QString();
        };
        // The first round makes what lives as long as the process (GStreamer's pools, say).
        QCOMPARE(round(0), QString());
        // Lets the first round finish winding down before the baseline is taken. Threads or
        // sockets of that round still counted here would raise the baseline and hide as many left
        // behind later.
        QTest::qWait(1000);
        const int fds = openDescriptors(), threads = runningThreads();
        qint64 recorded = QFileInfo(recording).size();
        // The variable allows a longer run. Unset, not a number, zero or negative, it gives the
        // usual 30 rounds.
        const int rounds = qEnvironmentVariableIntValue("RAVELIN_CHURN_ROUNDS") > 0
                               ? qEnvironmentVariableIntValue("RAVELIN_CHURN_ROUNDS")
                               : 30;
        for (int n = 1; n <= rounds; ++n) {
            QCOMPARE(round(n), QString());
            // The recording grows all along.
            const qint64 now = QFileInfo(recording).size();
            QVERIFY2(now > recorded, qPrintable(QString("round %1: recording at %2 bytes").arg(n).arg(now)));
            recorded = now;
        }
        int fds_after = 0, threads_after = 0;
        // Polls for up to 10 s because threads and sockets may end a little after the viewer is no
        // longer counted. The allowance is 4 in total, not per round: a single descriptor left
        // behind by each of 30 rounds would make 30 and fail. The result of the wait is not used
        // here, so that the counts and the breakdown are printed before the checks below decide.
        waitFor(
            [&] {
                fds_after = openDescriptors();
                threads_after = runningThreads();
                return fds_after <= fds + 4 && threads_after <= threads + 4;
            },
            10000);
        qInfo("after %d rounds: descriptors %d -> %d, threads %d -> %d", rounds, fds, fds_after, threads,
              threads_after);
        if (fds_after > fds + 4) {
            QMap<QString, int> kinds;
            for (const QFileInfo& fd :
                 QDir("/proc/self/fd").entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
                // readlink does not add a terminating zero. The array starts out zeroed and one
                // byte is held back, so the text ends properly even when the target is cut short.
                char target[256] = {};
                ::readlink(fd.absoluteFilePath().toLocal8Bit().constData(), target, sizeof target - 1);
                // Groups the descriptors by kind, since single numbers would say little:
                // "socket:[12345]" is cut at the bracket and counted under "socket:", and
                // "/dev/shm/name" keeps its first two folders and counts under "/dev/shm".
                ++kinds[QString::fromLocal8Bit(target).section('[', 0, 0).section('/', 0, 2)];
            }
            for (auto it = kinds.begin(); it != kinds.end(); ++it)
                qInfo("descriptors to %s: %d", qPrintable(it.key()), it.value());
        }
        QVERIFY2(fds_after <= fds + 4, qPrintable(QString("descriptors %1 -> %2").arg(fds).arg(fds_after)));
        QVERIFY2(threads_after <= threads + 4,
                 qPrintable(QString("threads %1 -> %2").arg(threads).arg(threads_after)));
        // The recording ran through all the rounds under the lowered limit; a writer that had
        // failed for want of descriptors would no longer be in this state.
        QCOMPARE(writer->GetObjectState(), int(StateRunning));
        renderer->CloseObject();
        writer->CloseObject();
        camera->CloseObject();
    }

    // A viewer that goes silent without leaving (its browser killed, or frozen with its
    // sockets open) is let go within 16 s, while a viewer that keeps watching stays.
    void silentViewerIsLetGo_data() {
        // False stands for a browser that was killed, true for one that is frozen with its
        // connections still open. In the second case no closed socket tells the station that the
        // viewer is gone.
        QTest::addColumn<bool>("keep_sockets");
        QTest::newRow("killed") << false;
        QTest::newRow("frozen") << true;
    }
    void silentViewerIsLetGo() {
        QFETCH(bool, keep_sockets);
        testing::SignalProcess server;
        QVERIFY(server.started());
        Program program(clip_);
        QVERIFY(program.opened);
        auto renderer = program.engine.createRenderer();
        renderer->SelectDevice("renderer", RendererObject::kWebRtcDevice,
                               QString("signaling_server=%1 room=SILENT name=CAM-T ice_addresses=127.0.0.1")
                                   .arg(server.hostPort()));
        renderer->StartObject(program.mixer.get());
        QCOMPARE(renderer->GetObjectState(), int(StateRunning));
        testing::WebRtcViewer steady(server.port(), "SILENT");
        testing::WebRtcViewer silent(server.port(), "SILENT");
        QVERIFY(steady.joined() && silent.joined());
        QVERIFY(waitFor([&] { return steady.count() >= 5 && silent.count() >= 5; }, 20000));
        QCOMPARE(renderer->GetProperty("stat::viewers"), QString("2"));
        silent.freeze(keep_sockets);
        QElapsedTimer since;
        since.start();
        // Waits far longer than the 16 s allowed, so that a viewer let go too late fails the next
        // check with its actual time, and only one that is never let go fails here.
        QVERIFY2(waitFor([&] { return renderer->GetProperty("stat::viewers") == "1"; }, 30000),
                 "the silent viewer was never let go");
        QVERIFY2(since.elapsed() <= 16000, qPrintable(QString("let go after %1 ms").arg(since.elapsed())));
        // The viewer who kept watching has been connected longer than the silent one was
        // given, and still is, with pictures coming.
        const size_t before = steady.count();
        // 3 s are about 90 pictures; 30 are asked for, enough to show a stream that is still
        // running without depending on the machine's speed.
        QTest::qWait(3000);
        QCOMPARE(renderer->GetProperty("stat::viewers"), QString("1"));
        QVERIFY2(steady.count() >= before + 30,
                 qPrintable(QString("%1 pictures in 3 s").arg(steady.count() - before)));
        renderer->CloseObject();
    }

    // A viewer that joins and never answers the station's offer does not keep its place
    // under the cap: the next viewer is served once the half-made connection is let go.
    void viewerThatNeverAnswersIsLetGo() {
        testing::SignalProcess server;
        QVERIFY(server.started());
        Program program(clip_);
        QVERIFY(program.opened);
        auto renderer = program.engine.createRenderer();
        renderer->SelectDevice(
            "renderer", RendererObject::kWebRtcDevice,
            QString("signaling_server=%1 room=MUTE name=CAM-T ice_addresses=127.0.0.1 max_viewers=1")
                .arg(server.hostPort()));
        renderer->StartObject(program.mixer.get());
        // A bare signalling client: it joins and receives the offer, but has no WebRTC side that
        // would answer.
        testing::SignalClient mute(server.port());
        QVERIFY(!mute.join("MUTE", "viewer").isEmpty());
        QVERIFY(!mute.next("offer", 10000).isEmpty());
        // The viewer counts from the moment it is offered a connection, before any answer. With a
        // cap of one, it therefore holds the only place.
        QCOMPARE(renderer->GetProperty("stat::viewers"), QString("1"));
        QElapsedTimer since;
        since.start();
        // The place must come free through the renderer's own time limit, as the client stays
        // connected and sends nothing. The wait is longer than the 25 s allowed, so that a late
        // release is reported with its time.
        QVERIFY2(waitFor([&] { return renderer->GetProperty("stat::viewers") == "0"; }, 40000),
                 "the viewer that never answered kept its place");
        QVERIFY2(since.elapsed() <= 25000, qPrintable(QString("let go after %1 ms").arg(since.elapsed())));
        testing::WebRtcViewer next(server.port(), "MUTE");
        QVERIFY(next.joined());
        QVERIFY(waitFor([&] { return next.count() >= 5; }, 20000));
        renderer->CloseObject();
    }

    // One viewer more than the cap is told why on its page; the interfaces ICE may use
    // must exist.
    void viewerCapAndIceInterfaces() {
        testing::SignalProcess server;
        QVERIFY(server.started());
        Program program(clip_);
        QVERIFY(program.opened);
        auto renderer = program.engine.createRenderer();
        renderer->SelectDevice(
            "renderer", RendererObject::kWebRtcDevice,
            QString("signaling_server=%1 room=CAP name=CAM-T ice_addresses=127.0.0.1 max_viewers=1")
                .arg(server.hostPort()));
        renderer->StartObject(program.mixer.get());
        testing::WebRtcViewer first(server.port(), "CAP");
        QVERIFY(first.joined());
        QVERIFY(waitFor([&] { return first.count() >= 5; }, 20000));
        // The refusal comes as a signalling message, so a plain client is enough to read it, and
        // joining the room itself still succeeds.
        testing::SignalClient second(server.port());
        QVERIFY(!second.join("CAP", "viewer").isEmpty());
        const QJsonObject refused = second.next("refused", 5000);
        QVERIFY2(refused.value("reason").toString().contains("at most 1 viewers"),
                 qPrintable(refused.value("reason").toString()));
        QCOMPARE(renderer->GetProperty("stat::viewers"), QString("1"));
        renderer->CloseObject();

        // The unknown interface is accepted with the selection and reported only at the start, so
        // the exception is expected from StartObject and not from this call.
        renderer->SelectDevice(
            "renderer", RendererObject::kWebRtcDevice,
            QString("signaling_server=%1 room=CAP name=CAM-T ice_addresses=nosuch0").arg(server.hostPort()));
        try {
            renderer->StartObject(program.mixer.get());
            QFAIL("started with an interface that does not exist");
        } catch (const EngineError& e) {
            QVERIFY2(e.text().contains("nosuch0"), qPrintable(e.text()));
        }
    }

    void monitorPreviewShowsTheProgramFullSize() {
        Program program(clip_);
        QVERIFY(program.opened);
        auto monitor = program.engine.createMonitorPreview();
        monitor->SetProperty("deinterlace", "top");
        monitor->SetProperty("object::sync_mode", "true");
        auto window = std::make_shared<PreviewWindow>();
        window->setSize(320, 180);
        // Atomic, so that the callback may set it from another thread. It starts at -1 for "never
        // called", which differs from the 0 that stands for leaving full screen.
        std::atomic<int> full_screen_monitor{-1};
        window->setFullScreenCallback(
            [&](bool enable, int which) { full_screen_monitor = enable ? which : 0; });
        CodeLog shown;
        // The callback carries no picture; it only says that one is there, and the picture is
        // fetched from the window. The window pointer is captured by reference: a copy of the
        // shared pointer inside the window's own callback would keep the window alive through
        // itself.
        window->setFrameCallback([&] { shown.add(window->takeFrame()); });
        monitor->SetPreviewWindow(0, window);
        monitor->EnablePreview(0, false, true);
        monitor->StartObject(program.mixer.get());
        monitor->SetPreviewFullScreen(0, 1, 1);
        QCOMPARE(full_screen_monitor.load(), 1);
        QVERIFY(window->fullScreenRequested());
        QVERIFY(waitFor([&] { return shown.size() >= 20; }));
        // Fetched again outside the callback, to see that the picture arrives in the program's
        // full size and has not been scaled.
        const VideoFramePtr frame = window->takeFrame();
        QVERIFY(frame);
        QCOMPARE(frame->width, 320);
        QCOMPARE(frame->height, 180);
        QString why;
        QVERIFY2(inPublishedOrder(shown.codes(), program.published.codes(), &why), qPrintable(why));
        monitor->CloseObject();
        // Noted after closing; five more ticks of the program must not add a picture.
        const size_t at_close = shown.size();
        QVERIFY(program.engine.waitTicks(5));
        QCOMPARE(shown.size(), at_close);
        window->detach();
    }
};

namespace {
// One raw HTTP exchange with the server; returns the status line.
QByteArray httpStatus(quint16 port, const QByteArray& request) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000)) return "no connection";
    socket.write(request);
    QByteArray answer;
    // Reads until the server closes the connection or is silent for 3 s, so an answer that arrives
    // in pieces is put together before its first line is cut out. If nothing comes, the result is
    // empty and matches no expected status.
    while (socket.waitForReadyRead(3000))
        answer += socket.readAll();
    return answer.left(answer.indexOf("\r\n"));
}

// A viewer on a bare socket that joins a room and then never reads again: its
// receive buffer is made small, so what the server sends it soon waits at the server.
struct DeafViewer {
    int fd = -1;
    QString id;
    // Closing the socket is the only goodbye: there is no WebSocket close message, and the server
    // has to notice by itself. The struct owns the descriptor, so it is kept in place or behind a
    // unique_ptr and not copied; a copy would close the same number a second time.
    ~DeafViewer() {
        if (fd >= 0) ::close(fd);
    }
    // From `source` (a loopback address); with `send_join` false the WebSocket opens
    // and holds its place without joining.
    bool join(quint16 port, const QString& room, const char* source = "127.0.0.1", bool send_join = true) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return false;
        // Set before connecting, because the size of the window offered to the other side is
        // agreed while the TCP connection is made.
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        // Limits each read to 3 s. A server that neither answers nor closes then makes join return
        // false instead of hanging the test.
        timeval wait{3, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
        const QByteArray upgrade = "GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: "
                                   "Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                   "Sec-WebSocket-Version: 13\r\n\r\n";
        ::send(fd, upgrade.constData(), size_t(upgrade.size()), MSG_NOSIGNAL);
        QByteArray in;
        char c;
        // Reads a byte at a time so as to stop exactly behind the blank line. A larger read could
        // swallow the start of the first WebSocket frame, which is read separately below. A closed
        // connection or a timeout ends the loop too, and the status check then fails.
        while (!in.endsWith("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1)
            in += c;
        if (!in.startsWith("HTTP/1.1 101")) return false;
        // True here means only that the WebSocket is open; `id` stays empty, as the server gives
        // one for a join.
        if (!send_join) return true;
        const QByteArray join =
            QJsonDocument(QJsonObject{{"type", "join"}, {"room", room}, {"role", "viewer"}})
                .toJson(QJsonDocument::Compact);
        QByteArray frame;
        // A final frame (0x80) holding text (0x01), which means the whole message is in this one
        // frame.
        frame += char(0x81);
        // The high bit says that a mask follows, as WebSocket requires from a client; the other
        // seven bits are the length. For room "A" the text has 42 bytes, giving 0x80 | 0x2A =
        // 0xAA. This short form reaches 125 bytes, so with the other fields as they are a room
        // name may have up to 84 plain characters.
        frame += char(0x80 | join.size());
        frame += QByteArray(4, '\0'); // a zero mask leaves the text as it is
        frame += join;
        ::send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL);
        // Frames from a server carry no mask, so the text follows directly after two bytes, as
        // long as it is shorter than 126 bytes. MSG_WAITALL waits for the full count, as the small
        // receive buffer may deliver the text in parts.
        unsigned char header[2];
        if (::recv(fd, header, 2, MSG_WAITALL) != 2) return false;
        QByteArray text(header[1] & 0x7f, '\0');
        if (::recv(fd, text.data(), size_t(text.size()), MSG_WAITALL) != text.size()) return false;
        id = QJsonDocument::fromJson(text).object().value("id").toString();
        // A reply without an id counts as a failed join, so callers can tell from the result
        // whether they hold a viewer's place.
        return !id.isEmpty();
    }
};
} // namespace

// Talks to a real server process over loopback. Each test starts its own, so rooms, places and log
// begin empty and one test's connections do not count against the limits in another. What the
// server does is seen from two sides: the messages and disconnections its clients get, and the
// lines in its output. Many limits and deadlines are taken from the server's own constants and
// move with them; some counts, such as the 18 addresses of the crowd, are written out and have to
// be looked at when a limit changes.
class TestSignalServer : public QObject {
    Q_OBJECT

private slots:
    void servesThePageAndNothingElse_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("page") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n")
                              << QByteArray("HTTP/1.1 200 OK");
        QTest::newRow("page for a room")
            << QByteArray("GET /?room=BRACKWELL HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 200 OK");
        QTest::newRow("other path") << QByteArray("GET /index.html HTTP/1.1\r\n\r\n")
                                    << QByteArray("HTTP/1.1 404 Not Found");
        QTest::newRow("climbing out")
            << QByteArray("GET /../../etc/passwd HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 404 Not Found");
        QTest::newRow("socket path without upgrade")
            << QByteArray("GET /ws HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 404 Not Found");
        QTest::newRow("post") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
                              << QByteArray("HTTP/1.1 405 Method Not Allowed");
        // This head has no blank line at its end, so the server has to refuse it by its size while
        // it is still incomplete and not wait for the rest.
        QTest::newRow("oversize head") << QByteArray("GET / HTTP/1.1\r\nX: ") + QByteArray(10000, 'a')
                                       << QByteArray("HTTP/1.1 431 Request Header Fields Too Large");
    }
    void servesThePageAndNothingElse() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        testing::SignalProcess server;
        QVERIFY(server.started());
        QCOMPARE(httpStatus(server.port(), request), status);
    }

    void relaysWithinARoomOnly() {
        testing::SignalProcess server;
        QVERIFY(server.started());
        // Two rooms with a station and a viewer each, so that every message has a right recipient
        // and a wrong one to be missed by.
        testing::SignalClient station(server.port()), viewer(server.port()), other_viewer(server.port()),
            other_station(server.port());
        const QString station_id = station.join("A", "sender", "CAM-A");
        const QString other_station_id = other_station.join("B", "sender", "CAM-B");
        const QString viewer_id = viewer.join("A", "viewer");
        const QString other_viewer_id = other_viewer.join("B", "viewer");
        QVERIFY(!station_id.isEmpty() && !viewer_id.isEmpty() && !other_viewer_id.isEmpty());
        // Each station hears of its own room's viewer only; each viewer of its room's station.
        QCOMPARE(station.next("viewer").value("id").toString(), viewer_id);
        QCOMPARE(viewer.next("sender").value("name").toString(), QString("CAM-A"));
        QCOMPARE(other_station.next("viewer").value("id").toString(), other_viewer_id);
        QCOMPARE(other_viewer.next("sender").value("name").toString(), QString("CAM-B"));

        // The client adds a "from" of its own, to show that the server replaces this field and
        // does not pass it on.
        station.send({{"type", "offer"}, {"to", viewer_id}, {"sdp", "v=0 offer"}, {"from", "forged"}});
        const QJsonObject offer = viewer.next("offer");
        QCOMPARE(offer.value("sdp").toString(), QString("v=0 offer"));
        QCOMPARE(offer.value("from").toString(), station_id); // set by the server, never by the client
        viewer.send({{"type", "answer"}, {"to", station_id}, {"sdp", "v=0 answer"}});
        QCOMPARE(station.next("answer").value("sdp").toString(), QString("v=0 answer"));
        viewer.send(
            {{"type", "candidate"}, {"to", station_id}, {"candidate", "candidate:1"}, {"sdpMLineIndex", 1}});
        QCOMPARE(station.next("candidate").value("sdpMLineIndex").toInt(), 1);

        // Across rooms, or the wrong way round, nothing is relayed.
        station.send({{"type", "offer"}, {"to", other_viewer_id}, {"sdp", "x"}});
        QCOMPARE(station.next("error").value("reason").toString(), QString("no such peer in this room"));
        viewer.send(
            {{"type", "candidate"}, {"to", other_station_id}, {"candidate", "c"}, {"sdpMLineIndex", 0}});
        QVERIFY(!viewer.next("error").isEmpty());
        // Right room but wrong direction: offers go from the station to the viewer, and a viewer
        // may not send one back.
        viewer.send({{"type", "offer"}, {"to", station_id}, {"sdp", "x"}});
        QVERIFY(!viewer.next("error").isEmpty());
        // A message that must not come cannot be waited for, so a wrongly relayed one is given 200
        // ms to turn up. The expected messages were taken out by the calls to next() above, so
        // whatever is left in the three queues would be one too many.
        QTest::qWait(200);
        QVERIFY(other_viewer.takeAll().empty());
        QVERIFY(other_station.takeAll().empty());
        QVERIFY(station.takeAll().empty());
    }

    // Connections that never send a whole head, and WebSockets that never join,
    // give their places back at their deadlines.
    void idleConnectionsEndAtTheirDeadlines() {
        using namespace ravelin::signalling;
        testing::SignalProcess server;
        QVERIFY(server.started());
        // One socket sends nothing at all, the other a byte every 100 ms. The second shows that
        // the deadline covers the whole head and does not start anew with each byte.
        QTcpSocket silent, trickling;
        silent.connectToHost(QHostAddress::LocalHost, server.port());
        trickling.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(silent.waitForConnected(3000) && trickling.waitForConnected(3000));
        testing::SignalClient unjoined(server.port());
        QVERIFY(unjoined.connected());
        // Longer than can be sent in the time: over 2,000 bytes at ten a second would take more
        // than 200 s, so the deadline ends the connection and not the end of the text.
        const QByteArray head = "GET / HTTP/1.1\r\nX-Slow: " + QByteArray(2000, 'a');
        QElapsedTimer since;
        since.start();
        qint64 silent_ended = -1, trickling_ended = -1;
        // Runs for 3 s beyond the deadline, which sets the upper limit: a connection still open by
        // then keeps its -1 and fails the checks below. qWait also runs the event loop, without
        // which the sockets would not notice that they were closed.
        for (int at = 0; since.elapsed() < kHeadDeadlineMs + 3000; ++at) {
            if (trickling.state() == QAbstractSocket::ConnectedState) trickling.write(head.mid(at, 1));
            QTest::qWait(100);
            if (silent_ended < 0 && silent.state() == QAbstractSocket::UnconnectedState)
                silent_ended = since.elapsed();
            if (trickling_ended < 0 && trickling.state() == QAbstractSocket::UnconnectedState)
                trickling_ended = since.elapsed();
        }
        // The 500 ms allow for the server's clock having started when it took the connection, a
        // little before this timer.
        QVERIFY2(silent_ended >= kHeadDeadlineMs - 500, qPrintable(QString::number(silent_ended)));
        QVERIFY2(trickling_ended >= kHeadDeadlineMs - 500, qPrintable(QString::number(trickling_ended)));
        QVERIFY(unjoined.waitDisconnected(kJoinDeadlineMs));
        QVERIFY(since.elapsed() >= kJoinDeadlineMs - 500);
        QVERIFY(server.output().contains("no join in time"));
    }

    // Per address and in total: connections past a cap are cut at once, others stay;
    // a viewer from another address still joins while one address is at its cap.
    void capsConnectionsPerAddressAndInTotal() {
        using namespace ravelin::signalling;
        testing::SignalProcess server;
        QVERIFY(server.started());
        // Owns the sockets; clearing it closes them all and gives their places back to the server.
        std::vector<std::unique_ptr<QTcpSocket>> held;
        // Only starts the connections and does not wait for them, so hundreds can be under way at
        // once. Each socket is bound to 127.0.0.N first, which is how the server tells the
        // addresses apart.
        auto open = [&](int address, int count) {
            for (int i = 0; i < count; ++i) {
                held.push_back(std::make_unique<QTcpSocket>());
                held.back()->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(address)));
                held.back()->connectToHost(QHostAddress::LocalHost, server.port());
            }
        };
        auto connectedCount = [&] {
            return int(std::count_if(held.begin(), held.end(), [](const auto& socket) {
                return socket->state() == QAbstractSocket::ConnectedState;
            }));
        };
        // Every connection made, then the server's cuts seen (a loaded machine may
        // take a while to deliver hundreds of them), then the count holds still.
        auto settlesAt = [&](int expected) {
            waitFor(
                [&] {
                    return std::none_of(held.begin(), held.end(), [](const auto& socket) {
                        return socket->state() == QAbstractSocket::ConnectingState;
                    });
                },
                15000);
            waitFor([&] { return connectedCount() <= expected; }, 15000);
            // The wait before it ends as soon as the count has come down to the expected number. A
            // server that goes on and cuts too many would show only afterwards, so the count is
            // taken once more after a pause and compared exactly.
            QTest::qWait(800);
            return connectedCount();
        };
        // Eight more than one address may hold: these eight have to be cut and the rest have to
        // stay.
        open(2, kMaxConnectionsPerAddress + 8);
        QCOMPARE(settlesAt(kMaxConnectionsPerAddress), kMaxConnectionsPerAddress);
        testing::SignalClient viewer(server.port());
        QVERIFY(!viewer.join("A", "viewer").isEmpty());
        // Enough addresses to pass the total: the surplus is cut whatever its address.
        const int addresses = kMaxConnections / kMaxConnectionsPerAddress + 1;
        for (int a = 3; a < 3 + addresses; ++a)
            open(a, kMaxConnectionsPerAddress);
        QCOMPARE(settlesAt(kMaxConnections - 1), kMaxConnections - 1); // the viewer holds one place
        held.clear();
        // The server needs a moment to see the closed sockets before the last client asks for a
        // place.
        QTest::qWait(500);
        testing::SignalClient later(server.port());
        QVERIFY(!later.join("A", "viewer").isEmpty());
    }

    // A thousand page loads and a hundred joins, one at a time from one address (a
    // viewer page reloading all afternoon): every place comes back, and the station
    // still joins.
    void pageLoadsOneAtATimeGiveTheirPlacesBack() {
        using namespace ravelin::signalling;
        testing::SignalProcess server;
        QVERIFY(server.started());
        for (int i = 0; i < 1000; ++i)
            QCOMPARE(httpStatus(server.port(), "GET / HTTP/1.1\r\n\r\n"), QByteArray("HTTP/1.1 200 OK"));
        // Each viewer is destroyed at the end of its round, which closes its socket without a
        // WebSocket goodbye. A hundred in a row is far more than the 8 viewers one address may
        // have joined, so places that did not come back would soon refuse a join.
        for (int i = 0; i < 100; ++i) {
            DeafViewer viewer;
            QVERIFY2(viewer.join(server.port(), "A"), qPrintable(QString::number(i)));
        }
        testing::SignalClient station(server.port());
        QVERIFY(!station.join("A", "sender", "CAM").isEmpty());
        testing::SignalClient viewer(server.port());
        QVERIFY(!viewer.join("A", "viewer").isEmpty());
    }

    // One address has at most 8 viewers joined. A keyless crowd from 18 addresses
    // holding every place (8 viewers joined from each, the rest open without joining):
    // the key holder and a viewer from an address of their own still get in, each
    // taking a crowd connection's place; the full room makes way for the viewer.
    void aKeylessCrowdLeavesRoomForTheStationAndAViewer() {
        using namespace ravelin::signalling;
        testing::SignalProcess server({QStringLiteral("--publish-key"), QStringLiteral("K3Y")});
        QVERIFY(server.started());
        {
            // One address has at most kMaxViewersPerAddress viewers joined.
            std::vector<std::unique_ptr<DeafViewer>> one_address;
            // All of them are held until the block ends, so the ninth viewer meets a full address
            // while the room itself still has places.
            for (int i = 0; i < kMaxViewersPerAddress; ++i) {
                one_address.push_back(std::make_unique<DeafViewer>());
                QVERIFY(one_address.back()->join(server.port(), "A", "127.0.0.20"));
            }
            DeafViewer one_more;
            QVERIFY(!one_more.join(server.port(), "A", "127.0.0.20"));
            QTRY_VERIFY(server.output().contains("too many viewers from this address"));
        }
        QTest::qWait(1000); // their places come back
        std::vector<std::unique_ptr<DeafViewer>> crowd;
        // These count successes and not connections held at the end: a later one can take the
        // place of an earlier one, so the sum may pass the server's total.
        int joined = 0, open = 0;
        for (int a = 2; a < 2 + 18; ++a) { // 18 addresses: more than every place
            const QByteArray source = QByteArray("127.0.0.") + QByteArray::number(a);
            for (int i = 0; i < kMaxConnectionsPerAddress; ++i) {
                crowd.push_back(std::make_unique<DeafViewer>());
                // With 30 connections from each address, the first 8 join as viewers and the other
                // 22 only open a WebSocket. Over 18 addresses that fills both kinds of place,
                // those in the room and those for connections as such.
                const bool send_join = i < kMaxViewersPerAddress;
                const bool ok = crowd.back()->join(server.port(), "A", source.constData(), send_join);
                if (ok) ++(send_join ? joined : open);
            }
        }
        // The room fills up and then every place: later crowd addresses, holding fewer,
        // take places from the fuller ones (so more succeed than are held at once).
        QVERIFY2(joined >= kMaxViewersPerRoom && joined + open >= kMaxConnections,
                 qPrintable(QStringLiteral("%1 joined, %2 open").arg(joined).arg(open)));

        testing::SignalClient station(server.port());
        QVERIFY(station.connected());
        // Needs a place among the connections and then the right key; the crowd has none to show.
        QVERIFY(!station.join("A", "sender", "CAM", "K3Y").isEmpty());
        testing::SignalClient viewer(server.port());
        QVERIFY(viewer.connected());
        QVERIFY(!viewer.join("A", "viewer").isEmpty());
        QCOMPARE(viewer.next("sender").value("name").toString(), QString("CAM"));
        QTRY_VERIFY(server.output().contains("gives its place to"));
        QTRY_VERIFY(server.output().contains("its place in the room went to another address"));
    }

    // A room whose station has gone lets its viewers go after the wait; a room with its
    // station keeps them.
    void viewersOfARoomWithoutItsStationAreLetGo() {
        // Shortens the wait for a station to 2 s, so the test need not sit through the usual time.
        testing::SignalProcess server({QStringLiteral("--room-wait"), QStringLiteral("2")});
        QVERIFY(server.started());
        testing::SignalClient station(server.port()), kept(server.port()), waiting(server.port());
        QVERIFY(!station.join("A", "sender", "CAM").isEmpty());
        QVERIFY(!kept.join("A", "viewer").isEmpty());
        QVERIFY(!waiting.join("B", "viewer").isEmpty());
        QVERIFY(waiting.waitDisconnected(6000));
        // By now the viewer with a station has been connected for longer than the one without was
        // given, so its staying is not a matter of being looked at too early.
        QTest::qWait(1000);
        QVERIFY(kept.connected());
        QTRY_VERIFY(server.output().contains("room B has had no station"));
    }

    // Clients closing right at the join deadline, the server under valgrind: the
    // deadline never reaches a connection that has already gone.
    void closingAtTheJoinDeadlineIsClean() {
        using namespace ravelin::signalling;
        if (QStandardPaths::findExecutable(QStringLiteral("valgrind")).isEmpty())
            QSKIP("valgrind is not installed");
        // Only the server runs under valgrind. Its report ends up in the output that finish()
        // returns, where it is read below.
        testing::SignalProcess server({}, {QStringLiteral("valgrind"), QStringLiteral("--error-exitcode=99"),
                                           QStringLiteral("--trace-children=no")});
        QVERIFY(server.started());
        // Under valgrind the first WebSocket can take seconds: wait for one to open.
        bool warm = false;
        for (int tries = 0; tries < 6 && !warm; ++tries)
            warm = testing::SignalClient(server.port()).connected();
        QVERIFY(warm);
        // Each client closes within 0.3 s of its own join deadline (valgrind slows the
        // server a little): 30 of them (one address's places) in steps of 20 ms.
        std::vector<std::unique_ptr<testing::SignalClient>> clients;
        std::vector<qint64> close_at;
        QElapsedTimer since;
        since.start();
        for (int i = 0; i < 30; ++i) {
            clients.push_back(std::make_unique<testing::SignalClient>(server.port()));
            QVERIFY(clients.back()->connected());
            // Spreads the closings around each client's own deadline: the first comes 300 ms
            // before it, number 15 on it (15 * 20 = 300) and the last, number 29, 280 ms after it.
            // Measuring from each client's opening keeps the steps right even if opening 30 of
            // them takes a while.
            close_at.push_back(since.elapsed() + kJoinDeadlineMs - 300 + i * 20);
        }
        // The wait stands in the loop's step so that the event loop runs between passes. Resetting
        // a client destroys it and thereby closes its connection; `open` counts down with each
        // one, and the loop ends when none is left.
        for (size_t open = clients.size(); open > 0; QTest::qWait(5))
            for (size_t i = 0; i < clients.size(); ++i)
                if (clients[i] && since.elapsed() >= close_at[i]) clients[i].reset(), --open;
        testing::SignalClient station(server.port());
        QVERIFY(!station.join("A", "sender", "CAM").isEmpty()); // it still serves
        // Ends the server before its output is read, since valgrind writes its error summary when
        // the program exits.
        const QString out = server.finish();
        QVERIFY2(!out.contains("Invalid read") && !out.contains("Invalid write"),
                 qPrintable(out.right(4000)));
        QVERIFY2(out.contains("ERROR SUMMARY: 0 errors"), qPrintable(out.right(4000)));
    }

    // A viewer that stops reading while its station sends: the server keeps at most
    // kMaxQueuedBytes for it, then drops it, and its memory stays bounded.
    void slowViewerIsDropped() {
        using namespace ravelin::signalling;
        testing::SignalProcess server;
        QVERIFY(server.started());
        testing::SignalClient station(server.port());
        QVERIFY(!station.join("A", "sender", "CAM").isEmpty());
        DeafViewer deaf;
        QVERIFY(deaf.join(server.port(), "A"));
        QCOMPARE(station.next("viewer").value("id").toString(), deaf.id);
        // Measured with the viewer joined but nothing sent yet, so the difference later is what
        // the sending has added.
        const qint64 before = server.residentKiB();
        // 60 KiB stays below the size at which a message is refused as such, so it is the growing
        // backlog that ends the connection and not a single message.
        const QString candidate(60 * 1024, QLatin1Char('c'));
        QString left;
        // Up to 24 MB offered; the server lets the viewer go long before.
        for (int i = 0; i < 400 && left.isEmpty(); ++i) {
            station.send(
                {{"type", "candidate"}, {"to", deaf.id}, {"candidate", candidate}, {"sdpMLineIndex", 0}});
            QTest::qWait(5);
            // The station is told when its viewer is gone; that notice ends the loop, mostly long
            // before all 400 messages have been sent.
            for (const QJsonObject& m : station.takeAll())
                if (m.value("type").toString() == "viewer-left") left = m.value("id").toString();
        }
        if (left.isEmpty()) left = station.next("viewer-left", 3000).value("id").toString();
        QCOMPARE(left, deaf.id);
        QVERIFY(server.output().contains(QStringLiteral("peer %1 dropped").arg(deaf.id)));
        const qint64 grown = server.residentKiB() - before;
        // A server that stored everything offered would grow by up to 24 MB. The limit of 16 MiB
        // lies below that and still leaves room for ordinary buffers.
        QVERIFY2(grown < 16 * 1024, qPrintable(QString::number(grown)));
    }

    // Who may join as what, and what a name may be.
    void joinRules_data() {
        // The last column is a part of the reason that the server gives, so the rows do not depend
        // on its full wording.
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("refusal"); // empty: joined
        QTest::newRow("station with the publish key") << "sender"
                                                      << "CAM"
                                                      << "publish-secret"
                                                      << "";
        QTest::newRow("station without a key") << "sender"
                                               << "CAM"
                                               << ""
                                               << "publish key required";
        // Differs from the right key in the case of its last letter only.
        QTest::newRow("station with a wrong key") << "sender"
                                                  << "CAM"
                                                  << "publish-secreT"
                                                  << "publish key required";
        QTest::newRow("station with the viewer key") << "sender"
                                                     << "CAM"
                                                     << "watch-secret"
                                                     << "publish key required";
        QTest::newRow("name with a line feed") << "sender"
                                               << "CAM\nforged line"
                                               << "publish-secret"
                                               << "control character";
        QTest::newRow("name with a direction override")
            << "sender" << QString::fromUtf8("CAM\u202eX") << "publish-secret"
            << "control character";
        QTest::newRow("blank name") << "sender"
                                    << "   "
                                    << "publish-secret"
                                    << "1 to 64";
        // One character more than the 64 allowed.
        QTest::newRow("name too long") << "sender" << QString(65, 'n') << "publish-secret"
                                       << "1 to 64";
        QTest::newRow("viewer with the viewer key") << "viewer"
                                                    << ""
                                                    << "watch-secret"
                                                    << "";
        QTest::newRow("viewer without a key") << "viewer"
                                              << ""
                                              << ""
                                              << "viewer key required";
        QTest::newRow("viewer wanting a forged name") << "viewer"
                                                      << "CAM\r\nforged line"
                                                      << "watch-secret"
                                                      << "control character";
    }
    void joinRules() {
        QFETCH(QString, role);
        QFETCH(QString, name);
        QFETCH(QString, key);
        QFETCH(QString, refusal);
        QTemporaryDir folder;
        // The publish key comes from a file and the viewer key from the command line, so both ways
        // are covered. The file ends with a line feed and the row with the plain key must still
        // join, so that line end may not count as part of the key.
        QFile key_file(folder.filePath("publish.key"));
        QVERIFY(key_file.open(QIODevice::WriteOnly));
        key_file.write("publish-secret\n");
        key_file.close();
        testing::SignalProcess server(
            {"--publish-key-file", key_file.fileName(), "--viewer-key", "watch-secret"});
        QVERIFY(server.started());
        testing::SignalClient peer(server.port());
        // Sent as a raw message and not through join(), so that the test can read the reason for a
        // refusal itself.
        QJsonObject join{{"type", "join"}, {"room", "A"}, {"role", role}, {"name", name}};
        // The rows without a key leave the field out altogether and do not send an empty one.
        if (!key.isEmpty()) join.insert("key", key);
        peer.send(join);
        if (refusal.isEmpty()) {
            QVERIFY(!peer.next("joined").isEmpty());
        } else {
            QVERIFY2(peer.next("error").value("reason").toString().contains(refusal), qPrintable(refusal));
            QVERIFY(peer.waitDisconnected());
        }
        // Never a line the peer wrote, never a key.
        QTest::qWait(100);
        const QString log = server.output();
        // A line feed written to the log as it came would put "forged line" at the start of a line
        // of its own; the multi-line option makes ^ match there. The word may appear inside an
        // escaped name.
        QVERIFY(!log.contains(QRegularExpression("^forged", QRegularExpression::MultilineOption)));
        QVERIFY(!log.contains("secret"));
    }

    // A station back on a new connection (its name given with a stray space, say)
    // takes its room back; its viewers hear the old one go and the new one come.
    void stationTakesItsRoomBack() {
        testing::SignalProcess server({"--publish-key", "publish-secret"});
        QVERIFY(server.started());
        testing::SignalClient station(server.port()), viewer(server.port());
        // The name contains quotes and a backslash, the characters that could end a quoted field
        // in the log. The last check of the test looks for them in escaped form.
        const QString old_id = station.join("A", "sender", "CAM \"A\" \\ 1", "publish-secret");
        QVERIFY(!old_id.isEmpty());
        QVERIFY(!viewer.join("A", "viewer").isEmpty());
        QCOMPARE(viewer.next("sender").value("id").toString(), old_id);
        // Without the key, the name is not taken.
        testing::SignalClient intruder(server.port());
        intruder.send({{"type", "join"}, {"room", "A"}, {"role", "sender"}, {"name", "CAM \"A\" \\ 1"}});
        QVERIFY(intruder.waitDisconnected());
        // The attempt without the key leaves no trace in the room: the viewer hears neither of a
        // station leaving nor of a new one.
        QVERIFY(viewer.takeAll().empty());
        testing::SignalClient back(server.port());
        const QString new_id = back.join("A", "sender", " CAM \"A\" \\ 1 ", "publish-secret");
        QVERIFY(!new_id.isEmpty());
        // The order matters to a viewer: it hears that the old station is gone before it is told
        // of the new one, and so does not have two at a time.
        QCOMPARE(viewer.next("sender-left").value("id").toString(), old_id);
        const QJsonObject sender = viewer.next("sender");
        QCOMPARE(sender.value("id").toString(), new_id);
        // The spaces around the name are gone, which is why the server recognises the station as
        // the same one.
        QCOMPARE(sender.value("name").toString(), QString("CAM \"A\" \\ 1"));
        QCOMPARE(back.next("viewer").value("id").toString().isEmpty(), false);
        QVERIFY(station.next("error").value("reason").toString().contains("replaced"));
        QVERIFY(station.waitDisconnected());
        // Logged once, escaped: quotes and backslashes can close no field.
        QVERIFY(server.output().contains(QStringLiteral("as sender \"CAM \\\"A\\\" \\\\ 1\"")));
    }

    void escapesEveryLoggedText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        QTest::newRow("plain") << "CAM 1"
                               << "\"CAM 1\"";
        QTest::newRow("quote and backslash") << "a\"b\\c"
                                             << "\"a\\\"b\\\\c\"";
        QTest::newRow("line feed") << "a\nb"
                                   << "\"a\\u000ab\"";
        QTest::newRow("carriage return") << "a\rb"
                                         << "\"a\\u000db\"";
        QTest::newRow("escape sequence") << "a\x1b[2Jb"
                                         << "\"a\\u001b[2Jb\"";
        QTest::newRow("line separator") << QString::fromUtf8("a\u2028b") << "\"a\\u2028b\"";
    }
    void escapesEveryLoggedText() {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        // Calls the server's own function directly; no server process is needed for these rows.
        QCOMPARE(ravelin::signalling::escapedForLog(text), logged);
    }

    void refusesWhatItDoesNotExpect_data() {
        QTest::addColumn<QString>("text");
        // Whether the peer joins the room before it sends the text, because some messages are
        // wrong only before a join and others only after it.
        QTest::addColumn<bool>("joined");
        QTest::newRow("oversize") << QString(70 * 1024, QLatin1Char('x')) << true;
        QTest::newRow("malformed") << QString("{\"type\":\"offer\",") << true;
        QTest::newRow("not an object") << QString("[1,2]") << true;
        QTest::newRow("unknown type") << QString("{\"type\":\"hello\",\"to\":\"1\"}") << true;
        QTest::newRow("before joining")
            << QString("{\"type\":\"offer\",\"to\":\"1\",\"sdp\":\"x\"}") << false;
        QTest::newRow("bad room") << QString("{\"type\":\"join\",\"room\":\"a b\",\"role\":\"viewer\"}")
                                  << false;
        QTest::newRow("joining twice")
            << QString("{\"type\":\"join\",\"room\":\"A\",\"role\":\"viewer\"}") << true;
    }
    void refusesWhatItDoesNotExpect() {
        QFETCH(QString, text);
        QFETCH(bool, joined);
        testing::SignalProcess server;
        QVERIFY(server.started());
        testing::SignalClient station(server.port()), peer(server.port());
        station.join("A", "sender", "CAM");
        if (joined) {
            peer.join("A", "viewer");
            // Takes the station's notice of the new viewer out of its queue, so that only what
            // follows the refused message is left for the check at the end.
            QVERIFY(!station.next("viewer").isEmpty());
        }
        peer.sendText(text);
        QVERIFY(peer.waitDisconnected());
        QTest::qWait(100);
        // The station hears at most that the viewer left; nothing of the refused message.
        for (const auto& m : station.takeAll())
            QCOMPARE(m.value("type").toString(), QString("viewer-left"));
        // The oversize row is excused from the log check by its length, 70 KiB against the 64 KiB
        // compared with here; for that row the disconnection is what counts.
        QVERIFY(server.output().contains("refused") || text.size() > 64 * 1024);
    }

    void refusesBinaryMessages() {
        testing::SignalProcess server;
        QVERIFY(server.started());
        testing::SignalClient peer(server.port());
        peer.join("A", "viewer");
        // The content would be readable JSON, so it is the binary kind of the message that leads
        // to the refusal.
        peer.sendBinary("{\"type\":\"stats\"}");
        QVERIFY(!peer.next("error").isEmpty());
        QVERIFY(peer.waitDisconnected());
    }
};

// A main of its own because two test classes share this program, and the usual Qt macro runs only
// one. Each object lives in its own block, so the first is destroyed before the second starts. The
// results are joined with OR: qExec returns 0 only if nothing failed, so 0 and 2 give 2, and a
// failure in either class reaches the exit code.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int status = 0;
    {
        TestOutputs outputs;
        status |= QTest::qExec(&outputs, argc, argv);
    }
    {
        TestSignalServer signalling;
        status |= QTest::qExec(&signalling, argc, argv);
    }
    return status;
}

#include "test_outputs.moc"
