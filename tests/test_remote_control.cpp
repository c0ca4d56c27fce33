// The remote control API against the real console: commands over HTTP change what
// the console's own controls would (checked on the panels, the controls and the
// program mixer's pictures), refused requests change nothing, requests from another
// machine need the access key, and the WebSocket pushes each change once.

#include <QAbstractButton>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostInfo>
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
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/UFrmRavelin.h"
#include "base/funcoes.h"
#include "base/messages.h"
#include "capture/channels_panel.h"
#include "engine/capture/live_input.h"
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

// What exchange() makes of one HTTP answer. A connection that fails or an answer whose head never
// completes leaves the defaults, so status 0 means "no answer" and makes a comparison with an
// expected code fail instead of hanging. A body that is not a JSON object, or no body as with 204,
// leaves json empty.
struct HttpReply {
    int status = 0;
    QJsonObject json;
    // Judged by a short wait after the answer has been read, so false means "still open after 300
    // ms", not that the connection stays open for good.
    bool closed = false; // the console closed the connection after answering
};

// Each field in `extra_fields` must end in its own CR LF, because the blank line that ends the
// head is appended straight after them. The length is counted from the bytes of `json`:
// {"command":"cue_in"} gives Content-Length: 20.
QByteArray postCommand(const QByteArray& json, const QByteArray& extra_fields = {}) {
    return "POST /api/command HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
           "application/json\r\nContent-Length: " +
           QByteArray::number(json.size()) + "\r\n" + extra_fields + "\r\n" + json;
}

// The resident memory of this process, in KiB.
qint64 residentKiB() {
    // Linux only: the kernel writes this file afresh on each open. Callers take one reading before
    // and one after the work and judge the difference, since the absolute figure depends on what
    // the tests before have loaded.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    // Reached when the file has no VmRSS line; -1 also stands for a file that cannot be opened.
    return -1;
}

// One WebSocket frame as a client sends it (masked unless told otherwise).
QByteArray webSocketFrame(int opcode, const QByteArray& payload, bool masked = true, bool fin = true,
                          qint64 announced = -1) {
    // `announced` lets the header claim a length the payload does not have, so a test can announce
    // 64 MiB and send 1 KiB. The default of -1 means the true length.
    const qint64 length = announced >= 0 ? announced : payload.size();
    QByteArray frame;
    // The top bit marks the last fragment and the low four bits carry the opcode: a whole text
    // message (opcode 1) starts with 0x81, its first fragment with 0x01, and a middle continuation
    // (opcode 0) with 0x00.
    frame += char((fin ? 0x80 : 0) | opcode);
    const char mask_bit = masked ? char(0x80) : char(0);
    // Three length forms: up to 125 sits in the second byte itself, up to 65535 follows a marker
    // of 126 in two bytes, and more follows a marker of 127 in eight, high byte first. A length of
    // 200 gives 126, 0, 200; 8192 gives 126, 0x20, 0x00. The mask bit shares the second byte with
    // the length or marker.
    if (length < 126) {
        frame += char(mask_bit | length);
    } else if (length < 65536) {
        frame += char(mask_bit | 126);
        frame += char(length >> 8);
        frame += char(length & 0xff);
    } else {
        frame += char(mask_bit | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += char((length >> shift) & 0xff);
    }
    // A fixed key will do, as the receiver takes whatever four bytes stand in the header. It also
    // makes equal payloads give equal frames, which the byte-at-a-time test relies on to recognise
    // a frame boundary by comparing bytes.
    const char key[4] = {0x12, 0x34, 0x56, 0x78};
    if (masked) frame.append(key, 4);
    // Masking XORs byte i with key byte i % 4, so the fifth payload byte uses the first key byte
    // again. The length is unchanged: a masked 21-byte command is 2 + 4 + 21 = 27 bytes on the
    // wire, an unmasked one 23.
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame += masked ? char(payload[i] ^ key[i % 4]) : payload[i];
    return frame;
}

// A machine address of this station that is not loopback, if it has one.
QHostAddress nonLoopbackAddress() {
    // The first IPv4 address that is not loopback is taken. A null address means there is none,
    // and callers must test for it: some skip the test, others leave out that part or go through
    // loopback.
    for (const QHostAddress& address : QNetworkInterface::allAddresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) return address;
    return {};
}

} // namespace

// One engine and one console serve the whole run. Qt Test calls initTestCase first, then the other
// slots in the order they are declared, then cleanupTestCase, and runs a test once for each row of
// its _data slot. State therefore carries over: tests put the preset, the program source, the
// channels and the allowed origins back, and those that need a certain mark select it themselves.
// Keep this in mind when moving or adding a slot.
class TestRemoteControl : public QObject {
    Q_OBJECT
    QString folder_;
    // 0 until initTestCase has found a free port; the connections of all tests go to it.
    quint16 port_ = 0;
    // Declared before console_ because the console is built on a reference to the engine. Members
    // are destroyed in reverse order, so the console goes first even without cleanupTestCase.
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<TFrmRavelin> console_;

    // Valid only between initTestCase and cleanupTestCase; outside them the pointer is null.
    TFrmRavelin& console() { return *console_; }
    // The stream the program mixer has on "vid000", read from the mixer and not from the API, so
    // that a test does not take the API's own word for a switch.
    QString vid000() { return console().programMixer()->GetStreamSource("vid000"); }
    QAbstractButton* button(const QString& name) { return console().control<QAbstractButton>(name); }
    FileObject& player() { return *console().replayPlayer(); }
    // The frame code read out of the latest program picture. In the prepared recordings the codes
    // run at 30 a second, so the picture at 10 s reads 300. This is how the tests prove what is on
    // air, not merely what the player reports.
    int programCode() { return testing::frameCodeOf(console().programMixer()->output()->latestVideo()); }

    // One request on a fresh connection (from `from` when given), read to the end of its answer.
    HttpReply exchange(const QByteArray& request, const QHostAddress& to = QHostAddress::LocalHost,
                       QByteArray* raw = nullptr) {
        // `to` selects the address dialled. Dialling the station's own network address instead of
        // loopback is how the tests stand in for another machine. `raw`, when given, receives the
        // unparsed bytes, for checks on header fields.
        HttpReply reply;
        QTcpSocket socket;
        socket.connectToHost(to, port_);
        if (!testing::waitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }))
            return reply;
        socket.write(request);
        QByteArray received;
        // -1 means the head is not complete yet. A length left at 0 means the answer has no
        // Content-Length and ends with its head, as a 204 does.
        qsizetype body_at = -1, length = 0;
        testing::waitFor(
            [&] {
                // Polled until the answer is whole. Bytes may come in pieces, so they are
                // collected, and the head is parsed once, in the first pass that finds its blank
                // line.
                received += socket.readAll();
                if (body_at < 0 && received.contains("\r\n\r\n")) {
                    body_at = received.indexOf("\r\n\r\n") + 4;
                    // Field names are compared in lower case because HTTP ignores their case.
                    // "content-length:" is 15 characters long, hence mid(15), and trimmed() drops
                    // the CR that splitting at the line feed leaves behind.
                    for (const QByteArray& line : received.first(body_at).split('\n'))
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toInt();
                }
                // The length ends the wait on a connection that is kept open; the disconnect ends
                // it when the console closes early. Without the first, a keep-alive answer would
                // cost the full ten seconds.
                return (body_at >= 0 && received.size() >= body_at + length) ||
                       socket.state() == QAbstractSocket::UnconnectedState;
            },
            10000);
        // Handed over before the check on the head, so a caller also sees an incomplete answer.
        if (raw) *raw = received;
        if (body_at < 0) return reply;
        // "HTTP/1.1 " takes nine characters, and the three digits of the status follow.
        reply.status = received.mid(9, 3).toInt();
        reply.json = QJsonDocument::fromJson(received.mid(body_at, length)).object();
        // An answer on a connection kept open costs the whole 300 ms here. Tests that time an
        // exchange tightly send "Connection: close", which ends this wait as soon as the console
        // hangs up.
        reply.closed =
            testing::waitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 300);
        return reply;
    }
    HttpReply command(const QByteArray& json) { return exchange(postCommand(json)); }
    // A raw connection upgraded to a WebSocket by hand, its 101 answer read.
    std::unique_ptr<QTcpSocket> rawWebSocket(const QHostAddress& from = {}) {
        auto socket = std::make_unique<QTcpSocket>();
        // Binding sets the address the console sees as the peer, such as 127.0.0.3. A null `from`
        // leaves the choice to the system.
        if (!from.isNull()) socket->bind(from);
        socket->connectToHost(QHostAddress::LocalHost, port_);
        // A blocking wait is enough for the connect, since the system completes it for a listening
        // socket without the console's help.
        if (!socket->waitForConnected(3000)) return nullptr;
        // The accept value in the 101 is not checked afterwards, so the same handshake key can
        // serve all connections.
        socket->write(
            "GET /api/ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        QByteArray head;
        if (!testing::waitFor([&] {
                // Read one character at a time so that reading stops exactly after the blank line.
                // Frames the console sends right behind its 101 stay in the socket for
                // closeCodeOf; a readAll here would swallow them into `head`.
                char c;
                while (!head.endsWith("\r\n\r\n") && socket->getChar(&c))
                    head += c;
                return head.endsWith("\r\n\r\n");
            }))
            return nullptr;
        if (!head.startsWith("HTTP/1.1 101")) return nullptr;
        return socket;
    }
    // Reads a raw WebSocket to its close; the close code (0 without one) and all text seen.
    int closeCodeOf(QTcpSocket& socket, QByteArray* seen, int timeout_ms = 10000) {
        QByteArray all;
        int code = 0;
        testing::waitFor(
            [&] {
                // All bytes are kept and walked again from the start at each poll. That is cheap
                // at these sizes and saves remembering a position inside a half-received frame.
                all += socket.readAll();
                // Frames from the server are unmasked; find a close frame (opcode 8).
                for (qsizetype at = 0; at + 2 <= all.size();) {
                    const int opcode = all[at] & 0x0f;
                    // The top bit of the second byte is the mask bit and is cleared here; 126 and
                    // 127 are markers for the longer length forms, not lengths.
                    qint64 length = all[at + 1] & 0x7f;
                    qsizetype header = 2;
                    if (length == 126) {
                        // Leaving the loop means "not enough bytes yet": the next poll starts over
                        // with more. The same holds for the two checks below.
                        if (at + 4 > all.size()) break;
                        // The casts to uchar matter: a plain char of 0x80 or more may be negative
                        // and would spoil the sum.
                        length = (uchar(all[at + 2]) << 8) | uchar(all[at + 3]);
                        header = 4;
                    } else if (length == 127) {
                        if (at + 10 > all.size()) break;
                        length = 0;
                        for (int i = 0; i < 8; ++i)
                            length = (length << 8) | uchar(all[at + 2 + i]);
                        header = 10;
                    }
                    if (at + header + length > all.size()) break;
                    // A close frame may come without a code, hence the check for two bytes. The
                    // code is sent high byte first: 0x03 0xF1 is 3 * 256 + 241 = 1009, and 0x03
                    // 0xEA is 1002.
                    if (opcode == 8 && length >= 2) {
                        code = (uchar(all[at + header]) << 8) | uchar(all[at + header + 1]);
                        return true;
                    }
                    at += header + length;
                }
                // A connection dropped without a close code also ends the wait, and the result
                // stays 0. So does a timeout: 0 tells the caller that no code came, not why.
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            timeout_ms);
        // These are raw bytes, frame headers included. Server frames are not masked, so callers
        // can still search them for text.
        if (seen) *seen = all;
        return code;
    }
    // The state without what changes by itself while a clip is paused.
    QJsonObject steadyState() {
        // Taken from the command object directly and not over HTTP, so taking the snapshot opens
        // no connection. "elapsed" is removed because it would make two equal states differ.
        QJsonObject state = console().remoteControl().commands().state();
        state.remove("elapsed");
        return state;
    }
    // Replay of camera 1 through the API, paused at `seconds`.
    void pausedReplayAt(double seconds) {
        // The order matters: preset 5 gives rate 1.0 before the clip starts, and the player must
        // have the file open before it can be paused and moved. Checks in a helper return from the
        // helper alone; a failure here is recorded, but the calling test goes on.
        QCOMPARE(command(R"({"command":"speed","value":5})").status, 200);
        QCOMPARE(command(R"({"command":"source","value":"R1"})").status, 200);
        QVERIFY(player().waitUntilOpen(5000));
        player().PauseFile();
        player().SeekFile(seconds);
        // Run by hand so that the console takes in the new position now and not at its next timer
        // tick. The engine ticks after it let the paused picture reach the program.
        console().Timer1Timer();
        QVERIFY(engine_->waitTicks(3));
    }
    void selectPreparedMark() {
        // The project is looked up by its text, as its place in the list may change when other
        // projects are added. The handler is then called directly, in place of the operator's
        // click. Tests call this first when they need the mark without camera 3.
        auto* projects = console().control<QComboBox>("lookupEvento");
        projects->setCurrentIndex(projects->findText("JOGO"));
        console().events().lookupEventoClick();
        QVERIFY(console().dataModule()->hasCurrent());
    }

private slots:
    void initTestCase() {
        // Must come before the first acessaConfig, so that the run reads and writes its own
        // settings and not those of an installed console.
        folder_ = testing::isolateSettings("remote-control");
        qputenv("RAVELIN_MESSAGES", "log");
        // A prepared mark of project "JOGO": cameras 1, 2 and 4 recorded 25 s, camera 3 missing.
        QCOMPARE(testing::writeReplayProject(folder_), QString());
        // Channels 1 and 2 on test patterns, as the set-up saves them; 3 and 4 not configured.
        {
            // An engine of its own, in a scope of its own: it is gone, with its inputs, before the
            // console's engine is created further down.
            Engine setup;
            for (int n = 1; n <= 2; ++n) {
                auto input = setup.createLiveInput();
                input->SelectDevice("video", QStringLiteral("Test Pattern %1").arg(n));
                input->SetVideoFormat(0, findVideoFormat(40)->record); // 640x360
                input->SaveObjectState(0, applicationFolder() + QStringLiteral("replay_card%1.xml").arg(n),
                                       "");
                // acessaConfig stores a value with "escrever" and reads one with "ler". A channel
                // counts as configured through its input_source, which
                // startWithoutAChannelIsRefused empties to take the channels away again.
                acessaConfig("escrever", QStringLiteral("input_source%1").arg(n), "0");
                acessaConfig("escrever", QStringLiteral("input_name%1").arg(n),
                             QStringLiteral("camera#%1").arg(n));
                acessaConfig("escrever", QStringLiteral("canal_name%1").arg(n),
                             QStringLiteral("CH%1").arg(n));
            }
        }
        acessaConfig("escrever", "storage", folder_ + "/store");
        // Tests expect this same word as the mixer's stream when the background is on air, so
        // changing it means changing them too.
        acessaConfig("escrever", "background", "Blue");
        acessaConfig("escrever", "format_videoOutPGM", "10"); // 640x360
        // A port nobody holds now.
        {
            // Listening on port 0 makes the system pick a free port. The scope closes the probe
            // again, since the console could not listen on a port it still held.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::Any, 0));
            port_ = probe.serverPort();
        }
        acessaConfig("escrever", "remote_port", QString::number(port_));
        // The settings above have to be written by now: the console takes its port, channels and
        // formats from them as it starts. The checks below make sure it did before the tests rely
        // on it.
        engine_ = std::make_unique<Engine>();
        console_ = std::make_unique<TFrmRavelin>(*engine_);
        console().show();
        QVERIFY(console().databaseOpen());
        QVERIFY(console().channels().active(1) && console().channels().active(2));
        QVERIFY(console().remoteControl().isListening());
        QCOMPARE(console().remoteControl().port(), port_);
        TDM& dm = *console().dataModule();
        // The two tags that tests use by name. "Penalty" is deliberately absent from the list, as
        // one row needs an unknown tag.
        dm.appendTag("Gol", "clRed");
        dm.appendTag("Falta", "clBlue");
        dm.reopenTags();
        console().events().montaFiltro();
        auto* projects = console().control<QComboBox>("lookupEvento");
        // The project is put in the list and chosen before its mark is appended. The check at the
        // end confirms that the mark has become the current one, on which the replay tests build.
        projects->addItem("JOGO");
        projects->setCurrentIndex(projects->findText("JOGO"));
        console().events().lookupEventoClick();
        const QVariantMap mark = testing::replayProjectMark(folder_);
        dm.appendEvent(mark);
        QVERIFY(dm.hasCurrent());
    }
    void cleanupTestCase() {
        // The console holds a reference to the engine, so it has to go first.
        console_.reset();
        engine_.reset();
    }

    // First start: a 128-bit key in hex, in a settings file only its owner reads,
    // shown read-only in the set-up.
    void accessKeyIsGeneratedStoredPrivatelyAndShown() {
        const QString key = console().settings().remote_key;
        // 32 hex digits of four bits each make the 128 bits. The stored copy is compared as well,
        // so that the key in use and the key in the settings cannot differ.
        QCOMPARE(key.size(), 32);
        QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(key).hasMatch());
        QCOMPARE(acessaConfig("ler", "remote_key", ""), key);
        const QString file =
            QSettings(QSettings::IniFormat, QSettings::UserScope, "Brackwell", "RAVELIN-2021").fileName();
        // An exact comparison, so a permission for the group or for others would fail it. Qt
        // reports the owner's rights and the current user's rights as separate flags, which is why
        // both pairs are listed.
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
        // ensureRemoteKey must leave an existing key alone; replacing it would lock out panels
        // that were given the old one.
        QCOMPARE(acessaConfig("ler", "remote_key", ""), key);
    }

    void sourceCommandsSwitchTheProgram_data() {
        // The value is a piece of raw JSON pasted into the command, so a name carries its quotes
        // and a code does not. Both spellings have rows. Replay of camera n belongs to button 6 +
        // n: R2 presses BT8 and R4 presses BT10.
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
        // Puts camera 1 on air first, so that the other rows have to bring about a real switch and
        // do not pass on what the row before left behind.
        button("BT1")->click();
        const HttpReply reply = command(R"({"command":"source","value":)" + value + "}");
        QCOMPARE(reply.status, 200);
        QCOMPARE(vid000(), stream);
        QVERIFY(button(pressed)->isChecked());
        // The name the API should report is derived from the button expected to be down. For a
        // replay it is "R" and the camera, so BT8 with camera 2 gives "R2".
        QCOMPARE(reply.json["state"].toObject()["source"].toString(), pressed == "BTPL"   ? "PL"
                                                                      : pressed == "BTBG" ? "BG"
                                                                      : pressed == "BT1"  ? "1"
                                                                      : pressed == "BT2"
                                                                          ? "2"
                                                                          : "R" + QString::number(camera));
        if (camera > 0) {
            // The player must have the file of the camera asked for, not merely some replay on
            // air.
            QVERIFY(player().currentPath().endsWith(QStringLiteral("video%1.mkv").arg(camera)));
            QTRY_COMPARE_WITH_TIMEOUT(player().GetObjectState(), int(StateRunning), 5000);
            // The program output shows the mark: codes from the cue-in (10 s) on, within its first second.
            QVERIFY(engine_->waitTicks(4));
            const int code = programCode();
            // The cue-in at 10 s is frame 10 * 30 = 300. The 30 codes above it allow for the
            // second that may pass between the start of the clip and this reading.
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
        // NaN marks rows in which the clip runs, so that no fixed position can be expected. It
        // does not compare equal even to itself, which is why the test asks qIsNaN.
        const double any = qQNaN();
        QTest::newRow("speed preset 3")
            << QByteArray(R"({"command":"speed","value":3})") << 15.0 << 0.5 << int(StatePaused) << "bt50";
        // A fine step is 0.01 of normal speed: 1.0 - 2 * 0.01 = 0.98. The preset button stays
        // down, since fine steps do not choose another preset.
        QTest::newRow("fine speed down 2") << QByteArray(R"({"command":"speed_step","value":-2})") << 15.0
                                           << 0.98 << int(StatePaused) << "bt100";
        QTest::newRow("fine speed up 1") << QByteArray(R"({"command":"speed_step","value":1})") << 15.0
                                         << 1.01 << int(StatePaused) << "bt100";
        // Frames count 30 to the second, so 30 frames move the clip from 15 s to 16 s, and the jog
        // of 3 frames below moves it to 15.1 s.
        QTest::newRow("scrub 30 frames")
            << QByteArray(R"({"command":"scrub","frames":30})") << 16.0 << 1.0 << int(StatePaused) << "bt100";
        QTest::newRow("scrub -2.5 s") << QByteArray(R"({"command":"scrub","seconds":-2.5})") << 12.5 << 1.0
                                      << int(StatePaused) << "bt100";
        // 15 - 60 would be -45 s; the move is held at the mark's cue-in of 10 s and does not run
        // on to the start of the file.
        QTest::newRow("scrub stops at the cue-in") << QByteArray(R"({"command":"scrub","seconds":-60})")
                                                   << 10.0 << 1.0 << int(StatePaused) << "bt100";
        QTest::newRow("cue in") << QByteArray(R"({"command":"cue_in"})") << 10.0 << 1.0 << int(StatePaused)
                                << "bt100";
        QTest::newRow("cue out") << QByteArray(R"({"command":"cue_out"})") << 20.0 << 1.0 << int(StatePaused)
                                 << "bt100";
        QTest::newRow("jog 3 frames")
            << QByteArray(R"({"command":"jog","frames":3})") << 15.1 << 1.0 << int(StatePaused) << "bt100";
        // The lever sets the clip running, so the rate and the state are checked but no position,
        // and no preset button may stay down.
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
        // Each row starts from the same place: camera 1, rate 1.0, paused at 15 s. The expected
        // values in the table are worked out from there.
        pausedReplayAt(15.0);
        const HttpReply reply = command(request);
        QCOMPARE(reply.status, 200);
        QVERIFY2(std::abs(player().GetRate() - rate) < 1e-6, qPrintable(QString::number(player().GetRate())));
        QCOMPARE(player().GetObjectState(), state);
        // All five buttons are compared, so a second button left down fails as surely as a missing
        // one. With an empty name none may be down.
        for (int k = 1; k <= 5; ++k)
            QCOMPARE(console().replay().presetButton(k)->isChecked(),
                     console().replay().presetButton(k)->objectName() == pressed);
        if (!qIsNaN(position)) {
            QVERIFY2(std::abs(player().GetFilePosition() - position) < 1e-6,
                     qPrintable(QString::number(player().GetFilePosition())));
            QCOMPARE(reply.json["state"].toObject()["replay_position"].toDouble(), position);
            // The paused picture on air is the frame at that position.
            QVERIFY(engine_->waitTicks(4));
            // 12.5 s gives 375 and 15.1 s gives 453. The cue-out at 20 s would give 600 and is
            // taken down to 599. With one frame of tolerance, 598 to 600 pass there.
            const int expected = int(std::lround(position * 30));
            QTRY_VERIFY2_WITH_TIMEOUT(std::abs(programCode() - std::min(expected, 599)) <= 1,
                                      qPrintable(QString::number(programCode())), 2000);
        } else {
            // A running clip has no fixed position, so the check is that it moves forward over six
            // ticks.
            const double before = player().GetFilePosition();
            QVERIFY(engine_->waitTicks(6));
            QVERIFY(player().GetFilePosition() > before);
        }
        // The quotes around the word keep "speed_step" from matching. Only the preset command is
        // expected to store its choice in the settings.
        if (request.contains("\"speed\"")) QCOMPARE(acessaConfig("ler", "slow-preset", ""), QString("3"));
        // Back to normal speed for what follows.
        console().replay().presetClick(5);
    }

    // Refused requests: the answer, its reason, and the console as it was.
    void badRequestsChangeNothing_data() {
        // The reason is a part of the error text, not the whole of it. In the rows below, 400 goes
        // to a command that is wrong in itself, while 409 goes to a proper command that the
        // console cannot carry out as it stands, such as a camera without a recording.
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
        // The console is idle in this row too, yet the answer is 400 and not 409: the fields are
        // judged before the recording state. The row with stage 5 shows the same.
        QTest::newRow("mark with unknown tag")
            << post(R"({"command":"mark","tag":"Penalty"})") << 400 << "unknown tag";
        QTest::newRow("mark stage 5") << post(R"({"command":"mark","stage":5})") << 400 << "\"stage\"";
        // A scrub takes its distance in frames or in seconds, exactly one of them. Both together
        // are refused here and neither in a row further down, with the same reason.
        QTest::newRow("scrub with both units")
            << post(R"({"command":"scrub","frames":1,"seconds":1})") << 400 << "either";
        QTest::newRow("jog 0 frames") << post(R"({"command":"jog","frames":0})") << 400 << "\"frames\"";
        QTest::newRow("lever beyond its travel")
            << post(R"({"command":"lever","position":1.5})") << 400 << "\"position\"";
        QTest::newRow("scrub with neither") << post(R"({"command":"scrub"})") << 400 << "either";
        QTest::newRow("scrub seconds as text")
            << post(R"({"command":"scrub","seconds":"1"})") << 400 << "\"seconds\"";
        // A field that the command does not take is refused, not ignored, so a mistyped or
        // misplaced field cannot pass unnoticed.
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
            << QByteArray("GET /api/command HTTP/1.1\r\nHost: localhost\r\n\r\n") << 405 << "POST";
        QTest::newRow("unknown address")
            << QByteArray("GET /api/nothing HTTP/1.1\r\nHost: localhost\r\n\r\n") << 404 << "no such address";
        QTest::newRow("chunked body")
            << QByteArray(
                   "POST /api/command HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "12\r\n{\"command\":\"cue_in\"}\r\n0\r\n\r\n")
            << 411 << "Content-Length";
        QTest::newRow("no Host") << QByteArray("GET /api/state HTTP/1.1\r\n\r\n") << 400 << "Host";
        QTest::newRow("POST without Content-Length")
            << QByteArray("POST /api/command HTTP/1.1\r\nHost: localhost\r\n\r\n{\"command\":\"cue_in\"}")
            << 411 << "Content-Length";
        // Neither waits for a head that will never end in CR LF CR LF.
        QTest::newRow("bare line feeds")
            << QByteArray("GET /api/state HTTP/1.1\nHost: localhost\n\n") << 400 << "bare line feed";
        // These bytes contain no line feed, so a reader waiting for the end of a line would wait
        // until the deadline. The refusal has to come from the bytes themselves.
        QTest::newRow("TLS hello") << QByteArray::fromHex("16030100c4010000c00303") + QByteArray(40, '\x5a')
                                   << 400 << "request line";
        // The blank line is missing on purpose: the control character must be refused as soon as
        // it is seen, without waiting for the head to end.
        QTest::newRow("control character")
            << QByteArray("GET /api/state HTTP/1.1\r\nHost: local\x01host\r\n") << 400 << "control";
        QTest::newRow("bad request line")
            << QByteArray("GET /api/state\r\nHost: localhost\r\n\r\n") << 400 << "request line";
        QTest::newRow("HTTP/2") << QByteArray("GET /api/state HTTP/2.0\r\nHost: localhost\r\n\r\n") << 505
                                << "HTTP/1";
        // The padding alone is 10000 bytes, which takes the head over its limit although it is
        // otherwise well formed.
        QTest::newRow("head too large")
            << QByteArray("GET /api/state HTTP/1.1\r\nHost: localhost\r\nX-Pad: " + QByteArray(10000, 'a') +
                          "\r\n\r\n")
            << 431 << "too large";
        // The body announced is refused on the head: the console answers with only
        // part of it sent and never waits for the rest.
        QTest::newRow("huge body") << QByteArray(
                                          "POST /api/command HTTP/1.1\r\nHost: localhost\r\nContent-Length: "
                                          "1000000000\r\n\r\n{\"command\":" +
                                          QByteArray(20000, ' '))
                                   << 413 << "too large";
    }
    void badRequestsChangeNothing() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QString, reason);
        // The mark comes first, because the replay started on the next line plays the current
        // mark's clip. A paused replay is a good witness: a command let through by mistake would
        // move its position, rate or source.
        selectPreparedMark();
        pausedReplayAt(15.0);
        const QJsonObject before = steadyState();
        // The playlist's grid is counted separately, for the rows that try to add a clip.
        const int rows = console().control<QTableWidget>("dataGridViewFiles")->rowCount();
        QElapsedTimer answered;
        answered.start();
        // The time measured around this call includes up to 300 ms that exchange() spends looking
        // for a close, which leaves ample room below the two-second limit.
        const HttpReply reply = exchange(request);
        QCOMPARE(reply.status, status);
        QVERIFY2(reply.json["error"].toString().contains(reason), qPrintable(reply.json["error"].toString()));
        // Every refusal comes at once, never at a deadline.
        QVERIFY2(answered.elapsed() < 2000, qPrintable(QString::number(answered.elapsed())));
        // Lets the console refresh itself once more, so that a late effect of the refused request
        // would show in the comparison below.
        console().Timer1Timer();
        QCOMPARE(steadyState(), before);
        QCOMPARE(vid000(), QString("mp://REPLAY"));
        QCOMPARE(console().control<QTableWidget>("dataGridViewFiles")->rowCount(), rows);
        // A refused head closes the connection.
        if (status == 413 || status == 431 || status == 411 || reason == "bare line feed" ||
            reason == "request line" || reason == "control")
            QVERIFY(reply.closed);
    }

    // Keep-alive: several requests on one connection, answered in order.
    void requestsOnOneConnectionAnswerInOrder() {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port_);
        QVERIFY(testing::waitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
        // All three requests go out in one write, so the console finds the later ones already
        // waiting while it answers the first. The last asks for a close, which tells the test that
        // the answers are complete.
        socket.write(postCommand(R"({"command":"speed","value":2})") +
                     postCommand(R"({"command":"speed","value":4})") +
                     "GET /api/state HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        QByteArray received;
        QVERIFY(testing::waitFor(
            [&] {
                received += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            5000));
        QCOMPARE(received.count("HTTP/1.1 200 OK"), 3);
        // Preset 4 was sent after preset 2, so it must be the one left standing. The state in the
        // third answer has to agree, with preset 4's rate of 0.75: a request answered out of turn
        // would show another rate.
        QCOMPARE(console().replay().presetButton(4)->isChecked(), true);
        // The last blank line in the stream ends the head of the third answer; what follows it is
        // that answer's body.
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
        // Read here and not written into the table, because the key is generated when the console
        // first starts. Qt Test calls the _data slots after initTestCase, so it exists by now.
        const QByteArray key = acessaConfig("ler", "remote_key", "").toLatin1();
        QTest::newRow("no key") << QByteArray() << 401;
        QTest::newRow("wrong key") << QByteArray("X-Ravelin-Key: 0123456789abcdef0123456789abcdef\r\n")
                                   << 401;
        // 31 of the 32 characters, all of them right: a comparison that stopped at the end of the
        // shorter text would let this through.
        QTest::newRow("key prefix") << QByteArray("X-Ravelin-Key: " + key.left(31) + "\r\n") << 401;
        QTest::newRow("empty key") << QByteArray("X-Ravelin-Key: \r\n") << 401;
        QTest::newRow("right key") << QByteArray("X-Ravelin-Key: " + key + "\r\n") << 200;
    }
    void anotherMachineNeedsTheKey() {
        QFETCH(QByteArray, fields);
        QFETCH(int, status);
        const QHostAddress address = nonLoopbackAddress();
        if (address.isNull()) QSKIP("this station has no network address besides loopback");
        // Preset 5 is set first, so that preset 1 can be down afterwards only if the command was
        // carried out. The check thus covers the effect and not just the status.
        console().replay().presetClick(5);
        const HttpReply reply = exchange(postCommand(R"({"command":"speed","value":1})", fields), address);
        QCOMPARE(reply.status, status);
        QCOMPARE(console().replay().presetButton(1)->isChecked(), status == 200);
        if (status != 200) QCOMPARE(reply.json["error"].toString(), QString("access key required"));
        console().replay().presetClick(5);
    }

    void keyComparisonNeedsTheWholeKey() {
        using remote::RemoteControl;
        // Besides the match, the pairs differ by one character too few, one too many, and a last
        // character changed at equal length, so neither a comparison of the common part nor one of
        // lengths alone would pass.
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
        // The first message has to be there before the commands are sent; otherwise their effects
        // could already be part of the whole state and no push would follow.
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
        // -15 frames are half a second, so the replay goes from 15.0 s to 14.5 s, the value
        // counted below.
        QCOMPARE(command(R"({"command":"scrub","frames":-15})").status, 200);
        // Time for the display ticks to send the changes before the next one is made, so that each
        // source change can be told from what went before.
        QTest::qWait(700);
        button("BT2")->click();
        QTest::qWait(700);
        int rate_pushes = 0, scrub_pushes = 0, source_pushes = 0;
        // Message 0 is the whole state, so the changes start at 1. Several changes may share one
        // message; that is why fields are counted and not messages.
        for (size_t i = 1; i < messages.size(); ++i) {
            QCOMPARE(messages[i]["type"].toString(), QString("changes"));
            const QJsonObject changes = messages[i]["changes"].toObject();
            QVERIFY(!changes.isEmpty());
            QVERIFY(!changes.contains("mark_tag")); // unchanged values are not sent again
            if (changes.contains("replay_rate")) {
                ++rate_pushes;
                QCOMPARE(changes["replay_rate"].toDouble(), 0.33);
            }
            // Other positions may be pushed as well and are let pass; only the result of the scrub
            // has to come exactly once.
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
        // Preset 6 does not exist, so the first reply is a 400 and the second a 200. The differing
        // codes show that replies keep the order of the commands.
        socket.sendTextMessage(R"({"command":"speed","value":6})");
        socket.sendTextMessage(R"({"command":"source","value":"BG"})");
        // Two replies and at least one push.
        QVERIFY(testing::waitFor([&] { return messages.size() >= seen + 3; }, 3000));
        QCOMPARE(messages[seen]["type"].toString(), QString("reply"));
        QCOMPARE(messages[seen]["status"].toInt(), 400);
        QCOMPARE(messages[seen + 1]["status"].toInt(), 200);
        QCOMPARE(vid000(), QString("Blue"));
        bool pushed = false;
        // The search starts behind the two replies. A message without "changes" yields an empty
        // object and simply does not match.
        for (size_t i = seen + 2; i < messages.size(); ++i)
            pushed = pushed || messages[i]["changes"].toObject()["source"].toString() == "BG";
        QVERIFY(pushed);
        socket.close();
        // Waits until the console has let the client go, so that later tests can count clients
        // from zero.
        QVERIFY(testing::waitFor([&] { return console().remoteControl().webSocketClients() == 0; }));
        console().replay().presetClick(5);
    }

    void webSocketFromAnotherMachineNeedsTheKey() {
        const QHostAddress address = nonLoopbackAddress();
        if (address.isNull()) QSKIP("this station has no network address besides loopback");
        const QString key = acessaConfig("ler", "remote_key", "");
        const QByteArray upgrade =
            "GET /api/ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        // Without the key the upgrade is refused as an ordinary HTTP answer, which is why
        // exchange() can read it.
        QCOMPARE(exchange(upgrade, address).status, 401);
        QWebSocket socket;
        bool connected = false;
        connect(&socket, &QWebSocket::connected, this, [&] { connected = true; });
        // The key travels in the address here, because the WebSocket interface of browsers gives a
        // page no way to set a header field of its own.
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
        // The row may appear a little after the 200, hence the retry.
        QTRY_COMPARE_WITH_TIMEOUT(grid->rowCount(), rows + 1, 3000);
        int count = 0;
        console().playlist()->GetPlaylistCount(&count, nullptr);
        // The grid holds one row more than the playlist has clips: with the new clip it has rows +
        // 1 rows, and the playlist counts `rows`.
        QCOMPARE(count, rows);
        QCOMPARE(command(R"({"command":"playlist_play"})").status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(console().playlist()->GetObjectState(), int(StateRunning), 3000);
        QCOMPARE(command(R"({"command":"playlist_play"})").status, 200); // already playing: stays so
        QTest::qWait(300);
        QCOMPARE(console().playlist()->GetObjectState(), int(StateRunning));
        QCOMPARE(command(R"({"command":"source","value":"PL"})").status, 200);
        QCOMPARE(vid000(), QString("mp://playlist"));
        // The mark runs from 10 s to 20 s, that is codes 300 to 600, so a code in that range shows
        // the marked part on air and not the start of the file.
        QTRY_VERIFY_WITH_TIMEOUT(programCode() >= 300 && programCode() <= 600, 5000);
        QCOMPARE(command(R"({"command":"playlist_pause"})").status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(console().playlist()->GetObjectState(), int(StatePaused), 3000);
        const HttpReply stopped = command(R"({"command":"playlist_stop"})");
        QCOMPARE(stopped.status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(console().playlist()->GetObjectState(), int(StateStopped), 3000);
        QCOMPARE(stopped.json["state"].toObject()["playlist_state"].toString(), QString("stopped"));
        // Stopping keeps the clips: the count in the answer is still the one taken after the clip
        // was added.
        QCOMPARE(stopped.json["state"].toObject()["playlist_count"].toInt(), count);
        QVERIFY(!button("BtStop")->isEnabled());
    }

    // With no channel configured, "start" is refused with the reason and no message box
    // waits on the console; the channels set up again, it starts.
    void startWithoutAChannelIsRefused() {
        for (int n = 1; n <= 2; ++n) {
            // Emptying the source takes the channel out of the set-up, and RefreshFrame makes the
            // running console read the setting again.
            acessaConfig("escrever", QStringLiteral("input_source%1").arg(n), "");
            console().RefreshFrame(QString::number(n));
        }
        // Messages of earlier tests are cleared, so that the check below speaks of this command
        // alone.
        clearShownMessages();
        const HttpReply refused = command(R"({"command":"start"})");
        QCOMPARE(refused.status, 409);
        QCOMPARE(refused.json["error"].toString(), QString("no channel is configured to record"));
        QVERIFY(shownMessages().isEmpty());
        QVERIFY(!console().recording());
        // The recording test that follows needs both channels, so they are put back and checked
        // here.
        for (int n = 1; n <= 2; ++n) {
            acessaConfig("escrever", QStringLiteral("input_source%1").arg(n), "0");
            console().RefreshFrame(QString::number(n));
            QVERIFY(console().channelActive(n));
        }
    }

    // A project started, marked with a tag and a stage, replayed and finished, all remotely.
    void projectStartMarkReplayFinish() {
        auto* start = button("BtStart");
        // Nothing is being recorded yet, so there is nothing to finish. The second "start" further
        // down is refused for the opposite reason.
        QCOMPARE(command(R"({"command":"finish"})").status, 409);
        HttpReply reply = command(R"({"command":"start"})");
        QCOMPARE(reply.status, 200);
        QCOMPARE(start->text(), QString("Finish"));
        QVERIFY(reply.json["state"].toObject()["recording"].toBool());
        QCOMPARE(reply.json["state"].toObject()["project"].toString(), console().events().projectName());
        QCOMPARE(command(R"({"command":"start"})").status, 409);
        // The recording must have reached the disk before it can be replayed. The further 2.5 s
        // put some recorded time in front of the mark.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(console().events().recordingPath(1)).size() > 10000, 5000);
        QTest::qWait(2500);

        reply = command(R"({"command":"mark","tag":"Falta","stage":2})");
        QCOMPARE(reply.status, 200);
        TDM& dm = *console().dataModule();
        // The mark is read back from the database, then from the console's own controls, then from
        // the answer, and all three must agree.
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
        // Two marks, both made here: the prepared mark belongs to another project and is not
        // counted.
        QCOMPARE(dm.visibleCount(), 2);

        // The new mark replays from the recording still being written.
        QCOMPARE(command(R"({"command":"source","value":"R1"})").status, 200);
        QCOMPARE(vid000(), QString("mp://REPLAY"));
        QCOMPARE(player().currentPath(), console().events().recordingPath(1));
        QTRY_COMPARE_WITH_TIMEOUT(player().GetObjectState(), int(StateRunning), 5000);
        // On air: the replay's pictures, seconds behind camera 1's live pictures.
        QVERIFY(engine_->waitTicks(6));
        // The three codes are read one after another while the pictures move on, so the program
        // may differ from the player by up to three frames. It has to trail the live camera by 30
        // codes, a full second, which rules out live pictures passing for the replay.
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
        // The 200 says that the export has begun, not that it is done, so the second request still
        // meets a running one and gets 409. The end is reported by the signals, whose spies were
        // set up beforehand so that none is missed.
        QCOMPARE(command(R"({"command":"export","camera":1})").status, 200);
        QCOMPARE(command(R"({"command":"export","camera":1})").status, 409);
        // Waits for either signal, so a failed export ends the test at once with its reason and
        // does not use up the three minutes.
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

    // Browsers: a page of another origin, or a request through a name that is not
    // this station's (DNS rebinding), is refused without the key; the program stays.
    void crossOriginAndRebindingAreRefused_data() {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QByteArray>("origin"); // empty: none sent
        QTest::addColumn<bool>("keyed");
        QTest::addColumn<int>("status");
        // The statuses tell the two checks apart: 421 for a Host that is not this station's, 403
        // for an Origin that is not allowed. The IPv6 row names port 80, not the console's, and
        // still passes.
        const QByteArray own = "127.0.0.1:" + QByteArray::number(port_);
        const QByteArray station = QHostInfo::localHostName().toLatin1();
        QTest::newRow("address, no origin") << own << QByteArray() << false << 200;
        QTest::newRow("localhost") << QByteArray("localhost") << QByteArray() << false << 200;
        QTest::newRow("station name") << station << QByteArray() << false << 200;
        QTest::newRow("IPv6 literal") << QByteArray("[::1]:80") << QByteArray() << false << 200;
        QTest::newRow("own origin") << own << "http://" + own << false << 200;
        QTest::newRow("allowed origin") << own << QByteArray("http://panel.example:8080") << false << 200;
        QTest::newRow("rebinding name") << QByteArray("rebind.example") << QByteArray() << false << 421;
        // Here the origin matches the Host, as it does for a page loaded through a rebound name.
        // That agreement must not help: the Host itself is refused, so the answer is 421 and not
        // 403.
        QTest::newRow("rebinding name and origin")
            << QByteArray("rebind.example:8089") << QByteArray("http://rebind.example:8089") << false << 421;
        QTest::newRow("another origin") << own << QByteArray("http://evil.example") << false << 403;
        QTest::newRow("opaque origin") << own << QByteArray("null") << false << 403;
        // The port is part of an origin, so another server on this same machine counts as a
        // stranger.
        QTest::newRow("another port of this machine")
            << own << QByteArray("http://127.0.0.1:1") << false << 403;
        QTest::newRow("another origin with the key")
            << own << QByteArray("http://evil.example") << true << 200;
        QTest::newRow("unknown name with the key")
            << QByteArray("panel.example") << QByteArray() << true << 200;
    }
    void crossOriginAndRebindingAreRefused() {
        QFETCH(QByteArray, host);
        QFETCH(QByteArray, origin);
        QFETCH(bool, keyed);
        QFETCH(int, status);
        // Listed with a closing slash, while browsers send an origin without one; the "allowed
        // origin" row passes only if the two are matched all the same.
        console().remoteControl().setAllowedOrigins({"http://panel.example:8080/"});
        QByteArray fields;
        if (!origin.isEmpty()) fields += "Origin: " + origin + "\r\n";
        if (keyed) fields += "X-Ravelin-Key: " + acessaConfig("ler", "remote_key", "").toLatin1() + "\r\n";
        const QByteArray json = R"({"command":"source","value":"BG"})";
        auto request = [&](const QByteArray& head_fields) {
            return "POST /api/command HTTP/1.1\r\nHost: " + host +
                   "\r\nContent-Type: application/json\r\nContent-Length: " +
                   QByteArray::number(json.size()) + "\r\n" + head_fields + "\r\n" + json;
        };
        // Camera 1 is put on air so that the command, which asks for the background, leaves a
        // visible trace when it is let through and none when it is refused.
        button("BT1")->click();
        QByteArray raw;
        const HttpReply reply = exchange(request(fields), QHostAddress::LocalHost, &raw);
        QCOMPARE(reply.status, status);
        QCOMPARE(vid000(), status == 200 ? QString("Blue") : QString("mp://input#1"));
        // An allowed page may read the answer; no other is told it may.
        QCOMPARE(raw.contains("Access-Control-Allow-Origin: " + origin), status == 200 && !origin.isEmpty());
        // The WebSocket upgrade is checked alike.
        const QByteArray upgrade =
            "GET /api/ws HTTP/1.1\r\nHost: " + host +
            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
            fields + "\r\n";
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port_);
        QVERIFY(socket.waitForConnected(3000));
        socket.write(upgrade);
        QByteArray answer;
        // Waits for the head alone: after a 101 the connection stays open and there is no body to
        // wait for.
        QVERIFY(testing::waitFor([&] {
            answer += socket.readAll();
            return answer.contains("\r\n\r\n");
        }));
        QCOMPARE(answer.mid(9, 3).toInt(), status == 200 ? 101 : status);
        button("BT1")->click();
        // The list belongs to the shared console, so it is emptied again for the tests that
        // follow.
        console().remoteControl().setAllowedOrigins({});
    }

    // A page of an allowed origin asks first; another origin is refused at the question.
    void allowedOriginPreflight() {
        console().remoteControl().setAllowedOrigins({"http://panel.example:8080"});
        // The word ORIGIN in capitals is a placeholder that each request below replaces in a copy.
        // The field name "Origin" is left alone, because the replacement minds case.
        const QByteArray ask = "OPTIONS /api/command HTTP/1.1\r\nHost: localhost\r\nOrigin: ORIGIN\r\n"
                               "Access-Control-Request-Method: POST\r\n"
                               "Access-Control-Request-Headers: content-type\r\n\r\n";
        QByteArray raw;
        QCOMPARE(exchange(QByteArray(ask).replace("ORIGIN", "http://panel.example:8080"),
                          QHostAddress::LocalHost, &raw)
                     .status,
                 204);
        QVERIFY(raw.contains("Access-Control-Allow-Methods: GET, POST"));
        QVERIFY(raw.contains("Access-Control-Allow-Headers: Content-Type, X-Ravelin-Key"));
        QCOMPARE(exchange(QByteArray(ask).replace("ORIGIN", "http://evil.example")).status, 403);
        // From another machine: the listed origin's preflight is answered (browsers never
        // send the key in it); the request itself still needs the key.
        const QHostAddress lan = nonLoopbackAddress();
        if (!lan.isNull()) {
            QCOMPARE(exchange(QByteArray(ask).replace("ORIGIN", "http://panel.example:8080"), lan).status,
                     204);
            // The same question gets 403 on this machine and 401 from the network, where the
            // missing key is what counts for an origin that is not listed.
            QCOMPARE(exchange(QByteArray(ask).replace("ORIGIN", "http://evil.example"), lan).status, 401);
            QCOMPARE(exchange(postCommand(R"({"command":"speed","value":5})",
                                          "Origin: http://panel.example:8080\r\n"),
                              lan)
                         .status,
                     401);
        }
        console().remoteControl().setAllowedOrigins({});
    }

    // 64 keyless local connections from four addresses, each proven by a request and
    // kept open, hold every place: a client with the key (from the LAN when the station
    // has an address there) and a keyless client on 127.0.0.1 are still answered; so are
    // clients while every place is held by refused connections draining their answers.
    // With every WebSocket place held by keyless local clients, one with the key still
    // gets its WebSocket.
    void aKeyedClientAlwaysFindsAPlace() {
        using remote::RemoteControl;
        const QByteArray key = acessaConfig("ler", "remote_key", "").toLatin1();
        // Every place taken by connections from 127.0.0.2 to 127.0.0.5, each sending `request`.
        std::vector<std::unique_ptr<QTcpSocket>> crowd;
        auto fillEveryPlace = [&](const QByteArray& request) {
            for (int i = 0; i < RemoteControl::kMaxConnections; ++i) {
                auto socket = std::make_unique<QTcpSocket>();
                socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i % 4)));
                socket->connectToHost(QHostAddress::LocalHost, port_);
                if (!testing::waitFor([&] { return socket->state() == QAbstractSocket::ConnectedState; },
                                      3000))
                    return false;
                socket->write(request);
                crowd.push_back(std::move(socket));
            }
            return true;
        };
        QVERIFY(fillEveryPlace("GET /api/state HTTP/1.1\r\nHost: localhost\r\n\r\n"));
        for (const auto& socket : crowd) { // each answered, so proven, and kept open
            QVERIFY(testing::waitFor([&] { return socket->bytesAvailable() > 0; }, 3000));
            socket->readAll();
        }
        QCOMPARE(console().remoteControl().httpConnections(), RemoteControl::kMaxConnections);
        const QByteArray keyed = "X-Ravelin-Key: " + key + "\r\n";
        const QHostAddress lan = nonLoopbackAddress();
        // Several rounds, since one might succeed on a place that happened to be free. Every round
        // needs room for a client with the key and for one without.
        for (int round = 0; round < 4; ++round) {
            QCOMPARE(exchange(postCommand(R"({"command":"speed","value":5})", keyed),
                              lan.isNull() ? QHostAddress(QHostAddress::LocalHost) : lan)
                         .status,
                     200);
            QCOMPARE(
                exchange("GET /api/state HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n").status,
                200);
        }
        QVERIFY(console().remoteControl().httpConnections() <= RemoteControl::kMaxConnections);
        // Destroying the sockets closes them, but the console learns of it a moment later. The
        // next phase must start from zero, or it would not know who holds the places.
        crowd.clear();
        QVERIFY(testing::waitFor([&] { return console().remoteControl().httpConnections() == 0; }));

        // Every place held by connections refused a moment ago (an unknown Host): they go first.
        QVERIFY(fillEveryPlace("GET /api/state HTTP/1.1\r\nHost: rebound.example\r\n\r\n"));
        // The last connection's answer shows that the console has got through the crowd and that
        // refused connections are what now fills the places.
        QVERIFY(testing::waitFor([&] { return crowd.back()->bytesAvailable() > 0; }, 3000));
        QCOMPARE(exchange(postCommand(R"({"command":"speed","value":5})", keyed)).status, 200);
        crowd.clear();
        QVERIFY(testing::waitFor([&] { return console().remoteControl().httpConnections() == 0; }));

        // WebSockets: every place held by keyless local clients; one with the key gets in.
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        // WebSockets have half of kMaxConnections as their limit, so this many fill it. The wait
        // below makes sure that the console has counted them all before the client with the key
        // arrives.
        for (int i = 0; i < RemoteControl::kMaxConnections / 2; ++i) {
            auto socket = rawWebSocket(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i % 4)));
            QVERIFY(socket);
            sockets.push_back(std::move(socket));
        }
        QVERIFY(testing::waitFor([&] {
            return console().remoteControl().webSocketClients() == RemoteControl::kMaxConnections / 2;
        }));
        QWebSocket panel;
        panel.open(
            QUrl(QStringLiteral("ws://127.0.0.1:%1/api/ws?key=%2").arg(port_).arg(QString::fromLatin1(key))));
        QVERIFY(testing::waitFor([&] { return panel.state() == QAbstractSocket::ConnectedState; }, 5000));
        // The newcomer must have taken a place from someone else; the limit itself may not be
        // exceeded for it.
        QVERIFY(console().remoteControl().webSocketClients() <= RemoteControl::kMaxConnections / 2);
        panel.close();
        sockets.clear();
        QVERIFY(testing::waitFor([&] { return console().remoteControl().webSocketClients() == 0; }));
    }

    // Connections that trickle a head, or send nothing, from one or many addresses
    // (other loopback addresses stand for machines of the LAN): a key panel on this
    // machine is answered within 100 ms all along, and the console holds no more
    // connections than its caps.
    void slowClientsDoNotLockOut_data() {
        QTest::addColumn<int>("addresses");
        QTest::addColumn<int>("per_address");
        QTest::addColumn<bool>("trickle");
        QTest::newRow("50 trickling heads from one address") << 1 << 50 << true;
        QTest::newRow("80 trickling heads from 10 addresses") << 10 << 8 << true;
        QTest::newRow("80 silent connections from 10 addresses") << 10 << 8 << false;
    }
    void slowClientsDoNotLockOut() {
        QFETCH(int, addresses);
        QFETCH(int, per_address);
        QFETCH(bool, trickle);
        using remote::RemoteControl;
        std::vector<std::unique_ptr<QTcpSocket>> slow;
        std::vector<int> sent;
        // The head has no blank line at its end, so it is never complete however much of it is
        // sent.
        const QByteArray head =
            "GET /api/state HTTP/1.1\r\nHost: localhost\r\nX-Slow: " + QByteArray(4000, 'a');
        auto open = [&](size_t i) {
            slow[i] = std::make_unique<QTcpSocket>();
            slow[i]->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + int(i) / per_address)));
            slow[i]->connectToHost(QHostAddress::LocalHost, port_);
            sent[i] = 0;
        };
        slow.resize(size_t(addresses * per_address));
        sent.resize(slow.size());
        for (size_t i = 0; i < slow.size(); ++i)
            open(i);
        // Each slow client sends a byte every 50 ms; those let go come back, up to 8
        // every 50 ms (a burst of all at once overflows the system's own queue of new
        // connections, which no server program can help).
        QTimer pace;
        // The timer is declared after the sockets and counters that its handler uses, so it is
        // destroyed before them, even when a failed check leaves the test early.
        connect(&pace, &QTimer::timeout, this, [&] {
            int reopened = 0;
            for (size_t i = 0; i < slow.size(); ++i) {
                if (slow[i]->state() == QAbstractSocket::UnconnectedState) {
                    if (reopened < 8) open(i), ++reopened;
                } else if (trickle && slow[i]->state() == QAbstractSocket::ConnectedState) {
                    slow[i]->write(head.mid(sent[i] % head.size(), 1));
                    ++sent[i];
                }
            }
        });
        pace.start(50);
        // About ten beats of the timer, so the slow clients are in place before the first
        // measurement.
        QTest::qWait(500);
        int answered = 0;
        std::vector<qint64> took_ms;
        for (int round = 0; round < 15; ++round) {
            QElapsedTimer took;
            took.start();
            // "Connection: close" matters for the timing: on a connection kept open exchange()
            // would add its 300 ms wait, and the median could not stay below 100 ms.
            const HttpReply reply =
                exchange("GET /api/state HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
            took_ms.push_back(took.elapsed());
            answered += reply.status == 200;
            QVERIFY(console().remoteControl().httpConnections() <= RemoteControl::kMaxConnections);
            QTest::qWait(100);
        }
        pace.stop();
        QCOMPARE(answered, 15);
        // Typically within 100 ms; never a wait for a place (a second or more), whatever
        // the load of the machine running the test.
        std::sort(took_ms.begin(), took_ms.end());
        // With 15 times sorted, index 7 is the median: seven rounds may be slower without failing
        // the test. The longest is held to a second on its own.
        QVERIFY2(took_ms[took_ms.size() / 2] < 100, qPrintable(QString::number(took_ms[took_ms.size() / 2])));
        QVERIFY2(took_ms.back() < 1000, qPrintable(QString::number(took_ms.back())));
        slow.clear();
        QVERIFY(testing::waitFor([&] { return console().remoteControl().httpConnections() == 0; }));
    }

    // A head sent a byte at a time gets its 408 at the deadline and the connection ends,
    // however steadily the bytes come.
    void tricklingHeadMeetsItsDeadline() {
        using remote::RemoteControl;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port_);
        QVERIFY(socket.waitForConnected(3000));
        const QByteArray head =
            "GET /api/state HTTP/1.1\r\nHost: localhost\r\nX-Slow: " + QByteArray(4000, 'a');
        QElapsedTimer since;
        since.start();
        QByteArray received;
        int at = 0;
        QVERIFY(testing::waitFor(
            [&] {
                received += socket.readAll();
                if (socket.state() == QAbstractSocket::ConnectedState && at < head.size())
                    socket.write(head.mid(at++, 1));
                // Sets the pace at about ten bytes a second and keeps the event loop running
                // meanwhile. At that rate the 4000 bytes of padding far outlast the wait, so the
                // head cannot run out first.
                QTest::qWait(100);
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            RemoteControl::kRequestDeadlineMs + 5000));
        // The last bytes may arrive together with the disconnect, after the read at the top of the
        // loop.
        received += socket.readAll();
        // The 408 must not come early either. The 200 ms allow for the clock starting a little
        // after the console accepted the connection.
        QVERIFY2(since.elapsed() >= RemoteControl::kRequestDeadlineMs - 200,
                 qPrintable(QString::number(since.elapsed())));
        QVERIFY(received.startsWith("HTTP/1.1 408"));
    }

    // WebSocket messages over the body limit close the connection with 1009, whole
    // or in fragments, without the console reading or echoing them; a message at
    // the limit is answered. A frame without the client's mask closes it with 1002
    // before it is read, whole or arriving a byte at a time after masked ones that are
    // answered.
    void webSocketMessagesAreBounded_data() {
        QTest::addColumn<QByteArray>("frames");
        QTest::addColumn<int>("code");     // 0: not closed
        QTest::addColumn<int>("answers");  // commands answered
        QTest::addColumn<bool>("trickle"); // sent a byte at a time, each frame once the one
                                           // before it is answered
        const QByteArray fill(remote::kMaxBodyBytes - 40, 'x');
        // The text is 28 bytes before the padding, kMaxBodyBytes - 40 bytes of padding and 2 bytes
        // after it, kMaxBodyBytes - 10 in total. It has to be valid JSON, as this row expects a
        // reply.
        const QByteArray at_limit =
            "{\"command\":\"nothing\",\"pad\":\"" + fill.left(remote::kMaxBodyBytes - 40) + "\"}";
        QTest::newRow("at the limit") << webSocketFrame(1, at_limit) << 0 << 1 << false;
        QTest::newRow("one frame over")
            << webSocketFrame(1, QByteArray(remote::kMaxBodyBytes + 1, 'x')) << 1009 << 0 << false;
        // Five fragments of 8192 bytes, 40960 together, and none is marked as the last. Each is
        // harmless alone, so the console has to add them up and close without waiting for the end
        // of the message.
        QByteArray fragments = webSocketFrame(1, QByteArray(8192, 'x'), true, false);
        for (int i = 0; i < 4; ++i)
            fragments += webSocketFrame(0, QByteArray(8192, 'x'), true, false);
        QTest::newRow("fragments over") << fragments << 1009 << 0 << false;
        // Only the length is sent: the console closes on the frame's header.
        QTest::newRow("64 MiB announced")
            << webSocketFrame(1, QByteArray(1024, 'x'), true, true, 64ll << 20) << 1009 << 0 << false;
        // "nothing" is not a command the console knows. It is answered with a refusal, which still
        // counts as a reply, so frames can be counted without changing anything on the console.
        const QByteArray command = R"({"command":"nothing"})";
        const QByteArray masked = webSocketFrame(1, command);
        const QByteArray unmasked = webSocketFrame(1, command, false);
        QTest::newRow("masked, a byte at a time") << masked + masked << 0 << 2 << true;
        QTest::newRow("unmasked") << unmasked << 1002 << 0 << false;
        // What arrives together with an unmasked frame is dropped unread with it.
        QTest::newRow("unmasked after masked, together") << masked + unmasked << 1002 << 0 << false;
        QTest::newRow("unmasked after masked, a byte at a time") << masked + unmasked << 1002 << 1 << true;
        // 230 bytes no longer fit the short length form, so the mask bit stands beside the marker
        // 126 here and has to be checked in that form too.
        QTest::newRow("unmasked with a 16-bit length")
            << webSocketFrame(1, "{\"command\":\"nothing\",\"pad\":\"" + QByteArray(200, 'x') + "\"}", false)
            << 1002 << 0 << false;
        QTest::newRow("unmasked ping") << webSocketFrame(9, "are you there", false) << 1002 << 0 << false;
        // The first fragment is masked and proper; the fault lies in the continuation, so the mask
        // has to be checked on each frame and not just at the start of a message.
        QTest::newRow("unmasked continuation")
            << webSocketFrame(1, "{\"command\":", true, false) + webSocketFrame(0, "\"nothing\"}", false)
            << 1002 << 0 << false;
    }
    void webSocketMessagesAreBounded() {
        QFETCH(QByteArray, frames);
        QFETCH(int, code);
        QFETCH(int, answers);
        QFETCH(bool, trickle);
        auto socket = rawWebSocket();
        QVERIFY(socket);
        const qint64 before = residentKiB();
        if (trickle) {
            // Frames here are the masked command, whole, then what follows it. Each
            // next frame waits for the answer to the one before (peeked, left for the
            // reading below): bytes of a later frame that arrive while the console has
            // yet to read an earlier one go with it when the later one is refused.
            const QByteArray masked = webSocketFrame(1, R"({"command":"nothing"})");
            for (qsizetype at = 0; at < frames.size(); ++at) {
                // A masked command is 27 bytes long, so at byte 27 the test looks back over bytes
                // 0 to 26. If they are that frame, one reply must have arrived before the next
                // frame is begun.
                if (at > 0 && at % masked.size() == 0 &&
                    frames.sliced(at - masked.size(), masked.size()) == masked) {
                    const int sent = int(at / masked.size());
                    QVERIFY(testing::waitFor([&] {
                        return socket->peek(socket->bytesAvailable()).count(R"("type":"reply")") >= sent;
                    }));
                }
                socket->write(frames.constData() + at, 1);
                // Without the flush and the short wait the bytes would gather in the socket's
                // buffer and leave together, and the frame would not arrive in pieces at all.
                socket->flush();
                QTest::qWait(3);
            }
        } else {
            socket->write(frames);
        }
        QByteArray seen;
        // When no close is expected only time can show it, so the wait is 1.5 s; otherwise it ends
        // as soon as the close frame is in.
        const int closed_with = closeCodeOf(*socket, &seen, code == 0 ? 1500 : 10000);
        QCOMPARE(closed_with, code);
        QCOMPARE(int(seen.count(R"("type":"reply")")), answers);
        // A long run of x can only come from the padding the test sent.
        QVERIFY2(!seen.contains("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"), "the message was echoed");
        // Growth is held to 8 MiB, far less than the 64 MiB one row announces, so memory set aside
        // and filled on the strength of the header would show here.
        QVERIFY2(residentKiB() - before < 8 * 1024, qPrintable(QString::number(residentKiB() - before)));
    }

    // Requests pipelined by a client that never reads its answers: the console stops
    // reading once kMaxUnsentBytes of answers wait, so the client cannot push much
    // past the system's socket buffers, and other clients are still answered.
    void unreadAnswersAreBounded() {
        using remote::RemoteControl;
        // A plain system socket and not QTcpSocket, which would take any amount into its own
        // buffer in this process. Here send() reports what the system really accepted, and the
        // test's own memory does not blur the reading.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        const QByteArray request = "GET /api/state HTTP/1.1\r\nHost: localhost\r\n\r\n";
        QByteArray batch;
        while (batch.size() < 64 * 1024)
            batch += request;
        const qint64 before = residentKiB();
        qint64 pushed = 0;
        QElapsedTimer since;
        since.start();
        // 14 MB offered over two seconds, while the console's loop runs.
        while (since.elapsed() < 2000 && pushed < 14000000) {
            // Non-blocking, so with full buffers it returns -1 and the loop goes on. MSG_NOSIGNAL
            // turns a connection closed by the console into an error too, where the signal would
            // end the test program.
            const ssize_t n = ::send(fd, batch.constData(), size_t(batch.size()), MSG_NOSIGNAL);
            if (n > 0) pushed += n;
            QTest::qWait(5);
        }
        QElapsedTimer took;
        took.start();
        // Asked while the first client's connection is still open and its answers unread, to show
        // that one clogged client does not hold up another.
        QCOMPARE(exchange("GET /api/state HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n").status,
                 200);
        QVERIFY2(took.elapsed() < 1000, qPrintable(QString::number(took.elapsed())));
        const qint64 grown = residentKiB() - before;
        ::close(fd);
        // Of the 14 MB offered less than 8 MB may have been taken. What was taken sits largely in
        // the system's socket buffers, and the limit on growth below checks that the console has
        // not stored the rest itself.
        QVERIFY2(pushed < 8000000, qPrintable(QString::number(pushed)));
        QVERIFY2(grown < 16 * 1024, qPrintable(QString::number(grown)));
    }

    void commandListNamesEveryCommand() {
        // This connection is kept open, so the Content-Length is what tells exchange() where the
        // list ends.
        const HttpReply reply = exchange("GET /api/commands HTTP/1.1\r\nHost: localhost\r\n\r\n");
        QCOMPARE(reply.status, 200);
        QStringList names;
        for (const QJsonValue& name : reply.json["commands"].toArray())
            names << name.toString();
        // The order counts as well as the names, so a command added to the console has to be
        // entered here at the same place.
        QCOMPARE(names,
                 QStringList({"start", "finish", "mark", "source", "speed", "speed_step", "play_pause",
                              "scrub", "jog", "shuttle", "lever", "angle_roll", "cue_in", "cue_out",
                              "playlist_add", "playlist_play", "playlist_pause", "playlist_stop", "export"}));
    }
};

// Supplies main() with the application object that the console's widgets need. The include below
// it is required because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(TestRemoteControl)
#include "test_remote_control.moc"
