/*
 * Converts tag colours between catalogue text and QColor through one table of names, with a "$"
 * hexadecimal form for values outside it, and picks a text colour to go on them.
 */
#include "events/tag_color.h"

#include <array>

#include "base/style.h"

namespace ravelin {

namespace {
struct NamedColor {
    const char* identifier;
    QRgb rgb;
};
// The named colours, each identifier written as shown; the first name of a value
// is the one written (clLtGray and clDkGray read as clSilver and clGray).
constexpr std::array<NamedColor, 22> kNamedColors{{
    {"clBlack", 0x000000},      {"clMaroon", 0x800000},  {"clGreen", 0x008000}, {"clOlive", 0x808000},
    {"clNavy", 0x000080},       {"clPurple", 0x800080},  {"clTeal", 0x008080},  {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0},     {"clRed", 0xFF0000},     {"clLime", 0x00FF00},  {"clYellow", 0xFFFF00},
    {"clBlue", 0x0000FF},       {"clFuchsia", 0xFF00FF}, {"clAqua", 0x00FFFF},  {"clWhite", 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xA6CAF0}, {"clCream", 0xFFFBF0}, {"clMedGray", 0xA4A0A0},
    {"clLtGray", 0xC0C0C0},     {"clDkGray", 0x808080},
}};
} // namespace

std::optional<QColor> parseTagColor(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    if (t.startsWith(QLatin1Char('$'))) {
        bool ok = false;
        const uint value = t.mid(1).toUInt(&ok, 16);
        // The size counts the "$", so up to eight digits pass and fewer are accepted: "$FF" is
        // pure red. The top byte of an eight-digit value is ignored.
        if (!ok || t.size() > 9) return std::nullopt;
        // Red sits in the lowest byte, the reverse of QRgb: "$00FF8000" gives red 0, green 128,
        // blue 255.
        return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
    }
    for (const NamedColor& named : kNamedColors)
        if (t.compare(QLatin1String(named.identifier), Qt::CaseInsensitive) == 0)
            return QColor::fromRgb(named.rgb);
    return std::nullopt;
}

QString formatTagColor(const QColor& color) {
    // Drops the alpha byte, since the table holds none and an opaque colour would otherwise match
    // no name.
    const QRgb rgb = color.rgb() & 0xFFFFFF;
    for (const NamedColor& named : kNamedColors)
        if (named.rgb == rgb) return QString::fromLatin1(named.identifier);
    // Red 255, green 128, blue 0 packs to 0x0080FF and is written "$000080FF".
    const uint value = uint(color.blue()) << 16 | uint(color.green()) << 8 | uint(color.red());
    return QStringLiteral("$") + QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

QColor tagTextColor(const QColor& background) {
    return readableTextOn(background);
}

} // namespace ravelin
