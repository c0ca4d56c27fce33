#pragma once
// TDM: the data module, owner of the event database.
//
// One database (a SQLite file, or a PostgreSQL server shared by several stations,
// see event_backend.h) holds the tables `eventos` (one row per mark) and `tags` (the
// tag catalogue with display colours). The module owns the connection and two
// in-memory datasets over them: the events dataset (every row of `eventos`, in ID
// order, seen through a client-side filter) and the tags dataset (in alphabetical
// order as opened). No other part of the console issues SQL: rows are appended,
// edited and deleted through the module, which writes each change to the file at
// once (a posted mark survives a killed process).
//
// The filter is the console's filter text, e.g.
//   event_name='JOGO 1' and tag='Gol' and etapa='2'
// (values in single quotes, a quote inside doubled, terms joined by "and", field
// names and text compared without regard to case). It is parsed and evaluated on
// the client, never pasted into SQL.
//
// Calculated fields of an event row: DURACAO (time code of CUE_OUT - CUE_IN),
// FONT_COLOR (the COLOR of the tag named by TAG, empty when none), THUMB1..THUMB6
// (dir_jpg + ID + "_k.jpg", with the dir_jpg current when asked).
//
// UI thread only. Emits afterScroll() after every change of the current event row
// (moving, filtering, refresh, insert, delete).

#include <QAbstractTableModel>
#include <QObject>
#include <QSqlDatabase>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <stdexcept>
#include <vector>

namespace ravelin {

namespace eventdb {
struct DatabaseTarget;
}

// A database operation that failed (a value too long for its column, a missing
// column, a write the file refused). what() is the text shown to the operator.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class EventsModel;
class TagsModel;

class TDM : public QObject {
    Q_OBJECT
public:
    // The events dataset's fields, in order (stored, then calculated).
    static const QStringList& eventFields();
    // Default database file name in the application folder.
    static QString defaultDatabaseName() { return QStringLiteral("replaydb.db"); }

    explicit TDM(QObject* parent = nullptr); // created closed
    ~TDM() override;

    // Opens the event log at `target`: a file, or a server address
    // postgresql://user@host:port/database (see event_backend.h). A missing default
    // file (named defaultDatabaseName()) is created with both tables, and so are the
    // tables of an empty server database; any other missing file, a file that is not
    // a database or one that lacks a column of either table fails. Reads both
    // tables, then makes the last event row current. Throws DatabaseError with the
    // reason. A server's password is `password`, or when that is null the setting
    // "database_password"; it is never shown.
    void open(const QString& target, const QString& password = QString());
    // Opens an event file only to read it: nothing of it changes (not even its journal).
    void openToRead(const QString& file);
    void close();
    bool isOpen() const;
    QString databasePath() const; // the file, or the server address without password

    // ---- events dataset ----------------------------------------------------------
    void setFilter(const QString& filter); // throws DatabaseError on a filter it cannot read
    QString filter() const;
    void setFiltered(bool on);
    bool filtered() const;
    int visibleCount() const;    // rows passing the filter (all rows when filtering is off)
    int currentRow() const;      // position among the visible rows, -1 when none
    void setCurrentRow(int row); // clamps; emits afterScroll
    void first();
    void last();
    bool hasCurrent() const { return currentRow() >= 0; }
    // A field of the current row by name (stored or calculated, any letter case);
    // an invalid QVariant when there is no current row.
    QVariant field(const QString& name) const;
    // A field of visible row `row`.
    QVariant fieldAt(int row, const QString& name) const;
    // The current mark's recording of camera 1 .. 4 when its file is on disk, here
    // or under this station's storage root (recording_path.h); empty when there is
    // no current mark, the camera recorded nothing or the file is gone.
    QString currentRecording(int camera) const;
    // Appends and posts a mark; returns its ID. Values by field name; a value longer
    // than its column allows is refused with DatabaseError (nothing is written).
    // The new row becomes current when the filter admits it. Rows another console
    // posted to the same file since this one last read it join the dataset too.
    qint64 appendEvent(const QVariantMap& values);
    // Appends and posts many marks in one transaction (imports, benchmarks): all or
    // nothing, each checked as appendEvent does. Returns their IDs in order; the last
    // one the filter admits becomes current.
    std::vector<qint64> appendEvents(const std::vector<QVariantMap>& marks);
    // Copies marks from another event file into this one (a server), each with its
    // identifier; a mark whose identifier the database holds is left out. One
    // transaction. Returns how many were added; the dataset is read again.
    // `earlier` (when given) are identifiers an earlier import gave the same marks:
    // a mark found under either is there already.
    int importEvents(const std::vector<QVariantMap>& marks, const std::vector<QString>& identifiers,
                     const std::vector<QString>& earlier = {});
    // Changes one field of the current row and posts it.
    void editCurrent(const QString& name, const QVariant& value);
    void deleteCurrent();
    // Deletes every row the filter admits.
    void deleteVisible();
    // Re-reads `eventos` from the file, keeping the current row's ID where possible.
    void refresh();
    // Longest text a stored field of `eventos` accepts, in characters; 0 for numbers,
    // read-only, calculated and unknown fields.
    static int maxLength(const QString& name);

    // Thumbnail folder used by THUMB1..THUMB6, with a trailing "/".
    QString dir_jpg;

    // ---- tags dataset ------------------------------------------------------------
    int tagCount() const;
    QString tagName(int row) const;
    QString tagColor(int row) const;
    qint64 tagId(int row) const;
    qint64 appendTag(const QString& name, const QString& color); // stays last until reopened
    void editTag(int row, const QString& name, const QString& color);
    void deleteTag(int row);
    void reopenTags(); // alphabetical again

    // Qt models for the grids: the visible events (the grid's columns) and the tags.
    EventsModel* eventsModel() const;
    TagsModel* tagsModel() const;

    // ---- a shared server -----------------------------------------------------------
    // "SQLite" or "PostgreSQL"; empty when closed.
    QString databaseKind() const;
    // False while the server does not answer (marks then wait in the local journal).
    bool serverAnswers() const;
    // Marks logged while the server was away, not yet posted; a waiting mark's ID is
    // a stand-in above any the server gives until it is posted.
    int waitingCount() const;
    bool isWaiting(int row) const;
    // The open file is on a network share (kept with a rollback journal); several
    // stations should share a server instead.
    bool onNetworkShare() const;
    // For the data settings: the kind, the file or the server's address (never its
    // password), whether the server answers, and the marks waiting for it.
    QString stateText() const;
    // "N marcas aguardando o banco de dados"; empty when none wait.
    QString waitingText() const;
    // The journal file for marks waiting for the server; by default beside the
    // settings file. Set before open().
    void setJournalPath(const QString& path);

signals:
    void afterScroll();
    void waitingChanged(int count);
    void serverLost(); // once, when the server stops answering
    void serverBack(); // once, when it answers again and the waiting marks are posted
    // A waiting mark of project `project` was posted and is now mark `id` (its
    // thumbnails, named by the stand-in ID, take the new one).
    void waitingPosted(qint64 waiting_id, qint64 id, const QString& project);

private:
    // For the models: a field (by catalogue number) of visible row `row`, and an
    // edit of one, posted at once (throws DatabaseError).
    QVariant valueAt(int row, int field) const;
    void editAt(int row, int field, const QVariant& value);
    void openTarget(eventdb::DatabaseTarget target, const QString& password);

    struct Private;
    std::unique_ptr<Private> d;
    friend class EventsModel;
    friend class TagsModel;
};

// The event grid's model: visible rows; columns ID, EVENT_NAME ("Evento"), MEMO
// ("Memo"), DURACAO ("Duração"), TAG ("Tag"), ETAPA ("Etapa"), DECORRIDO ("Tempo
// decorrido"). MEMO, ETAPA and DECORRIDO are editable; edits post at once. An edit
// the database refuses (a text too long for its column) leaves the value as it was:
// setData returns false and editRefused carries the reason for the operator.
class EventsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit EventsModel(TDM& dm);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    // The field name of a column.
    QString fieldOf(int column) const;
    // A column's width at the console's design size; 0 for the grid's default.
    int designWidth(int column) const;
    void reset();

signals:
    void editRefused(const QString& message);

private:
    void fontColorsChanged(); // the tag catalogue changed: the Tag column repaints
    TDM& dm_;
    friend class TDM; // the module announces its row changes through the model
};

// The tag catalogue's model: one column, TAG ("Tag"), in the tags dataset's order;
// read-only. ColorRole gives the row's COLOR, IdRole its ID.
class TagsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role { ColorRole = Qt::UserRole, IdRole };
    explicit TagsModel(TDM& dm);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void reset();

private:
    TDM& dm_;
    friend class TDM;
};

// Quotes a value for a filter text: single quotes around, quotes inside doubled.
QString quoteFilterValue(const QString& value);

} // namespace ravelin
