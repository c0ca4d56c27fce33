#pragma once
// LocalSignalServer: our signalling server `ravelin-signal` run by the console
// when the configured server is this machine and nothing answers there.
//
// ensureRunning(host, port) returns at once when the server is elsewhere or
// already answers; otherwise it starts `ravelin-signal --port PORT` (found
// beside the console's executable, or one folder up as in the build tree) as a
// child process and waits briefly (loopback only) until it listens. The child
// ends with this object, so with the console. UI thread.

#include <QObject>
#include <QString>

class QProcess;

namespace ravelin {

class LocalSignalServer : public QObject {
    Q_OBJECT
public:
    explicit LocalSignalServer(QObject* parent = nullptr);
    ~LocalSignalServer() override;

    // True when `host` ("127.0.0.1", "localhost", "ws://HOST:PORT" ..., or one of
    // this machine's own addresses) names this machine.
    static bool isThisMachine(const QString& host);
    // True when something accepts connections on this machine at `port`.
    static bool answers(int port);
    // The browser viewer page of `room` on the signalling server `host`:`port`. A
    // server on this machine is given by this machine's network address, so the
    // address works from other machines of the LAN.
    static QString viewerPageAddress(const QString& host, const QString& port, const QString& room);
    // The program's path, empty when it is not installed beside the console.
    static QString programPath();

    // Starts the server when `host` is this machine and nothing answers at `port`.
    // Returns an empty text when the server is running (or not ours to start), or
    // the reason it could not be started.
    // The server it starts asks `publish_key` of a room's sender (handed over in its
    // environment, so the key shows in no process list).
    QString ensureRunning(const QString& host, int port, const QString& publish_key);
    // The child we started, running now.
    bool started() const;
    void stop();

private:
    QProcess* process_ = nullptr;
};

} // namespace ravelin
