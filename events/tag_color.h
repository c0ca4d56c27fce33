#pragma once
// Tag colours as the catalogue stores them: a colour identifier ("clRed",
// "clFuchsia", any letter case) or "$" and eight hexadecimal digits (00, blue,
// green, red). Empty or unreadable text gives no colour.

#include <QColor>
#include <QString>
#include <optional>

namespace ravelin {

std::optional<QColor> parseTagColor(const QString& text);

} // namespace ravelin
