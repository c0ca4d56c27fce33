// The console's "Setup" menu.

#include <QAbstractButton>
#include <memory>

#include "app/UFrmRavelin.h"
#include "app/funcoes.h"
#include "engine/renderer_object.h"
#include "replay/replay_panel.h"
#include "setup/UFrmSetup.h"

namespace ravelin {

// The set-up dialog, modal; it is freed when it returns and the console takes
// the settings it saved.
void TFrmRavelin::Setup1Click() {
    // Normal speed while setting up, "100%" shown pressed; the stored preset is not
    // written, and the settings read afterwards applies it again.
    replay_->setupOpened();
    const QString card = acessaConfig(QStringLiteral("ler"), QStringLiteral("PlayCard"), QString());
    const bool card_wanted = settings_.DeckLink_Output;
    {
        auto dialog = std::make_unique<TFrmSetup>(this);
        dialog->exec();
    }
    leconfig();
    // The playout card starts again only when its choice changed, or when it is wanted
    // and not running: a set-up that changed nothing of it leaves the air alone.
    const bool changed = card != acessaConfig(QStringLiteral("ler"), QStringLiteral("PlayCard"), QString()) ||
                         card_wanted != settings_.DeckLink_Output;
    const bool running = cardRenderer()->GetObjectState() == engine::StateRunning;
    if (changed || (settings_.DeckLink_Output && !running)) InitOutCards(settings_.DeckLink_Output);
}

} // namespace ravelin
