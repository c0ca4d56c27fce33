#pragma once
// The signalling server behind `ravelin-signal`.
//
// One TCP port serves two things: the viewer page at "/" (plain HTML and
// JavaScript, served from the program's resources) and the WebSocket at "/ws"
// over which the console's WebRTC output ("sender") and the viewers of a room
// exchange offers, answers and ICE candidates. Any other path is refused (404),
// as is any method but GET (405) and a request head over 8 KiB (431).
//
// Messages are JSON objects of at most kMaxMessageBytes, text frames only:
//   {"type":"join","room":R,"role":"sender"|"viewer","name":N,"key":K}   first message
//       a sender must give its station name and the publish key; a viewer may name
//       the one station of the room it wants (all of them otherwise) and gives the
//       viewer key when the server has one. Names are trimmed; control characters
//       are refused. A sender whose station name is already in the room takes the
//       room back: the older connection of that name is closed.
//       Answer: {"type":"joined","id":ID}.
//       A sender is told {"type":"viewer","id":V} for every viewer it is to serve;
//       a viewer is told {"type":"sender","id":S,"name":N} for every station.
//   {"type":"offer"|"answer","to":ID,"sdp":S}
//   {"type":"candidate","to":ID,"candidate":C,"sdpMLineIndex":N}
//       relayed to ID only when ID is a peer of the other role in the same room,
//       with "from" set by the server to the real sender's id.
//   {"type":"refuse","to":ID,"reason":R}  a station that will not serve viewer ID
//       (its viewer cap reached); relayed as {"type":"refused","from":S,"reason":R}.
//   {"type":"stats",...}  a viewer's playing report; logged in one line, not relayed.
// When a peer leaves, the other side hears {"type":"viewer-left"|"sender-left","id":ID}.
// Anything else (oversize, binary, malformed JSON, an unknown type, a message
// before "join") gets {"type":"error","reason":...} and the connection is closed;
// a message to a peer outside the room gets an error and is dropped.
// Log lines name rooms, roles, station names and ids, never a message's content,
// so no password or address travels into the log; every text from a peer is
// escaped before it is written, so none can forge a line.
//
// What a peer may hold is bounded (the constants below, stated in the README): a
// request head complete within kHeadDeadlineMs, a join within kJoinDeadlineMs of
// the WebSocket opening, kMaxConnectionsPerAddress connections from one address
// and kMaxConnections in all, and kMaxQueuedBytes of messages waiting to be sent to
// a peer: one that reads slower than that is dropped. Viewers are capped per
// address (kMaxViewersPerAddress) and per room (kMaxViewersPerRoom). When every
// place is taken, a newcomer takes the place of a connection of the address that
// holds the most (never a joined station's), so a station and a viewer from an
// address of their own always get in however many connections one crowd holds; a
// full room likewise makes way for a viewer from a less crowded address. Viewers
// of a room whose station has been gone for senderGoneMs() are let go (the viewer
// page comes back by itself).
//
// Without a publish key only a station on this machine (loopback) may send.
//
// Lives on the thread that creates it (its event loop).

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <vector>

class QTimer;

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace ravelin::signalling {

constexpr quint16 kDefaultPort = 8889;
constexpr qint64 kMaxMessageBytes = 64 * 1024;
constexpr qint64 kMaxRequestHeadBytes = 8 * 1024;
constexpr int kHeadDeadlineMs = 5000;
constexpr int kJoinDeadlineMs = 10000;
constexpr int kMaxConnectionsPerAddress = 32;
constexpr int kMaxConnections = 512;
constexpr qint64 kMaxQueuedBytes = 1024 * 1024;
constexpr int kMaxNameLength = 64;
constexpr int kMaxViewersPerAddress = 8;
constexpr int kMaxViewersPerRoom = 100;
constexpr int kDefaultSenderGoneMs = 60000;

// `text` for a log line: quoted, with backslashes, quotes and every control or
// format character written as an escape.
QString escapedForLog(const QString& text);
// Keys compared in time that does not depend on where they differ; an empty key never matches.
bool keyMatches(const QByteArray& given, const QByteArray& key);

class SignalServer : public QObject {
    Q_OBJECT
public:
    explicit SignalServer(QObject* parent = nullptr);
    ~SignalServer() override;

    bool listen(const QHostAddress& address, quint16 port);
    // A room's sender must give this key (empty: only senders on this machine).
    void setPublishKey(const QByteArray& key) { publish_key_ = key; }
    // Viewers must give this key (empty: anyone may watch).
    void setViewerKey(const QByteArray& key) { viewer_key_ = key; }
    int connections() const { return total_; }
    // How long a room's viewers wait for a station that has gone (or never came).
    void setSenderGoneMs(int ms) { sender_gone_ms_ = ms; }
    int senderGoneMs() const { return sender_gone_ms_; }
    quint16 port() const;
    QString errorString() const;

signals:
    void logLine(const QString& line);

private:
    struct Peer {
        QPointer<QWebSocket> socket;
        QString id;
        QString room;
        QString role; // empty until joined
        QString name;
        QString wanted; // a viewer's chosen station, empty for all
        QHostAddress address;
        quint16 port = 0;
        bool dropped = false;
    };
    // A connection's place: its address, and the joined peer it carries (if any).
    struct Place {
        QHostAddress address;
        quint16 port = 0;
        QPointer<QTcpSocket> tcp; // also under a WebSocket once upgraded
        QObject* token = nullptr; // gives the place back when it goes (with its connection)
        bool evicted = false;
    };

    void onTcpConnection();
    void release(const QObject* token);
    // Frees a place for a newcomer from `address`: the newest connection of the
    // address holding the most places, if it holds more than `address` does plus one.
    bool evictFor(const QHostAddress& address);
    // Makes room in `room` for a viewer from `address` in the same way.
    bool evictViewerFor(const QString& room, const QHostAddress& address);
    void sweepSenderlessRooms();
    void drop(Peer* peer, const QString& reason);
    void onHttpData(QTcpSocket* socket);
    void serveHttp(QTcpSocket* socket, const QByteArray& head);
    void onWebSocket();
    void onMessage(Peer* peer, const QString& text);
    void onDisconnected(QWebSocket* socket);
    // Tells the peer's partners it left and takes it out of its room.
    void leave(Peer* peer);
    void refuse(Peer* peer, const QString& reason);
    void send(const Peer* peer, const QJsonObject& message);
    void join(Peer* peer, const QJsonObject& message);
    void relay(Peer* peer, const QJsonObject& message);
    bool pairs(const Peer* sender, const Peer* viewer) const;
    void log(const QString& line);

    QTcpServer* tcp_ = nullptr;
    QWebSocketServer* ws_ = nullptr;
    QHash<QWebSocket*, Peer*> peers_;
    quint64 next_id_ = 1;
    QByteArray publish_key_;
    QByteArray viewer_key_;
    QHash<QHostAddress, int> per_address_;
    std::vector<Place> places_; // oldest first
    int total_ = 0;
    int sender_gone_ms_ = kDefaultSenderGoneMs;
    QHash<QString, qint64> senderless_since_; // room -> when it last lost (or lacked) its station
    QTimer* sweep_ = nullptr;
};

} // namespace ravelin::signalling
