#pragma once
// The console's visual style "Charcoal Dark Slate": a dark Fusion palette and style sheet.

#include <QColor>

class QApplication;

namespace ravelin {

// Colours of the style that carry state, for the style sheet and for checks.
namespace style {
constexpr QRgb kPanel = 0x22262b;            // panels of the console
constexpr QRgb kWindow = 0x262a2e;           // the window's background
constexpr QRgb kIndicatorBase = 0x1b1e21;    // inside an unchecked radio button or check box
constexpr QRgb kIndicatorBorder = 0xa8b2bc;  // its rim, checked or not
constexpr QRgb kIndicatorChecked = 0x4ba3e3; // a checked indicator's fill
constexpr QRgb kIndicatorMark = 0xffffff;    // the tick or dot on that fill
} // namespace style

// The contrast ratio of two colours (1 to 21), from their relative luminance.
double contrastRatio(const QColor& a, const QColor& b);
// Black or white, whichever reads better on `background`.
QColor readableTextOn(const QColor& background);

// Returns false when the style cannot be applied (the console then keeps the default).
bool applyVisualStyle(QApplication& app, const char* name = "Charcoal Dark Slate");

} // namespace ravelin
