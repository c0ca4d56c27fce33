#include "events/event_backend.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <sys/vfs.h>

#include "events/UDataModule.h"
#include "events/event_filter.h"

namespace ravelin::eventdb {

namespace {

[[noreturn]] void fail(const QString& text) {
    throw DatabaseError(text.toStdString());
}

QString quotedColumn(int field) {
    return QLatin1Char('"') + QString::fromLatin1(fieldInfo(field).name) + QLatin1Char('"');
}

// The eventos columns in field order with the engine's types; `text` gives a text
// column of n characters, `number` a floating-point one.
QStringList eventosColumnDefinitions(const QString& key, const QString& number,
                                     const std::function<QString(const QString&, int)>& text) {
    QStringList columns{QStringLiteral("\"ID\" ") + key};
    for (int i = 1; i < kFieldCount; ++i) {
        const auto& info = fieldInfo(i);
        if (info.kind == FieldKind::Number) columns << quotedColumn(i) + QLatin1Char(' ') + number;
        if (info.kind == FieldKind::Text) columns << text(quotedColumn(i), info.max_length);
    }
    return columns;
}

// ---- SQLite ------------------------------------------------------------------------

// SQLite opens through a URI so that a file that is not there is never created by
// accident (mode "rw"); only the default database is created ("rwc").
QString sqliteUri(const QString& path, bool may_create) {
    const QByteArray encoded = QUrl::toPercentEncoding(QFileInfo(path).absoluteFilePath(), "/");
    return QStringLiteral("file:%1?mode=%2")
        .arg(QString::fromLatin1(encoded), may_create ? QStringLiteral("rwc") : QStringLiteral("rw"));
}

class SqliteBackend : public Backend {
public:
    explicit SqliteBackend(const DatabaseTarget& target) : path_(target.path), read_only_(target.read_only) {}
    QString kindName() const override { return QStringLiteral("SQLite"); }
    QString driverName() const override { return QStringLiteral("QSQLITE"); }

    void connect(QSqlDatabase& db) override {
        const QFileInfo info(path_);
        is_default_ = info.fileName() == TDM::defaultDatabaseName() && !read_only_;
        if (!info.exists() && !is_default_) fail(QStringLiteral("O banco de dados %1 não existe").arg(path_));
        if (info.exists() && !info.isFile()) fail(QStringLiteral("%1 não é um arquivo").arg(path_));
        created_ = !info.exists();
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=5000"));
        db.setDatabaseName(
            read_only_ ? sqliteUri(path_, false).replace(QStringLiteral("mode=rw"), QStringLiteral("mode=ro"))
                       : sqliteUri(path_, created_));
        if (!db.open())
            fail(QStringLiteral("Não foi possível abrir %1: %2").arg(path_, db.lastError().text()));
    }

    // A default file left without tables (its first start cut short) is finished too.
    bool needsTables(QSqlDatabase& db) override {
        if (created_) return true;
        if (!is_default_) return false;
        QSqlQuery statement(db);
        if (!statement.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table'")) ||
            !statement.next())
            fail(QStringLiteral("O arquivo %1 não é um banco de dados: %2")
                     .arg(path_, statement.lastError().text()));
        return statement.value(0).toInt() == 0;
    }

    QStringList columnsOf(QSqlDatabase& db, const QString& table) override {
        QSqlQuery statement(db);
        // The table name is one of the module's own two, never an outside text.
        if (!statement.exec(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table)))
            fail(QStringLiteral("O arquivo %1 não é um banco de dados utilizável: %2")
                     .arg(path_, statement.lastError().text()));
        QStringList names;
        while (statement.next())
            names << statement.value(1).toString().toUpper();
        return names;
    }

    // The file guards its column limits against any writer, not only the module.
    QStringList createStatements() const override {
        const auto text = [](const QString& name, int length) {
            return QStringLiteral("%1 VARCHAR(%2) CHECK (length(%1) <= %2)").arg(name).arg(length);
        };
        return {QStringLiteral("CREATE TABLE eventos (%1)")
                    .arg(eventosColumnDefinitions(QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT"),
                                                  QStringLiteral("REAL"), text)
                             .join(QLatin1String(", "))),
                QStringLiteral("CREATE TABLE tags (\"ID\" INTEGER PRIMARY KEY AUTOINCREMENT, %1, %2)")
                    .arg(text(QStringLiteral("\"TAG\""), 40), text(QStringLiteral("\"COLOR\""), 25))};
    }

    // Every posted change is committed on its own. With a write-ahead log and
    // synchronous=NORMAL a commit is in the operating system's hands when the call
    // returns, so a killed console loses nothing, and no commit waits for the disk
    // the recorders are writing to. Without a log (a file system that cannot share
    // memory) every commit is synced instead.
    // A file on a network share keeps SQLite's rollback journal: the write-ahead
    // log's shared memory does not work across machines.
    void prepare(QSqlDatabase& db) override {
        network_share_ = onNetworkFileSystem(path_);
        if (read_only_) return; // its journal mode stays the file's own
        QSqlQuery statement(db);
        if (!statement.exec(network_share_ ? QStringLiteral("PRAGMA journal_mode = DELETE")
                                           : QStringLiteral("PRAGMA journal_mode = WAL")))
            fail(QStringLiteral("O arquivo %1 não é um banco de dados: %2")
                     .arg(path_, statement.lastError().text()));
        const bool wal = statement.next() && statement.value(0).toString().compare(QLatin1String("wal"),
                                                                                   Qt::CaseInsensitive) == 0;
        statement.finish();
        if (!statement.exec(wal ? QStringLiteral("PRAGMA synchronous = NORMAL")
                                : QStringLiteral("PRAGMA synchronous = FULL")))
            fail(QStringLiteral("O arquivo %1 não é um banco de dados: %2")
                     .arg(path_, statement.lastError().text()));
    }

    bool sharesRows() const override { return false; }
    bool onNetworkShare() const override { return network_share_; }

private:
    QString path_;
    bool network_share_ = false;
    bool is_default_ = false;
    bool created_ = false;
    bool read_only_ = false;
};

// ---- PostgreSQL --------------------------------------------------------------------

// Every change of eventos, whoever makes it, is announced to the listening stations.
const char* const kNotifyFunctionSql =
    "CREATE FUNCTION ravelin_eventos_changed() RETURNS trigger LANGUAGE plpgsql AS $$\n"
    "BEGIN\n"
    "  IF TG_OP = 'DELETE' THEN\n"
    "    PERFORM pg_notify('ravelin_eventos', 'D ' || OLD.\"ID\");\n"
    "    RETURN OLD;\n"
    "  END IF;\n"
    "  PERFORM pg_notify('ravelin_eventos', left(TG_OP, 1) || ' ' || NEW.\"ID\");\n"
    "  RETURN NEW;\n"
    "END $$";
const char* const kNotifyTriggerSql =
    "CREATE TRIGGER eventos_changed AFTER INSERT OR UPDATE OR DELETE ON eventos "
    "FOR EACH ROW EXECUTE FUNCTION ravelin_eventos_changed()";

class PostgresBackend : public Backend {
public:
    explicit PostgresBackend(const DatabaseTarget& target) : target_(target) {}
    QString kindName() const override { return QStringLiteral("PostgreSQL"); }
    QString driverName() const override { return QStringLiteral("QPSQL"); }

    void connect(QSqlDatabase& db) override {
        if (!QSqlDatabase::isDriverAvailable(driverName()))
            fail(QStringLiteral("O acesso a servidores PostgreSQL não está instalado (libqt6sql6-psql)"));
        db.setHostName(target_.host);
        db.setPort(target_.port);
        db.setDatabaseName(target_.database);
        db.setUserName(target_.user);
        db.setPassword(target_.password);
        // A server that does not answer is given up after a few seconds, not the
        // operating system's minutes; the application name shows in the server's lists.
        db.setConnectOptions(QStringLiteral("connect_timeout=3;application_name=ravelin"));
        const bool opened = db.open();
        db.setPassword(QString()); // the connection is made; the module keeps no copy
        if (!opened)
            fail(QStringLiteral("Não foi possível conectar com %1: %2")
                     .arg(target_.display(), db.lastError().text()));
    }

    bool needsTables(QSqlDatabase& db) override {
        return columnsOf(db, QStringLiteral("eventos")).isEmpty() &&
               columnsOf(db, QStringLiteral("tags")).isEmpty();
    }

    QStringList columnsOf(QSqlDatabase& db, const QString& table) override {
        QSqlQuery statement(db);
        statement.prepare(QStringLiteral("SELECT column_name FROM information_schema.columns "
                                         "WHERE table_schema = current_schema() AND table_name = ? "
                                         "ORDER BY ordinal_position"));
        statement.addBindValue(table);
        if (!statement.exec())
            fail(QStringLiteral("O banco %1 não é utilizável: %2")
                     .arg(target_.display(), statement.lastError().text()));
        QStringList names;
        while (statement.next())
            names << statement.value(0).toString().toUpper();
        return names;
    }

    // Text columns count characters on this engine, so VARCHAR(n) is the limit itself.
    QStringList createStatements() const override {
        const auto text = [](const QString& name, int length) {
            return QStringLiteral("%1 VARCHAR(%2)").arg(name).arg(length);
        };
        QStringList eventos = eventosColumnDefinitions(QStringLiteral("BIGSERIAL PRIMARY KEY"),
                                                       QStringLiteral("DOUBLE PRECISION"), text);
        eventos << QStringLiteral("\"MARK_UID\" VARCHAR(40) NOT NULL UNIQUE DEFAULT gen_random_uuid()::text")
                << QStringLiteral("\"ROW_VERSION\" BIGINT NOT NULL DEFAULT 1");
        return {QStringLiteral("CREATE TABLE eventos (%1)").arg(eventos.join(QLatin1String(", "))),
                QStringLiteral("CREATE TABLE tags (\"ID\" BIGSERIAL PRIMARY KEY, \"TAG\" VARCHAR(40), "
                               "\"COLOR\" VARCHAR(25))"),
                QString::fromLatin1(kNotifyFunctionSql), QString::fromLatin1(kNotifyTriggerSql)};
    }

    void prepare(QSqlDatabase& db) override {
        if (!db.driver()->subscribeToNotification(QString::fromLatin1(kEventosChannel)))
            fail(QStringLiteral("O banco %1 não envia avisos de alteração: %2")
                     .arg(target_.display(), db.driver()->lastError().text()));
    }

    bool sharesRows() const override { return true; }

private:
    DatabaseTarget target_;
};

} // namespace

bool isNetworkFileSystemType(unsigned long type) {
    constexpr unsigned long kNfs = 0x6969;
    constexpr unsigned long kSmb = 0x517B;
    constexpr unsigned long kCifs = 0xFF534D42;
    constexpr unsigned long kSmb2 = 0xFE534D42;
    return type == kNfs || type == kSmb || type == kCifs || type == kSmb2;
}

bool onNetworkFileSystem(const QString& path) {
    const QFileInfo info(path);
    struct statfs details {};
    const QByteArray where = QFile::encodeName(info.exists() ? info.absoluteFilePath() : info.absolutePath());
    if (::statfs(where.constData(), &details) != 0) return false;
    return isNetworkFileSystemType(static_cast<unsigned long>(details.f_type));
}

QString DatabaseTarget::display() const {
    if (!isServer()) return path;
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, host).arg(port).arg(database);
}

bool isServerAddress(const QString& text) {
    const QString trimmed = text.trimmed();
    return trimmed.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
           trimmed.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

DatabaseTarget parseDatabaseTarget(const QString& text) {
    DatabaseTarget target;
    if (!isServerAddress(text)) {
        target.path = text;
        return target;
    }
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    target.kind = DatabaseTarget::Kind::Server;
    target.user = url.userName(QUrl::FullyDecoded);
    target.password = url.password(QUrl::FullyDecoded);
    target.host = url.host(QUrl::FullyDecoded);
    target.port = url.port(5432);
    target.database = url.path(QUrl::FullyDecoded).mid(1);
    // The message names the address as the operator should write it, never the
    // text typed, which may hold a password.
    const QString expected = QStringLiteral("postgresql://usuario@servidor:porta/banco");
    if (!url.isValid() || target.user.isEmpty() || target.host.isEmpty() || target.database.isEmpty() ||
        target.database.contains(QLatin1Char('/')) || target.port <= 0 || target.port > 65535 ||
        url.hasQuery() || url.hasFragment())
        fail(QStringLiteral("Endereço de servidor inválido; escreva %1").arg(expected));
    return target;
}

QString shownDatabaseText(const QString& text) {
    if (!isServerAddress(text)) return text;
    try {
        return parseDatabaseTarget(text).display();
    } catch (const DatabaseError&) {
        // Only the scheme and what follows the last "@" (host, port, database). Without
        // an "@" the rest is shown only when it reads as host[:port][/database]: a
        // "user:password" that lost its "@host" is never shown nor stored.
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._-]*(:[0-9]{1,5})?(/[^/?#:@]*)?$"));
        const QString trimmed = text.trimmed();
        const int scheme_end = trimmed.indexOf(QLatin1String("://")) + 3;
        const int at = trimmed.lastIndexOf(QLatin1Char('@'));
        if (at >= scheme_end) return trimmed.left(scheme_end) + trimmed.mid(at + 1);
        const QString rest = trimmed.mid(scheme_end);
        return trimmed.left(scheme_end) + (plain.match(rest).hasMatch() ? rest : QStringLiteral("…"));
    }
}

std::unique_ptr<Backend> makeBackend(const DatabaseTarget& target) {
    if (target.isServer()) return std::make_unique<PostgresBackend>(target);
    return std::make_unique<SqliteBackend>(target);
}

} // namespace ravelin::eventdb
