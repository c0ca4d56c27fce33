#pragma once
// The two engines the event log runs on, behind one small interface.
//
// The data module keeps one model of marks and tags and issues the same SQL on
// both; a back end does only what differs between the engines: where the
// database is and how to reach it, whether it is empty, which columns a table
// has, the statements that create the tables, and how the open connection is set
// up (the journal mode of a file; the change notifications of a server).
//
//  - SQLite: one file, the embedded default. A missing default file is created;
//    any other missing file is refused. Write-ahead log with synchronous=NORMAL.
//  - PostgreSQL: a server named postgresql://user@host:port/database, shared by
//    several stations. Tables created on an empty database; each row of eventos
//    also carries MARK_UID (an identifier made where the mark was logged) and
//    ROW_VERSION (raised by every change), and every change of eventos is
//    announced on the channel kEventosChannel as "I id", "U id" or "D id".
//
// The password of a server never appears in display(), in an error text or in a log.
// UI thread only, as the data module.

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <memory>

namespace ravelin::eventdb {

inline constexpr char kEventosChannel[] = "ravelin_eventos";

// Where the event log lives, read from the "database" setting or the text of "Dados".
struct DatabaseTarget {
    enum class Kind { File, Server };
    Kind kind = Kind::File;
    QString path; // a file
    QString user; // a server
    QString host;
    int port = 5432;
    QString database;
    QString password;       // never shown, never logged
    bool read_only = false; // a file read and left exactly as it was (an import's source)

    bool isServer() const { return kind == Kind::Server; }
    // The file's path, or postgresql://user@host:port/database (no password).
    QString display() const;
};

// True when `text` names a server (postgresql:// or postgres://).
bool isServerAddress(const QString& text);
// Reads a file path or a server address. A password written in the address
// (user:password@) is taken out into `password`. Throws DatabaseError for an
// address it cannot read (no user, no host, no database, a bad port).
DatabaseTarget parseDatabaseTarget(const QString& text);
// What may be shown of a "database" text: a file's path, a server address without
// its password (also when the address cannot be read). Never throws.
QString shownDatabaseText(const QString& text);

class Backend {
public:
    virtual ~Backend() = default;
    virtual QString kindName() const = 0; // "SQLite" or "PostgreSQL", for the data settings
    virtual QString driverName() const = 0;
    // Connects `db` (added with driverName()). Throws DatabaseError.
    virtual void connect(QSqlDatabase& db) = 0;
    // True when the tables are to be created: a new default file, or an empty database.
    virtual bool needsTables(QSqlDatabase& db) = 0;
    // Column names of `table` in upper case; empty when there is no such table.
    virtual QStringList columnsOf(QSqlDatabase& db, const QString& table) = 0;
    virtual QStringList createStatements() const = 0;
    // Sets the open connection up for use (journal mode, notifications).
    virtual void prepare(QSqlDatabase& db) = 0;
    // The rows carry MARK_UID and ROW_VERSION, and changes are announced.
    virtual bool sharesRows() const = 0;
    // A file on a network file system (NFS, SMB/CIFS), kept with a rollback journal.
    virtual bool onNetworkShare() const { return false; }
};

// True for the file system types statfs reports for NFS and SMB/CIFS mounts, where
// SQLite's write-ahead log (shared memory beside the file) is not safe.
bool isNetworkFileSystemType(unsigned long type);
// The file system holding `path` (or its folder) is a network one.
bool onNetworkFileSystem(const QString& path);

std::unique_ptr<Backend> makeBackend(const DatabaseTarget& target);

} // namespace ravelin::eventdb
