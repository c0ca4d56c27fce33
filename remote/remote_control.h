#pragma once
// RemoteControl: the console's control API for hardware key panels and tablets.
//
// Serves HTTP/1.1 with JSON on one port (the setting "remote_port", 8089 by
// default; 0 turns it off), on every address of the station:
//   GET  /api/state     the console's state (RemoteCommands::state)
//   GET  /api/commands  the command names
//   POST /api/command   {"command": NAME, ...}: runs one command
//   GET  /api/ws        WebSocket upgrade on the same port: the whole state on
//                       connecting, then each change once, pushed on the display
//                       tick; text messages are commands as for POST /api/command
// Requests from another machine carry the access key (setting "remote_key") in the
// field "X-Ravelin-Key" (or, for the WebSocket, "?key=" in the address, which
// browsers can send); loopback needs none. The key is compared in constant time and
// never logged. Heads, bodies and connections are limited (remote/http_request.h);
// a body over the limit is refused with 413 before it is read.
//
// Owned by the console window; requests arrive through the UI thread's event loop,
// so each command runs on the UI thread, in order with the operator's own actions.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QTcpServer>
#include <QWebSocketServer>
#include <optional>
#include <vector>

#include "remote/http_request.h"
#include "remote/remote_commands.h"

class QTcpSocket;
class QWebSocket;

namespace ravelin {

class ConsoleOperations;

namespace remote {

class RemoteControl : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxConnections = 32;
    static constexpr int kRefusedLingerMs = 250; // a refused connection drains this long, then closes
    static constexpr int kIdleMs = 30000;        // a connection without a complete request this long closes

    explicit RemoteControl(ConsoleOperations& console, QObject* parent = nullptr);
    ~RemoteControl() override;

    // Serves on `port` with `key` (again only when either changed); 0 stops serving.
    // False when the port cannot be taken (listenError() says why).
    bool listen(quint16 port, const QString& key);
    void close();
    bool isListening() const { return server_.isListening(); }
    quint16 port() const { return server_.serverPort(); }
    QString listenError() const { return server_.errorString(); }

    // The display tick: pushes to each WebSocket client what changed since its last message.
    void publishChanges();
    int webSocketClients() const { return static_cast<int>(clients_.size()); }
    RemoteCommands& commands() { return commands_; }

    // `given` equals `key`, compared in time that does not depend on where they differ.
    static bool keyMatches(QByteArrayView given, QByteArrayView key);

private:
    struct Connection {
        std::optional<HttpHead> head; // read, waiting for its body
        bool closing = false;         // answered with an error; what still arrives is dropped
    };
    struct Client {
        QWebSocket* socket = nullptr;
        QJsonObject sent; // the state as this client last received it
    };

    void acceptConnection();
    void readRequests(QTcpSocket* socket);
    // Answers one complete request; false when the connection closes after it.
    bool handle(QTcpSocket* socket, const HttpHead& head, const QByteArray& body);
    void answer(QTcpSocket* socket, int status, const QJsonObject& body, bool keep_alive);
    void refuse(QTcpSocket* socket, int status, const QString& reason);
    bool authorized(const QTcpSocket* socket, const HttpHead& head) const;
    void upgrade(QTcpSocket* socket, const HttpHead& head);
    void acceptWebSocket();
    QJsonObject runCommand(const QByteArray& json, int* status);

    ConsoleOperations& console_;
    RemoteCommands commands_;
    QTcpServer server_;
    QWebSocketServer ws_server_;
    QByteArray key_;
    QHash<QTcpSocket*, Connection> connections_;
    std::vector<Client> clients_;
};

} // namespace remote
} // namespace ravelin
