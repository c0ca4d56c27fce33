// The console's "Setup" menu.

#include <QAbstractButton>
#include <memory>

#include "app/UFrmRavelin.h"
#include "replay/replay_panel.h"
#include "setup/UFrmSetup.h"

namespace ravelin {

// The set-up dialog, modal; it is freed when it returns and the console takes
// the settings it saved.
void TFrmRavelin::Setup1Click() {
    // Normal speed while setting up, "100%" shown pressed; the stored preset is not
    // written, and the settings read afterwards applies it again.
    replay_->setupOpened();
    {
        auto dialog = std::make_unique<TFrmSetup>(this);
        dialog->exec();
    }
    leconfig();
    InitOutCards(settings_.DeckLink_Output);
}

} // namespace ravelin
