/*
 * Holds the event marks and tags of a database in memory and serves them to two item models; a
 * change goes to the database, or to a local journal, before it reaches memory. Rows stay in ID
 * order beside a parallel vector of filter keys, and a third vector lists the positions that pass
 * the filter, so the three must change together. On a shared server, notices bring in other
 * stations' changes. When the server stops answering, new marks wait in the journal until a timer
 * and a socket probe lead to a reconnect that posts them.
 */
#include "events/UDataModule.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

#include "base/funcoes.h"
#include "events/event_backend.h"
#include "events/event_filter.h"
#include "events/recording_path.h"

namespace ravelin {

using eventdb::Field;
using eventdb::FieldKind;

namespace {

// NaN equals nothing, itself included, so an empty cue never matches a number in a filter and has
// to be tested with std::isnan.
constexpr double kNull = std::numeric_limits<double>::quiet_NaN();

// The text fields the console filters on get an interned key per row, so that a
// filter over them compares integers.
constexpr std::array<Field, 3> kKeyedFields{Field::EventName, Field::Tag, Field::Etapa};
constexpr int kNoKey = -1; // a filter value no row holds (yet)
constexpr int kNotKeyed = -1;

// The slot returned is the field's position in kKeyedFields, and so also its position in
// RowKeys::key.
int keySlotOf(Field field) {
    for (int i = 0; i < int(kKeyedFields.size()); ++i)
        if (kKeyedFields[i] == field) return i;
    return kNotKeyed;
}

QString columnName(Field field) {
    return QString::fromLatin1(eventdb::fieldInfo(field).name);
}
// Identifiers are always double-quoted in our SQL (MEMO among them).
QString quotedColumn(Field field) {
    return QLatin1Char('"') + columnName(field) + QLatin1Char('"');
}

// The order is a contract: CUE_IN, CUE_OUT, then the text slots from 0 up. rowOf reads and
// insertRow, flushJournal and importEvents bind by these positions, so a change here has to be
// made in all of them.
QString storedColumnList() {
    QStringList columns{quotedColumn(Field::CueIn), quotedColumn(Field::CueOut)};
    for (int slot = 0; slot < eventdb::kTextCount; ++slot)
        columns << quotedColumn(eventdb::textField(slot));
    return columns.join(QLatin1String(", "));
}

constexpr int kTagMax = 40;
constexpr int kColorMax = 25;

// The columns the eventos table must have. Calculated fields are left out because textOf works
// them out and nothing stores them.
QStringList eventosColumns() {
    QStringList names;
    for (int i = 0; i < eventdb::kFieldCount; ++i)
        if (eventdb::fieldInfo(i).kind != FieldKind::Calculated) names << columnName(static_cast<Field>(i));
    return names;
}

[[noreturn]] void fail(const QString& text) {
    throw DatabaseError(text.toStdString());
}

// Ends a transaction: committed, or rolled back with the operator's message
// "<what>: <the engine's reason>".
void commitOrFail(QSqlDatabase& db, const QString& what) {
    if (db.commit()) return;
    // Read before the rollback, which can replace the driver's last error with its own.
    const QString reason = db.lastError().text();
    db.rollback();
    fail(QStringLiteral("%1: %2").arg(what, reason));
}

// Refuses a text that is too long and never shortens it. The limit itself is allowed: with a limit
// of 40, 40 characters pass and 41 throw.
void checkLength(const QString& field, const QString& value, int max_length) {
    const int length = eventdb::characterCount(value);
    if (length > max_length)
        fail(QStringLiteral("O campo %1 aceita no máximo %2 caracteres (recebeu %3)")
                 .arg(field)
                 .arg(max_length)
                 .arg(length));
}

// A null QString becomes a typed SQL NULL, while an empty one that is not null is stored as empty
// text.
QVariant nullableText(const QString& text) {
    return text.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
}
QVariant nullableNumber(double value) {
    return std::isnan(value) ? QVariant(QMetaType::fromType<double>()) : QVariant(value);
}

// One mark as held in memory. The ID is 0 until the database or the journal gives one.
struct EventRow {
    qint64 id = 0;
    double cue_in = kNull; // NaN stands for NULL
    double cue_out = kNull;
    std::array<QString, eventdb::kTextCount> text;
    // On a shared server: the identifier made where the mark was logged, and the
    // version of the row this station last read (raised by every change).
    QString uid;
    // Stays 0 on a database that does not share rows, where it is neither read nor compared.
    qint64 version = 0;
};

struct RowKeys {
    std::array<int, kKeyedFields.size()> key{};
};

struct TagRow {
    qint64 id = 0;
    QString tag;
    QString color;
};

// A filter term ready for evaluation.
struct CompiledTerm {
    eventdb::FilterTerm term;
    // Set for a field in kKeyedFields: admits() then compares `key` with the row's key in this
    // slot and needs no text folding.
    int key_slot = kNotKeyed;
    int key = kNoKey;
};

// Qt registers database connections by name for the whole process, and adding a name again
// replaces the first connection. The counter gives each module its own names.
std::atomic<int> connection_counter{0};

} // namespace

// The module's state and the work behind its public methods. Failures leave here as DatabaseError
// through fail(); the checks for an open database and for row ranges are mostly made by the TDM
// methods before they call in.
struct TDM::Private {
    TDM& q;
    QString connection_name;
    QSqlDatabase db;
    // Prepared once per connection. It must be released before the connection is closed or
    // removed, because it still refers to it.
    std::unique_ptr<QSqlQuery> insert_query;
    std::unique_ptr<eventdb::Backend> backend;
    QString path; // what the operator named: a file, or a server address without password
    bool open = false;

    // Events dataset: every row in ID order, the interned keys of each, and the
    // positions (into rows) of the visible ones, ascending.
    std::vector<EventRow> rows;
    // keys[i] belongs to rows[i]: whatever inserts, moves or erases in one has to do the same in
    // the other.
    std::vector<RowKeys> keys;
    std::vector<int> visible;
    // For example, with visible = {2, 5, 9} and current = 1 the current mark is rows[5]. It is -1
    // when there is no current mark.
    int current = -1; // index into visible
    QString filter_text;
    std::vector<CompiledTerm> terms;
    bool filtered = true;
    QHash<QString, int> key_dictionary; // case-folded text -> key

    // Tags dataset and the lookup behind FONT_COLOR.
    std::vector<TagRow> tags;
    // Filled by rebuildTagColors, with the exact tag name as key; letter case counts here, unlike
    // in the filter.
    QHash<QString, QString> tag_colors;

    EventsModel* events_model = nullptr;
    TagsModel* tags_model = nullptr;

    explicit Private(TDM& owner) : q(owner) {}

    void requireOpen() const {
        if (!open) fail(QStringLiteral("O banco de dados não está aberto"));
    }

    QSqlQuery query() const { return QSqlQuery(db); }
    // False without a backend too, which keeps the journal, identifier and version paths off for a
    // plain file and after closing.
    bool shares() const { return backend && backend->sharesRows(); }
    // The columns read into a row: the stored fields, and on a server the row's
    // identifier and version after them.
    QString selectColumns() const {
        // rowOf depends on these positions: ID at 0, the cues at 1 and 2, the texts from 3, and on
        // a server MARK_UID at 3 + kTextCount and ROW_VERSION right after it.
        return QStringLiteral("\"ID\", ") + storedColumnList() +
               (shares() ? QStringLiteral(", \"MARK_UID\", \"ROW_VERSION\"") : QString());
    }
    // ID and ROW_VERSION are not in the list: the database fills them in for a new row.
    QString insertColumns() const {
        return storedColumnList() + (shares() ? QStringLiteral(", \"MARK_UID\"") : QString());
    }
    void exec(QSqlQuery& statement, const QString& what) const {
        if (!statement.exec()) fail(QStringLiteral("%1: %2").arg(what, statement.lastError().text()));
    }
    void execText(const QString& sql) const {
        QSqlQuery statement = query();
        if (!statement.exec(sql)) fail(QStringLiteral("%1: %2").arg(sql, statement.lastError().text()));
    }

    // ---- keys and filter --------------------------------------------------------
    int internKey(const QString& text) {
        // Texts that fold alike share one key. Keys count up from 0 in the order texts are first
        // met, so the dictionary's size is the next free key. They hold only until loadEvents
        // clears the dictionary.
        const QString folded = eventdb::foldText(text);
        auto it = key_dictionary.constFind(folded);
        if (it != key_dictionary.constEnd()) return it.value();
        const int key = int(key_dictionary.size());
        key_dictionary.insert(folded, key);
        resolveTermKeys(); // a filter value nobody held may now be held
        return key;
    }
    RowKeys keysOf(const EventRow& row) {
        RowKeys result;
        for (size_t i = 0; i < kKeyedFields.size(); ++i)
            result.key[i] = internKey(row.text[eventdb::fieldInfo(kKeyedFields[i]).text_slot]);
        return result;
    }
    // A value missing from the dictionary gets kNoKey. Row keys start at 0, so such a term matches
    // no row until internKey meets the text and calls this again.
    void resolveTermKeys() {
        for (auto& compiled : terms)
            if (compiled.key_slot != kNotKeyed)
                compiled.key = key_dictionary.value(compiled.term.folded_value, kNoKey);
    }
    // A row has to pass all terms, so the reordering below changes the cost of a check and not its
    // result.
    void setTerms(const std::vector<eventdb::FilterTerm>& parsed) {
        terms.clear();
        for (const auto& term : parsed)
            terms.push_back({term, keySlotOf(term.field), kNoKey});
        // Integer comparisons first: they decide most rows.
        std::stable_partition(terms.begin(), terms.end(),
                              [](const CompiledTerm& t) { return t.key_slot != kNotKeyed; });
        resolveTermKeys();
    }

    // Needs keys[index] to be up to date already; callers therefore add a row's keys before
    // asking. Without terms every row passes.
    bool admits(int index) const {
        if (!filtered) return true;
        const RowKeys& row_keys = keys[index];
        for (const auto& compiled : terms) {
            if (compiled.key_slot != kNotKeyed) {
                if (row_keys.key[compiled.key_slot] != compiled.key) return false;
            } else if (!admitsSlow(index, compiled.term)) {
                return false;
            }
        }
        return true;
    }
    bool admitsSlow(int index, const eventdb::FilterTerm& term) const {
        const EventRow& row = rows[index];
        switch (eventdb::fieldInfo(term.field).kind) {
        case FieldKind::Key:
            // A double holds whole numbers exactly up to 2^53, which also covers the waiting IDs,
            // since these begin at 2^52.
            return double(row.id) == term.number;
        case FieldKind::Number:
            // An exact comparison of doubles: a cue matches only when the filter's number has the
            // same value, and an empty cue matches none.
            return (term.field == Field::CueIn ? row.cue_in : row.cue_out) == term.number;
        default:
            // Calculated fields are compared by the text they show, so a term on the duration is
            // matched against its time code.
            return eventdb::foldText(textOf(index, term.field)) == term.folded_value;
        }
    }

    // Callers keep this ID across a rebuild and give it to visibleRowOf afterwards, because
    // positions do not survive one.
    qint64 currentId() const { return current >= 0 ? rows[visible[current]].id : -1; }
    // The visible position of the mark `id`, -1 when it is not visible.
    int visibleRowOf(qint64 id) const {
        // A binary search is possible because rows are in ID order and `visible` is ascending, so
        // the IDs seen through `visible` ascend as well.
        const auto it =
            std::lower_bound(visible.begin(), visible.end(), id,
                             [this](int index, qint64 wanted) { return rows[index].id < wanted; });
        return it != visible.end() && rows[*it].id == id ? int(it - visible.begin()) : -1;
    }

    // Works the view out anew from rows, keys and terms. It sends no signal and leaves `current`
    // alone: the caller wraps it in a model reset and then sets the current row.
    void rebuildVisible() {
        visible.clear();
        const int count = int(rows.size());
        if (!filtered || terms.empty()) {
            visible.resize(count);
            std::iota(visible.begin(), visible.end(), 0);
            return;
        }
        for (const auto& compiled : terms)
            if (compiled.key_slot != kNotKeyed && compiled.key == kNoKey) return; // nobody holds it
        visible.reserve(count / 8);
        for (int i = 0; i < count; ++i)
            if (admits(i)) visible.push_back(i);
    }

    // ---- values -----------------------------------------------------------------
    QString textOf(int index, Field field) const {
        const EventRow& row = rows[index];
        const auto& info = eventdb::fieldInfo(field);
        // Stored texts are answered here; the cases below serve the ID, the cues and the
        // calculated fields.
        if (info.text_slot >= 0) return row.text[info.text_slot];
        switch (field) {
        case Field::Id:
            return QString::number(row.id);
        case Field::CueIn:
            return std::isnan(row.cue_in) ? QString() : QString::number(row.cue_in);
        case Field::CueOut:
            return std::isnan(row.cue_out) ? QString() : QString::number(row.cue_out);
        case Field::Duracao: {
            // An empty cue counts as zero, as a number field read from a NULL does.
            const double in = std::isnan(row.cue_in) ? 0.0 : row.cue_in;
            const double out = std::isnan(row.cue_out) ? 0.0 : row.cue_out;
            return SecondsToTimeCode(out - in);
        }
        case Field::FontColor:
            // A tag that is not in the list gives a null text.
            return tag_colors.value(row.text[eventdb::fieldInfo(Field::Tag).text_slot]);
        default: {
            // The default case takes what is left, the thumbnails, and counts cameras from 1. Row
            // 57 with the field after Thumb1 gives dir_jpg followed by "57_2.jpg". A new
            // calculated field needs a case of its own or it ends up here.
            const int camera = int(field) - int(Field::Thumb1) + 1;
            return q.dir_jpg + QString::number(row.id) + QStringLiteral("_%1.jpg").arg(camera);
        }
        }
    }
    // The ID and the cues keep their number type, and an empty cue is a null value; everything
    // else goes out as text.
    QVariant valueOf(int index, Field field) const {
        const EventRow& row = rows[index];
        switch (field) {
        case Field::Id:
            return QVariant(row.id);
        case Field::CueIn:
            return nullableNumber(row.cue_in);
        case Field::CueOut:
            return nullableNumber(row.cue_out);
        default:
            return QVariant(textOf(index, field));
        }
    }

    // Reads a value for a stored field, checked against its column: the text to keep
    // in `row` and nothing written yet.
    void assign(EventRow& row, Field field, const QVariant& value) const {
        const auto& info = eventdb::fieldInfo(field);
        const QString name = columnName(field);
        // The ID comes from the database and calculated fields have no column, so neither can be
        // assigned.
        if (info.kind == FieldKind::Key || info.kind == FieldKind::Calculated)
            fail(QStringLiteral("O campo %1 não pode ser gravado").arg(name));
        if (info.kind == FieldKind::Number) {
            double number = kNull;
            // An invalid, null or blank value empties the cue. The text "12.5" gives 12.5, and a
            // text that is not a number is refused.
            if (value.isValid() && !value.isNull() && !value.toString().trimmed().isEmpty()) {
                bool ok = false;
                number = value.toDouble(&ok);
                if (!ok) fail(QStringLiteral("O campo %1 pede um número").arg(name));
            }
            (field == Field::CueIn ? row.cue_in : row.cue_out) = number;
            return;
        }
        // A null value stays a null text, which nullableText later writes as NULL and not as empty
        // text.
        const QString text = value.isNull() ? QString() : value.toString();
        checkLength(name, text, info.max_length);
        row.text[info.text_slot] = text;
    }
    EventRow rowFromValues(const QVariantMap& values) const {
        EventRow row;
        // Made before the first attempt to write, so a mark that goes to the journal after a
        // failed insert keeps the identity it was first sent with.
        row.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
            const int field = eventdb::fieldIndex(it.key());
            if (field < 0) fail(QStringLiteral("Campo desconhecido: %1").arg(it.key()));
            assign(row, static_cast<Field>(field), it.value());
        }
        return row;
    }
    // Serves the cues and the stored texts only: any field that is not a number is looked up by
    // its text slot, which the ID and calculated fields lack.
    void bindValue(QSqlQuery& statement, int position, const EventRow& row, Field field) const {
        const auto& info = eventdb::fieldInfo(field);
        if (info.kind == FieldKind::Number)
            statement.bindValue(position, nullableNumber(field == Field::CueIn ? row.cue_in : row.cue_out));
        else
            statement.bindValue(position, nullableText(row.text[info.text_slot]));
    }
    // Uses the statement made by prepareInsert, in the column order of insertColumns. Returns the
    // ID the database gave.
    qint64 insertRow(const EventRow& row) {
        QSqlQuery& statement = *insert_query;
        bindValue(statement, 0, row, Field::CueIn);
        bindValue(statement, 1, row, Field::CueOut);
        for (int slot = 0; slot < eventdb::kTextCount; ++slot)
            bindValue(statement, 2 + slot, row, eventdb::textField(slot));
        if (shares()) statement.bindValue(2 + eventdb::kTextCount, row.uid);
        exec(statement, QStringLiteral("Não foi possível gravar o evento"));
        return statement.lastInsertId().toLongLong();
    }

    // ---- reading ----------------------------------------------------------------
    void loadEvents() {
        // Must run inside a model reset, and rebuildVisible has to follow, because `visible` still
        // holds positions in the old rows.
        rows.clear();
        keys.clear();
        key_dictionary.clear();
        QSqlQuery statement = query();
        // The rows are read once from first to last, so the driver need not keep those already
        // passed.
        statement.setForwardOnly(true);
        if (!statement.exec(QStringLiteral("SELECT %1 FROM eventos ORDER BY \"ID\"").arg(selectColumns())))
            fail(QStringLiteral("Não foi possível ler a tabela eventos: %1")
                     .arg(statement.lastError().text()));
        while (statement.next())
            rows.push_back(rowOf(statement));
        // Waiting IDs lie above the server's, so adding these marks at the end keeps the rows in
        // ID order.
        for (EventRow& waiting : journalled())
            rows.push_back(std::move(waiting));
        keys.reserve(rows.size());
        for (const EventRow& row : rows)
            keys.push_back(keysOf(row));
        // internKey resolves the terms only when it meets a new text. With an empty table that
        // never happens, and the terms would keep keys from the cleared dictionary.
        resolveTermKeys();
    }

    // The rows written since `newest_id` (by this console or another one on the same
    // file), in ID order, appended to the dataset; returns the first new position.
    int loadEventsAfter(qint64 newest_id) {
        // `newest_id` has to be the highest ID held, or the order of rows breaks. Keys are added
        // here, but the caller puts the new positions into `visible` and tells the model.
        QSqlQuery statement = query();
        statement.setForwardOnly(true);
        statement.prepare(
            QStringLiteral("SELECT %1 FROM eventos WHERE \"ID\" > ? ORDER BY \"ID\"").arg(selectColumns()));
        statement.bindValue(0, newest_id);
        exec(statement, QStringLiteral("Não foi possível ler a tabela eventos"));
        const int first_new = int(rows.size());
        while (statement.next()) {
            rows.push_back(rowOf(statement));
            keys.push_back(keysOf(rows.back()));
        }
        return first_new;
    }

    EventRow rowOf(const QSqlQuery& statement) const {
        EventRow row;
        row.id = statement.value(0).toLongLong();
        const QVariant in = statement.value(1);
        const QVariant out = statement.value(2);
        row.cue_in = in.isNull() ? kNull : in.toDouble();
        row.cue_out = out.isNull() ? kNull : out.toDouble();
        for (int slot = 0; slot < eventdb::kTextCount; ++slot)
            row.text[slot] = statement.value(3 + slot).toString();
        if (shares()) {
            row.uid = statement.value(3 + eventdb::kTextCount).toString();
            row.version = statement.value(4 + eventdb::kTextCount).toLongLong();
        }
        return row;
    }

    // The old tags go before the query runs, so a failure leaves the list empty; the caller then
    // has to end its model reset.
    void loadTags() {
        tags.clear();
        QSqlQuery statement = query();
        statement.setForwardOnly(true);
        if (!statement.exec(QStringLiteral("SELECT \"ID\", \"TAG\", \"COLOR\" FROM tags ORDER BY \"ID\"")))
            fail(QStringLiteral("Não foi possível ler a tabela tags: %1").arg(statement.lastError().text()));
        while (statement.next())
            tags.push_back({statement.value(0).toLongLong(), statement.value(1).toString(),
                            statement.value(2).toString()});
        // Alphabetical in the operator's language, letter case ignored; equal names by ID.
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::stable_sort(tags.begin(), tags.end(), [&collator](const TagRow& a, const TagRow& b) {
            return collator.compare(a.tag, b.tag) < 0;
        });
        rebuildTagColors();
    }

    // A lookup finds the first tag of that exact name in the dataset's order.
    void rebuildTagColors() {
        // Has to run after every change to `tags`, because the FONT_COLOR field reads this map and
        // not the list.
        tag_colors.clear();
        for (const TagRow& tag : tags)
            if (!tag_colors.contains(tag.tag)) tag_colors.insert(tag.tag, tag.color);
    }

    // ---- rows changed elsewhere ---------------------------------------------------
    // On a server every change of eventos is announced; a station applies the ones
    // made by others to its dataset row by row, so the grid keeps its current row
    // and scroll (no reset).
    void listen() {
        // Called once per openTarget. tryReconnect does not call it again and relies on `db`
        // keeping its driver object, to which the signal is connected.
        if (!shares()) return;
        QObject::connect(
            db.driver(), &QSqlDriver::notification, &q,
            [this](const QString& name, QSqlDriver::NotificationSource source, const QVariant& payload) {
                // This connection's own changes are skipped because the method that made them also
                // updates the dataset. Notices that come before the first load is complete are
                // skipped too.
                if (name != QLatin1String(eventdb::kEventosChannel) || source == QSqlDriver::SelfSource ||
                    !open)
                    return;
                changedElsewhere(payload.toString());
            });
    }
    void changedElsewhere(const QString& payload) {
        // The payload is a letter, a space and the ID. "D 42" removes mark 42; any other first
        // part with an ID has the row read and put in place. A payload of another shape is
        // ignored.
        const QStringList parts = payload.split(QLatin1Char(' '));
        bool ok = false;
        const qint64 id = parts.size() == 2 ? parts[1].toLongLong(&ok) : 0;
        if (!ok) return;
        try {
            if (parts[0] == QLatin1String("D")) {
                removeRowById(id);
                return;
            }
            if (const auto row = fetchRow(id))
                upsertRow(*row);
            else
                removeRowById(id); // changed, then deleted before this station read it
        } catch (const DatabaseError& error) {
            // The server went away between the notice and the read: the next notice
            // or reopening brings the row.
            qWarning("TDM: mark %lld changed elsewhere could not be read: %s", static_cast<long long>(id),
                     error.what());
        }
    }
    // An empty result means the row does not exist; a query that fails throws, so the two cannot
    // be confused.
    std::optional<EventRow> fetchRow(qint64 id) {
        QSqlQuery statement = query();
        statement.setForwardOnly(true);
        statement.prepare(QStringLiteral("SELECT %1 FROM eventos WHERE \"ID\" = ?").arg(selectColumns()));
        statement.bindValue(0, id);
        exec(statement, QStringLiteral("Não foi possível ler o evento %1").arg(id));
        if (!statement.next()) return std::nullopt;
        return rowOf(statement);
    }

    void insertVisible(int index) {
        // Expects the row and its keys to be in place and the later entries of `visible` to be
        // shifted already, as upsertRow does.
        const int position = int(std::lower_bound(visible.begin(), visible.end(), index) - visible.begin());
        events_model->beginInsertRows({}, position, position);
        visible.insert(visible.begin() + position, index);
        events_model->endInsertRows();
        // The current row stays on its mark: with current = 3 and an insertion at 1 it becomes 4.
        // With no current row, -1 stays -1.
        if (current >= position) ++current;
    }
    // Takes visible row `position` out of the view; the current row stays on its
    // mark, or moves to the row that took its place.
    void removeVisible(int position) {
        events_model->beginRemoveRows({}, position, position);
        visible.erase(visible.begin() + position);
        events_model->endRemoveRows();
        if (current > position) {
            --current;
        } else if (current == position) {
            // Removing position 2 of 3 rows leaves two, and min(2, 1) makes row 1 current;
            // removing the only row gives -1. afterScroll goes out here because the current mark
            // is a different one now.
            current = std::min(position, int(visible.size()) - 1);
            emit q.afterScroll();
        }
    }
    // Puts `fresh` in the dataset in ID order, replacing the row of the same ID; the
    // view follows the filter.
    void upsertRow(EventRow fresh) {
        const auto it = std::lower_bound(rows.begin(), rows.end(), fresh.id,
                                         [](const EventRow& row, qint64 wanted) { return row.id < wanted; });
        const int index = int(it - rows.begin());
        if (it == rows.end() || it->id != fresh.id) {
            rows.insert(it, std::move(fresh));
            // The keys are taken from rows[index], since `fresh` has been moved from by now.
            keys.insert(keys.begin() + index, keysOf(rows[index]));
            // The rows from `index` on have moved up by one. With visible = {3, 7} and a new row
            // at 5 this gives {3, 8}, and insertVisible then puts 5 between them.
            for (int& position : visible)
                if (position >= index) ++position;
            if (admits(index)) insertVisible(index);
            return;
        }
        // Tells whether the view showed the mark before the change; `admitted` below tells whether
        // it should show it now.
        const int position = visibleRowOf(fresh.id);
        rows[index] = std::move(fresh);
        keys[index] = keysOf(rows[index]);
        const bool admitted = admits(index);
        // Shown before and still admitted: repaint the row. Newly admitted: insert it. No longer
        // admitted: remove it. Neither: the view needs nothing.
        if (position >= 0 && admitted)
            emit events_model->dataChanged(events_model->index(position, 0),
                                           events_model->index(position, events_model->columnCount() - 1));
        else if (position < 0 && admitted)
            insertVisible(index);
        else if (position >= 0)
            removeVisible(position);
    }
    void removeRowById(qint64 id) {
        const auto it = std::lower_bound(rows.begin(), rows.end(), id,
                                         [](const EventRow& row, qint64 wanted) { return row.id < wanted; });
        // A notice can name a mark this station never held or has already removed.
        if (it == rows.end() || it->id != id) return;
        const int index = int(it - rows.begin());
        const int position = visibleRowOf(id);
        // The view lets go first, while the row still exists, so a model that is read during its
        // signals finds valid positions.
        if (position >= 0) removeVisible(position);
        rows.erase(rows.begin() + index);
        keys.erase(keys.begin() + index);
        // The removed index is no longer in `visible`, so only the entries above it have to move
        // down.
        for (int& visible_index : visible)
            if (visible_index > index) --visible_index;
    }

    // ---- a server that goes away --------------------------------------------------
    // Marks posted while the server does not answer wait in a local journal (a
    // SQLite file beside the settings) and in the dataset, marked as waiting, with
    // IDs above any the server gives. Every second a connection to the server's port
    // is tried without blocking; when it answers the module reconnects, posts the
    // waiting marks once each in the order they were logged (a mark's MARK_UID makes
    // a repeated post do nothing), and reads the events again.
    static constexpr qint64 kWaitingBase = qint64(1) << 52;
    // The mark with journal seq 7 waits under the ID 2^52 + 7; flushJournal subtracts the base
    // again to find the journal row.
    static bool isWaitingId(qint64 id) { return id >= kWaitingBase; }

    // Set by setJournalPath, or filled with the default place by openJournal when empty.
    QString journal_path;
    QString journal_connection;
    QSqlDatabase journal;
    // While true, appendEvents writes to the journal and the timer keeps probing; `open` stays
    // true, so the grid remains usable.
    bool server_lost = false;
    QTimer* retry_timer = nullptr;
    QTcpSocket* probe = nullptr;

    QString journalTextColumns() const {
        QStringList columns;
        for (int slot = 0; slot < eventdb::kTextCount; ++slot)
            columns << quotedColumn(eventdb::textField(slot));
        return columns.join(QLatin1String(", "));
    }
    void openJournal() {
        // Each user of the journal calls this first; an open journal is kept as it is.
        if (journal.isOpen()) return;
        if (journal_path.isEmpty()) {
            // Only the folder of the settings file is wanted; no setting is read.
            const QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Brackwell"),
                                     QStringLiteral("RAVELIN-2021"));
            journal_path =
                QFileInfo(settings.fileName()).absolutePath() + QStringLiteral("/RAVELIN-2021-marcas.db");
        }
        QDir().mkpath(QFileInfo(journal_path).absolutePath());
        journal = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), journal_connection);
        journal.setDatabaseName(journal_path);
        if (!journal.open())
            fail(QStringLiteral("Não foi possível abrir o diário de marcas %1: %2")
                     .arg(journal_path, journal.lastError().text()));
        QFile::setPermissions(journal_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QSqlQuery statement(journal);
        // AUTOINCREMENT keeps SQLite from giving the seq of a deleted row again, so a waiting ID
        // is not used twice. `target` lets one journal hold marks for several servers.
        QStringList columns{QStringLiteral("seq INTEGER PRIMARY KEY AUTOINCREMENT"),
                            QStringLiteral("target TEXT NOT NULL"),
                            QStringLiteral("\"MARK_UID\" TEXT UNIQUE"), QStringLiteral("\"CUE_IN\" REAL"),
                            QStringLiteral("\"CUE_OUT\" REAL")};
        for (int slot = 0; slot < eventdb::kTextCount; ++slot)
            columns << quotedColumn(eventdb::textField(slot)) + QStringLiteral(" TEXT");
        if (!statement.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS pending (%1)")
                                .arg(columns.join(QLatin1String(", ")))) ||
            !statement.exec(QStringLiteral("PRAGMA synchronous = FULL")))
            fail(QStringLiteral("Não foi possível preparar o diário de marcas %1: %2")
                     .arg(journal_path, statement.lastError().text()));
    }
    void closeJournal() {
        if (journal.isValid()) journal.close();
        // Qt wants no QSqlDatabase copy left when a connection is removed, so the member is
        // emptied before removeDatabase.
        journal = QSqlDatabase();
        if (QSqlDatabase::contains(journal_connection)) QSqlDatabase::removeDatabase(journal_connection);
    }
    // Writes marks to the journal (all or none); they get waiting IDs.
    void journalRows(std::vector<EventRow>& added) {
        openJournal();
        if (!journal.transaction()) fail(QStringLiteral("Não foi possível gravar no diário de marcas"));
        QSqlQuery statement(journal);
        statement.prepare(
            QStringLiteral(
                "INSERT INTO pending (target, \"MARK_UID\", \"CUE_IN\", \"CUE_OUT\", %1) VALUES (%2)")
                .arg(journalTextColumns(),
                     QStringList(eventdb::kTextCount + 4, QStringLiteral("?")).join(',')));
        try {
            for (EventRow& row : added) {
                // The address text is how marks are found again: they are posted only when the
                // server is opened under an address that displays the same.
                statement.bindValue(0, path);
                statement.bindValue(1, row.uid);
                bindValue(statement, 2, row, Field::CueIn);
                bindValue(statement, 3, row, Field::CueOut);
                for (int slot = 0; slot < eventdb::kTextCount; ++slot)
                    bindValue(statement, 4 + slot, row, eventdb::textField(slot));
                exec(statement, QStringLiteral("Não foi possível gravar no diário de marcas"));
                // Given inside the transaction. If a later mark fails, the exception passes on and
                // the caller must not use the IDs set so far.
                row.id = kWaitingBase + statement.lastInsertId().toLongLong();
            }
        } catch (...) {
            journal.rollback();
            throw;
        }
        if (!journal.commit()) fail(QStringLiteral("Não foi possível gravar no diário de marcas"));
    }
    // The journal's marks for this server, oldest first, as waiting rows.
    std::vector<EventRow> journalled() {
        std::vector<EventRow> result;
        // A plain file has no waiting marks, and no journal is created for it.
        if (!shares()) return result;
        openJournal();
        QSqlQuery statement(journal);
        statement.prepare(QStringLiteral("SELECT seq, \"MARK_UID\", \"CUE_IN\", \"CUE_OUT\", %1 FROM pending "
                                         "WHERE target = ? ORDER BY seq")
                              .arg(journalTextColumns()));
        statement.addBindValue(path);
        exec(statement, QStringLiteral("Não foi possível ler o diário de marcas"));
        while (statement.next()) {
            EventRow row;
            row.id = kWaitingBase + statement.value(0).toLongLong();
            row.uid = statement.value(1).toString();
            row.cue_in = statement.value(2).isNull() ? kNull : statement.value(2).toDouble();
            row.cue_out = statement.value(3).isNull() ? kNull : statement.value(3).toDouble();
            for (int slot = 0; slot < eventdb::kTextCount; ++slot)
                row.text[slot] = statement.value(4 + slot).toString();
            result.push_back(std::move(row));
        }
        return result;
    }
    int waitingCount() const {
        return int(
            std::count_if(rows.begin(), rows.end(), [](const EventRow& row) { return isWaitingId(row.id); }));
    }
    // Posts the journal's marks in order, each removed from the journal once the
    // server has it; stops at the first failure.
    void flushJournal() {
        const std::vector<EventRow> pending = journalled();
        if (pending.empty()) return;
        QSqlQuery insert = query();
        // An insert may have reached the server although its journal row was never deleted.
        // Posting it again meets the same MARK_UID and does nothing, and the journal row is then
        // removed as usual.
        insert.prepare(
            QStringLiteral("INSERT INTO eventos (%1) VALUES (%2) ON CONFLICT (\"MARK_UID\") DO NOTHING")
                .arg(insertColumns(), QStringList(eventdb::kTextCount + 3, QStringLiteral("?")).join(',')));
        QSqlQuery done(journal);
        done.prepare(QStringLiteral("DELETE FROM pending WHERE seq = ?"));
        for (const EventRow& row : pending) {
            bindValue(insert, 0, row, Field::CueIn);
            bindValue(insert, 1, row, Field::CueOut);
            for (int slot = 0; slot < eventdb::kTextCount; ++slot)
                bindValue(insert, 2 + slot, row, eventdb::textField(slot));
            insert.bindValue(2 + eventdb::kTextCount, row.uid);
            exec(insert, QStringLiteral("Não foi possível gravar o evento"));
            // Deleted only after the server took the mark. A stop between the two steps costs a
            // repeated post; the opposite order could lose the mark.
            done.bindValue(0, row.id - kWaitingBase);
            exec(done, QStringLiteral("Não foi possível atualizar o diário de marcas"));
            // The ID is asked for by MARK_UID, because an insert that met an existing mark gives
            // no new ID. If this query fails only the signal is left out; the mark is stored.
            QSqlQuery posted = query();
            posted.prepare(QStringLiteral("SELECT \"ID\" FROM eventos WHERE \"MARK_UID\" = ?"));
            posted.addBindValue(row.uid);
            if (posted.exec() && posted.next())
                emit q.waitingPosted(row.id, posted.value(0).toLongLong(),
                                     row.text[eventdb::fieldInfo(Field::EventName).text_slot]);
        }
    }
    // True when a statement failed because the server is gone (not for a refused value).
    bool serverGone() {
        if (!shares()) return false;
        QSqlQuery statement = query();
        // A query without table or values leaves little but the connection to fail, which tells a
        // lost server from a refused mark. It runs after the caller's rollback.
        return !statement.exec(QStringLiteral("SELECT 1"));
    }
    void loseServer() {
        // Later calls during the same outage do nothing, so serverLost is sent once for each.
        if (server_lost) return;
        server_lost = true;
        qWarning("TDM: the event database %s does not answer; marks wait in %s", qPrintable(path),
                 qPrintable(journal_path));
        retry_timer->start();
        emit q.serverLost();
    }
    // Every second while the server is away: a connection to its port, without
    // blocking; when it is taken, the module reconnects.
    void probeServer() {
        const eventdb::DatabaseTarget& target = backend_target;
        // A host that begins with a slash is a path and not a network name. A TCP probe cannot
        // reach it, so the reconnect is tried directly.
        if (target.host.startsWith(QLatin1Char('/'))) {
            tryReconnect();
            return;
        }
        // An attempt still pending from the last tick is dropped, since the socket can start a new
        // one only when it is unconnected.
        if (probe->state() != QAbstractSocket::UnconnectedState) probe->abort();
        probe->connectToHost(target.host, quint16(target.port));
    }
    void tryReconnect() {
        // Guards against a probe that connects after the module was closed or has already
        // recovered.
        if (!server_lost || !open) return;
        try {
            // The order counts: the old statement goes before its connection closes, the new one
            // is prepared once the connection stands, and the journal is posted last. A failure at
            // any step leaves server_lost set, so the timer tries again; marks posted before the
            // failure are already out of the journal.
            insert_query.reset();
            db.close();
            backend->connect(db);
            backend->prepare(db);
            prepareInsert();
            flushJournal();
        } catch (const DatabaseError& error) {
            qWarning("TDM: the event database %s is not back yet: %s", qPrintable(path), error.what());
            return;
        }
        server_lost = false;
        retry_timer->stop();
        // Reads the events again, so the marks just posted appear under their server IDs in place
        // of the waiting ones.
        q.refresh();
        emit q.waitingChanged(waitingCount());
        emit q.serverBack();
    }
    void prepareInsert() {
        // One placeholder per column of insertColumns: two cues, the texts and, on a server, the
        // identifier.
        const int values = eventdb::kTextCount + 2 + (shares() ? 1 : 0);
        insert_query = std::make_unique<QSqlQuery>(db);
        if (!insert_query->prepare(
                QStringLiteral("INSERT INTO eventos (%1) VALUES (%2)")
                    .arg(insertColumns(), QStringList(values, QStringLiteral("?")).join(','))))
            fail(QStringLiteral("Não foi possível preparar a gravação: %1")
                     .arg(insert_query->lastError().text()));
    }
    // Kept for probeServer, which needs the host and port after the connection is lost.
    eventdb::DatabaseTarget backend_target;

    std::vector<qint64> appendWaiting(std::vector<EventRow>& added) {
        for (EventRow& row : added)
            row.version = 0;
        // Comes before any change in memory: it gives the rows their waiting IDs, and if it throws
        // the dataset is untouched.
        journalRows(added);
        std::vector<qint64> ids;
        int newest_admitted = -1;
        for (EventRow& row : added) {
            ids.push_back(row.id);
            upsertRow(row);
            const int position = visibleRowOf(row.id);
            if (position >= 0) newest_admitted = position;
        }
        // The last of the marks that passes the filter becomes current. When the filter hides them
        // all, the current row stays where it was.
        if (newest_admitted >= 0) {
            current = newest_admitted;
            emit q.afterScroll();
        }
        emit q.waitingChanged(waitingCount());
        return ids;
    }

    // ---- opening ----------------------------------------------------------------
    void checkColumns(const QString& table, const QStringList& required) const {
        // An empty column list is taken to mean that the table does not exist.
        const QStringList present = backend->columnsOf(const_cast<QSqlDatabase&>(db), table);
        if (present.isEmpty()) fail(QStringLiteral("O banco %1 não tem a tabela %2").arg(path, table));
        for (const QString& column : required)
            if (!present.contains(column))
                fail(QStringLiteral("A tabela %1 do banco %2 não tem a coluna %3").arg(table, path, column));
    }
    void createTables() {
        // All statements run in one transaction, so a failure halfway does not leave a database
        // with some of its tables.
        if (!db.transaction()) fail(QStringLiteral("Não foi possível criar o banco %1").arg(path));
        try {
            for (const QString& sql : backend->createStatements())
                execText(sql);
        } catch (...) {
            db.rollback();
            throw;
        }
        if (!db.commit())
            fail(QStringLiteral("Não foi possível criar o banco %1: %2").arg(path, db.lastError().text()));
    }

    // The filter text and its terms survive, so the next database opens under the same filter;
    // their keys fall back to kNoKey because the dictionary is empty. The caller sends the model
    // resets.
    void clearDatasets() {
        rows.clear();
        keys.clear();
        visible.clear();
        key_dictionary.clear();
        resolveTermKeys();
        current = -1;
        tags.clear();
        tag_colors.clear();
    }

    void closeConnection() {
        // Statements go first, then the connection is closed, its handle emptied and its name
        // removed, as Qt requires. It copes with a half-opened state and with repeated calls,
        // since openTarget uses it through close() for every failure.
        insert_query.reset();
        if (db.isValid()) db.close();
        backend.reset();
        backend_target = {};
        closeJournal();
        server_lost = false;
        if (retry_timer) retry_timer->stop();
        db = QSqlDatabase();
        if (QSqlDatabase::contains(connection_name)) QSqlDatabase::removeDatabase(connection_name);
        open = false;
    }
};

// ---- the module -----------------------------------------------------------------

const QStringList& TDM::eventFields() {
    // Built on the first call. The order is that of the field numbers, so a position in this list
    // is the number valueAt takes.
    static const QStringList names = [] {
        QStringList result;
        for (int i = 0; i < eventdb::kFieldCount; ++i)
            result << columnName(static_cast<Field>(i));
        return result;
    }();
    return names;
}

int TDM::maxLength(const QString& name) {
    const int field = eventdb::fieldIndex(name);
    return field < 0 ? 0 : eventdb::fieldInfo(field).max_length;
}

TDM::TDM(QObject* parent) : QObject(parent), d(std::make_unique<Private>(*this)) {
    const int number = connection_counter.fetch_add(1);
    d->connection_name = QStringLiteral("ravelin-dm-%1").arg(number);
    d->journal_connection = QStringLiteral("ravelin-journal-%1").arg(number);
    d->retry_timer = new QTimer(this);
    d->retry_timer->setInterval(1000);
    connect(d->retry_timer, &QTimer::timeout, this, [this] { d->probeServer(); });
    d->probe = new QTcpSocket(this);
    connect(d->probe, &QTcpSocket::connected, this, [this] {
        // The probe has done its work once the port accepts a connection; the database driver
        // makes a connection of its own.
        d->probe->abort();
        d->tryReconnect();
    });
    d->events_model = new EventsModel(*this);
    d->tags_model = new TagsModel(*this);
}

TDM::~TDM() {
    // Calls closeConnection and not close(), so no model signals are sent during destruction.
    d->closeConnection();
    // The models read through d: they go before it does.
    delete d->events_model;
    delete d->tags_model;
}

void TDM::open(const QString& target_text, const QString& password) {
    close(); // an address that cannot be read leaves nothing open either
    openTarget(eventdb::parseDatabaseTarget(target_text), password);
}

void TDM::openToRead(const QString& file) {
    // The name is used as it stands and does not go through parseDatabaseTarget.
    eventdb::DatabaseTarget target;
    target.path = file;
    target.read_only = true;
    openTarget(target, QString());
}

void TDM::openTarget(eventdb::DatabaseTarget target, const QString& password) {
    close();
    // A password in the address comes first, then the one passed in. A null argument means none
    // was given and falls back to the saved setting; an empty text that is not null is used as it
    // is.
    if (target.isServer() && target.password.isEmpty())
        target.password = password.isNull() ? acessaConfig(QStringLiteral("ler"),
                                                           QStringLiteral("database_password"), QString())
                                            : password;
    d->backend = eventdb::makeBackend(target);
    d->backend_target = target;
    d->path = target.display();
    d->db = QSqlDatabase::addDatabase(d->backend->driverName(), d->connection_name);
    // Up to the first model reset nothing in memory has changed, so on failure close() only has
    // the connection to undo.
    try {
        d->backend->connect(d->db);
        if (d->backend->needsTables(d->db)) d->createTables();
        QStringList required = eventosColumns();
        if (d->backend->sharesRows()) required << QStringLiteral("MARK_UID") << QStringLiteral("ROW_VERSION");
        d->checkColumns(QStringLiteral("eventos"), required);
        d->checkColumns(QStringLiteral("tags"),
                        {QStringLiteral("ID"), QStringLiteral("TAG"), QStringLiteral("COLOR")});
        // Only a database found to be an event database is set up (a file's journal
        // mode): any other file is left exactly as it was.
        d->backend->prepare(d->db);
        d->listen();
        d->prepareInsert();
        // Marks that waited for this server since the last run are posted first.
        if (d->shares()) d->flushJournal();
    } catch (...) {
        close();
        throw;
    }
    d->events_model->beginResetModel();
    d->tags_model->beginResetModel();
    try {
        d->loadEvents();
        d->loadTags();
    } catch (...) {
        // A started reset has to be ended on this path too, and the data is cleared first so that
        // the views find nothing half loaded.
        d->clearDatasets();
        d->events_model->endResetModel();
        d->tags_model->endResetModel();
        close();
        throw;
    }
    d->rebuildVisible();
    d->current = -1;
    // Set before the resets end, because views read through the module as soon as they hear of it.
    d->open = true;
    d->events_model->endResetModel();
    d->tags_model->endResetModel();
    // The newest mark becomes current; afterScroll is sent even when the list is empty.
    last();
}

void TDM::close() {
    // Closing a module that holds nothing stays silent, which matters because opening calls
    // close() first, even twice.
    const bool had_data = d->open || !d->rows.empty() || !d->tags.empty();
    if (had_data) {
        d->events_model->beginResetModel();
        d->tags_model->beginResetModel();
    }
    d->clearDatasets();
    d->closeConnection();
    d->path.clear();
    if (had_data) {
        d->events_model->endResetModel();
        d->tags_model->endResetModel();
    }
}

bool TDM::isOpen() const {
    return d->open;
}
QString TDM::databasePath() const {
    return d->path;
}

// ---- events dataset ------------------------------------------------------------

void TDM::setFilter(const QString& filter) {
    const auto parsed = eventdb::parseFilter(filter); // throws before anything changes
    const qint64 current_id = d->currentId();
    d->events_model->beginResetModel();
    d->filter_text = filter;
    d->setTerms(parsed);
    d->rebuildVisible();
    // The current mark stays current when the filter admits it; otherwise the first row.
    const int kept = d->visibleRowOf(current_id);
    d->current = kept >= 0 ? kept : (d->visible.empty() ? -1 : 0);
    d->events_model->endResetModel();
    emit afterScroll();
}

QString TDM::filter() const {
    return d->filter_text;
}

// Switches the filter off or on without forgetting it: text and terms stay, and admits() passes
// everything while it is off.
void TDM::setFiltered(bool on) {
    const qint64 current_id = d->currentId();
    d->events_model->beginResetModel();
    d->filtered = on;
    d->rebuildVisible();
    const int kept = d->visibleRowOf(current_id);
    d->current = kept >= 0 ? kept : (d->visible.empty() ? -1 : 0);
    d->events_model->endResetModel();
    emit afterScroll();
}

bool TDM::filtered() const {
    return d->filtered;
}
int TDM::visibleCount() const {
    return int(d->visible.size());
}
int TDM::currentRow() const {
    return d->current;
}

void TDM::setCurrentRow(int row) {
    const int count = visibleCount();
    // An out-of-range row goes to the nearest one: with 5 rows, 9 gives 4 and -3 gives 0. last()
    // on an empty view passes -1 and ends here with -1. The signal goes out even when the row is
    // the same.
    d->current = count == 0 ? -1 : std::clamp(row, 0, count - 1);
    emit afterScroll();
}

void TDM::first() {
    setCurrentRow(0);
}
void TDM::last() {
    setCurrentRow(visibleCount() - 1);
}

QVariant TDM::field(const QString& name) const {
    return fieldAt(d->current, name);
}

QString TDM::currentRecording(int camera) const {
    // A null text answers a camera outside 1 to 4, a closed database and a missing current mark
    // alike.
    if (camera < 1 || camera > 4 || !isOpen() || !hasCurrent()) return QString();
    // Recorded by this station or found under this station's mount of the shared storage.
    return resolveRecordingPath(field(QStringLiteral("FILE_CH%1").arg(camera)).toString(), storageRoot());
}

QVariant TDM::fieldAt(int row, const QString& name) const {
    const int field = eventdb::fieldIndex(name);
    // Reading an unknown field is only logged and gives an invalid value, while editCurrent throws
    // for one.
    if (field < 0) {
        qWarning("TDM: no field named %s", qPrintable(name));
        return {};
    }
    return valueAt(row, field);
}

QVariant TDM::valueAt(int row, int field) const {
    // `row` is a position in the view and not in `rows`. Out-of-range requests, including -1 for
    // no current mark, give an invalid value.
    if (row < 0 || row >= visibleCount() || field < 0 || field >= eventdb::kFieldCount) return {};
    return d->valueOf(d->visible[row], static_cast<Field>(field));
}

qint64 TDM::appendEvent(const QVariantMap& values) {
    // One mark gives exactly one ID or an exception, so front() has something to return.
    return appendEvents({values}).front();
}

// Checks all marks, writes them to the server or the journal, then brings the dataset up to date.
// The IDs come back in the order of `marks`, and with several marks either all are stored or none.
std::vector<qint64> TDM::appendEvents(const std::vector<QVariantMap>& marks) {
    d->requireOpen();
    std::vector<EventRow> added;
    added.reserve(marks.size());
    for (const QVariantMap& values : marks)
        added.push_back(d->rowFromValues(values)); // checks all first
    if (added.empty()) return {};

    // A server known to be away is not tried again here, so logging a mark does not wait for it.
    if (d->server_lost) return d->appendWaiting(added);
    // Taken before the write: it is the point after which rows are read back.
    const qint64 newest_known = d->rows.empty() ? 0 : d->rows.back().id;
    // One mark commits on its own; many share one transaction.
    const bool batch = added.size() > 1;
    try {
        if (batch && !d->db.transaction())
            fail(QStringLiteral("Não foi possível gravar os eventos: %1").arg(d->db.lastError().text()));
        try {
            for (EventRow& row : added)
                row.id = d->insertRow(row);
        } catch (...) {
            if (batch) d->db.rollback();
            throw;
        }
        if (batch) commitOrFail(d->db, QStringLiteral("Não foi possível gravar os eventos"));
    } catch (const DatabaseError&) {
        // A server that went away keeps the marks waiting; any other refusal stands.
        if (!d->serverGone()) throw;
        // The same rows, with the same identifiers, go to the journal. If the server did store a
        // mark before the connection broke, posting it again later does nothing.
        d->loseServer();
        return d->appendWaiting(added);
    }

    std::vector<qint64> ids;
    ids.reserve(added.size());
    for (const EventRow& row : added)
        ids.push_back(row.id);
    // The dataset takes every row written since the newest it held, so marks posted
    // by another console on the same file appear with this one's.
    const int first_new = d->loadEventsAfter(newest_known);
    std::vector<int> admitted;
    int current = -1;
    for (int i = first_new; i < int(d->rows.size()); ++i)
        if (d->admits(i)) {
            admitted.push_back(i);
            // Only this call's own marks can become current; those of another console are added
            // without moving the operator. With 10 visible rows and the own mark second among the
            // new ones, its position is 10 + 2 - 1 = 11.
            if (std::find(ids.begin(), ids.end(), d->rows[i].id) != ids.end())
                current = visibleCount() + int(admitted.size()) - 1;
        }
    // When the filter hides all new rows, the view and the current row stay as they are and no
    // signal is sent.
    if (!admitted.empty()) {
        // New IDs are the highest, so admitted rows join the end of the view.
        const int first_row = visibleCount();
        d->events_model->beginInsertRows({}, first_row, first_row + int(admitted.size()) - 1);
        d->visible.insert(d->visible.end(), admitted.begin(), admitted.end());
        d->events_model->endInsertRows();
        if (current >= 0) d->current = current;
        emit afterScroll();
    }
    return ids;
}

int TDM::importEvents(const std::vector<QVariantMap>& marks, const std::vector<QString>& identifiers,
                      const std::vector<QString>& earlier) {
    d->requireOpen();
    if (!d->shares()) fail(QStringLiteral("Eventos só são importados num banco de dados em servidor"));
    if (d->server_lost) fail(QStringLiteral("O banco de dados não responde"));
    std::vector<EventRow> rows;
    rows.reserve(marks.size());
    for (size_t i = 0; i < marks.size(); ++i) {
        rows.push_back(d->rowFromValues(marks[i])); // checks all first
        // identifiers[i] belongs to marks[i] and replaces the one just made. A list that is too
        // short throws here, before the transaction begins.
        rows.back().uid = identifiers.at(i);
    }
    QSqlQuery insert = d->query();
    // A mark whose identifier is already in the table is left alone, so importing the same marks
    // twice adds nothing the second time.
    insert.prepare(
        QStringLiteral("INSERT INTO eventos (%1) VALUES (%2) ON CONFLICT (\"MARK_UID\") DO NOTHING")
            .arg(d->insertColumns(), QStringList(eventdb::kTextCount + 3, QStringLiteral("?")).join(',')));
    if (!d->db.transaction())
        fail(QStringLiteral("Não foi possível importar os eventos: %1").arg(d->db.lastError().text()));
    QSqlQuery known = d->query();
    known.prepare(QStringLiteral("SELECT 1 FROM eventos WHERE \"MARK_UID\" = ?"));
    int added = 0;
    try {
        for (size_t i = 0; i < rows.size(); ++i) {
            const EventRow& row = rows[i];
            // `earlier` can give a second identifier under which a mark may already be stored;
            // such a mark is skipped. The list may be shorter than `marks` or empty.
            if (i < earlier.size()) {
                known.bindValue(0, earlier[i]);
                d->exec(known, QStringLiteral("Não foi possível importar os eventos"));
                const bool there = known.next();
                // Ends the result so that the statement can be bound and run again for the next
                // mark.
                known.finish();
                if (there) continue;
            }
            d->bindValue(insert, 0, row, Field::CueIn);
            d->bindValue(insert, 1, row, Field::CueOut);
            for (int slot = 0; slot < eventdb::kTextCount; ++slot)
                d->bindValue(insert, 2 + slot, row, eventdb::textField(slot));
            insert.bindValue(2 + eventdb::kTextCount, row.uid);
            d->exec(insert, QStringLiteral("Não foi possível importar os eventos"));
            // An insert skipped for a known identifier affects no row and is not counted.
            added += insert.numRowsAffected() > 0 ? 1 : 0;
        }
    } catch (...) {
        d->db.rollback();
        throw;
    }
    // Stands outside the try block because it rolls back by itself when the commit fails.
    commitOrFail(d->db, QStringLiteral("Não foi possível importar os eventos"));
    refresh();
    return added;
}

void TDM::editCurrent(const QString& name, const QVariant& value) {
    const int field = eventdb::fieldIndex(name);
    if (field < 0) fail(QStringLiteral("Campo desconhecido: %1").arg(name));
    if (!hasCurrent()) fail(QStringLiteral("Não há evento selecionado"));
    editAt(d->current, field, value);
}

void TDM::editAt(int row, int field_number, const QVariant& value) {
    d->requireOpen();
    if (row < 0 || row >= visibleCount()) fail(QStringLiteral("Linha %1 fora da lista de eventos").arg(row));
    const int index = d->visible[row];
    // A waiting mark is in the journal and not in the eventos table, so its ID names no row there.
    if (Private::isWaitingId(d->rows[index].id))
        fail(QStringLiteral("A marca ainda aguarda o banco de dados"));
    const Field field = static_cast<Field>(field_number);
    // The edit is made on a copy; the dataset keeps the old row until the database has taken the
    // change.
    EventRow changed = d->rows[index];
    d->assign(changed, field, value); // checks before writing

    // On a server the change is made only to the version this station read: an edit
    // made meanwhile on another station wins, and this one is refused.
    QSqlQuery statement = d->query();
    if (d->shares()) {
        // If this station read version 4 and another has since raised it to 5, the condition finds
        // no row, nothing is written, and the affected count of 0 below shows it.
        statement.prepare(QStringLiteral("UPDATE eventos SET %1 = ?, \"ROW_VERSION\" = \"ROW_VERSION\" + 1 "
                                         "WHERE \"ID\" = ? AND \"ROW_VERSION\" = ?")
                              .arg(quotedColumn(field)));
        statement.bindValue(2, changed.version);
    } else {
        statement.prepare(
            QStringLiteral("UPDATE eventos SET %1 = ? WHERE \"ID\" = ?").arg(quotedColumn(field)));
    }
    d->bindValue(statement, 0, changed, field);
    statement.bindValue(1, changed.id);
    d->exec(statement, QStringLiteral("Não foi possível gravar o evento %1").arg(changed.id));
    if (d->shares() && statement.numRowsAffected() == 0) {
        // The row shows what the other station wrote (or leaves the view if it was deleted).
        const auto winner = d->fetchRow(changed.id);
        if (winner)
            d->upsertRow(*winner);
        else
            d->removeRowById(changed.id);
        fail(winner ? QStringLiteral("O evento %1 foi alterado em outra estação; a alteração não foi gravada")
                          .arg(changed.id)
                    : QStringLiteral("O evento %1 foi apagado em outra estação").arg(changed.id));
    }
    // Follows the + 1 in the UPDATE, so the next edit here matches without reading the row again.
    if (d->shares()) ++changed.version;
    // The edited value may no longer pass the filter, in which case the mark leaves the view and
    // the current row moves on.
    d->upsertRow(std::move(changed));
}

void TDM::deleteCurrent() {
    d->requireOpen();
    if (!hasCurrent()) fail(QStringLiteral("Não há evento selecionado"));
    const int row = d->current;
    const int index = d->visible[row];
    if (Private::isWaitingId(d->rows[index].id))
        fail(QStringLiteral("A marca ainda aguarda o banco de dados"));
    QSqlQuery statement = d->query();
    statement.prepare(QStringLiteral("DELETE FROM eventos WHERE \"ID\" = ?"));
    statement.bindValue(0, d->rows[index].id);
    d->exec(statement, QStringLiteral("Não foi possível apagar o evento %1").arg(d->rows[index].id));

    // The database has dropped the mark by now; from here on, rows, keys and view follow between
    // the begin and end signals.
    d->events_model->beginRemoveRows({}, row, row);
    d->rows.erase(d->rows.begin() + index);
    d->keys.erase(d->keys.begin() + index);
    d->visible.erase(d->visible.begin() + row);
    // With visible = {2, 5, 9} and row 1 deleted, {2, 9} is left and becomes {2, 8}, since the
    // rows above index 5 moved down by one.
    for (auto it = d->visible.begin() + row; it != d->visible.end(); ++it)
        --*it;
    d->events_model->endRemoveRows();
    // The row that took its place becomes current, or the one before at the end.
    d->current = std::min(row, visibleCount() - 1);
    emit afterScroll();
}

void TDM::deleteVisible() {
    // Deletes what the view shows. With the filter off or empty that is every event in the
    // dataset.
    d->requireOpen();
    if (!d->db.transaction())
        fail(QStringLiteral("Não foi possível apagar os eventos: %1").arg(d->db.lastError().text()));
    try {
        QSqlQuery statement = d->query();
        statement.prepare(QStringLiteral("DELETE FROM eventos WHERE \"ID\" = ?"));
        for (const int index : d->visible) {
            statement.bindValue(0, d->rows[index].id);
            d->exec(statement, QStringLiteral("Não foi possível apagar o evento %1").arg(d->rows[index].id));
        }
    } catch (...) {
        d->db.rollback();
        throw;
    }
    commitOrFail(d->db, QStringLiteral("Não foi possível apagar os eventos"));

    d->events_model->beginResetModel();
    // Marks first and then closes the gaps in one pass, which erasing row by row would not do.
    // With B gone from A B C D, C moves to place 1, D to place 2, and kept ends at 3. The ID order
    // survives.
    std::vector<char> gone(d->rows.size(), 0);
    for (const int index : d->visible)
        gone[index] = 1;
    size_t kept = 0;
    for (size_t i = 0; i < d->rows.size(); ++i) {
        if (gone[i]) continue;
        // Before the first gap a row is already in its place, and moving it onto itself could
        // empty its texts.
        if (kept != i) {
            d->rows[kept] = std::move(d->rows[i]);
            d->keys[kept] = d->keys[i];
        }
        ++kept;
    }
    d->rows.resize(kept);
    d->keys.resize(kept);
    d->rebuildVisible();
    d->current = d->visible.empty() ? -1 : 0;
    d->events_model->endResetModel();
    emit afterScroll();
}

void TDM::refresh() {
    d->requireOpen();
    const qint64 current_id = d->currentId();
    const int old_row = d->current;
    d->events_model->beginResetModel();
    try {
        d->loadEvents();
    } catch (...) {
        // On failure the dataset is left empty but consistent, the reset is ended, and the module
        // stays open for another attempt.
        d->rows.clear();
        d->keys.clear();
        d->visible.clear();
        d->current = -1;
        d->events_model->endResetModel();
        throw;
    }
    d->rebuildVisible();
    // The same mark when it is still there; otherwise the same position.
    const int kept = d->visibleRowOf(current_id);
    // If the mark is gone, old row 7 with 5 rows left becomes row 4.
    d->current = kept >= 0 ? kept : (d->visible.empty() ? -1 : std::clamp(old_row, 0, visibleCount() - 1));
    d->events_model->endResetModel();
    emit afterScroll();
}

// ---- tags dataset --------------------------------------------------------------

int TDM::tagCount() const {
    return int(d->tags.size());
}

QString TDM::tagName(int row) const {
    return row >= 0 && row < tagCount() ? d->tags[row].tag : QString();
}
QString TDM::tagColor(int row) const {
    return row >= 0 && row < tagCount() ? d->tags[row].color : QString();
}
qint64 TDM::tagId(int row) const {
    return row >= 0 && row < tagCount() ? d->tags[row].id : -1;
}

namespace {
void checkTag(const QString& name, const QString& color) {
    checkLength(QStringLiteral("TAG"), name, kTagMax);
    checkLength(QStringLiteral("COLOR"), color, kColorMax);
}
} // namespace

qint64 TDM::appendTag(const QString& name, const QString& color) {
    d->requireOpen();
    checkTag(name, color);
    QSqlQuery statement = d->query();
    statement.prepare(QStringLiteral("INSERT INTO tags (\"TAG\", \"COLOR\") VALUES (?, ?)"));
    statement.bindValue(0, nullableText(name));
    statement.bindValue(1, nullableText(color));
    d->exec(statement, QStringLiteral("Não foi possível gravar a tag %1").arg(name));
    const qint64 id = statement.lastInsertId().toLongLong();

    // The new tag goes to the end whatever its name; loadTags puts the list in alphabetical order
    // at the next reopenTags.
    const int row = tagCount();
    d->tags_model->beginInsertRows({}, row, row);
    d->tags.push_back({id, name, color});
    d->tags_model->endInsertRows();
    // The colours are rebuilt before the events model is told, because its views then read
    // FONT_COLOR through the new map.
    d->rebuildTagColors();
    d->events_model->fontColorsChanged();
    return id;
}

void TDM::editTag(int row, const QString& name, const QString& color) {
    d->requireOpen();
    if (row < 0 || row >= tagCount()) fail(QStringLiteral("Tag %1 fora da lista").arg(row));
    checkTag(name, color);
    QSqlQuery statement = d->query();
    statement.prepare(QStringLiteral("UPDATE tags SET \"TAG\" = ?, \"COLOR\" = ? WHERE \"ID\" = ?"));
    statement.bindValue(0, nullableText(name));
    statement.bindValue(1, nullableText(color));
    statement.bindValue(2, d->tags[row].id);
    d->exec(statement, QStringLiteral("Não foi possível gravar a tag %1").arg(name));

    // The tag keeps its position even when the new name would sort elsewhere, so the operator's
    // row does not jump.
    d->tags[row].tag = name;
    d->tags[row].color = color;
    emit d->tags_model->dataChanged(d->tags_model->index(row, 0), d->tags_model->index(row, 0));
    d->rebuildTagColors();
    d->events_model->fontColorsChanged();
}

void TDM::deleteTag(int row) {
    d->requireOpen();
    if (row < 0 || row >= tagCount()) fail(QStringLiteral("Tag %1 fora da lista").arg(row));
    QSqlQuery statement = d->query();
    statement.prepare(QStringLiteral("DELETE FROM tags WHERE \"ID\" = ?"));
    statement.bindValue(0, d->tags[row].id);
    d->exec(statement, QStringLiteral("Não foi possível apagar a tag %1").arg(d->tags[row].tag));

    d->tags_model->beginRemoveRows({}, row, row);
    d->tags.erase(d->tags.begin() + row);
    d->tags_model->endRemoveRows();
    // If another tag has the same name, its colour takes over for the events that carry it.
    d->rebuildTagColors();
    d->events_model->fontColorsChanged();
}

void TDM::reopenTags() {
    d->requireOpen();
    d->tags_model->beginResetModel();
    try {
        d->loadTags();
    } catch (...) {
        // As in refresh(), a failed read leaves an empty list, and the reset is ended before the
        // error goes on.
        d->tags.clear();
        d->tag_colors.clear();
        d->tags_model->endResetModel();
        throw;
    }
    d->tags_model->endResetModel();
    d->events_model->fontColorsChanged();
}

EventsModel* TDM::eventsModel() const {
    return d->events_model;
}
TagsModel* TDM::tagsModel() const {
    return d->tags_model;
}

QString TDM::databaseKind() const {
    return d->open && d->backend ? d->backend->kindName() : QString();
}
bool TDM::serverAnswers() const {
    // Gives the last known state: appendEvents is where a loss is noticed, so a server that has
    // just stopped counts as answering until a mark is posted.
    return d->open && !d->server_lost;
}
int TDM::waitingCount() const {
    return d->waitingCount();
}
bool TDM::isWaiting(int row) const {
    return row >= 0 && row < visibleCount() && Private::isWaitingId(d->rows[d->visible[row]].id);
}
QString TDM::waitingText() const {
    const int count = waitingCount();
    if (count == 0) return QString();
    return count == 1 ? QStringLiteral("1 marca aguardando o banco de dados")
                      : QStringLiteral("%1 marcas aguardando o banco de dados").arg(count);
}
bool TDM::onNetworkShare() const {
    return d->open && d->backend && d->backend->onNetworkShare();
}

QString TDM::stateText() const {
    if (!isOpen()) return QStringLiteral("Banco de dados fechado");
    QString text = databaseKind() + QStringLiteral(": ") + d->path;
    if (onNetworkShare()) text += QStringLiteral(" (pasta de rede)");
    // Only a shared server gets a connection note. Waiting marks, if there are any, follow on a
    // second line.
    if (d->shares())
        text += serverAnswers() ? QStringLiteral(" (conectado)") : QStringLiteral(" (sem resposta)");
    const QString waiting = waitingText();
    if (!waiting.isEmpty()) text += QLatin1Char('\n') + waiting;
    return text;
}

void TDM::setJournalPath(const QString& path) {
    // Takes effect when the journal is next opened; one that is already open keeps its file.
    d->journal_path = path;
}

QString quoteFilterValue(const QString& value) {
    // Quotes inside the value are doubled, then the whole is quoted: d'água becomes 'd''água'.
    QString quoted = value;
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace ravelin
