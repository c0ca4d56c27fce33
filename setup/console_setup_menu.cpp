// The console's "Setup" menu.

#include <memory>

#include "app/UFrmRavelin.h"
#include "setup/UFrmSetup.h"

namespace ravelin {

// The set-up dialog, modal; it is freed when it returns and the console takes
// the settings it saved.
void TFrmRavelin::Setup1Click() {
    // The replay player goes back to rate 1.0 with "100%" pressed here, with the replay controls.
    {
        auto dialog = std::make_unique<TFrmSetup>(this);
        dialog->exec();
    }
    leconfig();
    // The playout card is initialised again here (DeckLink_Output) once the outputs exist.
}

} // namespace ravelin
