// The console's "Setup" menu.

#include <QAbstractButton>
#include <memory>

#include "app/UFrmRavelin.h"
#include "setup/UFrmSetup.h"

namespace ravelin {

// The set-up dialog, modal; it is freed when it returns and the console takes
// the settings it saved.
void TFrmRavelin::Setup1Click() {
    // Normal speed while setting up, "100%" shown pressed; the stored preset is not
    // written, and the settings read afterwards applies it again.
    m_FilePGM->SetRate(1.0);
    for (int k = 1; k <= 5; ++k)
        if (QAbstractButton* b = presetButton(k)) b->setChecked(k == 5);
    {
        auto dialog = std::make_unique<TFrmSetup>(this);
        dialog->exec();
    }
    leconfig();
    InitOutCards(DeckLink_Output);
}

} // namespace ravelin
