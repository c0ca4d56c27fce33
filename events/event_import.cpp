/*
 * Copies the marks and tags of an event file into an open database, and offers the same import as
 * a command that targets the configured server. The file is opened in a second TDM, each row
 * becomes a map of values plus two identifiers computed from its content, and the whole batch goes
 * to the target's importEvents() in one call. Tags follow only after that call returns, so an
 * exception there leaves the tag list untouched.
 */
#include "events/event_import.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <atomic>
#include <cstdio>

#include "base/funcoes.h"
#include "events/UDataModule.h"
#include "events/event_backend.h"
#include "events/event_filter.h"

namespace ravelin {

namespace {

[[noreturn]] void fail(const QString& text) {
    throw DatabaseError(text.toStdString());
}

std::atomic<int> import_counter{0};

// The identifier of an imported mark: the same mark of the same file always gives
// the same one, whatever was edited of it since (its memo, stage, elapsed time or cue
// points): its number in the file, its project, its tag and its recordings.
const QUuid kImportNamespace = QUuid::fromString(QStringLiteral("{6d1b5c8e-2f4a-4e0b-9a57-3c1f0e8d2b61}"));
// Changing this set of fields changes the identifier computed for a mark, so it would no longer
// match the one given by an earlier import.
bool identifiesMark(const QString& field) {
    return field == QLatin1String("EVENT_NAME") || field == QLatin1String("TAG") ||
           field.startsWith(QLatin1String("FILE_CH"));
}

} // namespace

ImportCounts importEventFile(TDM& dm, const QString& file) {
    if (!dm.isOpen()) fail(QStringLiteral("O banco de dados não está aberto"));
    if (!QFileInfo(file).isFile()) fail(QStringLiteral("O arquivo %1 não existe").arg(file));
    // The file is read through its own data module, so it is checked as any event file.
    TDM source;
    source.openToRead(file);
    // Filtering is turned off before counting, since the count sets both the rows read and the
    // total reported.
    source.setFiltered(false);
    ImportCounts counts;
    counts.read = source.visibleCount();

    std::vector<QVariantMap> marks;
    std::vector<QString> identifiers, earlier;
    marks.reserve(counts.read);
    for (int row = 0; row < counts.read; ++row) {
        QVariantMap values;
        const QByteArray number = source.fieldAt(row, QStringLiteral("ID")).toByteArray();
        // Both byte strings start with the mark's ID and put 0x1f before each field, so "ab","c"
        // and "a","bc" stay distinct. The order of eventFields() is part of the result. Mark 7
        // tagged Gol has TAG=Gol in identity, but the bare Gol in all_values.
        QByteArray identity = number, all_values = number; // the latter: what imports used before
        for (const QString& name : TDM::eventFields()) {
            const int field = eventdb::fieldIndex(name);
            const auto kind = eventdb::fieldInfo(field).kind;
            // Calculated fields and the source's ID are not copied as values; the ID counts only
            // towards the identifiers.
            if (kind != eventdb::FieldKind::Text && kind != eventdb::FieldKind::Number) continue;
            const QVariant value = source.fieldAt(row, name);
            values.insert(name, value);
            all_values += '\x1f' + value.toString().toUtf8();
            if (identifiesMark(name)) identity += '\x1f' + name.toUtf8() + '=' + value.toString().toUtf8();
        }
        marks.push_back(values);
        // A version 5 UUID is a hash of namespace and bytes, so equal input gives an equal
        // identifier on any machine. The three vectors run in parallel: one index is one mark.
        identifiers.push_back(QUuid::createUuidV5(kImportNamespace, identity).toString(QUuid::WithoutBraces));
        earlier.push_back(QUuid::createUuidV5(kImportNamespace, all_values).toString(QUuid::WithoutBraces));
    }
    counts.added = dm.importEvents(marks, identifiers, earlier);
    // Whatever was not added is counted as already there: 10 read and 7 added gives 3.
    counts.existed = counts.read - counts.added;
    for (int row = 0; row < source.tagCount(); ++row) {
        bool present = false;
        // Names are compared exactly, so Gol and GOL are two tags. A tag already present keeps its
        // own colour.
        for (int mine = 0; mine < dm.tagCount() && !present; ++mine)
            present = dm.tagName(mine) == source.tagName(row);
        if (present) continue;
        dm.appendTag(source.tagName(row), source.tagColor(row));
        ++counts.tags_added;
    }
    return counts;
}

QString importCountsText(const ImportCounts& counts) {
    return QStringLiteral("%1 marcas lidas, %2 importadas, %3 já existiam no banco")
        .arg(counts.read)
        .arg(counts.added)
        .arg(counts.existed);
}

// Returns the exit status: 0 with the counts on stdout, 1 with the DatabaseError text on stderr. A
// target that is not a server address is refused before anything is opened.
int runImportEventsCommand(const QString& file) {
    const QString target = acessaConfig(QStringLiteral("ler"), QStringLiteral("database"), QString());
    try {
        if (!eventdb::isServerAddress(target))
            fail(QStringLiteral("O banco de dados configurado não é um servidor (Banco de dados: %1)")
                     .arg(eventdb::shownDatabaseText(target)));
        TDM dm;
        dm.open(target);
        const ImportCounts counts = importEventFile(dm, file);
        std::printf("%s\n", qPrintable(importCountsText(counts)));
        return 0;
    } catch (const DatabaseError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

} // namespace ravelin
