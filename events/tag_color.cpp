#include "events/tag_color.h"

#include <QHash>

namespace ravelin {

std::optional<QColor> parseTagColor(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    if (t.startsWith(QLatin1Char('$'))) {
        bool ok = false;
        const uint value = t.mid(1).toUInt(&ok, 16);
        if (!ok || t.size() > 9) return std::nullopt;
        return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
    }
    static const QHash<QString, QRgb> names = {
        {"clblack", 0x000000},      {"clmaroon", 0x800000},  {"clgreen", 0x008000}, {"clolive", 0x808000},
        {"clnavy", 0x000080},       {"clpurple", 0x800080},  {"clteal", 0x008080},  {"clgray", 0x808080},
        {"clsilver", 0xC0C0C0},     {"clred", 0xFF0000},     {"cllime", 0x00FF00},  {"clyellow", 0xFFFF00},
        {"clblue", 0x0000FF},       {"clfuchsia", 0xFF00FF}, {"claqua", 0x00FFFF},  {"clwhite", 0xFFFFFF},
        {"clmoneygreen", 0xC0DCC0}, {"clskyblue", 0xA6CAF0}, {"clcream", 0xFFFBF0}, {"clmedgray", 0xA4A0A0},
        {"clltgray", 0xC0C0C0},     {"cldkgray", 0x808080}};
    const auto it = names.constFind(t.toLower());
    if (it == names.constEnd()) return std::nullopt;
    return QColor::fromRgb(*it);
}

} // namespace ravelin
