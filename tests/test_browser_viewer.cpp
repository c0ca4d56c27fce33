// The viewer page in a real browser: ravelin-signal and a WebRTC renderer of the
// program on loopback, the page opened in headless Chromium, and the page's own
// reports (sent to the server, which logs them) must show its video advancing and
// the frame codes it reads from a canvas increasing. With RAVELIN_VIEWER_SCREENSHOT
// naming a file, the page's picture is saved there once it plays (taken through the
// browser's debugging port).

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
#include "engine/file_object.h"
#include "engine/mixer_object.h"
#include "engine/renderer_object.h"
#include "support/media_fixtures.h"
#include "support/signal_fixture.h"
#include "support/test_support.h"

using namespace ravelin;
using namespace ravelin::engine;

class TestBrowserViewer : public QObject {
    Q_OBJECT

    // Saves the page's picture through the browser's debugging port, whose address
    // the browser prints as "DevTools listening on ws://127.0.0.1:PORT/...".
    static QString saveScreenshot(const QString& browserOutput, const QString& file) {
        static const QRegularExpression listening(
            QStringLiteral("DevTools listening on ws://([0-9.]+:\\d+)/"));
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
        QByteArray png;
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) {
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            if (message.value("id").toInt() == 1)
                png = QByteArray::fromBase64(
                    message.value("result").toObject().value("data").toString().toLatin1());
        });
        socket.open(QUrl(pageUrl));
        QSignalSpy connected(&socket, &QWebSocket::connected);
        if (!connected.wait(10000)) return "cannot reach the page's debugging socket";
        socket.sendTextMessage(R"({"id":1,"method":"Page.captureScreenshot","params":{"format":"png"}})");
        QElapsedTimer waited;
        waited.start();
        while (png.isEmpty() && waited.elapsed() < 10000)
            QTest::qWait(50);
        if (png.isEmpty()) return "the browser sent no picture";
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(png) != png.size()) return "cannot write " + file;
        return {};
    }

private slots:
    void pagePlaysTheProgram() {
        QString browser;
        for (const char* name : {"chromium", "chromium-browser", "google-chrome"})
            if (browser.isEmpty()) browser = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (browser.isEmpty()) QSKIP("no browser installed (scripts/install-deps.sh installs chromium)");

        const QString folder = testing::freshTestFolder("browser");
        const QString clip = folder + "/coded.avi";
        QCOMPARE(testing::writeTestClip(clip, 640, 360, 300, 30, testing::ClipCodec::MjpegAvi), QString());
        testing::SignalProcess server;
        QVERIFY(server.started());

        Engine engine;
        auto player = engine.createFileObject();
        player->SetObjectName("REPLAY");
        player->OpenFile(clip, "loop=true");
        QVERIFY(player->waitUntilOpen(10000)); // a clip that needs a decoder opens in the background
        player->PlayFile();
        auto mixer = engine.createMixer();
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
        auto renderer = engine.createRenderer();
        renderer->SelectDevice("renderer", RendererObject::kWebRtcDevice,
                               QString("signaling_server=%1 room=BROWSER name=CAM ice_addresses=127.0.0.1")
                                   .arg(server.hostPort()));
        renderer->StartObject(mixer.get());

        const QString screenshot = qEnvironmentVariable("RAVELIN_VIEWER_SCREENSHOT");
        QTemporaryDir profile;
        QProcess chromium;
        chromium.setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments{"--headless",
                              "--no-sandbox",
                              "--disable-gpu",
                              "--disable-quic",
                              "--no-first-run",
                              "--disable-background-networking",
                              "--disable-component-update",
                              "--disable-sync",
                              "--user-data-dir=" + profile.path(),
                              "--autoplay-policy=no-user-gesture-required",
                              "--allow-loopback-in-peer-connection",
                              "--disable-features=WebRtcHideLocalIpsWithMdns",
                              "--window-size=1024,640"};
        if (!screenshot.isEmpty()) arguments << "--remote-debugging-port=0";
        arguments << QString("http://%1/?room=BROWSER").arg(server.hostPort());
        chromium.start(browser, arguments);
        QVERIFY(chromium.waitForStarted(10000));

        // "viewer 3 in room BROWSER: playing=1 time=2.13 frames=64 code=71"
        static const QRegularExpression report(QStringLiteral(
            "viewer \\d+ in room BROWSER: playing=1 time=([0-9.]+) frames=(\\d+) code=(\\d+)"));
        QList<QPair<double, int>> playing;
        QElapsedTimer timer;
        timer.start();
        while (playing.size() < 3 && timer.elapsed() < 60000) {
            QTest::qWait(500);
            playing.clear();
            for (auto it = report.globalMatch(server.output()); it.hasNext();) {
                const auto m = it.next();
                playing.append({m.captured(1).toDouble(), m.captured(3).toInt()});
            }
        }
        const QString shotError = playing.size() >= 3 && !screenshot.isEmpty()
                                      ? saveScreenshot(QString::fromLocal8Bit(chromium.readAll()), screenshot)
                                      : QString();
        chromium.kill();
        chromium.waitForFinished(5000);
        renderer->CloseObject();
        QVERIFY2(shotError.isEmpty(), qPrintable(shotError));
        QVERIFY2(playing.size() >= 3,
                 qPrintable("the page did not report playing; server said:\n" + server.output()));
        for (int i = 1; i < playing.size(); ++i) {
            QVERIFY2(playing[i].first > playing[i - 1].first, "the video element advances");
            QVERIFY2(
                playing[i].second > playing[i - 1].second || playing[i].second < 30, // the clip loops at 300
                qPrintable(
                    QString("frame codes %1 then %2").arg(playing[i - 1].second).arg(playing[i].second)));
        }
    }

    // The station and its signalling server go away and come back on the same port:
    // the page, never reloaded, plays the program again within 5 s of their return.
    void pageComesBackWithItsStation() {
        QString browser;
        for (const char* name : {"chromium", "chromium-browser", "google-chrome"})
            if (browser.isEmpty()) browser = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (browser.isEmpty()) QSKIP("no browser installed (scripts/install-deps.sh installs chromium)");
        const QString folder = testing::freshTestFolder("browser-return");
        const QString clip = folder + "/coded.avi";
        QCOMPARE(testing::writeTestClip(clip, 640, 360, 300, 30, testing::ClipCodec::MjpegAvi), QString());
        auto server = std::make_unique<testing::SignalProcess>();
        QVERIFY(server->started());
        const quint16 port = server->port();

        Engine engine;
        auto player = engine.createFileObject();
        player->SetObjectName("REPLAY");
        player->OpenFile(clip, "loop=true");
        QVERIFY(player->waitUntilOpen(10000));
        player->PlayFile();
        auto mixer = engine.createMixer();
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
        auto renderer = engine.createRenderer();
        renderer->SelectDevice(
            "renderer", RendererObject::kWebRtcDevice,
            QString("signaling_server=127.0.0.1:%1 room=BROWSER name=CAM ice_addresses=127.0.0.1").arg(port));
        renderer->StartObject(mixer.get());

        QTemporaryDir profile;
        QProcess chromium;
        chromium.setProcessChannelMode(QProcess::MergedChannels);
        chromium.start(
            browser, {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                      "--disable-background-networking", "--disable-component-update", "--disable-sync",
                      "--user-data-dir=" + profile.path(), "--autoplay-policy=no-user-gesture-required",
                      "--allow-loopback-in-peer-connection", "--disable-features=WebRtcHideLocalIpsWithMdns",
                      "--window-size=1024,640", QString("http://127.0.0.1:%1/?room=BROWSER").arg(port)});
        QVERIFY(chromium.waitForStarted(10000));
        auto cleanup = qScopeGuard([&] {
            chromium.kill();
            chromium.waitForFinished(5000);
            renderer->CloseObject();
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
        renderer->StartObject(mixer.get());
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
