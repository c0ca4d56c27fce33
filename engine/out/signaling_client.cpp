/*
 * Runs a WebSocket client on a private thread, turning the server's JSON messages into handler
 * calls and the owner's requests into outgoing text messages. The outer object does no network
 * work itself: it queues each request to the Worker, which alone touches the socket, the timers
 * and the stopping flag once its thread runs. Construction starts the thread and queues the first
 * connection attempt; a lost connection leads to a timed retry and a new join. Stopping closes the
 * socket on the worker's thread first, then ends that thread.
 */
#include "engine/out/signaling_client.h"

#include <QJsonDocument>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

namespace ravelin::engine {

class SignalingClient::Worker : public QObject {
public:
    Worker(QString host, int port, QString room, QString name, QString key, Handlers handlers)
        : host_(std::move(host)), port_(port), room_(std::move(room)), name_(std::move(name)),
          key_(std::move(key)), handlers_(std::move(handlers)) {}

    // Runs on the worker's thread after the move, so the socket and timers are created where they
    // are used; a QTimer can only be started from its own thread.
    void begin() {
        socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        retry_ = new QTimer(this);
        retry_->setSingleShot(true);
        QObject::connect(retry_, &QTimer::timeout, this, [this] { open(); });
        // Ticks do not depend on the connection, so the owner's checks go on during an outage.
        if (handlers_.tick) {
            auto* tick = new QTimer(this);
            QObject::connect(tick, &QTimer::timeout, this, [this] {
                if (!stopping_) handlers_.tick();
            });
            tick->start(1000);
        }
        // Each successful connection sends the join, so a retry enters the room again without the
        // owner's help.
        QObject::connect(socket_, &QWebSocket::connected, this, [this] {
            QJsonObject join{{"type", "join"}, {"room", room_}, {"role", "sender"}, {"name", name_}};
            if (!key_.isEmpty()) join.insert(QStringLiteral("key"), key_);
            send(join);
        });
        QObject::connect(socket_, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
            // Text that is not a JSON object becomes an empty object here, whose empty type
            // matches no branch and is ignored.
            onMessage(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        QObject::connect(socket_, &QWebSocket::disconnected, this, [this] {
            // The close in finish() also ends up here; without this check a normal stop would be
            // reported as a lost server and start a retry.
            if (stopping_) return;
            if (handlers_.error)
                handlers_.error(QStringLiteral("WebRTC: lost the signalling server %1:%2 (%3)")
                                    .arg(host_)
                                    .arg(port_)
                                    .arg(socket_->errorString()));
            retry_->start(3000);
        });
        open();
    }
    void finish() {
        stopping_ = true;
        if (socket_) socket_->close();
    }
    // Messages are not kept for later: one that comes up during the 3 s wait before a retry is
    // dropped.
    void send(const QJsonObject& message) {
        if (socket_ && socket_->state() == QAbstractSocket::ConnectedState)
            socket_->sendTextMessage(
                QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }

private:
    void open() {
        // finish() leaves the retry timer running, so a retry already due must be turned away
        // here.
        if (stopping_) return;
        QUrl url;
        url.setScheme(QStringLiteral("ws"));
        url.setHost(host_);
        url.setPort(port_);
        url.setPath(QStringLiteral("/ws"));
        socket_->open(url);
    }
    // Joins and departures name the viewer in "id", relayed messages in "from". A missing text
    // field reads as empty and a missing line index as 0.
    void onMessage(const QJsonObject& m) {
        const QString type = m.value(QLatin1String("type")).toString();
        const QString from = m.value(QLatin1String("from")).toString();
        if (type == QLatin1String("viewer")) {
            if (handlers_.viewer_joined) handlers_.viewer_joined(m.value(QLatin1String("id")).toString());
        } else if (type == QLatin1String("viewer-left")) {
            if (handlers_.viewer_left) handlers_.viewer_left(m.value(QLatin1String("id")).toString());
        } else if (type == QLatin1String("answer")) {
            if (handlers_.answer) handlers_.answer(from, m.value(QLatin1String("sdp")).toString());
        } else if (type == QLatin1String("candidate")) {
            if (handlers_.candidate)
                handlers_.candidate(from, m.value(QLatin1String("sdpMLineIndex")).toInt(),
                                    m.value(QLatin1String("candidate")).toString());
        } else if (type == QLatin1String("error")) {
            if (handlers_.error)
                handlers_.error(QStringLiteral("WebRTC: the signalling server refused: %1")
                                    .arg(m.value(QLatin1String("reason")).toString()));
        }
    }

    QString host_;
    int port_;
    QString room_;
    QString name_;
    QString key_;
    Handlers handlers_;
    QWebSocket* socket_ = nullptr;
    QTimer* retry_ = nullptr;
    bool stopping_ = false;
};

SignalingClient::SignalingClient(const QString& host, int port, const QString& room, const QString& name,
                                 const QString& publish_key, Handlers handlers) {
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("signalling"));
    worker_ = new Worker(host, port, room, name, publish_key, std::move(handlers));
    worker_->moveToThread(thread_);
    // The worker has no parent, which moveToThread() requires, so the end of the thread is what
    // frees it.
    QObject::connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_->start();
    QMetaObject::invokeMethod(
        worker_, [w = worker_] { w->begin(); }, Qt::QueuedConnection);
}

SignalingClient::~SignalingClient() {
    stop();
}

// Must not be called from a handler or a posted task: the blocking call would wait for the very
// thread it runs on. Tasks queued earlier run before finish(), and once wait() returns no handler
// can run. A second call finds no thread and returns.
void SignalingClient::stop() {
    if (!thread_) return;
    QMetaObject::invokeMethod(
        worker_, [w = worker_] { w->finish(); }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    worker_ = nullptr; // deleted on its thread as it finished
}

// Queued even when called from the client's own thread, so the task runs after the current handler
// has returned, never inside it.
void SignalingClient::post(std::function<void()> task) {
    if (!worker_) return;
    QMetaObject::invokeMethod(worker_, std::move(task), Qt::QueuedConnection);
}

void SignalingClient::post(const QJsonObject& message) {
    if (!worker_) return;
    QMetaObject::invokeMethod(
        worker_, [w = worker_, message] { w->send(message); }, Qt::QueuedConnection);
}

void SignalingClient::sendOffer(const QString& viewer_id, const QString& sdp) {
    post(QJsonObject{{"type", "offer"}, {"to", viewer_id}, {"sdp", sdp}});
}

void SignalingClient::sendRefusal(const QString& viewer_id, const QString& reason) {
    post(QJsonObject{{"type", "refuse"}, {"to", viewer_id}, {"reason", reason}});
}

void SignalingClient::sendCandidate(const QString& viewer_id, int mline, const QString& candidate) {
    post(QJsonObject{
        {"type", "candidate"}, {"to", viewer_id}, {"candidate", candidate}, {"sdpMLineIndex", mline}});
}

} // namespace ravelin::engine
