#pragma once
// A ravelin-signal process on a loopback port, and a small WebSocket client of it.

#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QWebSocket>
#include <deque>
#include <functional>

namespace ravelin::testing {

class SignalProcess {
public:
    // `arguments` are added to the listening address and port (keys, say); `wrapper`
    // runs the program under another (valgrind, say), which is given longer to start.
    explicit SignalProcess(const QStringList& arguments = {}, const QStringList& wrapper = {});
    ~SignalProcess();
    bool started() const { return port_ != 0; }
    quint16 port() const { return port_; }
    QString hostPort() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    // Everything the server printed so far.
    QString output();
    // Ends the server (SIGTERM) and returns everything it printed, its last words included.
    QString finish();
    qint64 processId() const { return process_.processId(); }
    // The server's resident memory in KiB (-1 when it cannot be read).
    qint64 residentKiB() const;

private:
    QProcess process_;
    QString output_;
    quint16 port_ = 0;
};

class SignalClient {
public:
    explicit SignalClient(quint16 port);
    bool connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    void send(const QJsonObject& message);
    void sendText(const QString& text) { socket_.sendTextMessage(text); }
    void sendBinary(const QByteArray& data) { socket_.sendBinaryMessage(data); }
    // The next message of `type` (others before it are kept), or an empty object after the timeout.
    QJsonObject next(const QString& type, int timeout_ms = 3000);
    // Every message received so far, taken.
    std::vector<QJsonObject> takeAll();
    bool waitDisconnected(int timeout_ms = 3000);
    QString join(const QString& room, const QString& role, const QString& name = QString(),
                 const QString& key = QString());
    // When set, sees each message first; a message it handles (returns true) is not kept.
    std::function<bool(const QJsonObject&)> onMessage;

private:
    QWebSocket socket_;
    std::deque<QJsonObject> received_;
};

} // namespace ravelin::testing
