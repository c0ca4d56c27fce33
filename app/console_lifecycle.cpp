// The console's first showing, its closing, and its menus.

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSpinBox>
#include <QTableView>
#include <QTextEdit>

#include "app/UFrmHelp.h"
#include "app/UFrmRavelin.h"
#include "base/funcoes.h"
#include "base/messages.h"
#include "capture/MFWriter.h"
#include "capture/channels_panel.h"
#include "controllers/controller_hub.h"
#include "events/UDataModule.h"
#include "events/event_backend.h"
#include "events/events_panel.h"
#include "outputs/outputs_panel.h"
#include "remote/remote_control.h"
#include "replay/program_switch.h"
#include "replay/replay_panel.h"
#include "setup/UFrmSetup.h"
#include "setup/UFrmTag.h"

namespace ravelin {

QString TFrmRavelin::screenCheckMessage(int width, int height) {
    if (width >= 1600) return QString();
    return QStringLiteral("  A resolução de video atual é: ") + QString::number(width) +
           QStringLiteral(" X ") + QString::number(height) + QLatin1Char('\r') +
           QStringLiteral("    Ajuste a resolução do monitor para no mínimo: ") + QStringLiteral("1600") +
           QStringLiteral(" X ") + QStringLiteral("900") + QLatin1Char('\r') +
           QStringLiteral(" a resolução recomendada para o vídeo é 1920 X 1080");
}

void TFrmRavelin::FitGridColumns(QTableView* grid, const QList<int>& minimum_widths) {
    if (!grid || !grid->model()) return;
    const int columns = grid->model()->columnCount();
    int sum = 0, count = 0;
    for (int c = 0; c < columns; ++c) {
        sum += grid->columnWidth(c);
        if (minimum_widths.value(c) != 0) ++count;
    }
    if (grid->showGrid()) sum += columns;
    if (grid->verticalHeader()->isVisible()) sum += 11;
    int spare = grid->viewport()->width() - sum;
    if (count > 0) spare /= count;
    for (int c = 0; c < columns; ++c) {
        const int minimum = minimum_widths.value(c);
        if (minimum == 0) continue;
        grid->setColumnWidth(c, std::max(minimum, grid->columnWidth(c) + spare));
    }
}

void TFrmRavelin::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown_once_ || !engine_ready_) return;
    shown_once_ = true;
    FormShow();
}

bool TFrmRavelin::openDatabase() {
    QString path = acessaConfig(QStringLiteral("ler"), QStringLiteral("database"), QString());
    // A server is tried as named; a file that is not there gives way to the default one.
    if (!eventdb::isServerAddress(path) && (path.isEmpty() || !QFileInfo::exists(path)))
        path = applicationFolder() + TDM::defaultDatabaseName();
    try {
        dm_->open(path);
    } catch (const DatabaseError&) {
        posso_entrar_ = false;
        showMessage(this, QStringLiteral(" Não foi possível conectar com o banco ") + QLatin1Char('\n') +
                              eventdb::shownDatabaseText(path) + QLatin1Char('\n') +
                              QStringLiteral(" configure o caminho do banco de dados "));
        // The operator corrects the database path in the set-up; the console then ends.
        TFrmSetup setup(this);
        setup.exec();
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return false;
    }
    posso_entrar_ = true;
    return true;
}

// The console's first showing.
void TFrmRavelin::FormShow() {
    // 1. The screen must be at least 1600 pixels wide; the rest still runs.
    if (QScreen* screen = this->screen()) {
        const QString message = screenCheckMessage(screen->geometry().width(), screen->geometry().height());
        if (!message.isEmpty()) {
            showMessage(this, message);
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        }
    }
    // 2. The event grid shows the events dataset, fitted to its width.
    // 3-4. The event database; without it nothing else starts.
    if (!openDatabase()) return;
    QList<int> minimum;
    for (int c = 0; c < dm_->eventsModel()->columnCount(); ++c)
        minimum << 30;
    FitGridColumns(controls_.DBGridClipList, minimum);
    events_->fitGridHeadings();
    // 5. Tag lists and the first filter.
    events_->montaFiltro();
    // 6. Caption.
    setWindowTitle(QStringLiteral("RAVELIN-2021 ") + QStringLiteral("    - release ") +
                   QStringLiteral(" Vs. 10.1.12.15"));
    // 7. The mixer's last saved state, when there is one.
    const QString mixer_state = applicationFolder() + QStringLiteral("RAVELINTarnwick.xml");
    if (QFileInfo::exists(mixer_state)) {
        try {
            myMixerPGM->LoadObjectState(0, mixer_state, 0);
        } catch (const engine::EngineError& e) {
            showMessage(this, e.text());
        }
    }
    // 8-9. The playout card, then the recorder channels. Outputs failing while the
    // console starts are background messages: nobody asked for them at this moment.
    outputs_->setStarting(true);
    InitOutCards(settings_.DeckLink_Output);
    channels_->InitFrames();
    // 10. The program output starts on camera 1.
    switch_->sourceButtonClick(1);
    // 11-13. NDI, WebRTC and the second monitor. An error choosing the WebRTC
    // device ends the first showing here, reported with its own text.
    try {
        outputs_->startConfiguredOutputs();
    } catch (const engine::EngineError& e) {
        reportInBackground(QStringLiteral("Saída WebRTC"), e.text());
    }
    outputs_->setStarting(false);
}

void TFrmRavelin::InitOutCards(bool decklink_output) {
    outputs_->InitOutCards(decklink_output);
}

void TFrmRavelin::closeEvent(QCloseEvent* event) {
    // The window's close button while a project records asks first, as "Sair" does.
    if (!quit_confirmed_ && !confirmQuit()) {
        event->ignore();
        return;
    }
    // However the console closes, the replay is back at normal speed first.
    if (engine_ready_ && !engine_closed_) m_FilePGM->SetRate(1.0);
    CloseEngineObjects();
    QMainWindow::closeEvent(event);
}

void TFrmRavelin::CloseEngineObjects() {
    if (engine_closed_ || !engine_ready_) return;
    engine_closed_ = true;
    remote_->close();     // no request reaches an engine object that is closing
    controllers_->stop(); // nor a controller's movement
    try {
        myMixerPGM->SaveObjectState(0, applicationFolder() + QStringLiteral("RAVELIN.xml"), QString());
    } catch (const engine::EngineError& e) {
        showMessage(this, e.text());
    }
    channels_->CloseObjects();
    for (engine::MediaObject* object : {static_cast<engine::MediaObject*>(myMixerPGM.get()),
                                        static_cast<engine::MediaObject*>(m_FilePGM.get()),
                                        static_cast<engine::MediaObject*>(m_SplitPGM.get()),
                                        static_cast<engine::MediaObject*>(m_RollPGM.get()),
                                        static_cast<engine::MediaObject*>(m_objRendererPGM.get()),
                                        static_cast<engine::MediaObject*>(m_objPlaylist.get())})
        if (object) object->CloseObject();
    outputs_->CloseObjects();
}

// While a project records, quitting ends the match's recording: the operator says so
// (No by default, so a stray Enter keeps recording).
bool TFrmRavelin::confirmQuit() {
    if (!engine_ready_ || engine_closed_ || !events_->recording()) return true;
    return askYesNo(this, quitWhileRecordingQuestion(events_->projectName()), QMessageBox::No);
}

void TFrmRavelin::Quit1Click() {
    if (!confirmQuit()) return;
    quitNow();
}

void TFrmRavelin::quitNow() {
    quit_confirmed_ = true;
    m_FilePGM->SetRate(1.0);
    outputs_->closeSecondMonitor();
    dm_->close();
    close(); // runs CloseEngineObjects
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void TFrmRavelin::H1Click() {
    if (!help_) help_ = new TFrmHelp(this);
    help_->exec();
}

// "Cadastros" -> "Tags": the tag catalogue, modal; a closed catalogue is freed, so
// the next opening makes a fresh one. The tag tabs and tag box are rebuilt after.
void TFrmRavelin::TagsMenuClick() {
    if (!tag_catalogue_) {
        tag_catalogue_ = new TFrmTag(this, *dm_);
        tag_catalogue_->setAttribute(Qt::WA_DeleteOnClose);
    }
    tag_catalogue_->exec();
    events_->montaFiltro();
}

// Menu "Setup": the set-up dialog, modal; it is freed when it returns and the
// console takes the settings it saved.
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

// The console's keys act wherever the focus is on the console: `focused` and its
// holders up to the window carry the keys that may act there (the window's own,
// the event grid's Ctrl+Delete).
bool TFrmRavelin::isConsoleKey(QWidget* focused, const QKeySequence& pressed) const {
    for (QWidget* holder = focused; holder; holder = holder->parentWidget()) {
        for (QAction* action : holder->actions())
            if (action->isEnabled() && action->shortcuts().contains(pressed)) return true;
        if (holder == this) break;
    }
    return false;
}

// Widgets where keys type text: a line or text editor, a spin box, an editable list.
bool TFrmRavelin::isTextEditor(const QWidget* widget) {
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
        qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget))
        return true;
    const auto* combo = qobject_cast<const QComboBox*>(widget);
    return combo && combo->isEditable();
}

// Sees every event of the application first: only three kinds matter here, and
// everything else passes at the cost of one comparison.
bool TFrmRavelin::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Resize:
        // The client area got its final size (the window manager framed the console).
        if (watched == centralWidget()) scaleClientTo(static_cast<QResizeEvent*>(event)->size());
        break;
    case QEvent::ShortcutOverride: {
        // A text field or a cell editor that would use one of the console's keys
        // itself (Ctrl+Left, Ctrl+Delete ...) does not get it first.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (engine_ready_ && widget && widget->window() == this &&
            isConsoleKey(widget, QKeySequence(static_cast<QKeyEvent*>(event)->keyCombination())))
            return true;
        break;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!engine_ready_ || !widget || widget->window() != this) break;
        auto* key = static_cast<QKeyEvent*>(event);
        // Releasing Ctrl anywhere on the console ends keyboard scrubbing.
        if (event->type() == QEvent::KeyRelease) {
            if (key->key() == Qt::Key_Control) replay_->RewUpdate();
            replay_->keyCommand(*key); // keeps track of K held down
            break;
        }
        // The replay keys (frame step, J/K/L) act wherever the focus is, except where
        // letters and arrows are text being typed.
        if (isTextEditor(widget)) break;
        if (const auto command = replay_->keyCommand(*key)) {
            if (!command->isEmpty()) remote_->commands().run(*command);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace ravelin
