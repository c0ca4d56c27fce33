#include "signal/signal_server.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

namespace ravelin::signalling {

namespace {

QByteArray httpResponse(int status, const char* reason, const QByteArray& type, const QByteArray& body) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    out += "Content-Type: " + type + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
    return out + body;
}

QByteArray viewerPage() {
    QFile page(QStringLiteral(":/viewer.html"));
    return page.open(QIODevice::ReadOnly) ? page.readAll() : QByteArray();
}

bool validRoom(const QString& room) {
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_.-]{1,64}$"));
    return allowed.match(room).hasMatch();
}

} // namespace

SignalServer::SignalServer(QObject* parent)
    : QObject(parent), tcp_(new QTcpServer(this)),
      ws_(new QWebSocketServer(QStringLiteral("ravelin-signal"), QWebSocketServer::NonSecureMode, this)) {
    connect(tcp_, &QTcpServer::newConnection, this, &SignalServer::onTcpConnection);
    connect(ws_, &QWebSocketServer::newConnection, this, &SignalServer::onWebSocket);
}

SignalServer::~SignalServer() {
    for (Peer* peer : std::as_const(peers_))
        delete peer;
}

bool SignalServer::listen(const QHostAddress& address, quint16 port) {
    return tcp_->listen(address, port);
}

quint16 SignalServer::port() const {
    return tcp_->serverPort();
}

QString SignalServer::errorString() const {
    return tcp_->errorString();
}

void SignalServer::log(const QString& line) {
    emit logLine(line);
}

void SignalServer::onTcpConnection() {
    while (QTcpSocket* socket = tcp_->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onHttpData(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void SignalServer::onHttpData(QTcpSocket* socket) {
    // Look at the request head without taking it, so a WebSocket handshake can be
    // handed over whole.
    const QByteArray seen = socket->peek(kMaxRequestHeadBytes + 1);
    const qsizetype end = seen.indexOf("\r\n\r\n");
    if (end < 0) {
        if (seen.size() > kMaxRequestHeadBytes) {
            socket->disconnect(this);
            socket->write(httpResponse(431, "Request Header Fields Too Large", "text/plain", "refused\n"));
            socket->disconnectFromHost();
        }
        return;
    }
    socket->disconnect(this);
    serveHttp(socket, seen.left(end));
}

void SignalServer::serveHttp(QTcpSocket* socket, const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
    const QByteArray method = request.value(0);
    const QByteArray target = request.value(1);
    const QByteArray path = target.left(target.indexOf('?') >= 0 ? target.indexOf('?') : target.size());
    bool upgrade = false;
    for (const QByteArray& line : lines) {
        const QByteArray l = line.trimmed().toLower();
        if (l.startsWith("upgrade:") && l.contains("websocket")) upgrade = true;
    }
    auto reply = [socket](const QByteArray& response) {
        socket->readAll();
        socket->write(response);
        socket->disconnectFromHost();
    };
    if (method != "GET") {
        reply(httpResponse(405, "Method Not Allowed", "text/plain", "refused\n"));
        return;
    }
    if (path == "/ws" && upgrade) {
        ws_->handleConnection(socket);
        return;
    }
    if (path == "/" && !upgrade) {
        reply(httpResponse(200, "OK", "text/html; charset=utf-8", viewerPage()));
        return;
    }
    reply(httpResponse(404, "Not Found", "text/plain", "refused\n"));
}

void SignalServer::onWebSocket() {
    while (QWebSocket* socket = ws_->nextPendingConnection()) {
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
        socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
        auto* peer = new Peer;
        peer->socket = socket;
        peer->id = QString::number(next_id_++);
        peers_.insert(socket, peer);
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, peer](const QString& text) { onMessage(peer, text); });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, peer](const QByteArray&) {
            refuse(peer, QStringLiteral("binary messages are not accepted"));
        });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { onDisconnected(socket); });
    }
}

void SignalServer::send(const Peer* peer, const QJsonObject& message) {
    if (peer && peer->socket)
        peer->socket->sendTextMessage(
            QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void SignalServer::refuse(Peer* peer, const QString& reason) {
    log(QStringLiteral("peer %1 refused: %2").arg(peer->id, reason));
    send(peer, QJsonObject{{"type", "error"}, {"reason", reason}});
    if (peer->socket) peer->socket->close(QWebSocketProtocol::CloseCodePolicyViolated, reason);
}

void SignalServer::onMessage(Peer* peer, const QString& text) {
    if (text.size() > kMaxMessageBytes) {
        refuse(peer, QStringLiteral("message too large"));
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        refuse(peer, QStringLiteral("malformed message"));
        return;
    }
    const QJsonObject message = document.object();
    const QString type = message.value(QLatin1String("type")).toString();
    if (type == QLatin1String("join")) {
        if (!peer->role.isEmpty()) {
            refuse(peer, QStringLiteral("already joined"));
            return;
        }
        join(peer, message);
        return;
    }
    const bool known = type == QLatin1String("offer") || type == QLatin1String("answer") ||
                       type == QLatin1String("candidate") || type == QLatin1String("stats");
    if (!known) {
        refuse(peer, QStringLiteral("unknown message type"));
        return;
    }
    if (peer->role.isEmpty()) {
        refuse(peer, QStringLiteral("join a room first"));
        return;
    }
    if (type == QLatin1String("stats")) {
        if (peer->role != QLatin1String("viewer")) return;
        log(QStringLiteral("viewer %1 in room %2: playing=%3 time=%4 frames=%5 code=%6")
                .arg(peer->id, peer->room)
                .arg(message.value(QLatin1String("playing")).toBool() ? 1 : 0)
                .arg(message.value(QLatin1String("time")).toDouble(), 0, 'f', 2)
                .arg(message.value(QLatin1String("frames")).toInt())
                .arg(message.value(QLatin1String("code")).toInt(-1)));
        return;
    }
    relay(peer, message);
}

bool SignalServer::pairs(const Peer* sender, const Peer* viewer) const {
    return sender->room == viewer->room && sender->role == QLatin1String("sender") &&
           viewer->role == QLatin1String("viewer") &&
           (viewer->wanted.isEmpty() || viewer->wanted == sender->name);
}

void SignalServer::join(Peer* peer, const QJsonObject& message) {
    const QString room = message.value(QLatin1String("room")).toString();
    const QString role = message.value(QLatin1String("role")).toString();
    const QString name = message.value(QLatin1String("name")).toString();
    if (!validRoom(room)) {
        refuse(peer, QStringLiteral("a room name is 1 to 64 letters, digits, '_', '.' or '-'"));
        return;
    }
    if (role != QLatin1String("sender") && role != QLatin1String("viewer")) {
        refuse(peer, QStringLiteral("role must be sender or viewer"));
        return;
    }
    if (name.size() > 64 || (role == QLatin1String("sender") && name.isEmpty())) {
        refuse(peer, QStringLiteral("a station name is 1 to 64 characters"));
        return;
    }
    if (role == QLatin1String("sender"))
        for (const Peer* other : std::as_const(peers_))
            if (other != peer && other->role == role && other->room == room && other->name == name) {
                refuse(peer, QStringLiteral("station name already in use in this room"));
                return;
            }
    peer->room = room;
    peer->role = role;
    if (role == QLatin1String("sender"))
        peer->name = name;
    else
        peer->wanted = name;
    log(QStringLiteral("peer %1 joined room %2 as %3%4")
            .arg(peer->id, room, role, name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(name)));
    send(peer, QJsonObject{{"type", "joined"}, {"id", peer->id}, {"room", room}});
    for (Peer* other : std::as_const(peers_)) {
        Peer* sender = role == QLatin1String("sender") ? peer : other;
        Peer* viewer = role == QLatin1String("sender") ? other : peer;
        if (other == peer || !pairs(sender, viewer)) continue;
        send(viewer, QJsonObject{{"type", "sender"}, {"id", sender->id}, {"name", sender->name}});
        send(sender, QJsonObject{{"type", "viewer"}, {"id", viewer->id}});
    }
}

void SignalServer::relay(Peer* peer, const QJsonObject& message) {
    const QString to = message.value(QLatin1String("to")).toString();
    const QString type = message.value(QLatin1String("type")).toString();
    Peer* target = nullptr;
    for (Peer* other : std::as_const(peers_))
        if (other->id == to) target = other;
    const bool allowed = target && target != peer &&
                         (peer->role == QLatin1String("sender") ? pairs(peer, target) : pairs(target, peer));
    // Offers go from a station to a viewer; answers back; candidates both ways.
    const bool direction_ok = type == QLatin1String("candidate") ||
                              (type == QLatin1String("offer")) == (peer->role == QLatin1String("sender"));
    if (!allowed || !direction_ok) {
        send(peer, QJsonObject{{"type", "error"}, {"reason", "no such peer in this room"}, {"to", to}});
        return;
    }
    QJsonObject out{{"type", type}, {"from", peer->id}};
    if (type == QLatin1String("candidate")) {
        out.insert(QStringLiteral("candidate"), message.value(QLatin1String("candidate")).toString());
        out.insert(QStringLiteral("sdpMLineIndex"), message.value(QLatin1String("sdpMLineIndex")).toInt());
    } else {
        out.insert(QStringLiteral("sdp"), message.value(QLatin1String("sdp")).toString());
    }
    send(target, out);
}

void SignalServer::onDisconnected(QWebSocket* socket) {
    Peer* peer = peers_.take(socket);
    socket->deleteLater();
    if (!peer) return;
    if (!peer->role.isEmpty()) {
        log(QStringLiteral("peer %1 left room %2").arg(peer->id, peer->room));
        for (Peer* other : std::as_const(peers_)) {
            const bool paired =
                peer->role == QLatin1String("sender") ? pairs(peer, other) : pairs(other, peer);
            if (paired)
                send(other, QJsonObject{{"type", peer->role == QLatin1String("sender") ? "sender-left"
                                                                                       : "viewer-left"},
                                        {"id", peer->id}});
        }
    }
    delete peer;
}

} // namespace ravelin::signalling
