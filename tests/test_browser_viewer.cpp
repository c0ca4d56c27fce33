// The viewer page in a real browser: ravelin-signal and a WebRTC renderer of the
// program on loopback, the page opened in headless Chromium, and the page's own
// reports (sent to the server, which logs them) must show its video advancing and
// the frame codes it reads from a canvas increasing; at a wide and a tall window
// size the picture fits the window whole, in its own shape. With
// RAVELIN_VIEWER_SCREENSHOT naming a file, the page's picture is saved there once
// it plays (taken through the browser's debugging port).

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include "engine/engine.h"
#include "engine/mix/mixer_object.h"
#include "engine/out/renderer_object.h"
#include "engine/play/file_object.h"
#include "support/media_fixtures.h"
#include "support/signal_fixture.h"
#include "support/test_support.h"

using namespace ravelin;
using namespace ravelin::engine;

namespace {

// Calls `method` on the page through the browser's debugging port, whose address
// the browser prints as "DevTools listening on ws://127.0.0.1:PORT/...". Returns an
// empty text and the call's result, or what went wrong.
QString devtools(const QString& browserOutput, const QString& method, const QJsonObject& params,
                 QJsonObject* result) {
    static const QRegularExpression listening(QStringLiteral("DevTools listening on ws://([0-9.]+:\\d+)/"));
    const auto found = listening.match(browserOutput);
    if (!found.hasMatch()) return "the browser printed no debugging address";
    QNetworkAccessManager network;
    QNetworkReply* reply =
        network.get(QNetworkRequest(QUrl(QString("http://%1/json/list").arg(found.captured(1)))));
    QSignalSpy listed(reply, &QNetworkReply::finished);
    if (!listed.wait(10000)) return "no page list from the browser";
    QString pageUrl;
    for (const auto& target : QJsonDocument::fromJson(reply->readAll()).array())
        if (target.toObject().value("type").toString() == "page")
            pageUrl = target.toObject().value("webSocketDebuggerUrl").toString();
    reply->deleteLater();
    if (pageUrl.isEmpty()) return "the browser lists no page";
    QWebSocket socket;
    bool answered = false;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        if (message.value("id").toInt() == 1) {
            *result = message.value("result").toObject();
            answered = true;
        }
    });
    socket.open(QUrl(pageUrl));
    QSignalSpy connected(&socket, &QWebSocket::connected);
    if (!connected.wait(10000)) return "cannot reach the page's debugging socket";
    socket.sendTextMessage(QString::fromUtf8(
        QJsonDocument(QJsonObject{{"id", 1}, {"method", method}, {"params", params}}).toJson()));
    QElapsedTimer waited;
    waited.start();
    while (!answered && waited.elapsed() < 10000)
        QTest::qWait(50);
    return answered ? QString() : "the browser did not answer " + method;
}

// Saves the page's picture.
QString saveScreenshot(const QString& browserOutput, const QString& file) {
    QJsonObject result;
    const QString error =
        devtools(browserOutput, "Page.captureScreenshot", QJsonObject{{"format", "png"}}, &result);
    if (!error.isEmpty()) return error;
    const QByteArray png = QByteArray::fromBase64(result.value("data").toString().toLatin1());
    if (png.isEmpty()) return "the browser sent no picture";
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(png) != png.size()) return "cannot write " + file;
    return {};
}

QString findBrowser() {
    QString browser;
    for (const char* name : {"chromium", "chromium-browser", "google-chrome"})
        if (browser.isEmpty()) browser = QStandardPaths::findExecutable(QString::fromLatin1(name));
    return browser;
}

QStringList browserArguments(const QString& profile, const QSize& window) {
    return {"--headless",
            "--no-sandbox",
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--user-data-dir=" + profile,
            "--autoplay-policy=no-user-gesture-required",
            "--allow-loopback-in-peer-connection",
            "--disable-features=WebRtcHideLocalIpsWithMdns",
            QString("--window-size=%1,%2").arg(window.width()).arg(window.height())};
}

// The program of a 640 x 360 coded clip, sent by a WebRTC renderer into the room
// BROWSER of a ravelin-signal on loopback (which a test may stop and start again).
struct Program {
    std::unique_ptr<testing::SignalProcess> server = std::make_unique<testing::SignalProcess>();
    Engine engine;
    std::shared_ptr<FileObject> player;
    std::shared_ptr<MixerObject> mixer;
    std::shared_ptr<RendererObject> renderer;

    ~Program() {
        if (renderer) renderer->CloseObject();
    }

    QString start(const QString& folder) {
        const QString clip = folder + "/coded.avi";
        const QString written = testing::writeTestClip(clip, 640, 360, 300, 30, testing::ClipCodec::MjpegAvi);
        if (!written.isEmpty()) return written;
        if (!server->started()) return "ravelin-signal did not start";
        player = engine.createFileObject();
        player->SetObjectName("REPLAY");
        player->OpenFile(clip, "loop=true");
        if (!player->waitUntilOpen(10000))
            return "the clip did not open"; // a decoder opens in the background
        player->PlayFile();
        mixer = engine.createMixer();
        mixer->SetObjectName("PGM");
        VideoFormatRecord format = findVideoFormat(41)->record;
        format.width = 640;
        format.height = 360;
        format.code = 0;
        mixer->SetVideoFormat(1, format);
        mixer->StartObject(mixer.get());
        MixerElements* scene = nullptr;
        mixer->SelectScene(mixer->CreateScene("copy_active=true", &scene));
        scene->GetElementByIndex(0)->children()->AddElement("video", "stream_idx=0 h=1 w=1 show=1 alpha=1",
                                                            0);
        mixer->SetStreamSource("vid000", "mp://REPLAY");
        renderer = engine.createRenderer();
        renderer->SelectDevice("renderer", RendererObject::kWebRtcDevice,
                               QString("signaling_server=%1 room=BROWSER name=CAM ice_addresses=127.0.0.1")
                                   .arg(server->hostPort()));
        renderer->StartObject(mixer.get());
        return {};
    }
};

// The page's own reports of playing, as (video time, frame code): once `count` came, or after a minute.
QList<QPair<double, int>> waitForPlaying(testing::SignalProcess& server, int count) {
    // "viewer 3 in room BROWSER: playing=1 time=2.13 frames=64 code=71"
    static const QRegularExpression report(
        QStringLiteral("viewer \\d+ in room BROWSER: playing=1 time=([0-9.]+) frames=(\\d+) code=(\\d+)"));
    QList<QPair<double, int>> playing;
    QElapsedTimer timer;
    timer.start();
    while (playing.size() < count && timer.elapsed() < 60000) {
        QTest::qWait(500);
        playing.clear();
        for (auto it = report.globalMatch(server.output()); it.hasNext();) {
            const auto m = it.next();
            playing.append({m.captured(1).toDouble(), m.captured(3).toInt()});
        }
    }
    return playing;
}

} // namespace

class TestBrowserViewer : public QObject {
    Q_OBJECT

private slots:
    void pagePlaysTheProgram() {
        const QString browser = findBrowser();
        if (browser.isEmpty()) QSKIP("no browser installed (scripts/install-deps.sh installs chromium)");
        Program program;
        const QString started = program.start(testing::freshTestFolder("browser"));
        QVERIFY2(started.isEmpty(), qPrintable(started));

        const QString screenshot = qEnvironmentVariable("RAVELIN_VIEWER_SCREENSHOT");
        QTemporaryDir profile;
        QProcess chromium;
        chromium.setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments = browserArguments(profile.path(), QSize(1024, 640));
        if (!screenshot.isEmpty()) arguments << "--remote-debugging-port=0";
        arguments << QString("http://%1/?room=BROWSER").arg(program.server->hostPort());
        chromium.start(browser, arguments);
        QVERIFY(chromium.waitForStarted(10000));

        const QList<QPair<double, int>> playing = waitForPlaying(*program.server, 3);
        const QString shotError = playing.size() >= 3 && !screenshot.isEmpty()
                                      ? saveScreenshot(QString::fromLocal8Bit(chromium.readAll()), screenshot)
                                      : QString();
        chromium.kill();
        chromium.waitForFinished(5000);
        QVERIFY2(shotError.isEmpty(), qPrintable(shotError));
        QVERIFY2(playing.size() >= 3,
                 qPrintable("the page did not report playing; server said:\n" + program.server->output()));
        for (int i = 1; i < playing.size(); ++i) {
            QVERIFY2(playing[i].first > playing[i - 1].first, "the video element advances");
            QVERIFY2(
                playing[i].second > playing[i - 1].second || playing[i].second < 30, // the clip loops at 300
                qPrintable(
                    QString("frame codes %1 then %2").arg(playing[i - 1].second).arg(playing[i].second)));
        }
    }

    // The page fits the program to the window, wide or tall: the video element lies
    // inside the window and the page does not scroll; the picture drawn in it is
    // contained (the stream's own 16:9, centred) and spans the element's width or
    // height, which spans the window's width or the height under the header.
    void videoFitsTheWindow_data() {
        QTest::addColumn<QSize>("window");
        QTest::newRow("1024x500") << QSize(1024, 500);
        QTest::newRow("500x1024") << QSize(500, 1024);
    }
    void videoFitsTheWindow() {
        QFETCH(QSize, window);
        const QString browser = findBrowser();
        if (browser.isEmpty()) QSKIP("no browser installed (scripts/install-deps.sh installs chromium)");
        Program program;
        const QString started = program.start(testing::freshTestFolder("browser-fit"));
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QTemporaryDir profile;
        QProcess chromium;
        chromium.setProcessChannelMode(QProcess::MergedChannels);
        chromium.start(browser, browserArguments(profile.path(), window)
                                    << "--remote-debugging-port=0"
                                    << QString("http://%1/?room=BROWSER").arg(program.server->hostPort()));
        QVERIFY(chromium.waitForStarted(10000));
        const bool playing = !waitForPlaying(*program.server, 1).isEmpty();
        const QString measure = R"(JSON.stringify((() => {
            const v = document.querySelector('video');
            const r = v.getBoundingClientRect();
            return { w: innerWidth, h: innerHeight, x: r.left, y: r.top, rw: r.width, rh: r.height,
                     vw: v.videoWidth, vh: v.videoHeight, fit: getComputedStyle(v).objectFit,
                     scroll: document.documentElement.scrollHeight };
        })()))";
        QJsonObject result;
        const QString error =
            playing ? devtools(QString::fromLocal8Bit(chromium.readAll()), "Runtime.evaluate",
                               QJsonObject{{"returnByValue", true}, {"expression", measure}}, &result)
                    : QString("the page did not report playing");
        chromium.kill();
        chromium.waitForFinished(5000);
        QVERIFY2(error.isEmpty(), qPrintable(error + "\n" + program.server->output()));
        const QJsonObject page =
            QJsonDocument::fromJson(result.value("result").toObject().value("value").toString().toUtf8())
                .object();
        const QByteArray seen = QJsonDocument(page).toJson(QJsonDocument::Compact);
        const double w = page.value("w").toDouble(), h = page.value("h").toDouble();
        const double x = page.value("x").toDouble(), y = page.value("y").toDouble();
        const double rw = page.value("rw").toDouble(), rh = page.value("rh").toDouble();
        const double vw = page.value("vw").toDouble(), vh = page.value("vh").toDouble();
        QVERIFY2(vw == 640 && vh == 360, seen.constData());
        QVERIFY2(x >= 0 && y >= 0 && x + rw <= w + 0.5 && y + rh <= h + 0.5, seen.constData());
        QVERIFY2(page.value("scroll").toDouble() <= h, seen.constData());
        QCOMPARE(page.value("fit").toString(), QString("contain"));
        const double scale = std::min(rw / vw, rh / vh);
        QVERIFY2(std::abs(vw * scale - rw) < 1 || std::abs(vh * scale - rh) < 1, seen.constData());
        QVERIFY2(rw >= w - 30 || rh >= h - 100, seen.constData());
    }

    // The station and its signalling server go away and come back on the same port:
    // the page, never reloaded, plays the program again within 5 s of their return.
    void pageComesBackWithItsStation() {
        const QString browser = findBrowser();
        if (browser.isEmpty()) QSKIP("no browser installed (scripts/install-deps.sh installs chromium)");
        Program program;
        const QString started = program.start(testing::freshTestFolder("browser-return"));
        QVERIFY2(started.isEmpty(), qPrintable(started));
        const quint16 port = program.server->port();
        auto& server = program.server;
        auto& renderer = program.renderer;

        QTemporaryDir profile;
        QProcess chromium;
        chromium.setProcessChannelMode(QProcess::MergedChannels);
        chromium.start(browser, browserArguments(profile.path(), QSize(1024, 640))
                                    << QString("http://127.0.0.1:%1/?room=BROWSER").arg(port));
        QVERIFY(chromium.waitForStarted(10000));
        auto cleanup = qScopeGuard([&] {
            chromium.kill();
            chromium.waitForFinished(5000);
        });
        // Reports with the video advancing and a frame code read, from `output`.
        static const QRegularExpression report(QStringLiteral(
            "viewer \\d+ in room BROWSER: playing=1 time=([0-9.]+) frames=(\\d+) code=(\\d+) fps=(\\d+) "
            "state=\"connected\""));
        auto playingReports = [](const QString& output) {
            int count = 0;
            for (auto it = report.globalMatch(output); it.hasNext();)
                count += it.next().captured(4).toInt() > 0;
            return count;
        };
        QVERIFY2(testing::waitFor([&] { return playingReports(server->output()) >= 2; }, 60000),
                 qPrintable(server->output()));

        // Both away for 4 s: the page's connection drops and its tries find nobody.
        renderer->CloseObject();
        server.reset();
        QTest::qWait(4000);
        server = std::make_unique<testing::SignalProcess>(QStringList{"--port", QString::number(port)});
        QVERIFY(server->started());
        QCOMPARE(server->port(), port);
        renderer->StartObject(program.mixer.get());
        QElapsedTimer back;
        back.start();
        // Reports come once a second, so one may say so up to a second after the picture came.
        QVERIFY2(testing::waitFor([&] { return playingReports(server->output()) >= 1; }, 15000),
                 qPrintable(server->output()));
        QVERIFY2(back.elapsed() <= 5000 + 1000, qPrintable(QString::number(back.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestBrowserViewer)
#include "test_browser_viewer.moc"
