#pragma once
// The console's visual style "Charcoal Dark Slate": a dark Fusion palette and style sheet.

class QApplication;

namespace ravelin {

// Returns false when the style cannot be applied (the console then keeps the default).
bool applyVisualStyle(QApplication& app, const char* name = "Charcoal Dark Slate");

} // namespace ravelin
