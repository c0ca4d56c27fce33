#include "remote/remote_control.h"

#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <utility>

namespace ravelin::remote {

namespace {
QJsonObject errorBody(const QString& reason) {
    return {{QStringLiteral("error"), reason}};
}

// One address for an IPv4 peer whether it came over IPv4 or as an IPv6-mapped address.
QHostAddress plainAddress(const QHostAddress& address) {
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4) : address;
}

// The host part of a "Host" value: "name", "name:port", "[v6]" or "[v6]:port".
QByteArray hostPart(const QByteArray& value) {
    if (value.startsWith('[')) {
        const qsizetype close = value.indexOf(']');
        return close < 0 ? QByteArray() : value.mid(1, close - 1);
    }
    const qsizetype colon = value.indexOf(':');
    return colon < 0 ? value : value.left(colon);
}
} // namespace

RemoteControl::RemoteControl(ConsoleOperations& console, QObject* parent)
    : QObject(parent), console_(console), commands_(console),
      ws_server_(QStringLiteral("RAVELIN"), QWebSocketServer::NonSecureMode) {
    server_.setMaxPendingConnections(kMaxConnections);
    // A WebSocket client is held to the same limits as an HTTP one.
    ws_server_.setHandshakeTimeout(kRequestDeadlineMs);
    connect(&server_, &QTcpServer::newConnection, this, &RemoteControl::acceptConnection);
    connect(&ws_server_, &QWebSocketServer::newConnection, this, &RemoteControl::acceptWebSocket);
}

RemoteControl::~RemoteControl() {
    close();
}

bool RemoteControl::listen(quint16 port, const QString& key) {
    key_ = key.toUtf8();
    if (server_.isListening() && server_.serverPort() == port) return true;
    close();
    if (port == 0) return true;
    return server_.listen(QHostAddress::Any, port);
}

void RemoteControl::setAllowedOrigins(const QStringList& origins) {
    allowed_origins_.clear();
    for (const QString& origin : origins) {
        QString o = origin.trimmed();
        while (o.endsWith(QLatin1Char('/')))
            o.chop(1);
        if (!o.isEmpty()) allowed_origins_ << o.toLower();
    }
}

void RemoteControl::close() {
    server_.close();
    for (QTcpSocket* socket : connections_.keys())
        socket->abort();
    connections_.clear();
    for (Client& client : clients_) {
        client.socket->disconnect(this);
        client.socket->abort();
        client.socket->deleteLater();
    }
    clients_.clear();
}

bool RemoteControl::keyMatches(QByteArrayView given, QByteArrayView key) {
    // Every byte of the longer text is looked at, whatever the texts hold.
    const qsizetype length = std::max(given.size(), key.size());
    unsigned difference = given.size() == key.size() && !key.isEmpty() ? 0u : 1u;
    for (qsizetype i = 0; i < length; ++i) {
        const auto a = static_cast<unsigned char>(i < given.size() ? given[i] : 0);
        const auto b = static_cast<unsigned char>(i < key.size() ? key[i] : 0);
        difference |= static_cast<unsigned>(a ^ b);
    }
    return difference == 0;
}

int RemoteControl::connectionsFrom(const QHostAddress& peer) const {
    int count = 0;
    for (const Connection& c : connections_)
        count += c.peer == peer;
    for (const Client& c : clients_)
        count += c.peer == peer;
    return count;
}

// Makes a place for a new connection from `peer`: false when it must be refused.
// When too many connections wait without an accepted request, or every place is
// taken, one of them gives way: the oldest of the address that holds the most, so a
// crowd from a few addresses pushes out its own and a lone client that answers
// promptly gets its turn.
bool RemoteControl::makeRoom(const QHostAddress& peer) {
    if (connectionsFrom(peer) >= kMaxConnectionsPerAddress) return false;
    QHash<QHostAddress, int> unproven_from;
    int unproven = 0;
    for (const Connection& c : std::as_const(connections_))
        if (!c.proven && !c.closing) ++unproven_from[c.peer], ++unproven;
    const bool full = connections_.size() + static_cast<qsizetype>(clients_.size()) >= kMaxConnections;
    if (unproven < kMaxUnprovenConnections && !full) return true;
    QTcpSocket* victim = nullptr;
    int most = 0;
    quint64 order = 0;
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        if (it->proven || it->closing) continue;
        const int count = unproven_from.value(it->peer);
        if (!victim || count > most || (count == most && it->order < order))
            victim = it.key(), most = count, order = it->order;
    }
    if (!victim) return false;
    connections_.remove(victim);
    victim->disconnect(this);
    victim->abort();
    victim->deleteLater();
    return true;
}

void RemoteControl::acceptConnection() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        const QHostAddress peer = plainAddress(socket->peerAddress());
        if (!makeRoom(peer)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Never more buffered than one head and one body: a sender of more waits.
        socket->setReadBufferSize(kMaxHeadBytes + kMaxBodyBytes);
        Connection connection;
        connection.peer = peer;
        connection.order = ++accepted_;
        // The idle time until a request begins, then its deadline; a byte at a time
        // does not stretch either.
        connection.timer = new QTimer(socket);
        connection.timer->setSingleShot(true);
        connection.timer->start(kIdleMs);
        connect(connection.timer, &QTimer::timeout, this, [this, socket] { onTimer(socket); });
        connections_.insert(socket, connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequests(socket); });
        // Reading resumes once a slow reader has taken its answers.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
            if (socket->bytesToWrite() < kMaxUnsentBytes && socket->bytesAvailable() > 0)
                readRequests(socket);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            connections_.remove(socket);
            socket->deleteLater();
        });
    }
}

void RemoteControl::onTimer(QTcpSocket* socket) {
    auto found = connections_.find(socket);
    if (found == connections_.end()) return;
    if (found->in_request && !found->closing && socket->bytesToWrite() == 0)
        return refuse(socket, 408, QStringLiteral("request not complete in time"));
    connections_.erase(found);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

bool RemoteControl::knownHost(const QByteArray& value) const {
    const QString host = QString::fromLatin1(hostPart(value));
    if (host.isEmpty()) return false;
    if (!QHostAddress(host).isNull()) return true;
    const QString own = QHostInfo::localHostName();
    const QString domain = QHostInfo::localDomainName();
    for (const QString& name : {QStringLiteral("localhost"), own, own + QStringLiteral(".local"),
                                domain.isEmpty() ? QString() : own + QLatin1Char('.') + domain})
        if (!name.isEmpty() && host.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

bool RemoteControl::allowedOrigin(const HttpHead& head) const {
    if (!head.hasField("origin")) return true; // not a browser, or a page of the console's own
    const QString origin = QString::fromLatin1(head.field("origin")).toLower();
    if (origin == QStringLiteral("http://") + QString::fromLatin1(head.field("host")).toLower()) return true;
    return allowed_origins_.contains(origin);
}

RemoteControl::Refusal RemoteControl::check(const QTcpSocket* socket, const HttpHead& head) const {
    QByteArray given = head.field("x-ravelin-key");
    if (given.isEmpty() && head.path == "/api/ws") given = head.queryValue("key");
    // The key stands for the operator's own panel, wherever it is and whatever page it runs in.
    if (!given.isEmpty() && keyMatches(given, key_)) return {};
    if (!socket->peerAddress().isLoopback()) return {401, QStringLiteral("access key required")};
    if (head.hasField("host") && !knownHost(head.field("host")))
        return {421, QStringLiteral("unknown Host; use the station's address or name")};
    if (!allowedOrigin(head))
        return {403, QStringLiteral("requests from another origin need the access key")};
    return {};
}

void RemoteControl::readRequests(QTcpSocket* socket) {
    auto found = connections_.find(socket);
    if (found == connections_.end()) return;
    Connection& connection = *found;
    while (true) {
        if (connection.closing) {
            socket->skip(socket->bytesAvailable());
            return;
        }
        if (socket->bytesAvailable() == 0) return;
        // Answers the client has not read yet: no more requests are taken until it does.
        if (socket->bytesToWrite() >= kMaxUnsentBytes) {
            connection.in_request = false;
            connection.timer->start(kIdleMs);
            return;
        }
        if (!connection.in_request) {
            connection.in_request = true;
            connection.timer->start(kRequestDeadlineMs);
        }
        if (!connection.head) {
            // The head is only looked at until it is known not to be a WebSocket upgrade,
            // which hands the untouched connection to the WebSocket server.
            const HeadResult read = readHead(socket->peek(kMaxHeadBytes));
            if (read.kind == HeadResult::Kind::Incomplete) return;
            if (read.kind == HeadResult::Kind::Refused)
                return refuse(socket, read.status, QString::fromLatin1(read.reason));
            if (const Refusal refusal = check(socket, read.head); refusal.status != 0)
                return refuse(socket, refusal.status, refusal.reason);
            connection.proven = true;
            if (read.head.path == "/api/ws") return upgrade(socket, read.head);
            socket->skip(read.head.head_bytes);
            if (read.head.content_length > 0 && read.head.fieldHasToken("expect", "100-continue"))
                socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            connection.head = read.head;
        }
        if (socket->bytesAvailable() < connection.head->content_length) return;
        const QByteArray body = socket->read(connection.head->content_length);
        const HttpHead head = *std::exchange(connection.head, std::nullopt);
        connection.in_request = false;
        connection.timer->start(kIdleMs);
        if (!handle(socket, head, body)) return;
    }
}

bool RemoteControl::handle(QTcpSocket* socket, const HttpHead& head, const QByteArray& body) {
    const bool keep_alive = head.keepAlive();
    auto reply = [&](int status, const QJsonObject& json) {
        answer(socket, status, json, keep_alive, head.field("origin"));
        if (!keep_alive) {
            connections_[socket].closing = true;
            socket->disconnectFromHost();
        }
        return keep_alive;
    };
    auto only = [&](const char* method) { return head.method == method; };
    if (head.method == "OPTIONS" && head.hasField("origin")) {
        // A page of an allowed origin asks before it posts JSON or sends the key.
        answer(socket, 204, {}, keep_alive, head.field("origin"));
        if (!keep_alive) {
            connections_[socket].closing = true;
            socket->disconnectFromHost();
        }
        return keep_alive;
    }
    if (head.path == "/api/state") {
        if (!only("GET")) return reply(405, errorBody(QStringLiteral("use GET")));
        return reply(200, commands_.state());
    }
    if (head.path == "/api/commands") {
        if (!only("GET")) return reply(405, errorBody(QStringLiteral("use GET")));
        return reply(200, {{QStringLiteral("commands"), QJsonArray::fromStringList(commands_.names())}});
    }
    if (head.path == "/api/command") {
        if (!only("POST")) return reply(405, errorBody(QStringLiteral("use POST")));
        int status = 200;
        const QJsonObject answer_body = runCommand(body, &status);
        return reply(status, answer_body);
    }
    return reply(404, errorBody(QStringLiteral("no such address; see /api/commands")));
}

QJsonObject RemoteControl::runCommand(const QByteArray& json, int* status) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        *status = 400;
        return errorBody(QStringLiteral("the body must be one JSON object"));
    }
    const CommandReply reply = commands_.run(document.object());
    *status = reply.status;
    if (reply.status != 200) return errorBody(reply.error);
    return {{QStringLiteral("ok"), true}, {QStringLiteral("state"), commands_.state()}};
}

void RemoteControl::answer(QTcpSocket* socket, int status, const QJsonObject& body, bool keep_alive,
                           const QByteArray& origin) {
    const QByteArray json = status == 204 ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + statusText(status) + "\r\n";
    if (status != 204) head += "Content-Type: application/json\r\n";
    head += "Cache-Control: no-store\r\n";
    // Only origins already let through reach here with an Origin field; a page of one
    // of them may read the answer.
    if (!origin.isEmpty()) {
        head += "Access-Control-Allow-Origin: " + origin + "\r\nVary: Origin\r\n";
        if (status == 204)
            head += "Access-Control-Allow-Methods: GET, POST\r\n"
                    "Access-Control-Allow-Headers: Content-Type, X-Ravelin-Key\r\n"
                    "Access-Control-Max-Age: 600\r\n";
    }
    head += "Content-Length: " + QByteArray::number(json.size()) + "\r\n";
    head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    socket->write(head + json);
}

// An error answered on the head: the connection closes after it, and whatever the
// client still sends (a body too large, say) is dropped, never stored. The close
// waits a moment so a client still sending sees the answer before the connection
// ends (closing on unread data would reset it).
void RemoteControl::refuse(QTcpSocket* socket, int status, const QString& reason) {
    answer(socket, status, errorBody(reason), false);
    connections_[socket].closing = true;
    if (QTimer* timer = connections_[socket].timer) timer->stop();
    socket->skip(socket->bytesAvailable());
    QTimer::singleShot(kRefusedLingerMs, socket, [socket] {
        socket->skip(socket->bytesAvailable());
        socket->disconnectFromHost();
    });
}

void RemoteControl::upgrade(QTcpSocket* socket, const HttpHead& head) {
    if (head.method != "GET" || !head.fieldHasToken("upgrade", "websocket") ||
        !head.fieldHasToken("connection", "upgrade"))
        return refuse(socket, 400, QStringLiteral("WebSocket upgrade expected"));
    if (clients_.size() >= static_cast<size_t>(kMaxConnections / 2))
        return refuse(socket, 503, QStringLiteral("too many WebSocket clients"));
    socket->disconnect(this);
    delete connections_.take(socket).timer;
    socket->setReadBufferSize(0);
    ws_server_.handleConnection(socket);
}

void RemoteControl::sendTo(QWebSocket* socket, const QJsonObject& message) {
    // A client that leaves its messages unread is let go rather than buffered for.
    if (socket->bytesToWrite() >= kMaxUnsentBytes) {
        // Closed from the event loop: the caller may be walking the client list.
        QMetaObject::invokeMethod(
            socket,
            [socket] {
                socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                              QStringLiteral("messages left unread"));
            },
            Qt::QueuedConnection);
        return;
    }
    socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void RemoteControl::acceptWebSocket() {
    while (QWebSocket* socket = ws_server_.nextPendingConnection()) {
        // Over the limit the socket closes with 1009 and the message is never handed on.
        socket->setMaxAllowedIncomingMessageSize(kMaxBodyBytes);
        socket->setMaxAllowedIncomingFrameSize(kMaxBodyBytes);
        Client client{socket, plainAddress(socket->peerAddress()), commands_.state()};
        clients_.push_back(client);
        sendTo(socket, QJsonObject{{QStringLiteral("type"), QStringLiteral("state")},
                                   {QStringLiteral("state"), client.sent}});
        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& message) {
            int status = 200;
            QJsonObject reply = runCommand(message.toUtf8(), &status);
            reply.insert(QStringLiteral("type"), QStringLiteral("reply"));
            reply.insert(QStringLiteral("status"), status);
            reply.remove(QStringLiteral("state")); // changes follow on the display tick
            sendTo(socket, reply);
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [socket](const QByteArray&) {
            socket->close(QWebSocketProtocol::CloseCodeDatatypeNotSupported,
                          QStringLiteral("text messages only"));
        });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            std::erase_if(clients_, [socket](const Client& c) { return c.socket == socket; });
            socket->deleteLater();
        });
    }
}

void RemoteControl::publishChanges() {
    if (clients_.empty()) return;
    const QJsonObject now = commands_.state();
    for (Client& client : clients_) {
        QJsonObject changes;
        for (auto it = now.begin(); it != now.end(); ++it)
            if (client.sent.value(it.key()) != it.value()) changes.insert(it.key(), it.value());
        if (changes.isEmpty()) continue;
        client.sent = now;
        sendTo(client.socket, QJsonObject{{QStringLiteral("type"), QStringLiteral("changes")},
                                          {QStringLiteral("changes"), changes}});
    }
}

} // namespace ravelin::remote
