// Controllers read through the same code as a real device, fed from pipes with
// recorded kernel input events and raw MIDI bytes: jog detents, shuttle positions,
// lever travel, relative and absolute MIDI controls, running status, a device that
// disappears mid-stream; hot-plug of devices appearing in and leaving the folders
// the console watches; a device the account may not read; the generic mappings.

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QtTest>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/funcoes.h"
#include "controllers/controller_device.h"
#include "controllers/controller_hub.h"
#include "controllers/controller_mapping.h"
#include "support/controller_events.h"
#include "support/test_support.h"

using namespace ravelin;
using namespace ravelin::controllers;

Q_DECLARE_METATYPE(ravelin::controllers::ControlEvent)

namespace {

using ravelin::testing::inputEvent;
QByteArray syn() {
    return inputEvent(EV_SYN, SYN_REPORT, 0);
}

// A pipe whose read end a ControllerDevice reads, as it reads a device node.
struct FedDevice {
    int write_fd = -1;
    std::unique_ptr<ControllerDevice> device;
    std::vector<ControlEvent> events;
    int lost = 0;
    FedDevice(Protocol protocol, const QString& name = QStringLiteral("Fed controller")) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        write_fd = fds[1];
        DeviceIdentity identity;
        identity.path = QStringLiteral("pipe:") + name;
        identity.name = name;
        identity.protocol = protocol;
        device = std::make_unique<ControllerDevice>(fds[0], identity);
        QObject::connect(device.get(), &ControllerDevice::control,
                         [this](const ControlEvent& e) { events.push_back(e); });
        QObject::connect(device.get(), &ControllerDevice::lost, [this](const QString&) { ++lost; });
    }
    ~FedDevice() {
        if (write_fd >= 0) ::close(write_fd);
    }
    // Writes `bytes` in pieces of `piece` bytes, letting the reader run between them.
    void feed(const QByteArray& bytes, int piece = 1 << 20) {
        for (qsizetype at = 0; at < bytes.size(); at += piece) {
            const QByteArray part = bytes.mid(at, piece);
            QVERIFY(::write(write_fd, part.constData(), part.size()) == part.size());
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        QTest::qWait(20);
    }
    void hangUp() {
        ::close(write_fd);
        write_fd = -1;
        testing::waitFor([this] { return lost > 0; }, 2000);
    }
};

QString describe(const std::vector<ControlEvent>& events) {
    QStringList parts;
    for (const ControlEvent& e : events)
        parts << QStringLiteral("%1=%2").arg(e.control).arg(e.value, 0, 'g', 4);
    return parts.join(QLatin1Char(' '));
}

QString commandText(const std::optional<QJsonObject>& command) {
    return command ? QString::fromUtf8(QJsonDocument(*command).toJson(QJsonDocument::Compact))
                   : QStringLiteral("-");
}

} // namespace

class TestControllers : public QObject {
    Q_OBJECT
    QString folder_;

private slots:
    void initTestCase() { folder_ = testing::isolateSettings("controllers"); }

    // Kernel input events, whole or in pieces that split events: the controls and
    // values a mapping sees.
    void inputEventsAsControls_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("piece");
        QTest::addColumn<QString>("expected");
        const QByteArray jog = inputEvent(EV_REL, REL_DIAL, 1) + syn() + inputEvent(EV_REL, REL_DIAL, 1) +
                               syn() + inputEvent(EV_REL, REL_DIAL, -1) + syn();
        QTest::newRow("jog detents") << jog << 0 << "rel:7=1 rel:7=1 rel:7=-1";
        QTest::newRow("jog detents, byte by byte") << jog << 1 << "rel:7=1 rel:7=1 rel:7=-1";
        QTest::newRow("jog detents, pieces across events") << jog << 17 << "rel:7=1 rel:7=1 rel:7=-1";
        QTest::newRow("shuttle ring positions")
            << inputEvent(EV_REL, REL_WHEEL, 3) + syn() + inputEvent(EV_REL, REL_WHEEL, -7) + syn() << 4096
            << "rel:8=3 rel:8=-7";
        // Axis 2 declared 0 .. 1023 by the test, as the kernel tells the reader.
        QTest::newRow("lever travel") << inputEvent(EV_ABS, ABS_Z, 0) + inputEvent(EV_ABS, ABS_Z, 1023) +
                                             inputEvent(EV_ABS, ABS_Z, 256) + inputEvent(EV_ABS, ABS_Z, 2000)
                                      << 4096 << "abs:2=0 abs:2=1 abs:2=0.2502 abs:2=1";
        QTest::newRow("buttons, auto-repeat dropped")
            << inputEvent(EV_KEY, BTN_0, 1) + syn() + inputEvent(EV_KEY, BTN_0, 2) +
                   inputEvent(EV_KEY, BTN_0, 0) + inputEvent(EV_MSC, MSC_SCAN, 9001)
            << 4096 << "key:256=1 key:256=0";
    }
    void inputEventsAsControls() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, piece);
        QFETCH(QString, expected);
        FedDevice fed(Protocol::Evdev);
        fed.device->evdev().setAxisRange(ABS_Z, 0, 1023);
        fed.feed(bytes, piece > 0 ? piece : 1 << 20);
        QCOMPARE(describe(fed.events), expected);
        QCOMPARE(fed.lost, 0);
    }

    // Raw MIDI bytes: control changes, notes, pitch bend, running status, real-time
    // bytes inside a message, system exclusive skipped.
    void midiBytesAsControls_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("fader") << QByteArray("\xB0\x07\x00\xB0\x07\x7F", 6) << "cc:1:7=0 cc:1:7=1";
        QTest::newRow("running status")
            << QByteArray("\xB2\x07\x40\x07\x7F\x10\x01", 7) << "cc:3:7=0.5039 cc:3:7=1 cc:3:16=0.007874";
        QTest::newRow("notes, velocity 0 releases")
            << QByteArray("\x90\x24\x64\x24\x00\x80\x25\x40\x9F\x25\x01", 11)
            << "note:1:36=1 note:1:36=0 note:1:37=0 note:16:37=1";
        QTest::newRow("clock inside a message")
            << QByteArray("\xB0\xF8\x07\xF8\x20\xFE", 6) << "cc:1:7=0.252";
        QTest::newRow("system exclusive skipped, running status ended")
            << QByteArray("\xB0\x07\x01\xF0\x7E\x07\x02\xF7\x07\x03\xB0\x07\x04", 13)
            << "cc:1:7=0.007874 cc:1:7=0.0315";
        QTest::newRow("pitch bend") << QByteArray("\xE0\x7F\x7F\xE0\x00\x40", 6) << "pb:1=1 pb:1=0.5";
        QTest::newRow("data with no status") << QByteArray("\x07\x40\x90\x3C\x7F", 5) << "note:1:60=1";
    }
    void midiBytesAsControls() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        FedDevice whole(Protocol::Midi);
        whole.feed(bytes);
        QCOMPARE(describe(whole.events), expected);
        FedDevice bytewise(Protocol::Midi);
        bytewise.feed(bytes, 1);
        QCOMPARE(describe(bytewise.events), expected);
    }

    // A device that goes away mid-stream (half an event written, then gone) is let
    // go once, its half event dropped, and nothing waits on it.
    void aDeviceThatDisappearsIsLetGo() {
        QStringList commands;
        ControllerHub hub([&](const QJsonObject& c) { commands << commandText(c); });
        auto* fed = new FedDevice(Protocol::Evdev, "Vanishing");
        const QString path = fed->device->identity().path;
        hub.attach(std::move(fed->device));
        QCOMPARE(hub.devices().size(), size_t(1));
        const QByteArray bytes =
            inputEvent(EV_REL, REL_DIAL, 2) + syn() + inputEvent(EV_REL, REL_DIAL, 5).left(10);
        QVERIFY(::write(fed->write_fd, bytes.constData(), bytes.size()) == bytes.size());
        QVERIFY(testing::waitFor([&] { return !commands.isEmpty(); }, 2000));
        QElapsedTimer gone;
        gone.start();
        ::close(fed->write_fd);
        fed->write_fd = -1;
        QVERIFY(testing::waitFor([&] { return hub.devices().empty(); }, 2000));
        QVERIFY2(gone.elapsed() < 200, qPrintable(QString::number(gone.elapsed())));
        QCOMPARE(commands, QStringList({R"({"command":"jog","frames":2})"}));
        delete fed;
    }

    // What each control of the generic layouts asks of the command table.
    void genericMappings_data() {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QStringList>("controls"); // control|kind|value|raw
        QTest::addColumn<QStringList>("commands");
        auto c = [](const char* s) { return QString::fromLatin1(s); };
        QTest::newRow("jog dial") << int(Protocol::Evdev) << QStringList{c("rel:7|r|3|3"), c("rel:7|r|-1|-1")}
                                  << QStringList{c(R"({"command":"jog","frames":3})"),
                                                 c(R"({"command":"jog","frames":-1})")};
        QTest::newRow("shuttle ring notches")
            << int(Protocol::Evdev)
            << QStringList{c("rel:8|r|7|7"), c("rel:8|r|7|7"), c("rel:8|r|1|1"), c("rel:8|r|-5|-5"),
                           c("rel:8|r|0|0")}
            << QStringList{c(R"({"command":"shuttle","rate":4})"), c("-"),
                           c(R"({"command":"shuttle","rate":0.0625})"),
                           c(R"({"command":"shuttle","rate":-1})"), c(R"({"command":"shuttle","rate":0})")};
        QTest::newRow("axis as lever") << int(Protocol::Evdev) << QStringList{c("abs:2|a|0.25|64")}
                                       << QStringList{c(R"({"command":"lever","position":0.25})")};
        QTest::newRow("buttons act on the press")
            << int(Protocol::Evdev)
            << QStringList{c("key:256|b|1|1"), c("key:256|b|0|0"), c("key:261|b|1|1"), c("key:259|b|1|1"),
                           c("key:300|b|1|1")}
            << QStringList{c(R"({"command":"play_pause"})"), c("-"), c(R"({"command":"speed","value":1})"),
                           c(R"({"command":"jog","frames":-1})"), c("-")};
        QTest::newRow("MIDI fader") << int(Protocol::Midi) << QStringList{c("cc:1:7|a|0.5|64")}
                                    << QStringList{c(R"({"command":"lever","position":0.5})")};
        QTest::newRow("MIDI encoder, two's complement")
            << int(Protocol::Midi)
            << QStringList{c("cc:1:16|a|0|1"), c("cc:1:16|a|0|127"), c("cc:1:16|a|0|124")}
            << QStringList{c(R"({"command":"jog","frames":1})"), c(R"({"command":"jog","frames":-1})"),
                           c(R"({"command":"jog","frames":-4})")};
        QTest::newRow("MIDI pads") << int(Protocol::Midi)
                                   << QStringList{c("note:1:36|b|1|100"), c("note:1:45|b|1|1")}
                                   << QStringList{c(R"({"command":"play_pause"})"),
                                                  c(R"({"command":"speed","value":5})")};
    }
    void genericMappings() {
        QFETCH(int, protocol);
        QFETCH(QStringList, controls);
        QFETCH(QStringList, commands);
        ControllerMapping mapping = ControllerMapping::genericFor(Protocol(protocol));
        QStringList got;
        for (const QString& text : controls) {
            const QStringList f = text.split(QLatin1Char('|'));
            ControlEvent e;
            e.control = f[0];
            e.kind = f[1] == "r"   ? ControlEvent::Kind::Relative
                     : f[1] == "a" ? ControlEvent::Kind::Absolute
                                   : ControlEvent::Kind::Button;
            e.value = f[2].toDouble();
            e.raw = f[3].toInt();
            got << commandText(mapping.commandFor(e));
        }
        QCOMPARE(got, commands);
    }

    // The usual relative encodings of endless encoders, and a dial that reports a
    // wrapping position.
    void relativeEncodings_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<int>("byte");
        QTest::addColumn<int>("count");
        QTest::newRow("twos +1") << "twos" << 1 << 1;
        QTest::newRow("twos -1") << "twos" << 127 << -1;
        QTest::newRow("twos -63") << "twos" << 65 << -63;
        QTest::newRow("signbit +5") << "signbit" << 5 << 5;
        QTest::newRow("signbit -5") << "signbit" << 69 << -5;
        QTest::newRow("offset still") << "offset" << 64 << 0;
        QTest::newRow("offset +2") << "offset" << 66 << 2;
        QTest::newRow("offset -3") << "offset" << 61 << -3;
    }
    void relativeEncodings() {
        QFETCH(QString, encoding);
        QFETCH(int, byte);
        QFETCH(int, count);
        QCOMPARE(MidiDecoder::relativeCount(byte, encoding), count);
    }
    void counterDialWraps() {
        ControllerMapping mapping;
        mapping.assign("rel:7", QJsonObject{{"command", "jog"}, {"counter", true}});
        QStringList got;
        for (int raw : {250, 254, 1, 255, 3}) {
            ControlEvent e{"rel:7", ControlEvent::Kind::Relative, double(raw), raw};
            got << commandText(mapping.commandFor(e));
        }
        QCOMPARE(got, QStringList({"-", R"({"command":"jog","frames":4})", R"({"command":"jog","frames":3})",
                                   R"({"command":"jog","frames":-2})", R"({"command":"jog","frames":4})"}));
    }

    // Devices appearing in the watched folders are read within a second, through their
    // mapping; one removed is let go at once; one that comes back is read again.
    void hotPlug() {
        const QString input = folder_ + "/by-id", sound = folder_ + "/snd", staging = folder_ + "/staging";
        for (const QString& f : {input, sound, staging})
            QVERIFY(QDir().mkpath(f));
        QStringList commands;
        ControllerHub hub([&](const QJsonObject& c) { commands << commandText(c); });
        hub.setFolders(input, sound);
        hub.start();
        QVERIFY(hub.devices().empty());
        // A node appears: a FIFO with its writer held open, moved into the folder.
        auto plug = [&](const QString& at) {
            const QString staged = staging + "/" + QFileInfo(at).fileName();
            if (::mkfifo(QFile::encodeName(staged).constData(), 0600) != 0) return -1;
            const int writer = ::open(QFile::encodeName(staged).constData(), O_RDWR | O_NONBLOCK);
            if (!QFile::rename(staged, at)) return -1;
            return writer;
        };
        const QString jog = input + "/usb-Generic_Jog-event-if00";
        const QString midi = sound + "/midiC1D0";
        QElapsedTimer clock;
        clock.start();
        int jog_writer = plug(jog);
        const int midi_writer = plug(midi);
        QVERIFY(jog_writer >= 0 && midi_writer >= 0);
        QVERIFY(plug(input + "/usb-Some_Mouse-event-mouse") >= 0); // the console's pointer: not read
        QVERIFY(testing::waitFor([&] { return hub.devices().size() == 2; }, 1500));
        QVERIFY2(clock.elapsed() <= 1000 + 100, qPrintable(QString::number(clock.elapsed())));
        const QByteArray dial = inputEvent(EV_REL, REL_DIAL, 1) + syn();
        QVERIFY(::write(jog_writer, dial.constData(), dial.size()) == dial.size());
        QVERIFY(::write(midi_writer, "\x90\x24\x7f", 3) == 3);
        QVERIFY(testing::waitFor([&] { return commands.size() == 2; }, 2000));
        QCOMPARE(commands, QStringList({R"({"command":"jog","frames":1})", R"({"command":"play_pause"})"}));

        // Unplugged: the node goes and the read ends; the hub lets go at once.
        QFile::remove(jog);
        ::close(jog_writer);
        clock.restart();
        QVERIFY(testing::waitFor([&] { return hub.devices().size() == 1; }, 2000));
        QVERIFY2(clock.elapsed() < 600, qPrintable(QString::number(clock.elapsed())));
        // Back again.
        jog_writer = plug(jog);
        QVERIFY(testing::waitFor([&] { return hub.devices().size() == 2; }, 1500));
        QVERIFY(::write(jog_writer, dial.constData(), dial.size()) == dial.size());
        QVERIFY(testing::waitFor([&] { return commands.size() == 3; }, 2000));
        ::close(jog_writer);
        ::close(midi_writer);
        hub.stop();
    }

    // A FIFO node made in `nodes` under `name`, with its writer held open (-1 on failure).
    static int makeNode(const QString& nodes, const QString& name) {
        const QByteArray path = QFile::encodeName(nodes + "/" + name);
        if (::mkfifo(path.constData(), 0600) != 0) return -1;
        return ::open(path.constData(), O_RDWR | O_NONBLOCK);
    }

    // A device unplugged and plugged back between two looks, on a node of the same name
    // (the kernel reuses it), is read again. Its command runs from the event loop, so a
    // runner that stops the hub (and frees the device) is safe.
    void aDevicePluggedBackWithinOneLookIsReadAgain() {
        const QString input = folder_ + "/replug-by-id", nodes = folder_ + "/replug-nodes";
        QVERIFY(QDir().mkpath(input) && QDir().mkpath(nodes));
        QStringList commands;
        ControllerHub* hub_ptr = nullptr;
        ControllerHub hub([&](const QJsonObject& c) {
            commands << commandText(c);
            if (commands.size() == 2) hub_ptr->stop(); // frees every device
        });
        hub_ptr = &hub;
        hub.setFolders(input, folder_ + "/none");
        int writer = makeNode(nodes, "event7");
        QVERIFY(writer >= 0);
        const QString link = input + "/usb-Generic_Jog-event-if00";
        QVERIFY(QFile::link(nodes + "/event7", link));
        hub.scan();
        QCOMPARE(hub.devices().size(), size_t(1));
        // Unplugged (the read ends) and back on a new node of the same name before the next look.
        ::close(writer);
        QVERIFY(testing::waitFor([&] { return hub.devices().empty(); }, 2000));
        QVERIFY(QFile::remove(nodes + "/event7"));
        QTest::qWait(20); // a change time of its own
        writer = makeNode(nodes, "event7");
        QVERIFY(writer >= 0);
        hub.scan();
        QCOMPARE(hub.devices().size(), size_t(1));
        const QByteArray dial = inputEvent(EV_REL, REL_DIAL, 1) + syn();
        QVERIFY(::write(writer, dial.constData(), dial.size()) == dial.size());
        QVERIFY(testing::waitFor([&] { return commands.size() == 1; }, 2000));
        // The runner stops the hub on the second command: the device goes, nothing breaks.
        QVERIFY(::write(writer, dial.constData(), dial.size()) == dial.size());
        QVERIFY(testing::waitFor([&] { return commands.size() == 2; }, 2000));
        QVERIFY(testing::waitFor([&] { return hub.devices().empty(); }, 2000));
        ::close(writer);
    }

    // A damaged mapping file leaves its device unmapped and says so (never the generic
    // layout, which could put a "mark" button on play/pause). A keyboard is left alone
    // until the operator learns a control, and let go after unless it got a mapping.
    void damagedMappingsAndKeyboards() {
        const QString input = folder_ + "/kbd-by-id";
        QVERIFY(QDir().mkpath(input) && QDir().mkpath(ControllerMapping::folder()));
        QStringList commands, problems;
        ControllerHub hub([&](const QJsonObject& c) { commands << commandText(c); });
        connect(&hub, &ControllerHub::problem, this, [&](const QString& text) { problems << text; });
        hub.setFolders(input, folder_ + "/none");

        const QString jog = "usb-Broken_Jog-event-if00";
        {
            QFile file(ControllerMapping::folder() + "/" + jog + ".json");
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{\"controls\": [ {\"control\": \"rel:7\", \"command\": \"mark\"");
        }
        const int jog_writer = makeNode(input, jog);
        QVERIFY(jog_writer >= 0);
        hub.scan();
        QCOMPARE(hub.devices().size(), size_t(1));
        QVERIFY2(hub.devices()[0].message.contains("Mapeamento ilegível"),
                 qPrintable(hub.devices()[0].message));
        QCOMPARE(problems.filter("Mapeamento ilegível").size(), 1);
        const QByteArray dial = inputEvent(EV_REL, REL_DIAL, 1) + syn();
        QVERIFY(::write(jog_writer, dial.constData(), dial.size()) == dial.size());
        QTest::qWait(300);
        QVERIFY(commands.isEmpty()); // not the generic layout's jog

        const int kbd_writer = makeNode(input, "usb-Some_Keyboard-event-kbd");
        QVERIFY(kbd_writer >= 0);
        hub.scan();
        QCOMPARE(hub.devices().size(), size_t(1)); // the keyboard is not read
        hub.setLearning(true);
        hub.scan();
        QCOMPARE(hub.devices().size(), size_t(2)); // to learn a keypad
        hub.setLearning(false);
        QCOMPARE(hub.devices().size(), size_t(1)); // let go: it was given nothing
        hub.scan();
        QCOMPARE(hub.devices().size(), size_t(1));
        ::close(jog_writer);
        ::close(kbd_writer);
        hub.stop();
    }

    // A device the account may not read: found, not read, and the reason says what to do.
    void anUnreadableDeviceSaysWhy() {
        const QString input = folder_ + "/locked-by-id";
        QVERIFY(QDir().mkpath(input));
        const QString node = input + "/usb-Locked_Pad-event-kbd";
        {
            QFile f(node);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::setPermissions(node, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QString message;
        if (::geteuid() == 0) {
            // As root every file is readable: read it as the unprivileged user in a child.
            int fds[2];
            QVERIFY(::pipe(fds) == 0);
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(fds[0]);
                if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
                QString error;
                auto device = ControllerDevice::open(node, Protocol::Evdev, &error);
                const QByteArray text = device ? QByteArray("opened") : error.toUtf8();
                ::write(fds[1], text.constData(), text.size());
                ::_exit(0);
            }
            ::close(fds[1]);
            QByteArray text;
            char buffer[1024];
            for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
                text.append(buffer, n);
            ::close(fds[0]);
            int status = 0;
            ::waitpid(child, &status, 0);
            QCOMPARE(WEXITSTATUS(status), 0);
            message = QString::fromUtf8(text);
        } else {
            ControllerHub hub([](const QJsonObject&) {});
            QSignalSpy problems(&hub, &ControllerHub::problem);
            hub.setFolders(input, folder_ + "/none");
            hub.scan();
            QCOMPARE(hub.devices().size(), size_t(1));
            QVERIFY(!hub.devices()[0].reading);
            QCOMPARE(problems.size(), 1);
            hub.scan(); // said once
            QCOMPARE(problems.size(), 1);
            message = hub.devices()[0].message;
        }
        QVERIFY2(message.startsWith("Sem permissão para ler o controlador " + node) &&
                     message.contains("grupo") && message.contains("70-ravelin-controllers.rules"),
                 qPrintable(message));
    }

    // A device's name from the outside never leaves the mapping folder.
    void mappingFileNamesStayInTheirFolder() {
        DeviceIdentity named;
        named.name = "../../etc/passwd";
        QVERIFY(!named.key().contains('/'));
        QVERIFY(!named.key().startsWith('.'));
        QCOMPARE(QFileInfo(ControllerMapping::filePath(named)).absolutePath(),
                 QFileInfo(ControllerMapping::folder()).absoluteFilePath());
        DeviceIdentity usb;
        usb.vendor = 0x0b33;
        usb.product = 0x20;
        QCOMPARE(usb.key(), QString("0b33-0020"));
    }
};

QTEST_GUILESS_MAIN(TestControllers)
#include "test_controllers.moc"
