#pragma once
// Tag colours as the catalogue stores them: a colour identifier ("clRed",
// "clFuchsia", any letter case) or "$" and eight hexadecimal digits (00, blue,
// green, red). Empty or unreadable text gives no colour.

#include <QColor>
#include <QString>
#include <optional>

namespace ravelin {

std::optional<QColor> parseTagColor(const QString& text);

// The colour text written for `color`: the identifier of a named colour
// ("clRed"), otherwise "$" and eight upper-case hexadecimal digits ("$00BBGGRR").
QString formatTagColor(const QColor& color);

// The text colour for a name written on tag colour `background`: black or white,
// whichever contrasts more (black on yellow, white on navy).
QColor tagTextColor(const QColor& background);

} // namespace ravelin
