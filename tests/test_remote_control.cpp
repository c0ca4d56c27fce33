// The remote control API against the real console: commands over HTTP change what
// the console's own controls would (checked on the panels, the controls and the
// program mixer's pictures), refused requests change nothing, requests from another
// machine need the access key, and the WebSocket pushes each change once.

#include <QAbstractButton>
#include <QComboBox>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QRadioButton>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

#include "app/UFrmRavelin.h"
#include "base/funcoes.h"
#include "capture/channels_panel.h"
#include "engine/live_input.h"
#include "events/UDataModule.h"
#include "events/events_panel.h"
#include "playlist/playlist_panel.h"
#include "remote/remote_control.h"
#include "replay/replay_panel.h"
#include "setup/UFrmSetup.h"
#include "support/media_fixtures.h"
#include "support/test_support.h"

using namespace ravelin;
using namespace ravelin::engine;

namespace {

struct HttpReply {
    int status = 0;
    QJsonObject json;
    bool closed = false; // the console closed the connection after answering
};

QByteArray postCommand(const QByteArray& json, const QByteArray& extra_fields = {}) {
    return "POST /api/command HTTP/1.1\r\nHost: console\r\nContent-Type: "
           "application/json\r\nContent-Length: " +
           QByteArray::number(json.size()) + "\r\n" + extra_fields + "\r\n" + json;
}

// A machine address of this station that is not loopback, if it has one.
QHostAddress nonLoopbackAddress() {
    for (const QHostAddress& address : QNetworkInterface::allAddresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) return address;
    return {};
}

} // namespace

class TestRemoteControl : public QObject {
    Q_OBJECT
    QString folder_;
    quint16 port_ = 0;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<TFrmRavelin> console_;

    TFrmRavelin& console() { return *console_; }
    QString vid000() { return console().programMixer()->GetStreamSource("vid000"); }
    QAbstractButton* button(const QString& name) { return console().control<QAbstractButton>(name); }
    FileObject& player() { return *console().replayPlayer(); }
    int programCode() { return testing::frameCodeOf(console().programMixer()->output()->latestVideo()); }

    // One request on a fresh connection (from `from` when given), read to the end of its answer.
    HttpReply exchange(const QByteArray& request, const QHostAddress& to = QHostAddress::LocalHost) {
        HttpReply reply;
        QTcpSocket socket;
        socket.connectToHost(to, port_);
        if (!testing::waitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }))
            return reply;
        socket.write(request);
        QByteArray received;
        qsizetype body_at = -1, length = 0;
        testing::waitFor(
            [&] {
                received += socket.readAll();
                if (body_at < 0 && received.contains("\r\n\r\n")) {
                    body_at = received.indexOf("\r\n\r\n") + 4;
                    for (const QByteArray& line : received.first(body_at).split('\n'))
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toInt();
                }
                return (body_at >= 0 && received.size() >= body_at + length) ||
                       socket.state() == QAbstractSocket::UnconnectedState;
            },
            10000);
        if (body_at < 0) return reply;
        reply.status = received.mid(9, 3).toInt();
        reply.json = QJsonDocument::fromJson(received.mid(body_at, length)).object();
        reply.closed =
            testing::waitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 300);
        return reply;
    }
    HttpReply command(const QByteArray& json) { return exchange(postCommand(json)); }
    // The state without what changes by itself while a clip is paused.
    QJsonObject steadyState() {
        QJsonObject state = console().remoteControl().commands().state();
        state.remove("elapsed");
        return state;
    }
    // Replay of camera 1 through the API, paused at `seconds`.
    void pausedReplayAt(double seconds) {
        QCOMPARE(command(R"({"command":"speed","value":5})").status, 200);
        QCOMPARE(command(R"({"command":"source","value":"R1"})").status, 200);
        QVERIFY(player().waitUntilOpen(5000));
        player().PauseFile();
        player().SeekFile(seconds);
        console().Timer1Timer();
        QVERIFY(engine_->waitTicks(3));
    }
    void selectPreparedMark() {
        auto* projects = console().control<QComboBox>("lookupEvento");
        projects->setCurrentIndex(projects->findText("JOGO"));
        console().events().lookupEventoClick();
        QVERIFY(console().dataModule()->hasCurrent());
    }

private slots:
    void initTestCase() {
        folder_ = testing::isolateSettings("remote-control");
        qputenv("RAVELIN_MESSAGES", "log");
        // A prepared mark of project "JOGO": cameras 1, 2 and 4 recorded 25 s, camera 3 missing.
        QCOMPARE(testing::writeReplayProject(folder_), QString());
        // Channels 1 and 2 on test patterns, as the set-up saves them; 3 and 4 not configured.
        {
            Engine setup;
            for (int n = 1; n <= 2; ++n) {
                auto input = setup.createLiveInput();
                input->SelectDevice("video", QStringLiteral("Test Pattern %1").arg(n));
                input->SetVideoFormat(0, findVideoFormat(40)->record); // 640x360
                input->SaveObjectState(0, applicationFolder() + QStringLiteral("replay_card%1.xml").arg(n),
                                       "");
                acessaConfig("escrever", QStringLiteral("input_source%1").arg(n), "0");
                acessaConfig("escrever", QStringLiteral("input_name%1").arg(n),
                             QStringLiteral("camera#%1").arg(n));
                acessaConfig("escrever", QStringLiteral("canal_name%1").arg(n),
                             QStringLiteral("CH%1").arg(n));
            }
        }
        acessaConfig("escrever", "storage", folder_ + "/store");
        acessaConfig("escrever", "background", "Blue");
        acessaConfig("escrever", "format_videoOutPGM", "10"); // 640x360
        // A port nobody holds now.
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::Any, 0));
            port_ = probe.serverPort();
        }
        acessaConfig("escrever", "remote_port", QString::number(port_));
        engine_ = std::make_unique<Engine>();
        console_ = std::make_unique<TFrmRavelin>(*engine_);
        console().show();
        QVERIFY(console().databaseOpen());
        QVERIFY(console().channels().active(1) && console().channels().active(2));
        QVERIFY(console().remoteControl().isListening());
        QCOMPARE(console().remoteControl().port(), port_);
        TDM& dm = *console().dataModule();
        dm.appendTag("Gol", "clRed");
        dm.appendTag("Falta", "clBlue");
        dm.reopenTags();
        console().events().montaFiltro();
        auto* projects = console().control<QComboBox>("lookupEvento");
        projects->addItem("JOGO");
        projects->setCurrentIndex(projects->findText("JOGO"));
        console().events().lookupEventoClick();
        const QVariantMap mark = testing::replayProjectMark(folder_);
        dm.appendEvent(mark);
        QVERIFY(dm.hasCurrent());
    }
    void cleanupTestCase() {
        console_.reset();
        engine_.reset();
    }

    // First start: a 128-bit key in hex, in a settings file only its owner reads,
    // shown read-only in the set-up.
    void accessKeyIsGeneratedStoredPrivatelyAndShown() {
        const QString key = console().settings().remote_key;
        QCOMPARE(key.size(), 32);
        QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(key).hasMatch());
        QCOMPARE(acessaConfig("ler", "remote_key", ""), key);
        const QString file =
            QSettings(QSettings::IniFormat, QSettings::UserScope, "Brackwell", "RAVELIN-2021").fileName();
        QCOMPARE(QFileInfo(file).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ReadUser | QFileDevice::WriteUser);
        TFrmSetup setup(&console());
        setup.show();
        auto* shown = setup.findChild<QLineEdit*>("EdRemoteKey");
        QVERIFY(shown);
        QCOMPARE(shown->text(), key);
        QVERIFY(shown->isReadOnly());
        // A second start keeps the key.
        ConsoleSettings::ensureRemoteKey();
        QCOMPARE(acessaConfig("ler", "remote_key", ""), key);
    }

    void sourceCommandsSwitchTheProgram_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("stream");
        QTest::addColumn<QString>("pressed");
        QTest::addColumn<int>("camera"); // the replayed camera; 0 for none
        QTest::newRow("R2 by name") << QByteArray(R"("R2")") << "mp://REPLAY"
                                    << "BT8" << 2;
        QTest::newRow("R4 by code") << QByteArray("10") << "mp://REPLAY"
                                    << "BT10" << 4;
        QTest::newRow("camera 1 by name") << QByteArray(R"("1")") << "mp://input#1"
                                          << "BT1" << 0;
        QTest::newRow("camera 2 by code") << QByteArray("2") << "mp://input#2"
                                          << "BT2" << 0;
        QTest::newRow("background") << QByteArray(R"("bg")") << "Blue"
                                    << "BTBG" << 0;
        QTest::newRow("playlist") << QByteArray(R"("PL")") << "mp://playlist"
                                  << "BTPL" << 0;
    }
    void sourceCommandsSwitchTheProgram() {
        QFETCH(QByteArray, value);
        QFETCH(QString, stream);
        QFETCH(QString, pressed);
        QFETCH(int, camera);
        button("BT1")->click();
        const HttpReply reply = command(R"({"command":"source","value":)" + value + "}");
        QCOMPARE(reply.status, 200);
        QCOMPARE(vid000(), stream);
        QVERIFY(button(pressed)->isChecked());
        QCOMPARE(reply.json["state"].toObject()["source"].toString(), pressed == "BTPL"   ? "PL"
                                                                      : pressed == "BTBG" ? "BG"
                                                                      : pressed == "BT1"  ? "1"
                                                                      : pressed == "BT2"
                                                                          ? "2"
                                                                          : "R" + QString::number(camera));
        if (camera > 0) {
            QVERIFY(player().currentPath().endsWith(QStringLiteral("video%1.mkv").arg(camera)));
            QTRY_COMPARE_WITH_TIMEOUT(player().GetObjectState(), int(StateRunning), 5000);
            // The program output shows the mark: codes from the cue-in (10 s) on, within its first second.
            QVERIFY(engine_->waitTicks(4));
            const int code = programCode();
            QVERIFY2(code >= 300 && code <= 300 + 30, qPrintable(QString::number(code)));
        }
    }

    // Each replay command on a clip paused at 15 s: position, rate, state and the
    // picture on air.
    void replayCommandsDriveThePlayer_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<double>("position"); // NaN: not checked
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("pressed"); // a preset button; empty: none checked
        const double any = qQNaN();
        QTest::newRow("speed preset 3")
            << QByteArray(R"({"command":"speed","value":3})") << 15.0 << 0.5 << int(StatePaused) << "bt50";
        QTest::newRow("fine speed down 2") << QByteArray(R"({"command":"speed_step","value":-2})") << 15.0
                                           << 0.98 << int(StatePaused) << "bt100";
        QTest::newRow("fine speed up 1") << QByteArray(R"({"command":"speed_step","value":1})") << 15.0
                                         << 1.01 << int(StatePaused) << "bt100";
        QTest::newRow("scrub 30 frames")
            << QByteArray(R"({"command":"scrub","frames":30})") << 16.0 << 1.0 << int(StatePaused) << "bt100";
        QTest::newRow("scrub -2.5 s") << QByteArray(R"({"command":"scrub","seconds":-2.5})") << 12.5 << 1.0
                                      << int(StatePaused) << "bt100";
        QTest::newRow("scrub stops at the cue-in") << QByteArray(R"({"command":"scrub","seconds":-60})")
                                                   << 10.0 << 1.0 << int(StatePaused) << "bt100";
        QTest::newRow("cue in") << QByteArray(R"({"command":"cue_in"})") << 10.0 << 1.0 << int(StatePaused)
                                << "bt100";
        QTest::newRow("cue out") << QByteArray(R"({"command":"cue_out"})") << 20.0 << 1.0 << int(StatePaused)
                                 << "bt100";
        QTest::newRow("jog 3 frames")
            << QByteArray(R"({"command":"jog","frames":3})") << 15.1 << 1.0 << int(StatePaused) << "bt100";
        QTest::newRow("lever at half speed")
            << QByteArray(R"({"command":"lever","position":0.4})") << any << 0.5 << int(StateRunning) << "";
        QTest::newRow("play") << QByteArray(R"({"command":"play_pause"})") << any << 1.0 << int(StateRunning)
                              << "bt100";
    }
    void replayCommandsDriveThePlayer() {
        QFETCH(QByteArray, request);
        QFETCH(double, position);
        QFETCH(double, rate);
        QFETCH(int, state);
        QFETCH(QString, pressed);
        pausedReplayAt(15.0);
        const HttpReply reply = command(request);
        QCOMPARE(reply.status, 200);
        QVERIFY2(std::abs(player().GetRate() - rate) < 1e-6, qPrintable(QString::number(player().GetRate())));
        QCOMPARE(player().GetObjectState(), state);
        for (int k = 1; k <= 5; ++k)
            QCOMPARE(console().replay().presetButton(k)->isChecked(),
                     console().replay().presetButton(k)->objectName() == pressed);
        if (!qIsNaN(position)) {
            QVERIFY2(std::abs(player().GetFilePosition() - position) < 1e-6,
                     qPrintable(QString::number(player().GetFilePosition())));
            QCOMPARE(reply.json["state"].toObject()["replay_position"].toDouble(), position);
            // The paused picture on air is the frame at that position.
            QVERIFY(engine_->waitTicks(4));
            const int expected = int(std::lround(position * 30));
            QTRY_VERIFY2_WITH_TIMEOUT(std::abs(programCode() - std::min(expected, 599)) <= 1,
                                      qPrintable(QString::number(programCode())), 2000);
        } else {
            const double before = player().GetFilePosition();
            QVERIFY(engine_->waitTicks(6));
            QVERIFY(player().GetFilePosition() > before);
        }
        if (request.contains("\"speed\"")) QCOMPARE(acessaConfig("ler", "slow-preset", ""), QString("3"));
        console().replay().presetClick(5);
    }

    // Refused requests: the answer, its reason, and the console as it was.
    void badRequestsChangeNothing_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        auto post = [](const char* json) { return postCommand(json); };
        QTest::newRow("unknown command") << post(R"({"command":"explode"})") << 400 << "unknown command";
        QTest::newRow("command not a text") << post(R"({"command":7})") << 400 << "\"command\"";
        QTest::newRow("preset as text") << post(R"({"command":"speed","value":"3"})") << 400 << "\"value\"";
        QTest::newRow("preset out of range")
            << post(R"({"command":"speed","value":6})") << 400 << "\"value\"";
        QTest::newRow("preset not whole") << post(R"({"command":"speed","value":2.5})") << 400 << "\"value\"";
        QTest::newRow("preset missing") << post(R"({"command":"speed"})") << 400 << "\"value\"";
        QTest::newRow("zero steps") << post(R"({"command":"speed_step","value":0})") << 400 << "\"value\"";
        QTest::newRow("steps as boolean")
            << post(R"({"command":"speed_step","value":true})") << 400 << "\"value\"";
        QTest::newRow("unknown source") << post(R"({"command":"source","value":"R7"})") << 400 << "source";
        QTest::newRow("source code 5") << post(R"({"command":"source","value":5})") << 400 << "source";
        QTest::newRow("camera not open") << post(R"({"command":"source","value":"3"})") << 409 << "not open";
        QTest::newRow("replay without a recording")
            << post(R"({"command":"source","value":"R3"})") << 409 << "camera 3";
        QTest::newRow("mark while idle") << post(R"({"command":"mark"})") << 409 << "recording";
        QTest::newRow("mark with unknown tag")
            << post(R"({"command":"mark","tag":"Penalty"})") << 400 << "unknown tag";
        QTest::newRow("mark stage 5") << post(R"({"command":"mark","stage":5})") << 400 << "\"stage\"";
        QTest::newRow("scrub with both units")
            << post(R"({"command":"scrub","frames":1,"seconds":1})") << 400 << "either";
        QTest::newRow("jog 0 frames") << post(R"({"command":"jog","frames":0})") << 400 << "\"frames\"";
        QTest::newRow("lever beyond its travel")
            << post(R"({"command":"lever","position":1.5})") << 400 << "\"position\"";
        QTest::newRow("scrub with neither") << post(R"({"command":"scrub"})") << 400 << "either";
        QTest::newRow("scrub seconds as text")
            << post(R"({"command":"scrub","seconds":"1"})") << 400 << "\"seconds\"";
        QTest::newRow("unexpected field") << post(R"({"command":"cue_in","value":1})") << 400 << "no field";
        QTest::newRow("playlist camera 3 missing")
            << post(R"({"command":"playlist_add","value":3})") << 409 << "camera 3";
        QTest::newRow("playlist camera 0")
            << post(R"({"command":"playlist_add","value":0})") << 400 << "\"value\"";
        QTest::newRow("export camera 3 missing") << post(R"({"command":"export","camera":3})") << 409 << "3";
        QTest::newRow("export camera 5") << post(R"({"command":"export","camera":5})") << 400 << "\"camera\"";
        QTest::newRow("export speed as text")
            << post(R"({"command":"export","camera":1,"speed":"yes"})") << 400 << "\"speed\"";
        QTest::newRow("not JSON") << post("speed=3") << 400 << "JSON object";
        QTest::newRow("JSON array") << post(R"(["speed",3])") << 400 << "JSON object";
        QTest::newRow("wrong method")
            << QByteArray("GET /api/command HTTP/1.1\r\nHost: c\r\n\r\n") << 405 << "POST";
        QTest::newRow("unknown address")
            << QByteArray("GET /api/nothing HTTP/1.1\r\nHost: c\r\n\r\n") << 404 << "no such address";
        QTest::newRow("chunked body")
            << QByteArray("POST /api/command HTTP/1.1\r\nHost: c\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "12\r\n{\"command\":\"cue_in\"}\r\n0\r\n\r\n")
            << 411 << "Content-Length";
        QTest::newRow("no Host") << QByteArray("GET /api/state HTTP/1.1\r\n\r\n") << 400 << "Host";
        QTest::newRow("bad request line")
            << QByteArray("GET /api/state\r\nHost: c\r\n\r\n") << 400 << "request line";
        QTest::newRow("HTTP/2") << QByteArray("GET /api/state HTTP/2.0\r\nHost: c\r\n\r\n") << 505
                                << "HTTP/1";
        QTest::newRow("head too large")
            << QByteArray("GET /api/state HTTP/1.1\r\nHost: c\r\nX-Pad: " + QByteArray(10000, 'a') +
                          "\r\n\r\n")
            << 431 << "too large";
        // The body announced is refused on the head: the console answers with only
        // part of it sent and never waits for the rest.
        QTest::newRow("huge body") << QByteArray("POST /api/command HTTP/1.1\r\nHost: c\r\nContent-Length: "
                                                 "1000000000\r\n\r\n{\"command\":" +
                                                 QByteArray(20000, ' '))
                                   << 413 << "too large";
    }
    void badRequestsChangeNothing() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QString, reason);
        selectPreparedMark();
        pausedReplayAt(15.0);
        const QJsonObject before = steadyState();
        const int rows = console().control<QTableWidget>("dataGridViewFiles")->rowCount();
        const HttpReply reply = exchange(request);
        QCOMPARE(reply.status, status);
        QVERIFY2(reply.json["error"].toString().contains(reason), qPrintable(reply.json["error"].toString()));
        console().Timer1Timer();
        QCOMPARE(steadyState(), before);
        QCOMPARE(vid000(), QString("mp://REPLAY"));
        QCOMPARE(console().control<QTableWidget>("dataGridViewFiles")->rowCount(), rows);
        if (status == 413 || status == 431 || status == 411) QVERIFY(reply.closed);
    }

    // Keep-alive: several requests on one connection, answered in order.
    void requestsOnOneConnectionAnswerInOrder() {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port_);
        QVERIFY(testing::waitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
        socket.write(postCommand(R"({"command":"speed","value":2})") +
                     postCommand(R"({"command":"speed","value":4})") +
                     "GET /api/state HTTP/1.1\r\nHost: c\r\nConnection: close\r\n\r\n");
        QByteArray received;
        QVERIFY(testing::waitFor(
            [&] {
                received += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            5000));
        QCOMPARE(received.count("HTTP/1.1 200 OK"), 3);
        QCOMPARE(console().replay().presetButton(4)->isChecked(), true);
        const QJsonObject state =
            QJsonDocument::fromJson(received.mid(received.lastIndexOf("\r\n\r\n") + 4)).object();
        QCOMPARE(state["replay_rate"].toDouble(), 0.75);
        console().replay().presetClick(5);
    }

    // From another machine (this station's own network address, not loopback) the
    // access key is needed; wrong keys and missing keys are refused alike.
    void anotherMachineNeedsTheKey_data() {
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<int>("status");
        const QByteArray key = acessaConfig("ler", "remote_key", "").toLatin1();
        QTest::newRow("no key") << QByteArray() << 401;
        QTest::newRow("wrong key") << QByteArray("X-Ravelin-Key: 0123456789abcdef0123456789abcdef\r\n")
                                   << 401;
        QTest::newRow("key prefix") << QByteArray("X-Ravelin-Key: " + key.left(31) + "\r\n") << 401;
        QTest::newRow("empty key") << QByteArray("X-Ravelin-Key: \r\n") << 401;
        QTest::newRow("right key") << QByteArray("X-Ravelin-Key: " + key + "\r\n") << 200;
    }
    void anotherMachineNeedsTheKey() {
        QFETCH(QByteArray, fields);
        QFETCH(int, status);
        const QHostAddress address = nonLoopbackAddress();
        if (address.isNull()) QSKIP("this station has no network address besides loopback");
        console().replay().presetClick(5);
        const HttpReply reply = exchange(postCommand(R"({"command":"speed","value":1})", fields), address);
        QCOMPARE(reply.status, status);
        QCOMPARE(console().replay().presetButton(1)->isChecked(), status == 200);
        if (status != 200) QCOMPARE(reply.json["error"].toString(), QString("access key required"));
        console().replay().presetClick(5);
    }

    void keyComparisonNeedsTheWholeKey() {
        using remote::RemoteControl;
        QVERIFY(RemoteControl::keyMatches("abc123", "abc123"));
        QVERIFY(!RemoteControl::keyMatches("abc12", "abc123"));
        QVERIFY(!RemoteControl::keyMatches("abc1234", "abc123"));
        QVERIFY(!RemoteControl::keyMatches("abc124", "abc123"));
        QVERIFY(!RemoteControl::keyMatches("", "")); // no key set: nothing matches
    }

    // The WebSocket gives the whole state, then each change once per display tick.
    void webSocketPushesEachChangeOnce() {
        selectPreparedMark();
        pausedReplayAt(15.0);
        QWebSocket socket;
        std::vector<QJsonObject> messages;
        connect(&socket, &QWebSocket::textMessageReceived, this, [&](const QString& text) {
            messages.push_back(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/ws").arg(port_)));
        QVERIFY(testing::waitFor([&] { return !messages.empty(); }));
        QCOMPARE(messages[0]["type"].toString(), QString("state"));
        const QJsonObject first = messages[0]["state"].toObject();
        QCOMPARE(first["source"].toString(), QString("R1"));
        QCOMPARE(first["replay_state"].toString(), QString("paused"));
        QCOMPARE(first["mark_tag"].toString(), QString("Gol"));
        QCOMPARE(first["replay_position"].toDouble(), 15.0);
        QCOMPARE(console().remoteControl().webSocketClients(), 1);

        // Changes by HTTP, then one by the operator's own control, each followed by display ticks.
        QCOMPARE(command(R"({"command":"speed","value":2})").status, 200);
        QCOMPARE(command(R"({"command":"scrub","frames":-15})").status, 200);
        QTest::qWait(700);
        button("BT2")->click();
        QTest::qWait(700);
        int rate_pushes = 0, scrub_pushes = 0, source_pushes = 0;
        for (size_t i = 1; i < messages.size(); ++i) {
            QCOMPARE(messages[i]["type"].toString(), QString("changes"));
            const QJsonObject changes = messages[i]["changes"].toObject();
            QVERIFY(!changes.isEmpty());
            QVERIFY(!changes.contains("mark_tag")); // unchanged values are not sent again
            if (changes.contains("replay_rate")) {
                ++rate_pushes;
                QCOMPARE(changes["replay_rate"].toDouble(), 0.33);
            }
            if (changes.contains("replay_position") && changes["replay_position"].toDouble() == 14.5)
                ++scrub_pushes;
            if (changes.contains("source")) {
                ++source_pushes;
                QCOMPARE(changes["source"].toString(), QString("2"));
            }
        }
        QCOMPARE(rate_pushes, 1);
        QCOMPARE(scrub_pushes, 1);
        QCOMPARE(source_pushes, 1);

        // Commands over the WebSocket answer on it, and the change follows as a push.
        const size_t seen = messages.size();
        socket.sendTextMessage(R"({"command":"speed","value":6})");
        socket.sendTextMessage(R"({"command":"source","value":"BG"})");
        QVERIFY(testing::waitFor([&] { return messages.size() >= seen + 3; }, 3000));
        QCOMPARE(messages[seen]["type"].toString(), QString("reply"));
        QCOMPARE(messages[seen]["status"].toInt(), 400);
        QCOMPARE(messages[seen + 1]["status"].toInt(), 200);
        QCOMPARE(vid000(), QString("Blue"));
        bool pushed = false;
        for (size_t i = seen + 2; i < messages.size(); ++i)
            pushed = pushed || messages[i]["changes"].toObject()["source"].toString() == "BG";
        QVERIFY(pushed);
        socket.close();
        QVERIFY(testing::waitFor([&] { return console().remoteControl().webSocketClients() == 0; }));
        console().replay().presetClick(5);
    }

    void webSocketFromAnotherMachineNeedsTheKey() {
        const QHostAddress address = nonLoopbackAddress();
        if (address.isNull()) QSKIP("this station has no network address besides loopback");
        const QString key = acessaConfig("ler", "remote_key", "");
        const QByteArray upgrade =
            "GET /api/ws HTTP/1.1\r\nHost: c\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        QCOMPARE(exchange(upgrade, address).status, 401);
        QWebSocket socket;
        bool connected = false;
        connect(&socket, &QWebSocket::connected, this, [&] { connected = true; });
        socket.open(
            QUrl(QStringLiteral("ws://%1:%2/api/ws?key=%3").arg(address.toString()).arg(port_).arg(key)));
        QVERIFY(testing::waitFor([&] { return connected; }));
        socket.close();
    }

    // The playlist: the current mark's clip of a camera added, played on air, paused and stopped.
    void playlistCommands() {
        selectPreparedMark();
        auto* grid = console().control<QTableWidget>("dataGridViewFiles");
        const int rows = grid->rowCount();
        QCOMPARE(command(R"({"command":"playlist_add","value":2})").status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(grid->rowCount(), rows + 1, 3000);
        int count = 0;
        console().playlist()->GetPlaylistCount(&count, nullptr);
        QCOMPARE(count, rows);
        QCOMPARE(command(R"({"command":"playlist_play"})").status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(console().playlist()->GetObjectState(), int(StateRunning), 3000);
        QCOMPARE(command(R"({"command":"playlist_play"})").status, 200); // already playing: stays so
        QTest::qWait(300);
        QCOMPARE(console().playlist()->GetObjectState(), int(StateRunning));
        QCOMPARE(command(R"({"command":"source","value":"PL"})").status, 200);
        QCOMPARE(vid000(), QString("mp://playlist"));
        QTRY_VERIFY_WITH_TIMEOUT(programCode() >= 300 && programCode() <= 600, 5000);
        QCOMPARE(command(R"({"command":"playlist_pause"})").status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(console().playlist()->GetObjectState(), int(StatePaused), 3000);
        const HttpReply stopped = command(R"({"command":"playlist_stop"})");
        QCOMPARE(stopped.status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(console().playlist()->GetObjectState(), int(StateStopped), 3000);
        QCOMPARE(stopped.json["state"].toObject()["playlist_state"].toString(), QString("stopped"));
        QCOMPARE(stopped.json["state"].toObject()["playlist_count"].toInt(), count);
        QVERIFY(!button("BtStop")->isEnabled());
    }

    // A project started, marked with a tag and a stage, replayed and finished, all remotely.
    void projectStartMarkReplayFinish() {
        auto* start = button("BtStart");
        QCOMPARE(command(R"({"command":"finish"})").status, 409);
        HttpReply reply = command(R"({"command":"start"})");
        QCOMPARE(reply.status, 200);
        QCOMPARE(start->text(), QString("Finish"));
        QVERIFY(reply.json["state"].toObject()["recording"].toBool());
        QCOMPARE(reply.json["state"].toObject()["project"].toString(), console().events().projectName());
        QCOMPARE(command(R"({"command":"start"})").status, 409);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(console().events().recordingPath(1)).size() > 10000, 5000);
        QTest::qWait(2500);

        reply = command(R"({"command":"mark","tag":"Falta","stage":2})");
        QCOMPARE(reply.status, 200);
        TDM& dm = *console().dataModule();
        QCOMPARE(dm.field("TAG").toString(), QString("Falta"));
        QCOMPARE(dm.field("ETAPA").toString(), QString("2"));
        QCOMPARE(dm.field("FILE_CH1").toString(), console().events().recordingPath(1));
        QVERIFY(console().control<QRadioButton>("RgTempo2")->isChecked());
        QCOMPARE(console().control<QComboBox>("ComboTag")->currentText(), QString("Falta"));
        const QJsonObject state = reply.json["state"].toObject();
        QCOMPARE(state["mark_id"].toInteger(), dm.field("ID").toLongLong());
        QCOMPARE(state["mark_tag"].toString(), QString("Falta"));
        QCOMPARE(state["mark_stage"].toString(), QString("2"));
        // Without tag and stage the mark takes what the console has chosen.
        QCOMPARE(command(R"({"command":"mark"})").status, 200);
        QCOMPARE(dm.field("TAG").toString(), QString("Falta"));
        QCOMPARE(dm.visibleCount(), 2);

        // The new mark replays from the recording still being written.
        QCOMPARE(command(R"({"command":"source","value":"R1"})").status, 200);
        QCOMPARE(vid000(), QString("mp://REPLAY"));
        QCOMPARE(player().currentPath(), console().events().recordingPath(1));
        QTRY_COMPARE_WITH_TIMEOUT(player().GetObjectState(), int(StateRunning), 5000);
        // On air: the replay's pictures, seconds behind camera 1's live pictures.
        QVERIFY(engine_->waitTicks(6));
        const int live = testing::frameCodeOf(engine_->resolveSource("mp://input#1")->latestVideo());
        const int replayed = testing::frameCodeOf(player().output()->latestVideo());
        const int on_air = programCode();
        QVERIFY2(
            std::abs(on_air - replayed) <= 3 && live - on_air >= 30,
            qPrintable(QStringLiteral("live %1, replay %2, on air %3").arg(live).arg(replayed).arg(on_air)));

        reply = command(R"({"command":"finish"})");
        QCOMPARE(reply.status, 200);
        QCOMPARE(start->text(), QString("Start"));
        QVERIFY(!reply.json["state"].toObject()["recording"].toBool());
        QCOMPARE(command(R"({"command":"mark"})").status, 409);
        QCOMPARE(dm.visibleCount(), 2);

        // The current mark's clip exported remotely: the grid menu's export, its file in
        // the project's "Exports" folder; one export at a time.
        QSignalSpy finished(&console().events(), &EventsPanel::exportFinished);
        QSignalSpy failed(&console().events(), &EventsPanel::exportFailed);
        QCOMPARE(command(R"({"command":"export","camera":1})").status, 200);
        QCOMPARE(command(R"({"command":"export","camera":1})").status, 409);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() || !failed.isEmpty(), 180000);
        QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(1).toString()));
        QCOMPARE(finished.first().at(0).toInt(), 1);
        const QString path = finished.first().at(1).toString();
        QVERIFY2(
            path.startsWith(QFileInfo(console().events().recordingPath(1)).absolutePath() + "/Exports/") &&
                path.endsWith("_cam1.mp4"),
            qPrintable(path));
        QVERIFY(QFileInfo(path).size() > 0);
    }

    void commandListNamesEveryCommand() {
        const HttpReply reply = exchange("GET /api/commands HTTP/1.1\r\nHost: c\r\n\r\n");
        QCOMPARE(reply.status, 200);
        QStringList names;
        for (const QJsonValue& name : reply.json["commands"].toArray())
            names << name.toString();
        QCOMPARE(names, QStringList({"start", "finish", "mark", "source", "speed", "speed_step", "play_pause",
                                     "scrub", "jog", "shuttle", "lever", "cue_in", "cue_out", "playlist_add",
                                     "playlist_play", "playlist_pause", "playlist_stop", "export"}));
    }
};

QTEST_MAIN(TestRemoteControl)
#include "test_remote_control.moc"
