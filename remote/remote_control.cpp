#include "remote/remote_control.h"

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
} // namespace

RemoteControl::RemoteControl(ConsoleOperations& console, QObject* parent)
    : QObject(parent), console_(console), commands_(console),
      ws_server_(QStringLiteral("RAVELIN"), QWebSocketServer::NonSecureMode) {
    server_.setMaxPendingConnections(kMaxConnections);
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

void RemoteControl::acceptConnection() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        if (connections_.size() >= kMaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Never more buffered than one head and one body: a sender of more waits.
        socket->setReadBufferSize(kMaxHeadBytes + kMaxBodyBytes);
        connections_.insert(socket, {});
        // A client that sends nothing whole for a while gives its place back.
        auto* idle = new QTimer(socket);
        idle->setSingleShot(true);
        idle->start(kIdleMs);
        connect(idle, &QTimer::timeout, socket, &QTcpSocket::abort);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequests(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            connections_.remove(socket);
            socket->deleteLater();
        });
    }
}

bool RemoteControl::authorized(const QTcpSocket* socket, const HttpHead& head) const {
    if (socket->peerAddress().isLoopback()) return true;
    QByteArray given = head.field("x-ravelin-key");
    if (given.isEmpty() && head.path == "/api/ws") given = head.queryValue("key");
    return keyMatches(given, key_);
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
        if (!connection.head) {
            // The head is only looked at until it is known not to be a WebSocket upgrade,
            // which hands the untouched connection to the WebSocket server.
            const HeadResult read = readHead(socket->peek(kMaxHeadBytes));
            if (read.kind == HeadResult::Kind::Incomplete) return;
            if (read.kind == HeadResult::Kind::Refused)
                return refuse(socket, read.status, QString::fromLatin1(read.reason));
            if (!authorized(socket, read.head))
                return refuse(socket, 401, QStringLiteral("access key required"));
            if (read.head.path == "/api/ws") return upgrade(socket, read.head);
            socket->skip(read.head.head_bytes);
            if (read.head.content_length > 0 && read.head.fieldHasToken("expect", "100-continue"))
                socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            connection.head = read.head;
        }
        if (socket->bytesAvailable() < connection.head->content_length) return;
        const QByteArray body = socket->read(connection.head->content_length);
        const HttpHead head = *std::exchange(connection.head, std::nullopt);
        if (auto* idle = socket->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
            idle->start(kIdleMs);
        if (!handle(socket, head, body)) return;
    }
}

bool RemoteControl::handle(QTcpSocket* socket, const HttpHead& head, const QByteArray& body) {
    const bool keep_alive = head.keepAlive();
    auto reply = [&](int status, const QJsonObject& json) {
        answer(socket, status, json, keep_alive);
        if (!keep_alive) {
            connections_[socket].closing = true;
            socket->disconnectFromHost();
        }
        return keep_alive;
    };
    auto only = [&](const char* method) { return head.method == method; };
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

void RemoteControl::answer(QTcpSocket* socket, int status, const QJsonObject& body, bool keep_alive) {
    const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + statusText(status) + "\r\n";
    head += "Content-Type: application/json\r\nCache-Control: no-store\r\n";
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
    socket->disconnect(this);
    qDeleteAll(socket->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly));
    connections_.remove(socket);
    socket->setReadBufferSize(0);
    ws_server_.handleConnection(socket);
}

void RemoteControl::acceptWebSocket() {
    while (QWebSocket* socket = ws_server_.nextPendingConnection()) {
        Client client{socket, commands_.state()};
        socket->sendTextMessage(
            QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("state")},
                                                        {QStringLiteral("state"), client.sent}})
                                  .toJson(QJsonDocument::Compact)));
        clients_.push_back(client);
        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& message) {
            int status = 200;
            QJsonObject reply = runCommand(message.toUtf8(), &status);
            reply.insert(QStringLiteral("type"), QStringLiteral("reply"));
            reply.insert(QStringLiteral("status"), status);
            reply.remove(QStringLiteral("state")); // changes follow on the display tick
            socket->sendTextMessage(QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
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
        client.socket->sendTextMessage(
            QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("changes")},
                                                        {QStringLiteral("changes"), changes}})
                                  .toJson(QJsonDocument::Compact)));
    }
}

} // namespace ravelin::remote
