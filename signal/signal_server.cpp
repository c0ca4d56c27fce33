/*
 * Accepts TCP connections, counts each one against a total and a per-address limit, and reads its
 * request head without consuming it. The head leads either to a short HTTP answer and a close, or
 * to a WebSocket handshake that ends in a peer. A peer must join a room as sender or viewer;
 * matching peers are then introduced to each other, and their offers, answers and candidates are
 * relayed by peer id. Two records carry the state: places_ holds the connections that count,
 * peers_ the WebSockets and what they joined as. A peer to be cut off is only marked at first; its
 * socket is aborted from the event loop, and onDisconnected alone takes it out of peers_, so code
 * that walks the peers may send to them on the way.
 */
#include "signal/signal_server.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <functional>
#include <optional>

namespace ravelin::signalling {

namespace {

// Content-Length is the body's size in bytes, and Connection: close fits the callers, which
// disconnect once the answer is written: a connection gets one answer.
QByteArray httpResponse(int status, const char* reason, const QByteArray& type, const QByteArray& body) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    out += "Content-Type: " + type + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
    return out + body;
}

// Read from the Qt resource on each call; if it cannot be opened the result is an empty body,
// which serveHttp still sends with status 200.
QByteArray viewerPage() {
    QFile page(QStringLiteral(":/viewer.html"));
    return page.open(QIODevice::ReadOnly) ? page.readAll() : QByteArray();
}

bool validRoom(const QString& room) {
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_.-]{1,64}$"));
    return allowed.match(room).hasMatch();
}

// Format characters count as well as control ones, since they are invisible or reorder the text
// around them: U+200B (zero-width space) is refused just as a tab is. The line and paragraph
// separators have categories of their own, so they are tested by value. Surrogate halves pass, so
// an emoji may stand in a name.
bool hasControl(const QString& text) {
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return true;
    return false;
}

// One address for an IPv4 peer whether it came over IPv4 or as an IPv6-mapped address.
QHostAddress plainAddress(const QHostAddress& address) {
    // Without this, one host could be counted under two keys in per_address_, and the match by
    // address and port in onWebSocket and evictFor could miss.
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4) : address;
}

// The address holding the most of `held`, when it holds more than `newcomer` does
// plus one: a crowd that must make way for someone less present.
std::optional<QHostAddress> crowdAgainst(const QHash<QHostAddress, int>& held, const QHostAddress& newcomer) {
    // With nothing held, most stays 0 and there is no crowd. Between addresses that hold equally
    // many, the first one met in hash order is taken.
    QHostAddress crowd;
    int most = 0;
    for (auto it = held.cbegin(); it != held.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            crowd = it.key();
        }
    // The plus one keeps two addresses from taking places off each other in turn. Holding 5
    // against the newcomer's 3, the crowd gives one up and both end with 4; holding 4 against 3,
    // the test is 4 <= 4 and nobody moves, as a swap would only turn the two counts round. A
    // newcomer that is itself the largest holder gets nullopt too, so an address cannot displace
    // its own connections here.
    if (most <= held.value(newcomer) + 1) return std::nullopt;
    return crowd;
}

// A connection's place, given back when this goes: a child of the connection's TCP
// socket, then of its WebSocket once upgraded, so the place follows whatever object
// carries the connection.
class PlaceToken : public QObject {
public:
    PlaceToken(std::function<void(const QObject*)> give_back, QObject* parent)
        : QObject(parent), give_back_(std::move(give_back)) {}
    // The pointer handed on serves only as a key to find the entry in places_; by now the object
    // is being destroyed and must not be used otherwise.
    ~PlaceToken() override { give_back_(this); }

private:
    std::function<void(const QObject*)> give_back_;
};

} // namespace

QString escapedForLog(const QString& text) {
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
                   c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph ||
                   c.isSurrogate()) {
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out + QLatin1Char('"');
}

// Runs over the longer of the two keys without stopping at the first mismatch, so the time taken
// does not tell how many leading bytes were right. An empty key matches nothing, not even an empty
// given one.
bool keyMatches(const QByteArray& given, const QByteArray& key) {
    const qsizetype length = std::max(given.size(), key.size());
    // The sizes must be compared here, because the loop pads the shorter key with zero bytes: a
    // key and the same key followed by a zero byte would show no difference there.
    unsigned difference = given.size() == key.size() && !key.isEmpty() ? 0u : 1u;
    for (qsizetype i = 0; i < length; ++i) {
        const auto a = static_cast<unsigned char>(i < given.size() ? given[i] : 0);
        const auto b = static_cast<unsigned char>(i < key.size() ? key[i] : 0);
        // Bits are only ever added, so one differing byte decides the result: 'd' against 'c' is
        // 0x64 ^ 0x63 = 7, and later equal bytes cannot bring it back to 0.
        difference |= static_cast<unsigned>(a ^ b);
    }
    return difference == 0;
}

// Only tcp_ listens. ws_ gets its connections from serveHttp through handleConnection, so the page
// and the WebSocket share one port and every connection is counted in onTcpConnection first.
SignalServer::SignalServer(QObject* parent)
    : QObject(parent), tcp_(new QTcpServer(this)),
      ws_(new QWebSocketServer(QStringLiteral("ravelin-signal"), QWebSocketServer::NonSecureMode, this)) {
    tcp_->setMaxPendingConnections(kMaxConnections);
    ws_->setHandshakeTimeout(kHeadDeadlineMs);
    connect(tcp_, &QTcpServer::newConnection, this, &SignalServer::onTcpConnection);
    connect(ws_, &QWebSocketServer::newConnection, this, &SignalServer::onWebSocket);
    sweep_ = new QTimer(this);
    connect(sweep_, &QTimer::timeout, this, &SignalServer::sweepSenderlessRooms);
    // The sweep runs once a second, so a room's viewers may be let go about a second later than
    // the set wait.
    sweep_->start(1000);
}

// Frees the Peer records only; the WebSockets are children of this object and go afterwards, in
// the QObject destructor.
SignalServer::~SignalServer() {
    for (Peer* peer : std::as_const(peers_))
        delete peer;
}

bool SignalServer::listen(const QHostAddress& address, quint16 port) {
    return tcp_->listen(address, port);
}

quint16 SignalServer::port() const {
    // After listening on port 0 this is the port the system picked; it is 0 while the server is
    // not listening.
    return tcp_->serverPort();
}

QString SignalServer::errorString() const {
    return tcp_->errorString();
}

void SignalServer::log(const QString& line) {
    emit logLine(line);
}

void SignalServer::onTcpConnection() {
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (QTcpSocket* socket = tcp_->nextPendingConnection()) {
        const QHostAddress peer = plainAddress(socket->peerAddress());
        // The order matters, as evictFor really does cut someone off: an address at its own limit
        // is turned away before that, and eviction is tried only when the server is full. The
        // evicted connection gives its place back later, from the event loop, so total_ can stand
        // above kMaxConnections for a moment.
        if (per_address_.value(peer) >= kMaxConnectionsPerAddress ||
            (total_ >= kMaxConnections && !evictFor(peer))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++total_;
        ++per_address_[peer];
        // The place is given back when the connection goes, WebSocket or not (a server
        // being destroyed has nothing left to give back to).
        QPointer<SignalServer> server(this);
        auto* token = new PlaceToken(
            [server](const QObject* place) {
                if (server) server->release(place);
            },
            socket);
        // Appended at the end, so places_ runs from oldest to newest; evictFor relies on this when
        // it walks backwards.
        places_.push_back({peer, socket->peerPort(), socket, token, false});
        // The whole head within the deadline, then an answer read; else the connection ends.
        auto* deadline = new QTimer(socket);
        // Arriving bytes do not restart it, so a client that feeds its request a byte at a time is
        // still cut off when the time is up.
        deadline->setSingleShot(true);
        deadline->setObjectName(QStringLiteral("head-deadline"));
        connect(deadline, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        deadline->start(kHeadDeadlineMs);
        // Reading the head hangs on a context of its own, so letting go of it never
        // touches what gives the place back.
        auto* head_reader = new QObject(socket);
        head_reader->setObjectName(QStringLiteral("head-reader"));
        connect(socket, &QTcpSocket::readyRead, head_reader, [this, socket] { onHttpData(socket); });
        // For a plain HTTP connection this is what gives the place back: deleting the socket
        // deletes its child token, whose destructor calls release.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

// Looks the place up by its token, and a token that is not found changes nothing, so the counts go
// down once for each place.
void SignalServer::release(const QObject* token) {
    const auto place =
        std::find_if(places_.begin(), places_.end(), [token](const Place& p) { return p.token == token; });
    if (place == places_.end()) return;
    --total_;
    auto it = per_address_.find(place->address);
    // An address with nothing left is erased, so per_address_ holds only addresses that are
    // connected now.
    if (it != per_address_.end() && --*it <= 0) per_address_.erase(it);
    places_.erase(place);
}

// Makes room for a newcomer by cutting off the newest connection of the address that holds the
// most, passing over joined senders. Returns false if no address holds enough more than the
// newcomer, or if the crowd's places all belong to senders. True means that a place is on its way
// back, not that it is free already.
bool SignalServer::evictFor(const QHostAddress& address) {
    QHash<QHostAddress, int> held;
    for (const Place& place : places_)
        if (!place.evicted) ++held[place.address];
    const std::optional<QHostAddress> crowd = crowdAgainst(held, address);
    if (!crowd) return false;
    for (auto place = places_.rbegin(); place != places_.rend(); ++place) {
        if (place->evicted || place->address != *crowd) continue;
        // Stays null while the connection is still at its HTTP head or handshake. It is also set
        // for a WebSocket that has not joined a room yet; its role is empty, so it can be evicted.
        Peer* joined = nullptr;
        for (Peer* peer : std::as_const(peers_))
            if (peer->address == place->address && peer->port == place->port) joined = peer;
        if (joined && joined->role == QLatin1String("sender")) continue; // a station keeps its place
        place->evicted = true;
        log(QStringLiteral("a connection from %1 gives its place to %2")
                .arg(escapedForLog(crowd->toString()), escapedForLog(address.toString())));
        if (joined) {
            drop(joined, QStringLiteral("its place went to another address"));
        } else {
            // There is no peer to drop, so the TCP socket itself is aborted from the event loop.
            // It may be gone by then, in which case the QPointer is null and nothing happens.
            QPointer<QTcpSocket> tcp = place->tcp;
            QMetaObject::invokeMethod(
                this,
                [tcp] {
                    if (tcp) tcp->abort();
                },
                Qt::QueuedConnection);
        }
        return true;
    }
    return false;
}

// The same rule as evictFor, applied to the viewers of one room: the address with the most viewers
// there loses its newest one. Called by join when the room is full.
bool SignalServer::evictViewerFor(const QString& room, const QHostAddress& address) {
    QHash<QHostAddress, int> held;
    for (const Peer* peer : std::as_const(peers_))
        if (!peer->dropped && peer->room == room && peer->role == QLatin1String("viewer"))
            ++held[peer->address];
    const std::optional<QHostAddress> crowd = crowdAgainst(held, address);
    if (!crowd) return false;
    Peer* newest = nullptr;
    for (Peer* peer : std::as_const(peers_))
        if (!peer->dropped && peer->room == room && peer->role == QLatin1String("viewer") &&
            peer->address == *crowd && (!newest || peer->id.toULongLong() > newest->id.toULongLong()))
            newest = peer;
    if (!newest) return false;
    // Leaving now frees the room's place at once and tells the senders. When the socket does
    // disconnect, leave finds an empty role and does nothing, so viewer-left goes out once.
    leave(newest);
    drop(newest, QStringLiteral("its place in the room went to another address"));
    return true;
}

// Viewers of a room with no station for senderGoneMs() are let go: a station that
// has gone for good leaves nobody holding places for it.
void SignalServer::sweepSenderlessRooms() {
    // Peers that are dropped or have not joined count for neither set, so a station already cut
    // off no longer keeps its room alive.
    QSet<QString> with_viewers, with_sender;
    for (const Peer* peer : std::as_const(peers_)) {
        if (peer->dropped || peer->role.isEmpty()) continue;
        (peer->role == QLatin1String("sender") ? with_sender : with_viewers).insert(peer->room);
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A room's clock is thrown away as soon as a sender is there or the last viewer has gone, so
    // the next time without a station is counted from zero.
    for (auto it = senderless_since_.begin(); it != senderless_since_.end();)
        it = with_viewers.contains(it.key()) && !with_sender.contains(it.key()) ? std::next(it)
                                                                                : senderless_since_.erase(it);
    for (const QString& room : std::as_const(with_viewers)) {
        if (with_sender.contains(room)) continue;
        const qint64 since = senderless_since_.value(room, -1);
        // The wait starts at the first sweep that finds the room without a station, not when the
        // station left. With a wait of 60000 ms, a room noted at 0 is passed over at 59000 and let
        // go at the first sweep at or after 60000.
        if (since < 0) {
            senderless_since_.insert(room, now);
            continue;
        }
        if (now - since < sender_gone_ms_) continue;
        senderless_since_.remove(room);
        log(QStringLiteral("room %1 has had no station for %2 s: its viewers are let go")
                .arg(room)
                .arg(sender_gone_ms_ / 1000));
        const QList<Peer*> all = peers_.values();
        for (Peer* peer : all)
            if (!peer->dropped && peer->room == room && peer->role == QLatin1String("viewer"))
                refuse(peer, QStringLiteral("no station sends to this room"));
    }
}

void SignalServer::onHttpData(QTcpSocket* socket) {
    // Look at the request head without taking it, so a WebSocket handshake can be
    // handed over whole.
    const QByteArray seen = socket->peek(kMaxRequestHeadBytes + 1);
    const qsizetype end = seen.indexOf("\r\n\r\n");
    // Deleting the context object ends the readyRead connection, so bytes that arrive later do not
    // start a second answer.
    auto stopReading = [socket] {
        delete socket->findChild<QObject*>(QStringLiteral("head-reader"), Qt::FindDirectChildrenOnly);
    };
    if (end < 0) {
        if (seen.size() > kMaxRequestHeadBytes) {
            stopReading();
            socket->write(httpResponse(431, "Request Header Fields Too Large", "text/plain", "refused\n"));
            socket->disconnectFromHost();
        }
        // The head is incomplete but within the limit: wait for the next readyRead, or for the
        // head deadline to end the connection.
        return;
    }
    // This has to come before serveHttp: once the WebSocket server has the socket, onHttpData must
    // not run on it again.
    stopReading();
    serveHttp(socket, seen.left(end));
}

void SignalServer::serveHttp(QTcpSocket* socket, const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    // value() gives an empty string for a missing part, so a broken request line needs no check of
    // its own: its method is not "GET" and it gets a 405. From "GET /?room=a HTTP/1.1" come the
    // target "/?room=a" and the path "/".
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
        // Takes out the request that peek left in the buffer. disconnectFromHost closes only after
        // the pending answer is written, and the head deadline still runs, so a client that does
        // not read its answer cannot hold the connection.
        socket->readAll();
        socket->write(response);
        socket->disconnectFromHost();
    };
    if (method != "GET") {
        reply(httpResponse(405, "Method Not Allowed", "text/plain", "refused\n"));
        return;
    }
    // Path and upgrade must agree: /ws without an upgrade header, and / with one, both fall
    // through to the 404.
    if (path == "/ws" && upgrade) {
        // The WebSocket server's own handshake deadline takes over.
        delete socket->findChild<QTimer*>(QStringLiteral("head-deadline"), Qt::FindDirectChildrenOnly);
        ws_->handleConnection(socket);
        return;
    }
    if (path == "/" && !upgrade) {
        reply(httpResponse(200, "OK", "text/html; charset=utf-8", viewerPage()));
        return;
    }
    reply(httpResponse(404, "Not Found", "text/plain", "refused\n"));
}

// Turns each finished handshake into a Peer with an empty role, moves the connection's place over
// to the WebSocket, and gives the peer kJoinDeadlineMs to join a room.
void SignalServer::onWebSocket() {
    while (QWebSocket* socket = ws_->nextPendingConnection()) {
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
        socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
        auto* peer = new Peer;
        peer->socket = socket;
        // Counted upwards and not reused while the server runs, so a message to a peer that has
        // gone cannot reach a later one. evictViewerFor also reads age from it.
        peer->id = QString::number(next_id_++);
        peer->address = plainAddress(socket->peerAddress());
        peer->port = socket->peerPort();
        peers_.insert(socket, peer);
        // The WebSocket layer keeps the connection it was handed: the place (and the
        // TCP socket) now go with the WebSocket.
        for (const Place& place : places_)
            if (place.address == peer->address && place.port == peer->port) {
                // The WebSocket does not show which TCP socket it was given, so remote address and
                // port tie the two together. Moving the token to a new parent does not destroy it,
                // so the place stays taken without a gap.
                place.token->setParent(socket);
                QPointer<QTcpSocket> tcp = place.tcp;
                connect(socket, &QObject::destroyed, this, [tcp] {
                    if (tcp) tcp->deleteLater();
                });
            }
        // Every handler finds its peer through the socket: a peer is freed as soon as
        // its socket disconnects, while the socket (and its timer) go a moment later.
        auto* join_deadline = new QTimer(socket);
        join_deadline->setSingleShot(true);
        // join finds the timer by this name to stop it.
        join_deadline->setObjectName(QStringLiteral("join-deadline"));
        connect(join_deadline, &QTimer::timeout, socket, [this, socket] {
            // A connection that does not join in time gives its place back.
            Peer* joining = peers_.value(socket);
            if (joining && joining->role.isEmpty()) refuse(joining, QStringLiteral("no join in time"));
        });
        join_deadline->start(kJoinDeadlineMs);
        connect(socket, &QWebSocket::textMessageReceived, socket, [this, socket](const QString& text) {
            if (Peer* sender = peers_.value(socket)) onMessage(sender, text);
        });
        connect(socket, &QWebSocket::binaryMessageReceived, socket, [this, socket](const QByteArray&) {
            if (Peer* sender = peers_.value(socket))
                refuse(sender, QStringLiteral("binary messages are not accepted"));
        });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { onDisconnected(socket); });
    }
}

// The one way out for messages to peers. A null or dropped peer is passed over in silence, so
// callers need not check.
void SignalServer::send(const Peer* peer, const QJsonObject& message) {
    if (!peer || !peer->socket || peer->dropped) return;
    // A peer that does not read lets its queue grow in this process. Past the limit it is dropped
    // and this message is lost; the const_cast is needed because drop sets the peer's flag.
    if (peer->socket->bytesToWrite() > kMaxQueuedBytes) {
        drop(const_cast<Peer*>(peer), QStringLiteral("it does not read its messages"));
        return;
    }
    peer->socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

// A peer that cannot be served any more: cut off from the event loop (the caller
// may be walking the peers), its leaving told to the others as usual.
void SignalServer::drop(Peer* peer, const QString& reason) {
    if (peer->dropped) return;
    // Set before anything else, so sends and counts pass the peer over from now on and a second
    // drop does nothing. Room and role are kept, because the abort leads to onDisconnected, where
    // leave needs them to tell the others.
    peer->dropped = true;
    log(QStringLiteral("peer %1 dropped: %2").arg(peer->id, reason));
    QPointer<QWebSocket> socket = peer->socket;
    QMetaObject::invokeMethod(
        this,
        [socket] {
            if (socket) socket->abort();
        },
        Qt::QueuedConnection);
}

// Unlike drop, this tells the peer why, in an error message and again in the close frame. The Peer
// record stays until onDisconnected, so callers may still hold the pointer but should return after
// refusing.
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
    // Valid JSON that is not an object, such as [], is refused as well. An object without a text
    // "type" gets past here with an empty type and is refused as unknown below.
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
                       type == QLatin1String("candidate") || type == QLatin1String("stats") ||
                       type == QLatin1String("refuse");
    if (!known) {
        refuse(peer, QStringLiteral("unknown message type"));
        return;
    }
    if (peer->role.isEmpty()) {
        refuse(peer, QStringLiteral("join a room first"));
        return;
    }
    if (type == QLatin1String("stats")) {
        // Statistics from a station are ignored, without closing its connection.
        if (peer->role != QLatin1String("viewer")) return;
        // Missing or wrongly typed fields fall back to defaults, so a message with only playing
        // true and time 1.5 logs playing=1 time=1.50 frames=0 code=-1 fps=0. The state is the only
        // free text from this message, so it is cut to 16 characters and escaped.
        log(QStringLiteral("viewer %1 in room %2: playing=%3 time=%4 frames=%5 code=%6 fps=%7 state=%8")
                .arg(peer->id, peer->room)
                .arg(message.value(QLatin1String("playing")).toBool() ? 1 : 0)
                .arg(message.value(QLatin1String("time")).toDouble(), 0, 'f', 2)
                .arg(message.value(QLatin1String("frames")).toInt())
                .arg(message.value(QLatin1String("code")).toInt(-1))
                .arg(message.value(QLatin1String("fps")).toInt())
                .arg(escapedForLog(message.value(QLatin1String("state")).toString().left(16))));
        return;
    }
    relay(peer, message);
}

// The order of the arguments counts: the station first, the viewer second. As both roles are
// checked, a peer that has not joined pairs with nobody. A viewer that wants "north" pairs only
// with the station of that name; one that names none pairs with every station in the room.
bool SignalServer::pairs(const Peer* sender, const Peer* viewer) const {
    return sender->room == viewer->room && sender->role == QLatin1String("sender") &&
           viewer->role == QLatin1String("viewer") &&
           (viewer->wanted.isEmpty() || viewer->wanted == sender->name);
}

// Checks the request before it changes the peer, so a refused join leaves role and room empty.
// Only then does it take over from an older connection of the same station, record the role and
// introduce the peer to its counterparts.
void SignalServer::join(Peer* peer, const QJsonObject& message) {
    const QString room = message.value(QLatin1String("room")).toString();
    const QString role = message.value(QLatin1String("role")).toString();
    const QString given_name = message.value(QLatin1String("name")).toString();
    const QString name = given_name.trimmed();
    const QByteArray key = message.value(QLatin1String("key")).toString().toUtf8();
    const bool sending = role == QLatin1String("sender");
    if (!validRoom(room)) {
        refuse(peer, QStringLiteral("a room name is 1 to 64 letters, digits, '_', '.' or '-'"));
        return;
    }
    if (!sending && role != QLatin1String("viewer")) {
        refuse(peer, QStringLiteral("role must be sender or viewer"));
        return;
    }
    // The name is checked for control characters as it was given, because trimming would already
    // have removed a tab or newline at its ends. A viewer may leave the name empty, a station may
    // not.
    if (name.size() > kMaxNameLength || (sending && name.isEmpty()) || hasControl(given_name)) {
        refuse(peer,
               QStringLiteral("a station name is 1 to 64 characters, none of them a control character"));
        return;
    }
    // Who may send: the publish key's holder, or without a key a station on this machine.
    if (sending && (publish_key_.isEmpty() ? !peer->socket->peerAddress().isLoopback()
                                           : !keyMatches(key, publish_key_))) {
        refuse(peer, QStringLiteral("publish key required"));
        return;
    }
    if (!sending && !viewer_key_.isEmpty() && !keyMatches(key, viewer_key_)) {
        refuse(peer, QStringLiteral("viewer key required"));
        return;
    }
    if (!sending) {
        int from_address = 0, in_room = 0;
        for (const Peer* other : std::as_const(peers_)) {
            if (other->dropped || other->role != QLatin1String("viewer")) continue;
            if (other->address == peer->address) ++from_address;
            if (other->room == room) ++in_room;
        }
        // Tested before the room's limit, so an address that already has its full number of
        // viewers cannot push out anyone else's.
        if (from_address >= kMaxViewersPerAddress) {
            refuse(peer, QStringLiteral("too many viewers from this address"));
            return;
        }
        if (in_room >= kMaxViewersPerRoom && !evictViewerFor(room, peer->address)) {
            refuse(peer, QStringLiteral("the room has no place for another viewer"));
            return;
        }
    }
    if (sending)
        for (Peer* other : std::as_const(peers_))
            if (other != peer && other->role == role && other->room == room && other->name == name) {
                // The station back on a new connection (its old one not yet seen to drop):
                // the room is its own again.
                log(QStringLiteral("peer %1 replaced by peer %2 as %3 in room %4")
                        .arg(other->id, peer->id, escapedForLog(name), room));
                // Comes before the new peer gets its role, so viewers hear sender-left for the old
                // id first and the new id after it. The old role is now empty, so the later
                // disconnect of that connection announces nothing.
                leave(other);
                send(other, QJsonObject{{"type", "error"},
                                        {"reason", "replaced by a new connection of this station"}});
                if (other->socket)
                    other->socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                                         QStringLiteral("replaced"));
            }
    if (auto* deadline = peer->socket->findChild<QTimer*>(QStringLiteral("join-deadline"))) deadline->stop();
    // From here on pairs can match this peer. The name means different things by role: a station's
    // own name, or the station a viewer wants to watch.
    peer->room = room;
    peer->role = role;
    if (sending)
        peer->name = name;
    else
        peer->wanted = name;
    log(QStringLiteral("peer %1 joined room %2 as %3%4")
            .arg(peer->id, room, role, name.isEmpty() ? QString() : QLatin1Char(' ') + escapedForLog(name)));
    // Sent ahead of the introductions, so the peer knows its own id before it hears of others.
    send(peer, QJsonObject{{"type", "joined"}, {"id", peer->id}, {"room", room}});
    // Both sides of each pair are told. A viewer that names no station in a room with two gets two
    // "sender" messages, and each station gets one "viewer".
    for (Peer* other : std::as_const(peers_)) {
        Peer* sender = sending ? peer : other;
        Peer* viewer = sending ? other : peer;
        if (other == peer || !pairs(sender, viewer)) continue;
        send(viewer, QJsonObject{{"type", "sender"}, {"id", sender->id}, {"name", sender->name}});
        send(sender, QJsonObject{{"type", "viewer"}, {"id", viewer->id}});
    }
}

// Passes a message to the peer whose id is in "to", if the two are paired and the type may go that
// way. A missing "to" reads as an empty string, which is no peer's id.
void SignalServer::relay(Peer* peer, const QJsonObject& message) {
    const QString to = message.value(QLatin1String("to")).toString();
    const QString type = message.value(QLatin1String("type")).toString();
    Peer* target = nullptr;
    for (Peer* other : std::as_const(peers_))
        if (other->id == to) target = other;
    const bool allowed = target && target != peer &&
                         (peer->role == QLatin1String("sender") ? pairs(peer, target) : pairs(target, peer));
    // Offers go from a station to a viewer; answers back; candidates both ways.
    const bool from_sender = peer->role == QLatin1String("sender");
    // Candidates pass either way; otherwise the type must fit the side. An offer from a station
    // gives true == true and passes, an answer from a station false == true and fails, an answer
    // from a viewer false == false and passes.
    const bool direction_ok =
        type == QLatin1String("candidate") ||
        ((type == QLatin1String("offer") || type == QLatin1String("refuse")) == from_sender);
    if (!allowed || !direction_ok) {
        // Answered with an error but not closed, since the target may simply have left while the
        // message was on its way.
        send(peer, QJsonObject{{"type", "error"}, {"reason", "no such peer in this room"}, {"to", to}});
        return;
    }
    // Built afresh from known fields instead of passed on whole, so "from" is the id this server
    // gave and any other field is left behind.
    QJsonObject out{{"type", type}, {"from", peer->id}};
    if (type == QLatin1String("refuse")) {
        // A station that serves no more viewers says why; the viewer's page shows it.
        out.insert(QStringLiteral("type"), QStringLiteral("refused"));
        out.insert(QStringLiteral("reason"), message.value(QLatin1String("reason")).toString().left(200));
    } else if (type == QLatin1String("candidate")) {
        out.insert(QStringLiteral("candidate"), message.value(QLatin1String("candidate")).toString());
        out.insert(QStringLiteral("sdpMLineIndex"), message.value(QLatin1String("sdpMLineIndex")).toInt());
    } else {
        out.insert(QStringLiteral("sdp"), message.value(QLatin1String("sdp")).toString());
    }
    send(target, out);
}

// Tells the paired peers that this one has gone, then empties its role and room. An empty role
// makes it return at once, so it can be called early by join or evictViewerFor and again on
// disconnect.
void SignalServer::leave(Peer* peer) {
    if (peer->role.isEmpty()) return;
    log(QStringLiteral("peer %1 left room %2").arg(peer->id, peer->room));
    for (Peer* other : std::as_const(peers_)) {
        const bool paired = peer->role == QLatin1String("sender") ? pairs(peer, other) : pairs(other, peer);
        if (paired)
            send(other,
                 QJsonObject{{"type", peer->role == QLatin1String("sender") ? "sender-left" : "viewer-left"},
                             {"id", peer->id}});
    }
    // Cleared only after the loop, because pairs reads both fields to find whom to tell.
    peer->role.clear();
    peer->room.clear();
}

void SignalServer::onDisconnected(QWebSocket* socket) {
    // Taken out of peers_ first, so the walk in leave no longer meets it and a repeated signal
    // finds nothing. Deleting the socket also deletes the token moved to it in onWebSocket, which
    // gives the connection's place back.
    Peer* peer = peers_.take(socket);
    socket->deleteLater();
    if (!peer) return;
    leave(peer);
    delete peer;
}

} // namespace ravelin::signalling
