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
// never logged. Requests without the key must also come as the console's own:
// a "Host" that is an address, "localhost" or this station's name (421 otherwise,
// which stops DNS rebinding), and no "Origin" but the console's own or one of the
// setting "remote_origins" (403 otherwise: a web page elsewhere cannot drive it).
//
// What a peer may hold is bounded (the constants below, stated in the README):
// a request complete within kRequestDeadlineMs of its first byte, kIdleMs between
// requests, kMaxConnectionsPerAddress connections from one address and
// kMaxConnections in all, at most kMaxUnprovenConnections that have not yet sent
// an accepted request (the oldest of them gives way to a newcomer, so clients that
// did prove themselves, and any that answer promptly, are never locked out). When
// every place is taken, a connection already refused goes first, then one that has
// not yet sent an accepted request, then the oldest connection without the key
// (HTTP or WebSocket, loopback included) of the address holding the most of them:
// a client with the key always finds a place, and so does a lone client among a
// crowd of a few addresses. A WebSocket past its share takes a keyless one's place
// the same way, and is refused (503) only when every WebSocket has the key.
// A CORS preflight (OPTIONS) from an origin of "remote_origins" is answered without
// the key, from any machine: it changes nothing, and the request that follows
// still needs the key from another machine.
// answers waiting to be read up to kMaxUnsentBytes (reading stops meanwhile), and
// WebSocket messages and frames up to kMaxBodyBytes (over it: close 1009). A client
// frame without a mask closes the connection with 1002 before it is read.
// Heads and bodies are limited by remote/http_request.h.
//
// Owned by the console window; requests arrive through the UI thread's event loop,
// so each command runs on the UI thread, in order with the operator's own actions.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QStringList>
#include <QTcpServer>
#include <QWebSocketServer>
#include <optional>
#include <vector>

#include "remote/http_request.h"
#include "remote/remote_commands.h"

class QTcpSocket;
class QTimer;
class QWebSocket;

namespace ravelin {

class ConsoleOperations;

namespace remote {

class RemoteControl : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxConnections = 64;           // HTTP and WebSocket together
    static constexpr int kMaxConnectionsPerAddress = 16; // from one peer address
    static constexpr int kMaxUnprovenConnections = 16;   // not yet sent an accepted request
    static constexpr int kRequestDeadlineMs = 5000;      // first byte to the whole request
    static constexpr int kIdleMs = 30000;                // between requests, or unread answers waiting
    static constexpr qint64 kMaxUnsentBytes = 64 * 1024; // answers waiting for a slow reader
    static constexpr int kRefusedLingerMs = 250;         // a refused connection drains this long, then closes

    explicit RemoteControl(ConsoleOperations& console, QObject* parent = nullptr);
    ~RemoteControl() override;

    // Serves on `port` with `key` (again only when either changed); 0 stops serving.
    // False when the port cannot be taken (listenError() says why).
    bool listen(quint16 port, const QString& key);
    // Origins ("http://host:port") whose pages may call without the key, besides the console's own.
    void setAllowedOrigins(const QStringList& origins);
    void close();
    bool isListening() const { return server_.isListening(); }
    quint16 port() const { return server_.serverPort(); }
    QString listenError() const { return server_.errorString(); }

    // The display tick: pushes to each WebSocket client what changed since its last message.
    void publishChanges();
    int webSocketClients() const { return static_cast<int>(clients_.size()); }
    int httpConnections() const { return static_cast<int>(connections_.size()); }
    RemoteCommands& commands() { return commands_; }

    // `given` equals `key`, compared in time that does not depend on where they differ.
    static bool keyMatches(QByteArrayView given, QByteArrayView key);

private:
    struct Connection {
        std::optional<HttpHead> head; // read, waiting for its body
        bool closing = false;         // answered with an error; what still arrives is dropped
        bool proven = false;          // has sent an accepted request
        bool keyed = false;           // has given the access key
        bool in_request = false;      // a request's first byte has arrived
        QHostAddress peer;
        quint64 order = 0;       // acceptance order: the lowest unproven gives way first
        QTimer* timer = nullptr; // the request deadline, or the idle time between requests
    };
    struct Client {
        QWebSocket* socket = nullptr;
        QHostAddress peer;
        QJsonObject sent; // the state as this client last received it
        bool keyed = false;
        quint64 order = 0;
    };
    // Why a request is not served: 0 when it may be.
    struct Refusal {
        int status = 0;
        QString reason;
    };

    void acceptConnection();
    void readRequests(QTcpSocket* socket);
    // Answers one complete request; false when the connection closes after it.
    bool handle(QTcpSocket* socket, const HttpHead& head, const QByteArray& body);
    void answer(QTcpSocket* socket, int status, const QJsonObject& body, bool keep_alive,
                const QByteArray& origin = {});
    void refuse(QTcpSocket* socket, int status, const QString& reason);
    Refusal check(const QTcpSocket* socket, const HttpHead& head) const;
    bool givesKey(const HttpHead& head) const;
    // The oldest WebSocket client without the key, of the address holding the most of them.
    bool evictKeylessClient();
    bool knownHost(const QByteArray& host) const;
    bool allowedOrigin(const HttpHead& head) const;
    int connectionsFrom(const QHostAddress& peer) const;
    bool makeRoom(const QHostAddress& peer);
    void onTimer(QTcpSocket* socket);
    void sendTo(QWebSocket* socket, const QJsonObject& message);
    void upgrade(QTcpSocket* socket, const HttpHead& head);
    class FrameWatch;
    void watchFrames(QTcpSocket* socket, FrameWatch& watch);
    void acceptWebSocket();
    QJsonObject runCommand(const QByteArray& json, int* status);

    ConsoleOperations& console_;
    RemoteCommands commands_;
    QTcpServer server_;
    QWebSocketServer ws_server_;
    QByteArray key_;
    QStringList allowed_origins_;
    quint64 accepted_ = 0;
    QHash<QTcpSocket*, Connection> connections_;
    std::vector<Client> clients_;
    QSet<QPair<QString, quint16>> keyed_upgrades_; // upgrades with the key, until their WebSocket comes
};

} // namespace remote
} // namespace ravelin
