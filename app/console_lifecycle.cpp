// The console's first showing, its closing, and its menus.

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QTableView>

#include "app/UFrmHelp.h"
#include "app/UFrmRavelin.h"
#include "app/funcoes.h"
#include "app/messages.h"
#include "capture/MFWriter.h"
#include "capture/channels_panel.h"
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
    // 8-9. The playout card, then the recorder channels.
    InitOutCards(settings_.DeckLink_Output);
    channels_->InitFrames();
    // 10. The program output starts on camera 1.
    switch_->sourceButtonClick(1);
    // 11-13. NDI, WebRTC and the second monitor. An error choosing the WebRTC
    // device ends the first showing here, reported with its own text.
    try {
        outputs_->startConfiguredOutputs();
    } catch (const engine::EngineError& e) {
        showMessage(this, e.text());
    }
}

void TFrmRavelin::InitOutCards(bool decklink_output) {
    outputs_->InitOutCards(decklink_output);
}

void TFrmRavelin::closeEvent(QCloseEvent* event) {
    // However the console closes, the replay is back at normal speed first.
    if (engine_ready_ && !engine_closed_) m_FilePGM->SetRate(1.0);
    CloseEngineObjects();
    QMainWindow::closeEvent(event);
}

void TFrmRavelin::CloseEngineObjects() {
    if (engine_closed_ || !engine_ready_) return;
    engine_closed_ = true;
    remote_->close(); // no request reaches an engine object that is closing
    try {
        myMixerPGM->SaveObjectState(0, applicationFolder() + QStringLiteral("RAVELIN.xml"), QString());
    } catch (const engine::EngineError& e) {
        showMessage(this, e.text());
    }
    channels_->CloseObjects();
    for (engine::MediaObject* object : {static_cast<engine::MediaObject*>(myMixerPGM.get()),
                                        static_cast<engine::MediaObject*>(m_FilePGM.get()),
                                        static_cast<engine::MediaObject*>(m_objRendererPGM.get()),
                                        static_cast<engine::MediaObject*>(m_objPlaylist.get())})
        if (object) object->CloseObject();
    outputs_->CloseObjects();
}

void TFrmRavelin::Quit1Click() {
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
    case QEvent::KeyRelease: {
        // Releasing Ctrl anywhere on the console ends keyboard scrubbing.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (engine_ready_ && widget && widget->window() == this &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Control)
            replay_->RewUpdate();
        break;
    }
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace ravelin
