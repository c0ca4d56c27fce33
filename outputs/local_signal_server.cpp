/*
 * Runs the signalling server as a child process when the configured host is this machine.
 * ensureRunning checks host and port, probes loopback, drops any earlier child, starts a new one
 * and polls until it accepts connections, blocking its caller meanwhile. started and stop deal
 * only with the child in process_, so a server that was already running is left alone.
 */
#include "outputs/local_signal_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

namespace ravelin {

LocalSignalServer::LocalSignalServer(QObject* parent) : QObject(parent) {}

LocalSignalServer::~LocalSignalServer() {
    stop();
}

bool LocalSignalServer::isThisMachine(const QString& host) {
    QString name = host.trimmed();
    if (name.contains(QLatin1String("://"))) name = QUrl(name).host();
    if (name.isEmpty()) return false;
    if (name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    // Parses literal addresses only and looks up no names, so any host name but "localhost" ends
    // at the null check.
    const QHostAddress address(name);
    if (address.isNull()) return false;
    if (address.isLoopback()) return true;
    return QNetworkInterface::allAddresses().contains(address);
}

bool LocalSignalServer::answers(int port) {
    QTcpSocket socket;
    // The cast would wrap a port above 65535, so ensureRunning checks the range before it calls
    // this.
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    // Loopback: a refusal or an answer comes at once.
    return socket.waitForConnected(300);
}

QString LocalSignalServer::viewerPageAddress(const QString& host, const QString& port, const QString& room) {
    QString name = host.trimmed();
    if (name.contains(QLatin1String("://"))) name = QUrl(name).host();
    if (isThisMachine(name)) {
        // Takes the first IPv4 address that is not loopback; when there is none, the name stays as
        // given.
        for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
                name = address.toString();
                break;
            }
        }
    }
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(name);
    url.setPort(port.trimmed().toInt());
    url.setPath(QStringLiteral("/"));
    // Encoding keeps a room name inside its parameter: "A&B" becomes "A%26B" instead of starting a
    // second one.
    url.setQuery(QStringLiteral("room=") + QString::fromLatin1(QUrl::toPercentEncoding(room.trimmed())));
    return url.toString();
}

QString LocalSignalServer::programPath() {
    const QDir folder(QCoreApplication::applicationDirPath());
    for (const QString& candidate : {folder.filePath(QStringLiteral("ravelin-signal")),
                                     folder.filePath(QStringLiteral("../ravelin-signal"))}) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable()) return info.canonicalFilePath();
    }
    return QString();
}

bool LocalSignalServer::started() const {
    return process_ && process_->state() == QProcess::Running;
}

QString LocalSignalServer::ensureRunning(const QString& host, int port, const QString& publish_key) {
    // A port text that toInt could not read arrives as 0 and ends here, with no server started and
    // no error.
    if (!isThisMachine(host) || port <= 0 || port > 65535) return QString();
    if (answers(port)) return QString();
    const QString program = programPath();
    if (program.isEmpty())
        return QStringLiteral("ravelin-signal is not installed beside %1")
            .arg(QCoreApplication::applicationFilePath());
    // An earlier child may have exited or may not be answering; it is ended and deleted before
    // process_ is overwritten.
    stop();
    process_ = new QProcess(this);
    process_->setProgram(program);
    process_->setArguments({QStringLiteral("--port"), QString::number(port)});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("RAVELIN_SIGNAL_PUBLISH_KEY"), publish_key);
    process_->setProcessEnvironment(environment);
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->setStandardOutputFile(QProcess::nullDevice());
    process_->start();
    if (!process_->waitForStarted(2000))
        return QStringLiteral("ravelin-signal did not start: ") + process_->errorString();
    // It listens within a few milliseconds; give it up to two seconds.
    QDeadlineTimer deadline(2000);
    while (!deadline.hasExpired()) {
        if (answers(port)) return QString();
        // A child that exits early ends the wait at once instead of using up the two seconds.
        if (process_->state() != QProcess::Running) break;
        QThread::msleep(20);
    }
    // The child stays in process_ after this failure, so stop or the next ensureRunning still
    // cleans it up.
    return QStringLiteral("ravelin-signal does not listen on port %1").arg(port);
}

void LocalSignalServer::stop() {
    if (!process_) return;
    if (process_->state() != QProcess::NotRunning) {
        // Asks the child to end first and kills it only after two seconds, so stopping can hold
        // the caller for about three.
        process_->terminate();
        if (!process_->waitForFinished(2000)) {
            process_->kill();
            process_->waitForFinished(1000);
        }
    }
    delete process_;
    process_ = nullptr;
}

} // namespace ravelin
