#pragma once
// The console's controls, laid out at the design client size 1594 x 851.
//
// buildConsoleLayout gives a main window its client area, menu bar, action list
// and timers, every control named (objectName) with the console's own control
// name so the console's parts find them with findChild. Layout only: nothing is
// connected and no timer is started. Controls use absolute geometry because the
// console scales every control itself from the design size to the screen.
//
// Names are unique on the console except inside the recorder frames (TWriter) and
// the program monitor frame (TPreview), which each carry their own child names.
// The playlist preview `panelPreview` is a direct child of the client area, so a
// recursive search from the window finds it before the recorders' monitors of the
// same name.

#include <QString>

class QMainWindow;

namespace ravelin {

constexpr int kConsoleDesignWidth = 1594;
constexpr int kConsoleDesignHeight = 851;

void buildConsoleLayout(QMainWindow* window);

} // namespace ravelin
