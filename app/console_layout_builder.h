#pragma once
// buildConsoleLayout gives a main window its client area, menu bar, action list
// and timers, every control named (objectName) with the console's own control
// name, and returns them as the typed members of ConsoleControls. Layout only:
// nothing is connected and no timer is started. It builds the recorder frames and
// the program monitor frame (capture/), so it belongs to the window, not to the
// floor the panels share.

#include "base/console_layout.h"

class QMainWindow;

namespace ravelin {

ConsoleControls buildConsoleLayout(QMainWindow* window);

} // namespace ravelin
