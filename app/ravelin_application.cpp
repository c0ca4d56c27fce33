/*
 * Turns an exception that leaves an event handler into a message box over the active window.
 */
#include "app/ravelin_application.h"

#include <exception>

#include "base/messages.h"
#include "engine/core/engine_error.h"

namespace ravelin {

bool RavelinApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const engine::EngineError& e) {
        showMessage(activeWindow(), e.text());
    } catch (const std::exception& e) {
        showMessage(activeWindow(), QString::fromUtf8(e.what()));
    }
    // The event counts as not handled, since its handler never finished.
    return false;
}

} // namespace ravelin
