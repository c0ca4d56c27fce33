/*
 * Runs a private PostgreSQL cluster through the installed command-line programs. The first start()
 * makes the folder and the cluster with initdb, and later calls reuse both; pg_ctl then starts and
 * stops the server through a helper that drops root. Once a start succeeds, the port is fixed for
 * the object's life. Clients connect over loopback TCP with the password drawn in the constructor,
 * so psql() and createDatabase() need a running server.
 */
#include "support/postgres_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ravelin::testing {

namespace {

// The newest installed server's programs, empty when there are none.
QString serverPrograms() {
    QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QStringList names = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as numbers, since as text "9" would sort above "16". A name such as "9.6" is no
    // integer, reads as 0 and goes last: 16, 15, 9.6.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& name : names) {
        const QString bin = versions.filePath(name) + QStringLiteral("/bin");
        // A version folder may hold client programs only; without initdb it cannot make a cluster
        // and the next older one is tried.
        if (QFile::exists(bin + QStringLiteral("/initdb"))) return bin;
    }
    return {};
}

// A port nobody listens on at the moment (the server takes it right after).
int freeLoopbackPort() {
    QTcpServer probe;
    // Port 0 lets the kernel pick a free one. The probe closes on return, which frees the port for
    // the server.
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

// Root runs the server as "nobody": its files must be that user's.
bool handToServerUser(const QString& path) {
    // Without root the server runs as the current user, who owns the files already.
    if (geteuid() != 0) return true;
    const passwd* user = getpwnam("nobody");
    return user && ::chown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid) == 0;
}

} // namespace

PostgresServer::PostgresServer() : bin_(serverPrograms()) {
    // 128 random bits written in hex, at most 32 characters; hex digits need no quoting in the
    // password file or the environment.
    const quint64 a = QRandomGenerator::system()->generate64();
    const quint64 b = QRandomGenerator::system()->generate64();
    password_ = QString::number(a, 16) + QString::number(b, 16);
}

PostgresServer::~PostgresServer() {
    // Members are destroyed after this body, so the folder is removed only once the server has
    // been told to stop.
    stop();
}

// Runs one command to its end, as "nobody" under root and directly otherwise. Success needs a
// normal exit with code 0 within the timeout; anything else puts the program's path and its merged
// output in error_. Needs folder_, so start() must have made it.
bool PostgresServer::runAsServerUser(const QStringList& command, QString* output, int timeout_ms) {
    QProcess process;
    process.setWorkingDirectory(folder_->path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (geteuid() == 0)
        process.start(QStringLiteral("runuser"),
                      QStringList{QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--")} +
                          command);
    else
        process.start(command.first(), command.mid(1));
    const bool finished = process.waitForStarted() && process.waitForFinished(timeout_ms);
    const QString text = QString::fromLocal8Bit(process.readAll());
    if (output) *output = text;
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        error_ = command.first() + QStringLiteral(": ") + text;
        return false;
    }
    return true;
}

bool PostgresServer::start() {
    if (running_) return true;
    if (bin_.isEmpty()) {
        error_ = QStringLiteral("the PostgreSQL server programs are not installed");
        return false;
    }
    if (!initialised_) {
        // An earlier attempt that failed is dropped with its folder here, so initdb gets an empty
        // place again.
        folder_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/ravelin-pg-XXXXXX"));
        if (!folder_->isValid() || !handToServerUser(folder_->path())) {
            error_ = QStringLiteral("cannot prepare the server folder");
            return false;
        }
        ::chmod(QFile::encodeName(folder_->path()).constData(), 0700);
        data_folder_ = folder_->filePath(QStringLiteral("data"));
        const QString password_file = folder_->filePath(QStringLiteral("password"));
        {
            // The inner scope closes the file, and so flushes it, before initdb reads it. The
            // permissions are narrowed before the password is written.
            QFile file(password_file);
            if (!file.open(QIODevice::WriteOnly)) return false;
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            file.write(password_.toLatin1() + '\n');
        }
        // Written by root with owner-only access, the file would be unreadable to initdb running
        // as "nobody".
        handToServerUser(password_file);
        const bool made = runAsServerUser(
            {bin_ + QStringLiteral("/initdb"), QStringLiteral("-D"), data_folder_, QStringLiteral("-U"),
             user(), QStringLiteral("--pwfile=") + password_file, QStringLiteral("--auth=scram-sha-256"),
             QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8"),
             QStringLiteral("--no-sync")});
        // Needed by initdb alone, so it goes whether or not the cluster was made.
        QFile::remove(password_file);
        if (!made) return false;
        initialised_ = true;
    }
    // A port taken between the probe and the server's start is tried again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // port_ is set only by a successful start: until then each attempt probes a new port,
        // afterwards the old one is used again.
        const int port = port_ ? port_ : freeLoopbackPort();
        // The socket goes into the private folder, away from any other server's. fsync=off gives
        // up surviving a system crash for speed.
        const QString options = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off "
                                               "-c max_connections=40")
                                    .arg(port)
                                    .arg(folder_->path());
        if (runAsServerUser({bin_ + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), data_folder_,
                             QStringLiteral("-l"), folder_->filePath(QStringLiteral("server.log")),
                             QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("120"),
                             QStringLiteral("-o"), options, QStringLiteral("start")})) {
            port_ = port;
            running_ = true;
            return true;
        }
        QFile log(folder_->filePath(QStringLiteral("server.log")));
        // Adds the end of the server's own log to the pg_ctl message that runAsServerUser() has
        // just stored.
        if (log.open(QIODevice::ReadOnly)) error_ += QString::fromLocal8Bit(log.readAll().right(2000));
        if (port_) break; // a restart keeps its port
    }
    return false;
}

bool PostgresServer::stop() {
    if (!running_) return true;
    running_ = false;
    return runAsServerUser({bin_ + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), data_folder_,
                            QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"),
                            QStringLiteral("stop")});
}

// Goes around runAsServerUser() because the client may run as root. Output of a successful
// statement is dropped, so rows of a SELECT never reach the caller.
QString PostgresServer::psql(const QString& database, const QString& sql) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Passed in the environment, the password stays off the command line and psql has no need to
    // prompt.
    environment.insert(QStringLiteral("PGPASSWORD"), password_);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(bin_ + QStringLiteral("/psql"),
                  {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                   QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                   QStringLiteral("-p"), QString::number(port_), QStringLiteral("-U"), user(),
                   QStringLiteral("-d"), database, QStringLiteral("-c"), sql});
    if (!process.waitForStarted() || !process.waitForFinished(60000))
        return QStringLiteral("psql did not finish");
    const QString output = QString::fromLocal8Bit(process.readAll());
    return process.exitCode() == 0 ? QString() : output + QStringLiteral(" [") + sql + QLatin1Char(']');
}

// Connects to "postgres", the database initdb creates, because a new one cannot be made from
// inside itself. The quotes keep the name's upper and lower case.
QString PostgresServer::createDatabase(const QString& name) {
    const QString error =
        psql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE \"%1\"").arg(name));
    if (!error.isEmpty()) {
        error_ = error;
        return {};
    }
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(user()).arg(port_).arg(name);
}

} // namespace ravelin::testing
