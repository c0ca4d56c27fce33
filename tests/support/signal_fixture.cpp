/*
 * Starts the signalling server as a child process and talks to it over WebSocket. The server picks
 * its own port and prints it; the process wrapper reads that line, and a client is then built with
 * the port. Incoming messages reach the client only while the Qt event loop runs, so its waiting
 * methods spin the loop and then search a queue of messages not yet taken.
 */
#include "support/signal_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

namespace ravelin::testing {

SignalProcess::SignalProcess(const QStringList& arguments, const QStringList& wrapper) {
    const QString program = qEnvironmentVariable("RAVELIN_BUILD_DIR") + QStringLiteral("/ravelin-signal");
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 makes the system choose, so servers of tests running at once do not collide.
    const QStringList server_arguments = QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                                     QStringLiteral("--port"), QStringLiteral("0")} +
                                         arguments;
    if (wrapper.isEmpty())
        process_.start(program, server_arguments);
    else
        process_.start(wrapper.first(), wrapper.mid(1) + QStringList{program} + server_arguments);
    // On this return, or when the loop below runs out of time, port_ stays 0 and started() is
    // false.
    if (!process_.waitForStarted(5000)) return;
    static const QRegularExpression ready(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    const int start_ms = wrapper.isEmpty() ? 5000 : 60000;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < start_ms) {
        const auto m = ready.match(output());
        if (m.hasMatch()) {
            port_ = static_cast<quint16>(m.captured(1).toUInt());
            return;
        }
        process_.waitForReadyRead(100);
    }
}

// Asks first, then kills after 3 seconds; the last wait collects the killed process.
SignalProcess::~SignalProcess() {
    process_.terminate();
    if (!process_.waitForFinished(3000)) process_.kill();
    process_.waitForFinished(1000);
}

// Reads the line "VmRSS:    5120 kB" as 5120. The process is the one started directly, so with a
// wrapper it is the wrapper's.
qint64 SignalProcess::residentKiB() const {
    QFile status(QStringLiteral("/proc/%1/status").arg(process_.processId()));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

QString SignalProcess::finish() {
    process_.terminate();
    // Much longer than the destructor allows, for a server under a slow wrapper that still has a
    // report to print.
    if (!process_.waitForFinished(30000)) process_.kill();
    process_.waitForFinished(3000);
    return output();
}

QString SignalProcess::output() {
    // readAll() empties the process's buffer, so output_ holds the whole text for repeated calls.
    output_ += QString::fromUtf8(process_.readAll());
    return output_;
}

SignalClient::SignalClient(quint16 port) {
    QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& text) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        // A message the hook handles never enters the queue, so next() and takeAll() cannot return
        // it.
        if (onMessage && onMessage(message)) return;
        received_.push_back(message);
    });
    socket_.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
    QElapsedTimer timer;
    timer.start();
    // Gives up after 5 seconds without an error; callers check connected().
    while (!connected() && timer.elapsed() < 5000)
        QTest::qWait(10);
}

void SignalClient::send(const QJsonObject& message) {
    socket_.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

// The queue is searched before the clock is checked, so a message already there is found even with
// a timeout of 0.
QJsonObject SignalClient::next(const QString& type, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        for (auto it = received_.begin(); it != received_.end(); ++it)
            if (it->value(QLatin1String("type")).toString() == type) {
                QJsonObject found = *it;
                received_.erase(it);
                return found;
            }
        if (timer.elapsed() > timeout_ms) return QJsonObject();
        QTest::qWait(10);
    }
}

std::vector<QJsonObject> SignalClient::takeAll() {
    // One pass over pending events, without waiting for messages still on their way.
    QCoreApplication::processEvents();
    std::vector<QJsonObject> all(received_.begin(), received_.end());
    received_.clear();
    return all;
}

bool SignalClient::waitDisconnected(int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    while (socket_.state() != QAbstractSocket::UnconnectedState) {
        if (timer.elapsed() > timeout_ms) return false;
        QTest::qWait(10);
    }
    return true;
}

QString SignalClient::join(const QString& room, const QString& role, const QString& name,
                           const QString& key) {
    QJsonObject message{{"type", "join"}, {"room", room}, {"role", role}, {"name", name}};
    if (!key.isEmpty()) message.insert(QStringLiteral("key"), key);
    send(message);
    // Empty when no "joined" arrives in time; any other reply stays queued for the caller to
    // inspect.
    return next(QStringLiteral("joined")).value(QLatin1String("id")).toString();
}

} // namespace ravelin::testing
