// The event database on real SQLite files: creating and opening files, refusing
// files the console cannot use, column limits, the tag catalogue's order, the
// calculated fields, the console's filter texts, the visible rows and current row
// as the grid sees them, and a posted mark surviving a killed process.

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>
#include <QtTest>
#include <cstdio>

#include "events/UDataModule.h"
#include "events/event_backend.h"
#include "events/event_import.h"
#include "support/postgres_server.h"
#include "support/test_support.h"

using namespace ravelin;

namespace {

// The child process of the kill test: posts a mark and an edit, says so, and waits
// to be killed.
const char* const kPostAndWaitArgument = "--post-mark-and-wait";

// Plain SQL on a file through its own connection, apart from the module.
class RawDatabase {
public:
    explicit RawDatabase(const QString& path) : name_(QStringLiteral("raw-%1").arg(++counter_)) {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db.setDatabaseName(path);
        db.open();
    }
    // A server database through its own connection.
    RawDatabase(const QString& address, const QString& password)
        : name_(QStringLiteral("raw-%1").arg(++counter_)), server_(true) {
        const QUrl url(address);
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name_);
        db.setHostName(url.host());
        db.setPort(url.port());
        db.setUserName(url.userName());
        db.setPassword(password);
        db.setDatabaseName(url.path().mid(1));
        db.open();
    }
    ~RawDatabase() {
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
    }
    // Runs one statement with bound values; the driver's error text, empty on success.
    QString run(const QString& sql, const QVariantList& values = {}) {
        QSqlQuery query(QSqlDatabase::database(name_, false));
        // A statement without values runs as it is (a server prepares no DDL).
        bool ran = false;
        if (values.isEmpty()) {
            ran = query.exec(sql);
        } else {
            query.prepare(sql);
            for (int i = 0; i < values.size(); ++i)
                query.bindValue(i, values[i]);
            ran = query.exec();
        }
        if (!ran) return query.lastError().text() + QStringLiteral(" [") + sql + QLatin1Char(']');
        return {};
    }
    QVariant scalar(const QString& sql, const QVariantList& values = {}) {
        QSqlQuery query(QSqlDatabase::database(name_, false));
        query.prepare(sql);
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, values[i]);
        if (!query.exec() || !query.next()) return {};
        return query.value(0);
    }
    QStringList columns(const QString& table) {
        QSqlQuery query(QSqlDatabase::database(name_, false));
        QStringList names;
        if (server_) {
            query.prepare("SELECT column_name FROM information_schema.columns WHERE table_name = ? "
                          "ORDER BY ordinal_position");
            query.addBindValue(table);
            if (!query.exec()) return names;
            while (query.next())
                names << query.value(0).toString();
            return names;
        }
        if (!query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table))) return names;
        while (query.next())
            names << query.value(1).toString();
        return names;
    }

private:
    static inline int counter_ = 0;
    QString name_;
    bool server_ = false;
};

// The text of the DatabaseError `action` throws; a null string when it throws none.
template <class Action> QString databaseErrorOf(Action&& action) {
    try {
        action();
    } catch (const DatabaseError& error) {
        return QString::fromStdString(error.what());
    }
    return {};
}

QVariantMap mark(const QString& project, const QString& tag, const QString& etapa, const QString& memo,
                 double cue_in = 0.0, double cue_out = 4.0) {
    return {{"EVENT_NAME", project},
            {"MEMO", memo},
            {"CUE_IN", cue_in},
            {"CUE_OUT", cue_out},
            {"FILE_CH1", "/storage/" + project + "/video1.mkv"},
            {"FILE_CH2", "/storage/" + project + "/video2.mkv"},
            {"TAG", tag},
            {"ETAPA", etapa},
            {"DECORRIDO", "00:12:30"}};
}

const QStringList kEventosColumns{"ID",       "EVENT_NAME", "MEMO",     "CUE_IN",   "CUE_OUT",
                                  "FILE_CH1", "FILE_CH2",   "FILE_CH3", "FILE_CH4", "FILE_CH5",
                                  "FILE_CH6", "TAG",        "ETAPA",    "DECORRIDO"};
const QStringList kTagsColumns{"ID", "TAG", "COLOR"};

// A file as another tool might have made it: every column as plain TEXT/REAL, no limits.
QString createTablesWithout(RawDatabase& raw, const QString& table, const QString& missing) {
    QStringList eventos;
    for (const QString& column : kEventosColumns) {
        if (table == "eventos" && column == missing) continue;
        eventos << column + (column == "ID"             ? " INTEGER PRIMARY KEY"
                             : column.startsWith("CUE") ? " REAL"
                                                        : " TEXT");
    }
    QStringList tags;
    for (const QString& column : kTagsColumns) {
        if (table == "tags" && column == missing) continue;
        tags << column + (column == "ID" ? " INTEGER PRIMARY KEY" : " TEXT");
    }
    QString error = raw.run("CREATE TABLE eventos (" + eventos.join(", ") + ")");
    if (error.isEmpty()) error = raw.run("CREATE TABLE tags (" + tags.join(", ") + ")");
    return error;
}

QStringList visibleMemos(const TDM& dm) {
    QStringList memos;
    for (int row = 0; row < dm.visibleCount(); ++row)
        memos << dm.fieldAt(row, "MEMO").toString();
    return memos;
}

int postMarkAndWait(const QString& path) {
    TDM dm;
    dm.open(path);
    const qint64 id = dm.appendEvent(mark("JOGO 1", "Gol", "1", "Gol aos 00:00:03 da etapa 1", -2.0, 5.0));
    dm.editCurrent("DECORRIDO", "00:00:04");
    std::printf("posted %lld\n", static_cast<long long>(id));
    std::fflush(stdout);
    // Killed by the test long before this; the limit only keeps an orphan from lingering.
    QThread::sleep(60);
    return 3;
}

} // namespace

class TestEventDatabase : public QObject {
    Q_OBJECT

    QString folder_;
    std::unique_ptr<testing::PostgresServer> server_;
    int databases_ = 0;

    // A fresh empty database on the test's own server (started on first use); empty
    // after a failure the test reports.
    QString freshServerDatabase() {
        if (!server_) {
            server_ = std::make_unique<testing::PostgresServer>();
            if (!server_->start()) {
                const QString reason = server_->errorText();
                server_.reset();
                QTest::qFail(qPrintable("PostgreSQL server did not start: " + reason), __FILE__, __LINE__);
                return {};
            }
        }
        const QString address = server_->createDatabase(QStringLiteral("events_%1").arg(++databases_));
        if (address.isEmpty()) QTest::qFail(qPrintable(server_->errorText()), __FILE__, __LINE__);
        return address;
    }

    // A fresh default database with the given marks and tags, opened: a file, or an
    // empty database on the test's server when `engine` is "postgresql".
    void openFresh(TDM& dm, const QString& name, const std::vector<QVariantMap>& marks = {},
                   const QList<QPair<QString, QString>>& tags = {}, const QString& engine = "sqlite") {
        if (engine == "postgresql") {
            const QString address = freshServerDatabase();
            if (address.isEmpty()) return;
            dm.open(address, server_->password());
        } else {
            dm.open(testing::freshTestFolder("event-db-" + name) + "/" + TDM::defaultDatabaseName());
        }
        if (!marks.empty()) dm.appendEvents(marks);
        for (const auto& tag : tags)
            dm.appendTag(tag.first, tag.second);
    }

private slots:
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    // ---- files ------------------------------------------------------------------

    void defaultFileIsCreatedAndKeepsItsRows() {
        const QString folder = testing::freshTestFolder("event-db-default") + "/data folder";
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + "/replaydb.db";
        qint64 kept_id = 0;
        {
            TDM dm;
            dm.open(path);
            QVERIFY(dm.isOpen());
            QVERIFY(QFile::exists(path));
            QCOMPARE(dm.visibleCount(), 0);
            QCOMPARE(dm.currentRow(), -1);
            {
                RawDatabase raw(path);
                QCOMPARE(raw.columns("eventos"), kEventosColumns);
                QCOMPARE(raw.columns("tags"), kTagsColumns);
                // The file guards its limits against any writer, not only the module.
                QVERIFY(
                    !raw.run("INSERT INTO eventos (EVENT_NAME) VALUES (?)", {QString(41, 'x')}).isEmpty());
                QVERIFY(!raw.run("INSERT INTO tags (COLOR) VALUES (?)", {QString(26, 'x')}).isEmpty());
            }
            auto first = mark("JOGO 1", "Gol", "1", "Gol aos 00:00:03 da etapa 1", 12.25, 19.5);
            first["FILE_CH6"] = "/storage/JOGO 1/video6.mkv";
            kept_id = dm.appendEvent(first);
            const qint64 dropped = dm.appendEvent(mark("JOGO 1", "Falta", "2", "dropped"));
            QVERIFY(dropped > kept_id);
            dm.deleteCurrent(); // the newest mark
            dm.appendTag("Gol", "clgreen");
        }
        TDM dm;
        dm.open(path);
        QCOMPARE(dm.visibleCount(), 1);
        QCOMPARE(dm.field("ID").toLongLong(), kept_id);
        QCOMPARE(dm.field("event_name").toString(), QString("JOGO 1"));
        QCOMPARE(dm.field("Memo").toString(), QString("Gol aos 00:00:03 da etapa 1"));
        QCOMPARE(dm.field("CUE_IN").toDouble(), 12.25);
        QCOMPARE(dm.field("CUE_OUT").toDouble(), 19.5);
        QCOMPARE(dm.field("FILE_CH2").toString(), QString("/storage/JOGO 1/video2.mkv"));
        QCOMPARE(dm.field("FILE_CH6").toString(), QString("/storage/JOGO 1/video6.mkv"));
        QCOMPARE(dm.field("FILE_CH5").toString(), QString());
        QCOMPARE(dm.field("DECORRIDO").toString(), QString("00:12:30"));
        QCOMPARE(dm.tagCount(), 1);
        QCOMPARE(dm.tagColor(0), QString("clgreen"));
        // A deleted mark's ID is never given again, so its thumbnail names stay its own.
        QCOMPARE(dm.appendEvent(mark("JOGO 2", "Gol", "1", "new")), kept_id + 2);
    }

    void namedFileLackingAColumnIsRefused_data() {
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("column");
        for (const QString& column : kEventosColumns)
            QTest::addRow("eventos.%s", qPrintable(column)) << "named.db"
                                                            << "eventos" << column;
        for (const QString& column : kTagsColumns)
            QTest::addRow("tags.%s", qPrintable(column)) << "named.db"
                                                         << "tags" << column;
        QTest::newRow("default name, eventos.FILE_CH6") << "replaydb.db"
                                                        << "eventos"
                                                        << "FILE_CH6";
    }
    void namedFileLackingAColumnIsRefused() {
        QFETCH(QString, file_name);
        QFETCH(QString, table);
        QFETCH(QString, column);
        const QString path = testing::freshTestFolder("event-db-lacking") + "/" + file_name;
        {
            RawDatabase raw(path);
            const QString error = createTablesWithout(raw, table, column);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        TDM dm;
        const QString error = databaseErrorOf([&] { dm.open(path); });
        QVERIFY2(error.contains(table) && error.contains(column), qPrintable(error));
        QVERIFY(!dm.isOpen());
        QCOMPARE(dm.visibleCount(), 0);
    }

    void unusableFilesAreRefused_data() {
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::newRow("missing named file") << "other.db" << QByteArray();
        QTest::newRow("text file") << "notes.db" << QByteArray("not a database at all\n");
        QTest::newRow("text file with the default name") << "replaydb.db" << QByteArray("scratch\n");
        QTest::newRow("default name in a missing folder") << "absent/replaydb.db" << QByteArray();
    }
    void unusableFilesAreRefused() {
        QFETCH(QString, file_name);
        QFETCH(QByteArray, content);
        const QString folder = testing::freshTestFolder("event-db-unusable");
        const QString path = folder + "/" + file_name;
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        TDM dm;
        const QString error = databaseErrorOf([&] { dm.open(path); });
        QVERIFY2(!error.isNull(), "opened");
        QVERIFY(!dm.isOpen());
        // Nothing is created in place of a missing file, and a text file stays as it was.
        if (content.isEmpty()) {
            QVERIFY(!QFile::exists(path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), content);
        }
        // The same module opens a good file afterwards.
        QVERIFY(QDir().mkpath(folder + "/good"));
        dm.open(folder + "/good/replaydb.db");
        QVERIFY(dm.isOpen());
    }

    void fileMadeElsewhereIsReadByColumnName() {
        const QString path = testing::freshTestFolder("event-db-elsewhere") + "/season.db";
        {
            RawDatabase raw(path);
            QCOMPARE(raw.run("CREATE TABLE eventos (decorrido TEXT, etapa TEXT, tag TEXT, file_ch6 TEXT, "
                             "file_ch5 TEXT, file_ch4 TEXT, file_ch3 TEXT, file_ch2 TEXT, file_ch1 TEXT, "
                             "cue_out REAL, cue_in REAL, memo TEXT, event_name TEXT, notes TEXT, "
                             "id INTEGER PRIMARY KEY)"),
                     QString());
            QCOMPARE(raw.run("CREATE TABLE tags (color TEXT, tag TEXT, id INTEGER PRIMARY KEY)"), QString());
            for (const auto& [id, memo] : {std::pair{7, "seven"}, std::pair{3, "three"}})
                QCOMPARE(raw.run("INSERT INTO eventos (id, memo, cue_in, cue_out, etapa, notes) "
                                 "VALUES (?, ?, 1.5, 4.0, '2', 'extra')",
                                 {id, QString(memo)}),
                         QString());
            QCOMPARE(raw.run("INSERT INTO tags (id, tag, color) VALUES (1, 'Torcida', 'clblue'), "
                             "(2, 'falta', NULL), (3, 'Gol', 'clgreen')"),
                     QString());
        }
        TDM dm;
        dm.open(path);
        QCOMPARE(visibleMemos(dm), (QStringList{"three", "seven"}));
        QCOMPARE(dm.field("ID").toLongLong(), 7); // the last row is current after opening
        QCOMPARE(dm.field("CUE_IN").toDouble(), 1.5);
        QCOMPARE(dm.field("ETAPA").toString(), QString("2"));
        QCOMPARE(dm.field("DURACAO").toString(), QString("00:00:02:15"));
        QStringList tags;
        for (int row = 0; row < dm.tagCount(); ++row)
            tags << dm.tagName(row);
        QCOMPARE(tags, (QStringList{"falta", "Gol", "Torcida"}));
        QCOMPARE(dm.tagColor(0), QString());
    }

    // ---- limits -------------------------------------------------------------------

    void tooLongValuesAreRefused_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("max_length");
        QTest::addColumn<QString>("unit"); // one character, repeated
        const QList<QPair<QString, int>> limits{
            {"EVENT_NAME", 40}, {"MEMO", 100},     {"FILE_CH1", 150}, {"FILE_CH2", 150}, {"FILE_CH3", 150},
            {"FILE_CH4", 150},  {"FILE_CH5", 255}, {"FILE_CH6", 255}, {"TAG", 255},      {"ETAPA", 50},
            {"DECORRIDO", 50},  {"tags.TAG", 40},  {"tags.COLOR", 25}};
        for (const auto& [field, max_length] : limits)
            QTest::newRow(qPrintable(field)) << field << max_length << QString("x");
        // A character outside the basic plane is one character, as the file counts it.
        QTest::newRow("MEMO in emoji") << "MEMO" << 100 << QString::fromUtf8("\xF0\x9F\x98\x80");
        QTest::newRow("tags.TAG accented") << "tags.TAG" << 40 << QString::fromUtf8("\xC3\xA7");
    }
    void tooLongValuesAreRefused() {
        QFETCH(QString, field);
        QFETCH(int, max_length);
        QFETCH(QString, unit);
        const QString longest = unit.repeated(max_length);
        const QString too_long = unit.repeated(max_length + 1);
        TDM dm;
        openFresh(dm, "limits", {mark("JOGO 1", "Gol", "1", "first")}, {{"Gol", "clgreen"}});
        const QString path = dm.databasePath();

        QString error;
        if (field.startsWith("tags.")) {
            const bool is_name = field == "tags.TAG";
            dm.appendTag(is_name ? longest : "T", is_name ? "" : longest);
            error = databaseErrorOf([&] { dm.appendTag(is_name ? too_long : "T", is_name ? "" : too_long); });
            QCOMPARE(dm.tagCount(), 2);
            const QString edit_error = databaseErrorOf(
                [&] { dm.editTag(0, is_name ? too_long : "Gol", is_name ? "clgreen" : too_long); });
            QVERIFY2(!edit_error.isNull(), "edit accepted");
            QCOMPARE(dm.tagName(0), QString("Gol"));
            QCOMPARE(dm.tagColor(0), QString("clgreen"));
        } else {
            QVariantMap values = mark("JOGO 1", "Gol", "1", "second");
            values[field] = longest;
            dm.appendEvent(values);
            QCOMPARE(dm.field(field).toString(), longest);
            values[field] = too_long;
            error = databaseErrorOf([&] { dm.appendEvent(values); });
            QCOMPARE(dm.visibleCount(), 2);
            const QString edit_error = databaseErrorOf([&] { dm.editCurrent(field, too_long); });
            QVERIFY2(edit_error.contains(field), qPrintable(edit_error));
            QCOMPARE(dm.field(field).toString(), longest);
        }
        QVERIFY2(error.contains(field.section('.', -1)) && error.contains(QString::number(max_length)),
                 qPrintable(error));
        dm.close();
        RawDatabase raw(path);
        QCOMPARE(raw.scalar("SELECT count(*) FROM eventos").toInt(), field.startsWith("tags.") ? 1 : 2);
        QCOMPARE(raw.scalar("SELECT count(*) FROM tags").toInt(), field.startsWith("tags.") ? 2 : 1);
    }

    void unknownAndCalculatedFieldsAreNotWritten_data() {
        QTest::addColumn<QString>("field");
        QTest::newRow("ID") << "ID";
        QTest::newRow("DURACAO") << "DURACAO";
        QTest::newRow("THUMB1") << "THUMB1";
        QTest::newRow("unknown") << "COMENTARIO";
    }
    void unknownAndCalculatedFieldsAreNotWritten() {
        QFETCH(QString, field);
        TDM dm;
        openFresh(dm, "read-only", {mark("JOGO 1", "Gol", "1", "first")});
        QVariantMap values = mark("JOGO 1", "Gol", "1", "second");
        values[field] = "5";
        QVERIFY(!databaseErrorOf([&] { dm.appendEvent(values); }).isNull());
        QVERIFY(!databaseErrorOf([&] { dm.editCurrent(field, "5"); }).isNull());
        QCOMPARE(visibleMemos(dm), QStringList{"first"});
    }

    void aBatchIsAllOrNothing() {
        TDM dm;
        openFresh(dm, "batch", {mark("JOGO 1", "Gol", "1", "m1")});
        auto too_long = mark("JOGO 1", "Gol", "1", "m4");
        too_long["DECORRIDO"] = QString(51, '0');
        const QString error = databaseErrorOf([&] {
            dm.appendEvents({mark("JOGO 1", "Gol", "1", "m2"), mark("JOGO 1", "Gol", "1", "m3"), too_long});
        });
        QVERIFY2(error.contains("DECORRIDO"), qPrintable(error));
        QCOMPARE(visibleMemos(dm), QStringList{"m1"});
        const auto ids =
            dm.appendEvents({mark("JOGO 1", "Gol", "2", "m2"), mark("JOGO 2", "Gol", "1", "m3")});
        QCOMPARE(ids.size(), size_t(2));
        QVERIFY(ids[0] < ids[1]);
        QCOMPARE(dm.field("ID").toLongLong(), ids[1]);
        const QString path = dm.databasePath();
        dm.close();
        RawDatabase raw(path);
        QCOMPARE(
            raw.scalar("SELECT group_concat(m, ',') FROM (SELECT \"MEMO\" AS m FROM eventos ORDER BY ID)")
                .toString(),
            QString("m1,m2,m3"));
    }

    // ---- tags and calculated fields -----------------------------------------------

    void tagsAreAlphabeticalAsOpenedAndNewOnesStayLast() {
        QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
        TDM dm;
        openFresh(dm, "tag-order", {},
                  {{"gol", ""}, {"Falta", ""}, {"Torcida", ""}, {"impedimento", ""}, {"Área", ""}});
        const auto names = [&dm] {
            QStringList result;
            for (int row = 0; row < dm.tagCount(); ++row)
                result << dm.tagName(row);
            return result;
        };
        QCOMPARE(names(), (QStringList{"gol", "Falta", "Torcida", "impedimento", "Área"}));
        dm.reopenTags();
        QCOMPARE(names(), (QStringList{"Área", "Falta", "gol", "impedimento", "Torcida"}));
        QAbstractItemModelTester tester(dm.tagsModel(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        dm.appendTag("Amarelo", "clyellow");
        QCOMPARE(names().last(), QString("Amarelo"));
        QCOMPARE(dm.tagsModel()->data(dm.tagsModel()->index(5, 0), Qt::DisplayRole).toString(),
                 QString("Amarelo"));
        QCOMPARE(dm.tagsModel()->data(dm.tagsModel()->index(5, 0), TagsModel::ColorRole).toString(),
                 QString("clyellow"));
        const QString path = dm.databasePath();
        dm.close();
        dm.open(path);
        QCOMPARE(names(), (QStringList{"Amarelo", "Área", "Falta", "gol", "impedimento", "Torcida"}));
    }

    void fontColorFollowsTheTagCatalogue() {
        TDM dm;
        openFresh(dm, "font-color",
                  {mark("JOGO 1", "Gol", "1", "exact"), mark("JOGO 1", "gol", "1", "other case"),
                   mark("JOGO 1", "Escanteio", "1", "unknown")},
                  {{"Gol", "clgreen"}, {"Falta", "$000000FF"}});
        QAbstractItemModelTester tester(dm.eventsModel(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        const auto colors = [&dm] {
            QStringList result;
            for (int row = 0; row < dm.visibleCount(); ++row)
                result << dm.fieldAt(row, "FONT_COLOR").toString();
            return result;
        };
        QCOMPARE(colors(), (QStringList{"clgreen", "", ""}));
        QSignalSpy changed(dm.eventsModel(), &QAbstractItemModel::dataChanged);
        dm.editTag(0, "Gol", "clLime");
        QCOMPARE(colors(), (QStringList{"clLime", "", ""}));
        QVERIFY(!changed.isEmpty()); // the grid repaints its Tag cells
        dm.appendTag("Escanteio", "clred");
        QCOMPARE(colors(), (QStringList{"clLime", "", "clred"}));
        dm.deleteTag(0);
        QCOMPARE(colors(), (QStringList{"", "", "clred"}));
    }

    void duracaoIsTheClipLength_data() {
        QTest::addColumn<double>("cue_in");
        QTest::addColumn<double>("cue_out");
        QTest::addColumn<QString>("duracao");
        QTest::newRow("from before the start") << -2.0 << 5.0 << "00:00:07:00";
        QTest::newRow("frames") << 1.5 << 3.25 << "00:00:01:23";
        QTest::newRow("over an hour") << 0.0 << 3725.5 << "01:02:05:15";
        QTest::newRow("negative") << 10.0 << 4.0 << "00:00:-06:00";
    }
    void duracaoIsTheClipLength() {
        QFETCH(double, cue_in);
        QFETCH(double, cue_out);
        QFETCH(QString, duracao);
        TDM dm;
        openFresh(dm, "duracao", {mark("JOGO 1", "Gol", "1", "clip", cue_in, cue_out)});
        QCOMPARE(dm.field("DURACAO").toString(), duracao);
        auto* model = dm.eventsModel();
        QCOMPARE(model->fieldOf(3), QString("DURACAO"));
        QCOMPARE(model->data(model->index(0, 3), Qt::DisplayRole).toString(), duracao);
    }

    void thumbnailsFollowDirJpg() {
        TDM dm;
        openFresh(dm, "thumbs", {mark("JOGO 1", "Gol", "1", "a"), mark("JOGO 1", "Gol", "1", "b")});
        const qint64 id = dm.field("ID").toLongLong();
        dm.dir_jpg = "/home/op/Storage/JOGO1/JPG/";
        for (int k = 1; k <= 6; ++k)
            QCOMPARE(dm.field(QString("THUMB%1").arg(k)).toString(),
                     QString("/home/op/Storage/JOGO1/JPG/%1_%2.jpg").arg(id).arg(k));
        dm.dir_jpg = "/home/op/Storage/FINAL/JPG/";
        QCOMPARE(dm.fieldAt(0, "thumb4").toString(),
                 QString("/home/op/Storage/FINAL/JPG/%1_4.jpg").arg(id - 1));
    }

    // ---- filters ------------------------------------------------------------------

    // One table of filters over the same marks on both engines: the filter is read
    // and evaluated by the module, never pasted into either engine's SQL.
    void filtersAdmitTheirRows_data() {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("memos");
        const QStringList all{"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9"};
        for (const char* engine : {"sqlite", "postgresql"}) {
            const auto row = [engine](const char* name) -> QTestData& {
                return QTest::addRow("%s: %s", engine, name) << QString(engine);
            };
            row("empty") << "" << all;
            row("blank") << "   " << all;
            row("TODOS, stage 2") << "event_name='JOGO 1' and etapa='2'" << QStringList{"m2", "m3"};
            row("project, tag, stage")
                << "event_name='JOGO 1' and tag='Gol' and etapa='1'" << QStringList{"m1", "m4"};
            row("names and 'and' in any case")
                << "EVENT_NAME='jogo 1' AND Tag='gol' And ETAPA='1'" << QStringList{"m1", "m4"};
            row("tag with a quote") << "event_name='JOGO 1' and tag='Pé d''água'" << QStringList{"m6"};
            row("accented value in upper case") << "tag='PÉ D''ÁGUA'" << QStringList{"m6"};
            row("quotes that would end a SQL text") << "tag=''' or ''1''=''1'" << QStringList{"m9"};
            row("stage as text") << "etapa='1'" << QStringList{"m1", "m4", "m5", "m6", "m8", "m9"};
            row("stage 01 is not 1") << "etapa='01'" << QStringList{"m7"};
            row("whole values only") << "event_name='JOGO 1'"
                                     << QStringList{"m1", "m2", "m3", "m4", "m6", "m7"};
            row("blanks around") << "  event_name = 'JOGO 2'   and\tetapa =  '1' " << QStringList{"m5"};
            row("value nobody holds") << "tag='Nada'" << QStringList{};
            row("contradiction") << "event_name='JOGO 1' and event_name='JOGO 2'" << QStringList{};
            row("memo, any case") << "memo='M2'" << QStringList{"m2"};
            row("ID") << "id='3'" << QStringList{"m3"};
            row("calculated field") << "duracao='00:00:07:00'" << QStringList{"m1"};
            row("lookup field") << "font_color='clblue'" << QStringList{"m6"};
        }
    }
    void filtersAdmitTheirRows() {
        QFETCH(QString, engine);
        QFETCH(QString, filter);
        QFETCH(QStringList, memos);
        TDM dm;
        openFresh(dm, "filters",
                  {mark("JOGO 1", "Gol", "1", "m1", -2.0, 5.0), mark("JOGO 1", "Gol", "2", "m2"),
                   mark("JOGO 1", "Falta", "2", "m3"), mark("jogo 1", "GOL", "1", "m4"),
                   mark("JOGO 2", "Gol", "1", "m5"), mark("JOGO 1", "Pé d'água", "1", "m6"),
                   mark("JOGO 1", "Gol", "01", "m7"), mark("JOGO 10", "Gol", "1", "m8"),
                   mark("JOGO 3", "' or '1'='1", "1", "m9")},
                  {{"Pé d'água", "clblue"}}, engine);
        QVERIFY(dm.isOpen());
        dm.setFilter(filter);
        QCOMPARE(visibleMemos(dm), memos);
        QCOMPARE(dm.eventsModel()->rowCount(), memos.size());
        // The same text built the way the console builds it.
        QCOMPARE(quoteFilterValue("Pé d'água"), QString("'Pé d''água'"));
    }

    void unreadableFiltersAreRefused_data() {
        QTest::addColumn<QString>("filter");
        QTest::newRow("unquoted") << "event_name=JOGO";
        QTest::newRow("double quotes") << "event_name=\"JOGO 1\"";
        QTest::newRow("or") << "event_name='a' or tag='b'";
        QTest::newRow("like") << "event_name like 'a%'";
        QTest::newRow("not equal") << "event_name<>'a'";
        QTest::newRow("parentheses") << "(event_name='a')";
        QTest::newRow("unknown field") << "nome='a'";
        QTest::newRow("unclosed quote") << "event_name='a";
        QTest::newRow("dangling and") << "event_name='a' and";
        QTest::newRow("and glued to a value") << "event_name='a'and tag='b'";
        QTest::newRow("SQL after a term") << "event_name='a'; drop table eventos";
        QTest::newRow("text for a number field") << "id='abc'";
        QTest::newRow("missing value") << "event_name=";
    }
    void unreadableFiltersAreRefused() {
        QFETCH(QString, filter);
        TDM dm;
        openFresh(dm, "bad-filters", {mark("JOGO 1", "Gol", "1", "m1"), mark("JOGO 2", "Gol", "1", "m2")});
        const QString before = "event_name='JOGO 1'";
        dm.setFilter(before);
        QVERIFY(!databaseErrorOf([&] { dm.setFilter(filter); }).isNull());
        QCOMPARE(dm.filter(), before); // the filter in force stays
        QCOMPARE(visibleMemos(dm), QStringList{"m1"});
    }

    // ---- visible rows and the current row -----------------------------------------

    void visibleRowsFollowEveryChange() {
        TDM dm;
        openFresh(dm, "visible",
                  {mark("JOGO 1", "Gol", "1", "m1"), mark("JOGO 1", "Gol", "1", "m2"),
                   mark("JOGO 1", "Gol", "2", "m3"), mark("JOGO 2", "Gol", "1", "m4")});
        auto* model = dm.eventsModel();
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy refused(model, &EventsModel::editRefused);
        const int memo = 2, etapa = 5;
        QCOMPARE(model->fieldOf(memo), QString("MEMO"));
        QCOMPARE(model->fieldOf(etapa), QString("ETAPA"));
        dm.setFilter("event_name='JOGO 1' and etapa='1'");
        QCOMPARE(visibleMemos(dm), (QStringList{"m1", "m2"}));

        // A mark the filter admits joins the view and becomes current.
        const qint64 m5 = dm.appendEvent(mark("JOGO 1", "Gol", "1", "m5"));
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.first().at(1).toInt(), 2);
        QCOMPARE(dm.currentRow(), 2);
        QCOMPARE(model->data(model->index(2, 0), Qt::DisplayRole).toLongLong(), m5);
        // One it does not admit is stored but not shown; the current row stays.
        dm.appendEvent(mark("JOGO 1", "Gol", "2", "m6"));
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(dm.field("ID").toLongLong(), m5);

        // Grid edits post at once; a value too long is refused and reported.
        QVERIFY(model->flags(model->index(0, memo)) & Qt::ItemIsEditable);
        QVERIFY(!(model->flags(model->index(0, 1)) & Qt::ItemIsEditable));
        QVERIFY(model->setData(model->index(0, memo), "GOL AOS 00:01", Qt::EditRole));
        QVERIFY(!model->setData(model->index(0, memo), QString(101, 'x'), Qt::EditRole));
        QCOMPARE(refused.size(), 1);
        QVERIFY(refused.first().first().toString().contains("MEMO"));
        QCOMPARE(model->data(model->index(0, memo), Qt::DisplayRole).toString(), QString("GOL AOS 00:01"));
        {
            RawDatabase raw(dm.databasePath());
            QCOMPARE(raw.scalar("SELECT \"MEMO\" FROM eventos WHERE MEMO LIKE 'GOL%'").toString(),
                     QString("GOL AOS 00:01"));
        }
        // An edit that takes a row out of the filter takes it out of the view.
        QVERIFY(model->setData(model->index(1, etapa), "2", Qt::EditRole));
        QCOMPARE(removed.size(), 1);
        QCOMPARE(visibleMemos(dm), (QStringList{"GOL AOS 00:01", "m5"}));
        QCOMPARE(dm.field("ID").toLongLong(), m5);

        // Deleting the last row makes the one before it current.
        dm.deleteCurrent();
        QCOMPARE(removed.size(), 2);
        QCOMPARE(visibleMemos(dm), QStringList{"GOL AOS 00:01"});
        QCOMPARE(dm.field("MEMO").toString(), QString("GOL AOS 00:01"));

        dm.setFiltered(false);
        QCOMPARE(visibleMemos(dm), (QStringList{"GOL AOS 00:01", "m2", "m3", "m4", "m6"}));
        dm.setFilter("event_name='JOGO 1'");
        dm.setFiltered(true);
        dm.deleteVisible();
        QCOMPARE(dm.visibleCount(), 0);
        QCOMPARE(dm.currentRow(), -1);
        QVERIFY(!dm.field("MEMO").isValid());
        dm.setFiltered(false);
        QCOMPARE(visibleMemos(dm), QStringList{"m4"});
        {
            RawDatabase raw(dm.databasePath());
            QCOMPARE(raw.scalar("SELECT count(*) FROM eventos").toInt(), 1);
        }

        // A filter on a value no mark holds yet admits the first mark that holds it.
        dm.setFilter("tag='Pênalti'");
        dm.setFiltered(true);
        QCOMPARE(dm.visibleCount(), 0);
        dm.appendEvent(mark("JOGO 2", "PÊNALTI", "1", "m7"));
        QCOMPARE(visibleMemos(dm), QStringList{"m7"});
        QCOMPARE(dm.field("MEMO").toString(), QString("m7"));
    }

    void afterScrollFollowsTheCurrentRow_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("scroll_signals");
        QTest::addColumn<QString>("current_memo"); // empty: no current row
        QTest::newRow("setCurrentRow") << "setCurrentRow" << 1 << "m1";
        QTest::newRow("setCurrentRow past the end clamps") << "setCurrentRow 9" << 1 << "m2";
        QTest::newRow("first") << "first" << 1 << "m1";
        QTest::newRow("last") << "last" << 1 << "m2";
        QTest::newRow("filter keeping the current mark") << "setFilter project" << 1 << "m2";
        QTest::newRow("filter hiding the current mark") << "setFilter stage 2" << 1 << "m3";
        QTest::newRow("filtering off") << "setFiltered off" << 1 << "m2";
        QTest::newRow("refresh") << "refresh" << 1 << "m2";
        QTest::newRow("reopen") << "reopen" << 1 << "m2";
        QTest::newRow("append admitted") << "append stage 1" << 1 << "m4";
        QTest::newRow("append not admitted") << "append stage 2" << 0 << "m2";
        QTest::newRow("edit keeping the row") << "edit memo" << 0 << "m2 edited";
        QTest::newRow("edit hiding the row") << "edit stage" << 1 << "m1";
        QTest::newRow("delete") << "deleteCurrent" << 1 << "m1";
        QTest::newRow("delete the view") << "deleteVisible" << 1 << "";
        QTest::newRow("refused filter") << "setFilter bad" << 0 << "m2";
        QTest::newRow("refused append") << "append too long" << 0 << "m2";
    }
    void afterScrollFollowsTheCurrentRow() {
        QFETCH(QString, operation);
        QFETCH(int, scroll_signals);
        QFETCH(QString, current_memo);
        TDM dm;
        openFresh(dm, "after-scroll",
                  {mark("JOGO 1", "Gol", "1", "m1"), mark("JOGO 1", "Gol", "1", "m2"),
                   mark("JOGO 1", "Gol", "2", "m3")});
        dm.setFilter("event_name='JOGO 1' and etapa='1'");
        dm.last();
        QCOMPARE(dm.field("MEMO").toString(), QString("m2"));
        QSignalSpy scrolled(&dm, &TDM::afterScroll);

        if (operation == "setCurrentRow")
            dm.setCurrentRow(0);
        else if (operation == "setCurrentRow 9")
            dm.setCurrentRow(9);
        else if (operation == "first")
            dm.first();
        else if (operation == "last")
            dm.last();
        else if (operation == "setFilter project")
            dm.setFilter("event_name='JOGO 1'");
        else if (operation == "setFilter stage 2")
            dm.setFilter("event_name='JOGO 1' and etapa='2'");
        else if (operation == "setFiltered off")
            dm.setFiltered(false);
        else if (operation == "refresh")
            dm.refresh();
        else if (operation == "reopen")
            dm.open(dm.databasePath());
        else if (operation == "append stage 1")
            dm.appendEvent(mark("JOGO 1", "Gol", "1", "m4"));
        else if (operation == "append stage 2")
            dm.appendEvent(mark("JOGO 1", "Gol", "2", "m4"));
        else if (operation == "edit memo")
            dm.editCurrent("MEMO", "m2 edited");
        else if (operation == "edit stage")
            dm.editCurrent("ETAPA", "2");
        else if (operation == "deleteCurrent")
            dm.deleteCurrent();
        else if (operation == "deleteVisible")
            dm.deleteVisible();
        else if (operation == "setFilter bad")
            QVERIFY(!databaseErrorOf([&] { dm.setFilter("etapa=1"); }).isNull());
        else if (operation == "append too long")
            QVERIFY(
                !databaseErrorOf([&] { dm.appendEvent(mark(QString(41, 'J'), "Gol", "1", "m4")); }).isNull());
        else
            QFAIL("unknown operation");

        QCOMPARE(scrolled.size(), scroll_signals);
        QCOMPARE(dm.field("MEMO").toString(), current_memo);
        QCOMPARE(dm.hasCurrent(), !current_memo.isEmpty());
    }

    void refreshReadsOtherWriters() {
        TDM dm;
        openFresh(dm, "refresh", {mark("JOGO 1", "Gol", "1", "m1"), mark("JOGO 1", "Gol", "1", "m2")});
        dm.setFilter("event_name='JOGO 1'");
        dm.first();
        {
            RawDatabase raw(dm.databasePath());
            QCOMPARE(raw.run("INSERT INTO eventos (EVENT_NAME, \"MEMO\", TAG, ETAPA) VALUES (?, ?, ?, ?)",
                             {"JOGO 1", "from elsewhere", "Gol", "1"}),
                     QString());
            QCOMPARE(raw.run("UPDATE eventos SET \"MEMO\" = ? WHERE \"MEMO\" = ?", {"m1 renamed", "m1"}),
                     QString());
        }
        dm.refresh();
        QCOMPARE(visibleMemos(dm), (QStringList{"m1 renamed", "m2", "from elsewhere"}));
        QCOMPARE(dm.field("MEMO").toString(), QString("m1 renamed"));
    }

    // ---- a server ---------------------------------------------------------------

    void serverDatabaseGetsTheSameTables() {
        const QString address = freshServerDatabase();
        QVERIFY(!address.isEmpty());
        qint64 kept_id = 0;
        {
            TDM dm;
            dm.open(address, server_->password());
            QVERIFY(dm.isOpen());
            QCOMPARE(dm.databasePath(), address);
            QCOMPARE(dm.visibleCount(), 0);
            RawDatabase raw(address, server_->password());
            // Same columns and lengths as a file, plus the row's identifier and version.
            QCOMPARE(raw.columns("eventos"), kEventosColumns + QStringList({"MARK_UID", "ROW_VERSION"}));
            QCOMPARE(raw.columns("tags"), kTagsColumns);
            QCOMPARE(raw.scalar("SELECT string_agg(column_name || '=' || character_maximum_length, ',' "
                                "ORDER BY ordinal_position) FROM information_schema.columns "
                                "WHERE table_name = 'eventos' AND character_maximum_length IS NOT NULL")
                         .toString(),
                     QString("EVENT_NAME=40,MEMO=100,FILE_CH1=150,FILE_CH2=150,FILE_CH3=150,FILE_CH4=150,"
                             "FILE_CH5=255,FILE_CH6=255,TAG=255,ETAPA=50,DECORRIDO=50,MARK_UID=40"));
            QVERIFY(
                !raw.run("INSERT INTO eventos (\"EVENT_NAME\") VALUES (?)", {QString(41, 'x')}).isEmpty());
            QVERIFY(!raw.run("INSERT INTO tags (\"COLOR\") VALUES (?)", {QString(26, 'x')}).isEmpty());
            kept_id = dm.appendEvent(mark("JOGO 1", "Gol", "1", "Gol aos 00:00:03 da etapa 1", 12.25, 19.25));
            dm.appendEvent(mark("JOGO 1", "Falta", "2", "dropped"));
            dm.deleteCurrent();
            dm.appendTag("Gol", "clgreen");
            dm.appendTag("Falta", QString());
        }
        TDM dm;
        dm.open(address, server_->password());
        QCOMPARE(visibleMemos(dm), QStringList({"Gol aos 00:00:03 da etapa 1"}));
        QCOMPARE(dm.field("ID").toLongLong(), kept_id);
        QCOMPARE(dm.field("CUE_IN").toDouble(), 12.25);
        QCOMPARE(dm.field("DURACAO").toString(), QString("00:00:07:00"));
        QCOMPARE(dm.field("FONT_COLOR").toString(), QString("clgreen"));
        QCOMPARE(dm.tagName(0), QString("Falta"));
        QCOMPARE(dm.appendEvent(mark("JOGO 2", "Gol", "1", "new")), kept_id + 2);
    }

    void serverDatabaseLackingAColumnIsRefused_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("column");
        QTest::newRow("eventos.MEMO") << "eventos"
                                      << "MEMO";
        QTest::newRow("eventos.FILE_CH6") << "eventos"
                                          << "FILE_CH6";
        QTest::newRow("eventos.ROW_VERSION") << "eventos"
                                             << "ROW_VERSION";
        QTest::newRow("tags.COLOR") << "tags"
                                    << "COLOR";
    }
    void serverDatabaseLackingAColumnIsRefused() {
        QFETCH(QString, table);
        QFETCH(QString, column);
        const QString address = freshServerDatabase();
        QVERIFY(!address.isEmpty());
        {
            TDM dm;
            dm.open(address, server_->password());
        }
        {
            RawDatabase raw(address, server_->password());
            QCOMPARE(raw.run(QString("ALTER TABLE %1 DROP COLUMN \"%2\"").arg(table, column)), QString());
        }
        TDM dm;
        const QString error = databaseErrorOf([&] { dm.open(address, server_->password()); });
        QVERIFY2(error.contains(table) && error.contains(column), qPrintable(error));
        QVERIFY(!dm.isOpen());
    }

    // The password reaches the server and nothing else: not the address shown, not
    // the message of a refusal.
    void serverPasswordIsNeverShown() {
        const QString address = freshServerDatabase();
        QVERIFY(!address.isEmpty());
        TDM dm;
        const QString wrong = "not-the-password-4711";
        const QString refused = databaseErrorOf([&] { dm.open(address, wrong); });
        QVERIFY2(!refused.isNull() && !refused.contains(wrong), qPrintable(refused));
        QVERIFY(!dm.isOpen());

        // A password written into the address is taken out of it.
        QString with_password = address;
        with_password.replace("ravelin@", "ravelin:" + server_->password() + "@");
        dm.open(with_password, QString());
        QVERIFY(dm.isOpen());
        QCOMPARE(dm.databasePath(), address);

        const QString unreadable = databaseErrorOf([&] { dm.open("postgresql://" + wrong + "@/x?y"); });
        QVERIFY2(!unreadable.isNull() && !unreadable.contains(wrong), qPrintable(unreadable));
        QVERIFY(!dm.isOpen());
    }

    // Two stations on one server: what one posts, edits or deletes reaches the
    // other's dataset through the server's notices, row by row (the grid keeps its
    // current row), also when another tool writes; an edit made on a version the
    // other station already changed is refused and shows the winner's values.
    void twoStationsShareMarks() {
        const QString address = freshServerDatabase();
        QVERIFY(!address.isEmpty());
        TDM a;
        TDM b;
        a.open(address, server_->password());
        a.appendEvents({mark("JOGO 1", "Gol", "1", "m1"), mark("JOGO 1", "Falta", "1", "m2")});
        b.open(address, server_->password());
        b.setFilter("event_name='JOGO 1'");
        b.first();
        QAbstractItemModelTester tester(b.eventsModel(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(b.eventsModel(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(b.eventsModel(), &QAbstractItemModel::rowsInserted);

        // Posted on A.
        const qint64 m3 = a.appendEvent(mark("JOGO 1", "Gol", "2", "m3"));
        a.appendEvent(mark("JOGO 2", "Gol", "1", "other project"));
        QVERIFY(testing::waitFor([&] { return b.visibleCount() == 3; }));
        QCOMPARE(visibleMemos(b), (QStringList{"m1", "m2", "m3"}));
        QCOMPARE(b.field("MEMO").toString(), QString("m1")); // still the operator's row
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(b.fieldAt(2, "ID").toLongLong(), m3);

        // Edited on A, also out of B's filter and back.
        a.last();
        a.setFilter("event_name='JOGO 1'");
        a.last();
        a.editCurrent("MEMO", "m3 edited");
        QVERIFY(testing::waitFor([&] { return b.fieldAt(2, "MEMO").toString() == "m3 edited"; }));
        a.editCurrent("EVENT_NAME", "JOGO 9"); // leaves A's view too
        QVERIFY(testing::waitFor([&] { return b.visibleCount() == 2; }));
        {
            RawDatabase raw(address, server_->password());
            QCOMPARE(
                raw.run("UPDATE eventos SET \"EVENT_NAME\" = 'JOGO 1', \"ROW_VERSION\" = \"ROW_VERSION\" + 1 "
                        "WHERE \"ID\" = ?",
                        {m3}),
                QString());
            QCOMPARE(raw.run("INSERT INTO eventos (\"EVENT_NAME\", \"MEMO\") VALUES ('JOGO 1', 'by a tool')"),
                     QString());
        }
        QVERIFY(testing::waitFor([&] { return b.visibleCount() == 4; }));
        QCOMPARE(visibleMemos(b), (QStringList{"m1", "m2", "m3 edited", "by a tool"}));
        QCOMPARE(b.field("MEMO").toString(), QString("m1"));

        // Both edit m2: A first; B, not yet told, is refused and shows A's value.
        a.setFilter("");
        a.setCurrentRow(1);
        QCOMPARE(a.field("MEMO").toString(), QString("m2"));
        b.setCurrentRow(1);
        a.editCurrent("MEMO", "first wins");
        QSignalSpy refused(b.eventsModel(), &EventsModel::editRefused);
        const QModelIndex memo = b.eventsModel()->index(1, 2);
        QCOMPARE(b.eventsModel()->fieldOf(2), QString("MEMO"));
        QVERIFY(!b.eventsModel()->setData(memo, "second", Qt::EditRole));
        QCOMPARE(refused.size(), 1);
        QVERIFY2(refused.first().first().toString().contains("outra estação"),
                 qPrintable(refused.first().first().toString()));
        QCOMPARE(b.fieldAt(1, "MEMO").toString(), QString("first wins"));
        QCOMPARE(b.eventsModel()->data(memo, Qt::DisplayRole).toString(), QString("first wins"));
        // Now up to date, B's edit goes through and reaches A.
        b.editCurrent("MEMO", "second, later");
        QVERIFY(testing::waitFor([&] { return a.field("MEMO").toString() == "second, later"; }));

        // Deleted on A: B's current row (m2) stays current.
        a.first();
        a.deleteCurrent();
        QVERIFY(testing::waitFor([&] { return b.visibleCount() == 3; }));
        QCOMPARE(visibleMemos(b), (QStringList{"second, later", "m3 edited", "by a tool"}));
        QCOMPARE(b.field("MEMO").toString(), QString("second, later"));
        // An edit of a mark deleted elsewhere is refused and the row leaves the view.
        a.setCurrentRow(0);
        QCOMPARE(a.field("MEMO").toString(), QString("second, later"));
        a.deleteCurrent();
        const QString gone = databaseErrorOf([&] { b.editCurrent("MEMO", "too late"); });
        QVERIFY2(gone.contains("apagado em outra estação"), qPrintable(gone));
        QCOMPARE(visibleMemos(b), (QStringList{"m3 edited", "by a tool"}));
        QCOMPARE(resets.size(), 0);
        // Nothing of this reached B twice.
        QTest::qWait(200);
        QCOMPARE(visibleMemos(b), (QStringList{"m3 edited", "by a tool"}));
    }

    // The server stopped mid-project: marks wait in the journal, shown at once and
    // counted; when it is back each arrives once, in the order logged, and the
    // operator hears once of each change.
    void marksWaitWhileTheServerIsAway() {
        const QString address = freshServerDatabase();
        QVERIFY(!address.isEmpty());
        TDM dm;
        dm.setJournalPath(testing::freshTestFolder("event-db-journal") + "/marcas.db");
        dm.open(address, server_->password());
        QCOMPARE(dm.databaseKind(), QString("PostgreSQL"));
        dm.appendEvent(mark("JOGO 1", "Gol", "1", "before"));
        QSignalSpy lost(&dm, &TDM::serverLost);
        QSignalSpy back(&dm, &TDM::serverBack);

        QVERIFY2(server_->stop(), qPrintable(server_->errorText()));
        QStringList waited;
        for (int i = 1; i <= 5; ++i) {
            const qint64 id = dm.appendEvent(mark("JOGO 1", "Gol", "1", QString("w%1").arg(i)));
            QVERIFY(id > 0);
            QCOMPARE(dm.field("MEMO").toString(), QString("w%1").arg(i)); // shown at once, current
            QVERIFY(dm.isWaiting(dm.currentRow()));
            waited << QString("w%1").arg(i);
        }
        QCOMPARE(lost.size(), 1);
        QVERIFY(!dm.serverAnswers());
        QCOMPARE(dm.waitingCount(), 5);
        QCOMPARE(dm.waitingText(), QString("5 marcas aguardando o banco de dados"));
        QCOMPARE(dm.stateText(),
                 "PostgreSQL: " + address + " (sem resposta)\n5 marcas aguardando o banco de dados");
        QCOMPARE(visibleMemos(dm), QStringList{"before"} + waited);
        QVERIFY(!dm.isWaiting(0));
        // A waiting mark is not edited or deleted until it is posted.
        QVERIFY(!databaseErrorOf([&] { dm.editCurrent("MEMO", "changed"); }).isNull());

        QVERIFY2(server_->start(), qPrintable(server_->errorText()));
        QVERIFY(testing::waitFor([&] { return back.size() == 1; }, 30000));
        QCOMPARE(lost.size(), 1);
        QVERIFY(dm.serverAnswers());
        QCOMPARE(dm.waitingCount(), 0);
        QCOMPARE(dm.waitingText(), QString());
        QCOMPARE(dm.stateText(), "PostgreSQL: " + address + " (conectado)");
        QCOMPARE(visibleMemos(dm), QStringList{"before"} + waited);
        for (int row = 0; row < dm.visibleCount(); ++row)
            QVERIFY(!dm.isWaiting(row));
        // On the server: once each, IDs in the order logged.
        RawDatabase raw(address, server_->password());
        QCOMPARE(raw.scalar("SELECT string_agg(\"MEMO\", ',' ORDER BY \"ID\") FROM eventos").toString(),
                 QString("before,w1,w2,w3,w4,w5"));
        // Posting goes on as before, and another station sees everything.
        dm.appendEvent(mark("JOGO 1", "Gol", "1", "after"));
        TDM other;
        other.open(address, server_->password());
        QCOMPARE(visibleMemos(other), QStringList{"before"} + waited + QStringList{"after"});
        QCOMPARE(back.size(), 1);
    }

    // What may be shown (and stored) of a database text: never a password, also when
    // the address cannot be read.
    void shownDatabaseTextHidesPasswords_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("file") << "/data/replaydb.db"
                              << "/data/replaydb.db";
        QTest::newRow("server with password") << "postgresql://op:secret@db.local:5433/jogo"
                                              << "postgresql://op@db.local:5433/jogo";
        QTest::newRow("no host after the password") << "postgresql://op:secret@"
                                                    << "postgresql://";
        QTest::newRow("a password with no @") << "postgresql://op:secret"
                                              << "postgresql://…";
        QTest::newRow("no user, host and port") << "postgresql://db.local:5433/jogo"
                                                << "postgresql://db.local:5433/jogo";
        QTest::newRow("query") << "postgresql://op:secret@db.local/jogo?x=1"
                               << "postgresql://db.local/jogo?x=1";
    }
    void shownDatabaseTextHidesPasswords() {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QCOMPARE(eventdb::shownDatabaseText(typed), shown);
        QVERIFY(!eventdb::shownDatabaseText(typed).contains("secret"));
    }

    // An event file moved to the server: every mark and the missing tags arrive;
    // a second import of the same file adds nothing, nor does one after marks were
    // edited in the file; the file is read only (its journal stays as it was).
    void importCopiesAnEventFileOnce() {
        const QString file = testing::freshTestFolder("event-db-import") + "/replaydb.db";
        std::vector<QVariantMap> marks;
        for (int i = 1; i <= 1000; ++i)
            marks.push_back(mark(QString("JOGO %1").arg(i % 3), "Gol", QString::number(1 + i % 4),
                                 QString("m%1").arg(i), i, i + 7));
        {
            TDM source;
            source.open(file);
            source.appendEvents(marks);
            source.appendTag("Gol", "clgreen");
            source.appendTag("Falta", "clred");
        }
        auto journalOf = [&file](const char* set = nullptr) {
            QString mode;
            {
                QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "journal");
                db.setDatabaseName(file);
                if (db.open()) {
                    QSqlQuery query(db);
                    query.exec(set ? QString("PRAGMA journal_mode = %1").arg(set)
                                   : QString("PRAGMA journal_mode"));
                    if (query.next()) mode = query.value(0).toString();
                }
            }
            QSqlDatabase::removeDatabase("journal");
            return mode;
        };
        QCOMPARE(journalOf("DELETE"), QString("delete"));
        const QString address = freshServerDatabase();
        QVERIFY(!address.isEmpty());
        TDM dm;
        dm.open(address, server_->password());
        dm.appendTag("Gol", "clblue");
        dm.appendEvent(mark("JOGO 9", "Gol", "1", "already there"));

        const ImportCounts first = importEventFile(dm, file);
        QCOMPARE(first.read, 1000);
        QCOMPARE(first.added, 1000);
        QCOMPARE(first.existed, 0);
        QCOMPARE(first.tags_added, 1);
        QCOMPARE(importCountsText(first),
                 QString("1000 marcas lidas, 1000 importadas, 0 já existiam no banco"));
        dm.setFiltered(false);
        QCOMPARE(dm.visibleCount(), 1001);
        QCOMPARE(dm.fieldAt(0, "MEMO").toString(), QString("already there"));
        QCOMPARE(dm.fieldAt(1, "MEMO").toString(), QString("m1"));
        QCOMPARE(dm.fieldAt(1000, "MEMO").toString(), QString("m1000"));
        QCOMPARE(dm.fieldAt(1000, "CUE_IN").toDouble(), 1000.0);
        QCOMPARE(dm.fieldAt(1000, "DURACAO").toString(), QString("00:00:07:00"));

        const ImportCounts second = importEventFile(dm, file);
        QCOMPARE(second.read, 1000);
        QCOMPARE(second.added, 0);
        QCOMPARE(second.existed, 1000);
        QCOMPARE(second.tags_added, 0);
        QCOMPARE(dm.visibleCount(), 1001);
        QCOMPARE(dm.tagCount(), 2);
        // Marks edited in the file since (memo, stage, cue points) are the same marks.
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "edit");
            db.setDatabaseName(file);
            QVERIFY(db.open());
            QSqlQuery edit(db);
            QVERIFY(edit.exec("UPDATE eventos SET \"MEMO\" = 'edited', \"ETAPA\" = '4', \"CUE_IN\" = 0.5 "
                              "WHERE \"ID\" <= 10"));
            QCOMPARE(edit.numRowsAffected(), 10);
        }
        QSqlDatabase::removeDatabase("edit");
        QCOMPARE(importEventFile(dm, file).added, 0);
        QCOMPARE(dm.visibleCount(), 1001);
        QCOMPARE(journalOf(), QString("delete")); // never switched to a write-ahead log
        // A file is never imported into a file.
        TDM other;
        openFresh(other, "import-into-file");
        QVERIFY(!databaseErrorOf([&] { importEventFile(other, file); }).isNull());
    }

    // Which file systems count as network shares (where the write-ahead log is not
    // used); a file on a local disk keeps its write-ahead log.
    void networkSharesKeepARollbackJournal_data() {
        QTest::addColumn<qulonglong>("type");
        QTest::addColumn<bool>("network");
        QTest::newRow("nfs") << qulonglong(0x6969) << true;
        QTest::newRow("smb") << qulonglong(0x517B) << true;
        QTest::newRow("cifs") << qulonglong(0xFF534D42) << true;
        QTest::newRow("smb2") << qulonglong(0xFE534D42) << true;
        QTest::newRow("ext4") << qulonglong(0xEF53) << false;
        QTest::newRow("tmpfs") << qulonglong(0x01021994) << false;
        QTest::newRow("overlay") << qulonglong(0x794C7630) << false;
    }
    void networkSharesKeepARollbackJournal() {
        QFETCH(qulonglong, type);
        QFETCH(bool, network);
        QCOMPARE(eventdb::isNetworkFileSystemType(type), network);
        TDM dm;
        openFresh(dm, "journal-mode");
        QVERIFY(!dm.onNetworkShare());
        RawDatabase raw(dm.databasePath());
        QCOMPARE(raw.scalar("PRAGMA journal_mode").toString(), QString("wal"));
    }

    // ---- durability ---------------------------------------------------------------

    void aKilledConsoleKeepsItsPostedMark() {
        const QString path = testing::freshTestFolder("event-db-killed") + "/" + TDM::defaultDatabaseName();
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {kPostAndWaitArgument, path});
        QVERIFY(child.waitForStarted());
        QByteArray output;
        while (!output.contains('\n') && child.state() == QProcess::Running && child.waitForReadyRead(20000))
            output += child.readAllStandardOutput();
        child.kill(); // SIGKILL: no destructor, no close, no checkpoint
        QVERIFY(child.waitForFinished(10000));
        QVERIFY2(output.startsWith("posted "), output.constData());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const qint64 id = output.mid(7).trimmed().toLongLong();

        TDM dm;
        dm.open(path);
        QCOMPARE(dm.visibleCount(), 1);
        QCOMPARE(dm.field("ID").toLongLong(), id);
        QCOMPARE(dm.field("MEMO").toString(), QString("Gol aos 00:00:03 da etapa 1"));
        QCOMPARE(dm.field("DECORRIDO").toString(), QString("00:00:04"));
        QCOMPARE(dm.field("DURACAO").toString(), QString("00:00:07:00"));
    }
};

int main(int argc, char** argv) {
    if (argc == 3 && qstrcmp(argv[1], kPostAndWaitArgument) == 0) {
        QCoreApplication app(argc, argv);
        return postMarkAndWait(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestEventDatabase test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_event_database.moc"
