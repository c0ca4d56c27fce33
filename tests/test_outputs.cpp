// Outputs on real pipelines: the renderer's devices, the stand-in playout card
// through start, stop and restart, NDI without its element, a slow output that
// must not hold up the program, and the monitor preview for a second monitor.

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTcpSocket>
#include <QtTest>
#include <atomic>
#include <mutex>

#include "engine/engine.h"
#include "engine/file_object.h"
#include "engine/frame_code.h"
#include "engine/mixer_object.h"
#include "engine/monitor_preview.h"
#include "engine/renderer_object.h"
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
    void add(const VideoFramePtr& frame) {
        const int code = testing::frameCodeOf(frame);
        std::lock_guard lock(mutex_);
        codes_.push_back(code);
        times_.push_back(QDateTime::currentMSecsSinceEpoch());
    }
    std::vector<int> codes() const {
        std::lock_guard lock(mutex_);
        return codes_;
    }
    std::vector<qint64> times() const {
        std::lock_guard lock(mutex_);
        return times_;
    }
    size_t size() const {
        std::lock_guard lock(mutex_);
        return codes_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<int> codes_;
    std::vector<qint64> times_;
};

// True when every received code appears in `published`, in the same order.
bool inPublishedOrder(const std::vector<int>& received, const std::vector<int>& published, QString* why) {
    size_t at = 0;
    for (size_t i = 0; i < received.size(); ++i) {
        if (received[i] < 0) {
            *why = QStringLiteral("picture %1 carries no frame code").arg(i);
            return false;
        }
        while (at < published.size() && published[at] != received[i])
            ++at;
        if (at == published.size()) {
            *why = QStringLiteral("code %1 (picture %2) is not next in the program's order")
                       .arg(received[i])
                       .arg(i);
            return false;
        }
        ++at;
    }
    return true;
}

// The program: "PGM" at 320x180, 30 frames/s, showing a frame-coded clip played by "REPLAY".
struct Program {
    Engine engine;
    std::shared_ptr<FileObject> player;
    bool opened = false;
    std::shared_ptr<MixerObject> mixer;
    CodeLog published;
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
        layers->AddElement("video", "stream_idx=1 h=0.1 w=0.1 show=1 alpha=0 audio_gain=-100", 0);
        mixer->SetStreamSource("vid000", "mp://REPLAY");
        tap = SourceSubscription(
            mixer->output(), [this](const VideoFramePtr& f) { published.add(f); }, nullptr);
    }
};

// A stand-in card renderer whose pictures land in `log`.
std::shared_ptr<RendererObject> standIn(Engine& engine, CodeLog& log, const QString& parameters = QString()) {
    auto renderer = engine.createRenderer();
    renderer->setTestOutputReceiver([&log](const VideoFramePtr& f) { log.add(f); });
    renderer->SetProperty("rate-control", "true");
    renderer->SelectDevice("renderer", RendererObject::kTestOutputDevice, parameters);
    return renderer;
}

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

class TestOutputs : public QObject {
    Q_OBJECT
    QString folder_;
    QString clip_;

private slots:
    void initTestCase() {
        folder_ = testing::freshTestFolder("outputs");
        clip_ = folder_ + "/coded.avi";
        QCOMPARE(testing::writeTestClip(clip_, 320, 180, 300, 30, testing::ClipCodec::MjpegAvi), QString());
    }

    void withoutACardTheListHasNoCard() {
        qunsetenv("RAVELIN_TEST_OUTPUT");
        Engine engine;
        auto renderer = engine.createRenderer();
        QVERIFY(RendererObject::playoutCards().isEmpty());
        QStringList expected;
        if (RendererObject::ndiAvailable()) expected << RendererObject::kNdiDevice;
        expected << RendererObject::kWebRtcDevice;
        QCOMPARE(rendererDevices(*renderer), expected);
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
        const size_t at_stop = received.size();
        const size_t published_at_stop = program.published.size();
        QVERIFY(program.engine.waitTicks(10));
        QCOMPARE(received.size(), at_stop); // nothing reaches a stopped output

        renderer->StartObject(program.mixer.get());
        QVERIFY(waitFor([&] { return received.size() >= at_stop + 30; }));
        const auto all = received.codes();
        const auto published = program.published.codes();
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
        const size_t before = received.size();
        QVERIFY(waitFor([&] { return received.size() >= before + 10; }));
        // The source name an NDI output would announce is kept on its own.
        renderer->SelectDevice("renderer::line-out", "RAVELIN");
        renderer->GetSelectedDevice("renderer::line-out", &device, nullptr, nullptr);
        QCOMPARE(device, QString("RAVELIN"));
    }

    void aSlowOutputDropsItsOwnFramesOnly() {
        qputenv("RAVELIN_TEST_OUTPUT", "1");
        Program program(clip_);
        QVERIFY(program.opened);
        CodeLog fast_log, slow_log;
        auto fast = standIn(program.engine, fast_log);
        auto slow = standIn(program.engine, slow_log, "delay_ms=150");
        slow->StartObject(program.mixer.get());
        fast->StartObject(program.mixer.get());
        QVERIFY(waitFor([&] { return fast_log.size() >= 5 && slow_log.size() >= 1; }));
        const size_t published_from = program.published.size();
        const size_t fast_from = fast_log.size();
        const int64_t ticks_from = program.engine.tickCount();
        QTest::qWait(2500);
        const int64_t ticks = program.engine.tickCount() - ticks_from;
        // The program keeps the house clock's pace...
        QVERIFY2(ticks >= 60, qPrintable(QString("ticks in 2.5 s: %1").arg(ticks)));
        const auto times = program.published.times();
        std::vector<qint64> gaps;
        for (size_t i = published_from + 1; i < times.size(); ++i)
            gaps.push_back(times[i] - times[i - 1]);
        std::sort(gaps.begin(), gaps.end());
        QVERIFY2(gaps[gaps.size() / 2] < 45,
                 qPrintable(QString("median tick gap %1 ms").arg(gaps[gaps.size() / 2])));
        // ...the slow output drops its own late pictures and counts them...
        QVERIFY2(slow->droppedFrames() >= 30, qPrintable(slow->GetProperty("stat::dropped")));
        QVERIFY2(slow_log.size() <= 25, qPrintable(QString("slow output showed %1").arg(slow_log.size())));
        // ...and the other output gets the program in order, nearly every picture.
        const auto fast_codes = fast_log.codes();
        const size_t fast_count = fast_codes.size() - fast_from;
        const size_t published_count = program.published.size() - published_from;
        QVERIFY2(fast_count + 5 >= published_count,
                 qPrintable(QString("fast output %1 of %2").arg(fast_count).arg(published_count)));
        QString why;
        QVERIFY2(inPublishedOrder(fast_codes, program.published.codes(), &why), qPrintable(why));
        QCOMPARE(slow->GetObjectState(), int(StateRunning));
    }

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
        QCOMPARE(renderer->GetProperty("turn_password"), QString("********"));
        renderer->StartObject(program.mixer.get());
        QCOMPARE(renderer->GetObjectState(), int(StateRunning));

        testing::WebRtcViewer first(server.port(), "BRACKWELL");
        testing::WebRtcViewer second(server.port(), "BRACKWELL");
        testing::WebRtcViewer elsewhere(server.port(), "OTHER");
        QVERIFY(first.joined() && second.joined() && elsewhere.joined());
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
        QVERIFY(waitFor([&] { return renderer->GetProperty("stat::viewers") == "1"; }));
        const size_t before = second.count();
        testing::WebRtcViewer late(server.port(), "BRACKWELL");
        QVERIFY(late.joined());
        QVERIFY2(waitFor([&] { return second.count() >= before + 45 && readable(late).size() >= 15; }, 20000),
                 qPrintable(QString("pictures: %1 and %2").arg(second.count() - before).arg(late.count())));
        QVERIFY2(late.pictures().front().code >= 0, "the newcomer's first picture is not a key frame's");
        QCOMPARE(renderer->GetProperty("stat::viewers"), QString("2"));
        renderer->CloseObject();
        QVERIFY(!server.output().contains("not-for-logs-4711"));
    }

    void monitorPreviewShowsTheProgramFullSize() {
        Program program(clip_);
        QVERIFY(program.opened);
        auto monitor = program.engine.createMonitorPreview();
        monitor->SetProperty("deinterlace", "top");
        monitor->SetProperty("object::sync_mode", "true");
        auto window = std::make_shared<PreviewWindow>();
        window->setSize(320, 180);
        std::atomic<int> full_screen_monitor{-1};
        window->setFullScreenCallback(
            [&](bool enable, int which) { full_screen_monitor = enable ? which : 0; });
        CodeLog shown;
        window->setFrameCallback([&] { shown.add(window->takeFrame()); });
        monitor->SetPreviewWindow(0, window);
        monitor->EnablePreview(0, false, true);
        monitor->StartObject(program.mixer.get());
        monitor->SetPreviewFullScreen(0, 1, 1);
        QCOMPARE(full_screen_monitor.load(), 1);
        QVERIFY(window->fullScreenRequested());
        QVERIFY(waitFor([&] { return shown.size() >= 20; }));
        const VideoFramePtr frame = window->takeFrame();
        QVERIFY(frame);
        QCOMPARE(frame->width, 320);
        QCOMPARE(frame->height, 180);
        QString why;
        QVERIFY2(inPublishedOrder(shown.codes(), program.published.codes(), &why), qPrintable(why));
        monitor->CloseObject();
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
    while (socket.waitForReadyRead(3000))
        answer += socket.readAll();
    return answer.left(answer.indexOf("\r\n"));
}
} // namespace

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
        viewer.send({{"type", "offer"}, {"to", station_id}, {"sdp", "x"}});
        QVERIFY(!viewer.next("error").isEmpty());
        QTest::qWait(200);
        QVERIFY(other_viewer.takeAll().empty());
        QVERIFY(other_station.takeAll().empty());
        QVERIFY(station.takeAll().empty());

        // A second station of the same name in a room is refused.
        testing::SignalClient twin(server.port());
        twin.send({{"type", "join"}, {"room", "A"}, {"role", "sender"}, {"name", "CAM-A"}});
        QVERIFY(!twin.next("error").isEmpty());
        QVERIFY(twin.waitDisconnected());
    }

    void refusesWhatItDoesNotExpect_data() {
        QTest::addColumn<QString>("text");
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
            QVERIFY(!station.next("viewer").isEmpty());
        }
        peer.sendText(text);
        QVERIFY(peer.waitDisconnected());
        QTest::qWait(100);
        // The station hears at most that the viewer left; nothing of the refused message.
        for (const auto& m : station.takeAll())
            QCOMPARE(m.value("type").toString(), QString("viewer-left"));
        QVERIFY(server.output().contains("refused") || text.size() > 64 * 1024);
    }

    void refusesBinaryMessages() {
        testing::SignalProcess server;
        QVERIFY(server.started());
        testing::SignalClient peer(server.port());
        peer.join("A", "viewer");
        peer.sendBinary("{\"type\":\"stats\"}");
        QVERIFY(!peer.next("error").isEmpty());
        QVERIFY(peer.waitDisconnected());
    }
};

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
