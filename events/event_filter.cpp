/*
 * Turns a console filter text into terms in one left-to-right pass, guided by a constant table of
 * the event fields. parseFilter() puts a FilterReader over the text, and its methods share the
 * cursor pos_, moving it past what they consume. A term's name is looked up first, because the
 * field's kind in the table decides whether the value must also read as a number. The first
 * mistake ends the reading with an exception, so no partial list of terms is returned.
 */
#include "events/event_filter.h"

#include <QHash>
#include <array>

#include "events/UDataModule.h"

namespace ravelin::eventdb {

namespace {

// Row order must match enum Field, since a Field value is used directly as the index here. The
// text slots must run from 0 to kTextCount-1 with no gap or repeat: textField() inverts them, and
// a slot that no row claimed would come back as Field::Id.
constexpr std::array<FieldInfo, kFieldCount> kFields{{
    {"ID", FieldKind::Key, 0, -1},
    {"EVENT_NAME", FieldKind::Text, 40, 0},
    {"MEMO", FieldKind::Text, 100, 1},
    {"CUE_IN", FieldKind::Number, 0, -1},
    {"CUE_OUT", FieldKind::Number, 0, -1},
    {"FILE_CH1", FieldKind::Text, 150, 2},
    {"FILE_CH2", FieldKind::Text, 150, 3},
    {"FILE_CH3", FieldKind::Text, 150, 4},
    {"FILE_CH4", FieldKind::Text, 150, 5},
    {"FILE_CH5", FieldKind::Text, 255, 6},
    {"FILE_CH6", FieldKind::Text, 255, 7},
    {"TAG", FieldKind::Text, 255, 8},
    {"DURACAO", FieldKind::Calculated, 0, -1},
    {"FONT_COLOR", FieldKind::Calculated, 0, -1},
    {"ETAPA", FieldKind::Text, 50, 9},
    {"DECORRIDO", FieldKind::Text, 50, 10},
    {"THUMB1", FieldKind::Calculated, 0, -1},
    {"THUMB2", FieldKind::Calculated, 0, -1},
    {"THUMB3", FieldKind::Calculated, 0, -1},
    {"THUMB4", FieldKind::Calculated, 0, -1},
    {"THUMB5", FieldKind::Calculated, 0, -1},
    {"THUMB6", FieldKind::Calculated, 0, -1},
}};

// Keys are the table's upper-case names, so a name must be upper-cased before the lookup, as
// fieldIndex() does.
const QHash<QString, int>& fieldsByName() {
    static const QHash<QString, int> names = [] {
        QHash<QString, int> result;
        for (int i = 0; i < kFieldCount; ++i)
            result.insert(QString::fromLatin1(kFields[i].name), i);
        return result;
    }();
    return names;
}

// A small recursive-descent reader over the filter text.
class FilterReader {
public:
    // Keeps a reference, so the text must outlive the reader; parseFilter() builds and uses it
    // within one expression.
    explicit FilterReader(const QString& text) : text_(text) {}

    std::vector<FilterTerm> read() {
        std::vector<FilterTerm> terms;
        skipBlanks();
        if (atEnd()) return terms;
        for (;;) {
            terms.push_back(readTerm());
            skipBlanks();
            if (atEnd()) return terms;
            readAnd();
        }
    }

private:
    bool atEnd() const { return pos_ >= text_.size(); }
    void skipBlanks() {
        while (!atEnd() && text_[pos_].isSpace())
            ++pos_;
    }
    // Reports pos_ counted from 1. A caller that wants the message to point elsewhere moves pos_
    // first, as readTerm() does to show the start of an unknown name.
    [[noreturn]] void fail(const QString& expected) const {
        throw DatabaseError(QStringLiteral("Filtro inválido: %1 na posição %2 de \"%3\"")
                                .arg(expected)
                                .arg(pos_ + 1)
                                .arg(text_)
                                .toStdString());
    }
    static bool isNameStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
    static bool isNamePart(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

    void readAnd() {
        const qsizetype start = pos_;
        if (text_.mid(pos_, 3).compare(QLatin1String("and"), Qt::CaseInsensitive) != 0)
            fail("esperado \"and\"");
        pos_ += 3;
        // A blank is required on both sides: tag='x'and etapa='2' is refused because a quote
        // stands right before the word.
        if (start == 0 || !text_[start - 1].isSpace() || atEnd() || !text_[pos_].isSpace())
            fail("esperado \"and\" entre espaços");
        skipBlanks();
        if (atEnd()) fail("esperado um campo depois de \"and\"");
    }

    FilterTerm readTerm() {
        if (atEnd() || !isNameStart(text_[pos_])) fail("esperado um nome de campo");
        const qsizetype name_start = pos_;
        while (!atEnd() && isNamePart(text_[pos_]))
            ++pos_;
        const QString name = text_.mid(name_start, pos_ - name_start);
        const int field = fieldIndex(name);
        if (field < 0) {
            pos_ = name_start;
            fail(QStringLiteral("campo desconhecido \"%1\"").arg(name));
        }
        skipBlanks();
        if (atEnd() || text_[pos_] != QLatin1Char('=')) fail("esperado \"=\"");
        ++pos_;
        skipBlanks();
        const QString value = readQuoted();

        // The folded text is kept for every kind of field; number stays 0.0 unless the field is a
        // Key or a Number.
        FilterTerm term{static_cast<Field>(field), foldText(value), 0.0};
        const FieldKind kind = kFields[field].kind;
        if (kind == FieldKind::Key || kind == FieldKind::Number) {
            bool ok = false;
            // A decimal comma is accepted, so cue_in='12,5' gives 12.5. With a thousands dot,
            // 1.234,5 turns into 1.234.5 and is refused, as is an empty value.
            term.number = value.trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
            if (!ok)
                fail(QStringLiteral("o campo %1 pede um número").arg(QLatin1String(kFields[field].name)));
        }
        return term;
    }

    QString readQuoted() {
        const QChar quote = QLatin1Char('\'');
        if (atEnd() || text_[pos_] != quote) fail("esperado um valor entre aspas simples");
        ++pos_;
        QString value;
        for (;;) {
            if (atEnd()) fail("aspas não fechadas");
            // A quote ends the value unless another follows it: 'D''Or' gives D'Or, while '' alone
            // gives an empty text.
            const QChar c = text_[pos_++];
            if (c != quote) {
                value.append(c);
            } else if (!atEnd() && text_[pos_] == quote) {
                value.append(quote);
                ++pos_;
            } else {
                return value;
            }
        }
    }

    const QString& text_;
    qsizetype pos_ = 0;
};

} // namespace

const FieldInfo& fieldInfo(Field field) {
    return kFields[static_cast<int>(field)];
}

int fieldIndex(const QString& name) {
    return fieldsByName().value(name.toUpper(), -1);
}

// Inverts text_slot once, on the first call; slot 7, for instance, gives FileCh6. The slot is not
// range-checked, so it must lie in 0..kTextCount-1.
Field textField(int slot) {
    static const std::array<Field, kTextCount> fields = [] {
        std::array<Field, kTextCount> result{};
        for (int i = 0; i < kFieldCount; ++i)
            if (kFields[i].text_slot >= 0) result[kFields[i].text_slot] = static_cast<Field>(i);
        return result;
    }();
    return fields[slot];
}

// Skips the second half of each surrogate pair: "A" followed by an emoji is three QChars but
// counts as 2.
int characterCount(const QString& text) {
    int count = 0;
    for (const QChar c : text)
        if (!c.isLowSurrogate()) ++count;
    return count;
}

std::vector<FilterTerm> parseFilter(const QString& text) {
    return FilterReader(text).read();
}

} // namespace ravelin::eventdb
