#include "remote/remote_control.h"

#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <linux/sockios.h>
#include <linux/tcp.h> // tcp_info with tcpi_bytes_received
#include <netinet/in.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/socket.h>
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
// Bytes of a TCP connection that its socket has taken from the system so far: all that
// arrived but what still waits in the system's queue. Read twice around the count of
// what arrived, so a segment landing meanwhile is not miscounted.
std::optional<quint64> bytesTakenFromSystem(qintptr fd) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        int waiting_before = 0, waiting_after = 0;
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::ioctl(int(fd), SIOCINQ, &waiting_before) != 0) return std::nullopt;
        if (::getsockopt(int(fd), IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
            size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
            return std::nullopt;
        if (::ioctl(int(fd), SIOCINQ, &waiting_after) != 0) return std::nullopt;
        if (waiting_before != waiting_after) continue;
        // The peer's FIN counts as one byte received that no read ever takes. The kernel's
        // states after it: TIME_WAIT 6, CLOSE_WAIT 8, LAST_ACK 9, CLOSING 11.
        const int state = info.tcpi_state;
        const bool fin = state == 6 || state == 8 || state == 9 || state == 11;
        return info.tcpi_bytes_received - quint64(waiting_before) - (fin ? 1 : 0);
    }
    return std::nullopt;
}
} // namespace

// Follows the frames a WebSocket client sends, header by header, so that an unmasked
// one is caught before the WebSocket layer reads it (a client must mask every frame;
// the layer would take an unmasked one as it is).
class RemoteControl::FrameWatch {
public:
    // Takes the next bytes of the stream; false at a frame without a mask.
    bool take(QByteArrayView bytes) {
        for (qsizetype at = 0; at < bytes.size();) {
            if (payload_left_ > 0) {
                const auto part = std::min<quint64>(payload_left_, quint64(bytes.size() - at));
                payload_left_ -= part;
                at += qsizetype(part);
                continue;
            }
            header_ += bytes[at++];
            if (header_.size() < 2) continue;
            if (!(uchar(header_[1]) & 0x80)) return false;
            const int length7 = uchar(header_[1]) & 0x7f;
            const qsizetype extended = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
            if (header_.size() < 2 + extended + 4) continue;
            quint64 length = quint64(length7);
            if (extended > 0) {
                length = 0;
                for (qsizetype i = 0; i < extended; ++i)
                    length = (length << 8) | uchar(header_[2 + i]);
            }
            payload_left_ = length;
            header_.clear();
        }
        return true;
    }
    quint64 taken = 0; // bytes of the connection looked at, counted as the system counts them
    bool failed = false;

private:
    QByteArray header_;
    quint64 payload_left_ = 0;
};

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
    QHash<QHostAddress, int> unproven_from, keyless_from;
    int unproven = 0;
    for (const Connection& c : std::as_const(connections_)) {
        if (!c.proven && !c.closing) ++unproven_from[c.peer], ++unproven;
        if (!c.keyed && !c.closing) ++keyless_from[c.peer];
    }
    for (const Client& c : clients_)
        if (!c.keyed) ++keyless_from[c.peer];
    const bool full = connections_.size() + static_cast<qsizetype>(clients_.size()) >= kMaxConnections;
    if (unproven < kMaxUnprovenConnections && !full) return true;
    auto letGo = [this](QTcpSocket* victim) {
        connections_.remove(victim);
        victim->disconnect(this);
        victim->abort();
        victim->deleteLater();
        return true;
    };
    // The oldest connection `eligible` allows, of the address with the most in `counts`.
    auto pick = [this](auto eligible, const QHash<QHostAddress, int>& counts) -> QTcpSocket* {
        QTcpSocket* victim = nullptr;
        int most = 0;
        quint64 order = 0;
        for (auto it = connections_.begin(); it != connections_.end(); ++it) {
            if (!eligible(*it)) continue;
            const int count = counts.value(it->peer);
            if (!victim || count > most || (count == most && it->order < order))
                victim = it.key(), most = count, order = it->order;
        }
        return victim;
    };
    // A refused connection draining its answer goes at once.
    if (full)
        for (auto it = connections_.begin(); it != connections_.end(); ++it)
            if (it->closing) return letGo(it.key());
    if (QTcpSocket* victim = pick([](const Connection& c) { return !c.proven && !c.closing; }, unproven_from))
        return letGo(victim);
    if (!full) return false;
    // Every place taken by clients that proved themselves: one without the key goes, the
    // oldest of the address holding the most keyless places (HTTP or WebSocket).
    QHostAddress crowd;
    int most = 0;
    for (auto it = keyless_from.cbegin(); it != keyless_from.cend(); ++it)
        if (it.value() > most) most = it.value(), crowd = it.key();
    if (most == 0) return false;
    if (QTcpSocket* victim = pick(
            [&](const Connection& c) { return !c.keyed && !c.closing && c.peer == crowd; }, keyless_from))
        return letGo(victim);
    return evictKeylessClient();
}

bool RemoteControl::evictKeylessClient() {
    QHash<QHostAddress, int> keyless_from;
    for (const Client& c : clients_)
        if (!c.keyed) ++keyless_from[c.peer];
    auto victim = clients_.end();
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (it->keyed) continue;
        if (victim == clients_.end() || keyless_from.value(it->peer) > keyless_from.value(victim->peer) ||
            (keyless_from.value(it->peer) == keyless_from.value(victim->peer) && it->order < victim->order))
            victim = it;
    }
    if (victim == clients_.end()) return false;
    QWebSocket* socket = victim->socket;
    clients_.erase(victim);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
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

bool RemoteControl::givesKey(const HttpHead& head) const {
    QByteArray given = head.field("x-ravelin-key");
    if (given.isEmpty() && head.path == "/api/ws") given = head.queryValue("key");
    return !given.isEmpty() && keyMatches(given, key_);
}

RemoteControl::Refusal RemoteControl::check(const QTcpSocket* socket, const HttpHead& head) const {
    // The key stands for the operator's own panel, wherever it is and whatever page it runs in.
    if (givesKey(head)) return {};
    // A browser asks before it sends the key, and never sends it in that question: a
    // listed origin's preflight is answered (it changes nothing) from any machine.
    if (head.method == "OPTIONS" && head.hasField("access-control-request-method") &&
        allowed_origins_.contains(QString::fromLatin1(head.field("origin")).toLower()))
        return {};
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
            connection.keyed = connection.keyed || givesKey(read.head);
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
    if (clients_.size() >= static_cast<size_t>(kMaxConnections / 2) && !evictKeylessClient())
        return refuse(socket, 503, QStringLiteral("too many WebSocket clients"));
    const std::optional<quint64> taken = bytesTakenFromSystem(socket->socketDescriptor());
    if (!taken) return refuse(socket, 503, QStringLiteral("the connection cannot be followed"));
    auto watch = std::make_shared<FrameWatch>();
    watch->taken = *taken;
    // Frames sent along with the head, before the client could see the answer.
    const QByteArray buffered = socket->peek(socket->bytesAvailable());
    if (!watch->take(QByteArrayView(buffered).sliced(std::min<qsizetype>(head.head_bytes, buffered.size()))))
        return refuse(socket, 400, QStringLiteral("WebSocket frames from a client must be masked"));
    socket->disconnect(this);
    const Connection connection = connections_.take(socket);
    delete connection.timer;
    if (connection.keyed) {
        // Until its WebSocket is accepted; a handshake that fails leaves nothing behind.
        const QPair<QString, quint16> upgrade_key{socket->peerAddress().toString(), socket->peerPort()};
        keyed_upgrades_.insert(upgrade_key);
        connect(socket, &QObject::destroyed, this,
                [this, upgrade_key] { keyed_upgrades_.remove(upgrade_key); });
    }
    socket->setReadBufferSize(0);
    // Connected before the WebSocket layer's own slots, and that layer reads later, from
    // the event loop: every arrival is looked at before it is read.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, watch] { watchFrames(socket, *watch); });
    ws_server_.handleConnection(socket);
}

void RemoteControl::watchFrames(QTcpSocket* socket, FrameWatch& watch) {
    if (watch.failed) return;
    const std::optional<quint64> taken = bytesTakenFromSystem(socket->socketDescriptor());
    const qint64 available = socket->bytesAvailable();
    // The bytes that arrived since the last look are the last ones waiting to be read.
    const bool followed = taken && *taken >= watch.taken && qint64(*taken - watch.taken) <= available;
    if (followed) {
        const qint64 fresh = qint64(*taken - watch.taken);
        watch.taken = *taken;
        const QByteArray waiting = socket->peek(available);
        if (fresh == 0 || watch.take(QByteArrayView(waiting).last(fresh))) return;
    }
    // A frame without a mask (or a stream that can no longer be followed): the
    // connection fails as a protocol error, and nothing of what is waiting is read.
    watch.failed = true;
    socket->skip(socket->bytesAvailable());
    const QByteArray reason = "client frames must be masked";
    QByteArray close;
    close += char(0x88); // FIN, close
    close += char(2 + reason.size());
    close += char(QWebSocketProtocol::CloseCodeProtocolError >> 8);
    close += char(QWebSocketProtocol::CloseCodeProtocolError & 0xff);
    close += reason;
    socket->write(close);
    socket->disconnectFromHost();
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
        const bool keyed = keyed_upgrades_.remove({socket->peerAddress().toString(), socket->peerPort()});
        Client client{socket, plainAddress(socket->peerAddress()), commands_.state(), keyed, ++accepted_};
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
