#include "app/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <unistd.h>

namespace ravelin {

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains("activate")) emit activateRequested();
                socket->disconnectFromServer();
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QString SingleInstance::runtimeFolder() {
    // XDG_RUNTIME_DIR, which Qt takes only when it belongs to this user with owner-only
    // access (else it makes a private one of its own): no other account can create
    // or hold a name in it.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString SingleInstance::serverName() {
    const QString name = QStringLiteral("TFrmRavelin-%1").arg(::getuid());
    const QString folder = runtimeFolder();
    return folder.isEmpty() ? name : QDir(folder).filePath(name);
}

bool SingleInstance::claim() {
    if (lock_ && lock_->isLocked()) return true;
    const QString folder = runtimeFolder();
    if (folder.isEmpty()) {
        qWarning("RAVELIN: no runtime folder; this console is not kept to one instance");
        return true;
    }
    lock_ = std::make_unique<QLockFile>(
        QDir(folder).filePath(QStringLiteral("TFrmRavelin-%1.lock").arg(::getuid())));
    lock_->setStaleLockTime(0); // a lock is stale only when its process is gone
    return lock_->tryLock(0);
}

bool SingleInstance::askRunningToActivate(int timeout_ms) {
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(timeout_ms)) return false;
    socket.write("activate\n");
    socket.waitForBytesWritten(timeout_ms);
    socket.waitForDisconnected(timeout_ms);
    return true;
}

bool SingleInstance::listen() {
    if (server_.listen(serverName())) return true;
    // A console that died leaves its socket file behind; nobody answers on it.
    QLocalServer::removeServer(serverName());
    return server_.listen(serverName());
}

} // namespace ravelin
