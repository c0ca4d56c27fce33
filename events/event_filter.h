#pragma once
// The fields of the events dataset and the console's filter texts over them.
//
// The field catalogue names every field of an event row in the dataset's order,
// with its kind and, for stored text, its column width. The filter parser reads
// the console's filter texts
//   event_name='JOGO 1' and tag='Gol' and etapa='2'
// into terms; the data module evaluates them over its rows in memory. Nothing
// here reaches SQL. Plain functions, callable from any thread.

#include <QString>
#include <vector>

namespace ravelin::eventdb {

// Every field of an event row, in the dataset's field order.
enum class Field : int {
    Id,
    EventName,
    Memo,
    CueIn,
    CueOut,
    FileCh1,
    FileCh2,
    FileCh3,
    FileCh4,
    FileCh5,
    FileCh6,
    Tag,
    Duracao,
    FontColor,
    Etapa,
    Decorrido,
    Thumb1,
    Thumb2,
    Thumb3,
    Thumb4,
    Thumb5,
    Thumb6,
};
inline constexpr int kFieldCount = 22;
// Stored text columns, numbered 0..kTextCount-1 in column order.
inline constexpr int kTextCount = 11;

enum class FieldKind {
    Key,        // ID: given by the database, read-only
    Number,     // CUE_IN, CUE_OUT
    Text,       // stored text with a maximum length
    Calculated, // DURACAO, FONT_COLOR, THUMB1..THUMB6
};

struct FieldInfo {
    const char* name; // column name, upper case
    FieldKind kind;
    int max_length; // characters, for stored text; 0 otherwise
    int text_slot;  // 0..kTextCount-1 for stored text; -1 otherwise
};

const FieldInfo& fieldInfo(Field field);
inline const FieldInfo& fieldInfo(int field) {
    return fieldInfo(static_cast<Field>(field));
}
// The field named `name` in any letter case, -1 when there is none.
int fieldIndex(const QString& name);
// The field of stored text slot `slot`.
Field textField(int slot);

// Characters as a database column counts them: Unicode code points, so a character
// outside the basic plane counts once.
int characterCount(const QString& text);

// The comparison form of a text in filters: case-folded.
inline QString foldText(const QString& text) {
    return text.toCaseFolded();
}

// One term of a filter: `field` = value.
struct FilterTerm {
    Field field;
    QString folded_value; // the quoted value, quotes undoubled, case-folded
    double number = 0.0;  // the value read as a number, for Key and Number fields
};

// Reads a filter text: terms `name='value'` joined by "and" (any letter case),
// blanks around names, "=" and "and" free, quotes inside a value doubled. An empty
// or blank text gives no terms (every row passes). Anything else throws
// DatabaseError saying what was expected and where.
std::vector<FilterTerm> parseFilter(const QString& text);

} // namespace ravelin::eventdb
