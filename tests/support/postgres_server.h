#pragma once
// A throwaway PostgreSQL server for tests: a private cluster in its own temporary
// folder, listening on a free loopback port (and a Unix socket in that folder),
// with one password-protected superuser. Run as an unprivileged user when the test
// runs as root (the server refuses to run as root), removed when the object goes.
//
// UI thread of the test only. available() is false when the server's programs are
// not installed; the tests then skip with the reason.

#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace ravelin::testing {

class PostgresServer {
public:
    PostgresServer();
    ~PostgresServer(); // stops the server and removes its folder

    // Creates the cluster and starts the server; false with errorText() when it failed.
    bool start();
    // Stops the server (fast shutdown: clients are cut off); start() brings it back
    // on the same port with the same data.
    bool stop();
    bool running() const { return running_; }
    QString errorText() const { return error_; }

    int port() const { return port_; }
    QString user() const { return QStringLiteral("ravelin"); }
    QString password() const { return password_; }
    // Creates an empty database and returns its address for the data module,
    // postgresql://ravelin@127.0.0.1:PORT/NAME (the password apart).
    QString createDatabase(const QString& name);
    // Runs one statement in `database` through the server's own client; the client's
    // error output, empty on success.
    QString psql(const QString& database, const QString& sql);

private:
    bool runAsServerUser(const QStringList& command, QString* output = nullptr, int timeout_ms = 60000);
    std::unique_ptr<QTemporaryDir> folder_;
    QString data_folder_;
    QString bin_;
    QString password_;
    QString error_;
    int port_ = 0;
    bool running_ = false;
    bool initialised_ = false;
};

} // namespace ravelin::testing
