// The grid models over the data module's datasets. Rows and values come from the
// module; the module announces its changes through these models.

#include <array>

#include "events/UDataModule.h"
#include "events/event_filter.h"

namespace ravelin {

namespace {

using eventdb::Field;

// A column's place in kGridColumns is its model column number; the data module is addressed by
// `field` instead, so the grid's order is independent of the order of Field.
struct GridColumn {
    Field field;
    const char* title; // UTF-8
    bool editable;
    int design_width; // pixels at the console's design size; 0: the grid's default
};

// Moving or inserting an entry shifts the model columns, so kTagColumn has to follow. Only Memo,
// Etapa and Tempo decorrido accept edits.
const std::array<GridColumn, 7> kGridColumns{{
    {Field::Id, "ID", false, 48},
    {Field::EventName, "Evento", false, 89},
    {Field::Memo, "Memo", true, 354},
    {Field::Duracao, "Duração", false, 0},
    {Field::Tag, "Tag", false, 94},
    {Field::Etapa, "Etapa", true, 52},
    {Field::Decorrido, "Tempo decorrido", true, 85},
}};

// Index of the Field::Tag entry above, counted from 0: ID 0, Evento 1, Memo 2, Duração 3, Tag 4.
constexpr int kTagColumn = 4;

// Indexing kGridColumns is unchecked, so the methods below test a column here before they use it.
bool validColumn(int column) {
    return column >= 0 && column < int(kGridColumns.size());
}

} // namespace

// ---- events -----------------------------------------------------------------------

EventsModel::EventsModel(TDM& dm) : QAbstractTableModel(&dm), dm_(dm) {}

// A flat table: a valid parent is a cell, and cells have no children.
int EventsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : dm_.visibleCount();
}

int EventsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(kGridColumns.size());
}

QVariant EventsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !validColumn(index.column())) return {};
    // Display and edit share one value, so a cell editor opens with what the cell shows.
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    return dm_.valueAt(index.row(), int(kGridColumns[index.column()].field));
}

QVariant EventsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && validColumn(section))
        return QString::fromUtf8(kGridColumns[section].title);
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags EventsModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || !validColumn(index.column())) return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (kGridColumns[index.column()].editable) result |= Qt::ItemIsEditable;
    return result;
}

// The edit goes straight to the data module. A DatabaseError becomes editRefused plus false, which
// the panel shows as a message; any other exception passes through.
bool EventsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || !validColumn(index.column()) ||
        !kGridColumns[index.column()].editable)
        return false;
    try {
        dm_.editAt(index.row(), int(kGridColumns[index.column()].field), value);
    } catch (const DatabaseError& error) {
        emit editRefused(QString::fromStdString(error.what()));
        return false;
    }
    return true;
}

// 0 also answers a column out of range; the panel skips zero widths and leaves the grid's default.
int EventsModel::designWidth(int column) const {
    return validColumn(column) ? kGridColumns[column].design_width : 0;
}

// The grid's delegate finds the tag column by this name, and the heading fit finds Memo by it, so
// neither depends on column positions.
QString EventsModel::fieldOf(int column) const {
    return validColumn(column) ? QString::fromLatin1(eventdb::fieldInfo(kGridColumns[column].field).name)
                               : QString();
}

// Holds no rows itself: the reset makes attached views drop their current index and selection and
// ask for everything again.
void EventsModel::reset() {
    beginResetModel();
    endResetModel();
}

void EventsModel::fontColorsChanged() {
    const int rows = rowCount();
    // With no rows the last index would be row -1, hence the test. For 10 rows the range is (0, 4)
    // to (9, 4); the repaint makes the delegate read FONT_COLOR again.
    if (rows > 0) emit dataChanged(index(0, kTagColumn), index(rows - 1, kTagColumn));
}

// ---- tags -------------------------------------------------------------------------

TagsModel::TagsModel(TDM& dm) : QAbstractTableModel(&dm), dm_(dm) {}

int TagsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : dm_.tagCount();
}

int TagsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1;
}

// One column carries the whole tag: its name as text, its colour and identifier through the
// model's own roles on the same index.
QVariant TagsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() != 0) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return dm_.tagName(index.row());
    case ColorRole:
        return dm_.tagColor(index.row());
    case IdRole:
        return dm_.tagId(index.row());
    default:
        return {};
    }
}

QVariant TagsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == 0)
        return QStringLiteral("Tag");
    return QAbstractTableModel::headerData(section, orientation, role);
}

void TagsModel::reset() {
    beginResetModel();
    endResetModel();
}

} // namespace ravelin
