#include "app/single_instance.h"

#include <QDir>
#include <QLocalSocket>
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

QString SingleInstance::serverName() {
    return QStringLiteral("TFrmRavelin-%1").arg(::getuid());
}

bool SingleInstance::claim() {
    if (lock_ && lock_->isLocked()) return true;
    lock_ = std::make_unique<QLockFile>(QDir::temp().filePath(serverName() + QStringLiteral(".lock")));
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
