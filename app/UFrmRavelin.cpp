#include "app/UFrmRavelin.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QTableWidget>
#include <QTimer>
#include <functional>

#include "app/console_layout_builder.h"
#include "base/funcoes.h"
#include "base/message_strip.h"
#include "base/messages.h"
#include "base/video_widget.h"
#include "capture/MPreview.h"
#include "capture/channels_panel.h"
#include "controllers/controller_hub.h"
#include "events/UDataModule.h"
#include "events/events_panel.h"
#include "outputs/outputs_panel.h"
#include "playlist/playlist_panel.h"
#include "remote/remote_control.h"
#include "replay/program_switch.h"
#include "replay/replay_panel.h"

namespace ravelin {

namespace {

// The operating system's multiply-divide: 64-bit product, quotient rounded to nearest
// (halves away from zero).
int mulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    const int64_t product = static_cast<int64_t>(number) * numerator;
    const int64_t half = std::abs(static_cast<int64_t>(denominator)) / 2;
    const bool negative = (product < 0) != (denominator < 0);
    const int64_t magnitude = (std::abs(product) + half) / std::abs(static_cast<int64_t>(denominator));
    return static_cast<int>(negative ? -magnitude : magnitude);
}
} // namespace

TFrmRavelin::TFrmRavelin(engine::Engine& engine, TDM* dm, QWidget* parent)
    : QMainWindow(parent), engine_(engine) {
    setObjectName(QStringLiteral("FrmRavelin"));
    if (!dm) {
        own_dm_ = std::make_unique<TDM>();
        dm = own_dm_.get();
    }
    dm_ = dm;
    controls_ = buildConsoleLayout(this);
    connect(controls_.Quit1, &QAction::triggered, this, &TFrmRavelin::Quit1Click);
    connect(controls_.H1, &QAction::triggered, this, &TFrmRavelin::H1Click);
    connect(controls_.ags1, &QAction::triggered, this, &TFrmRavelin::TagsMenuClick);
    connect(controls_.Setup1, &QAction::triggered, this, &TFrmRavelin::Setup1Click);
    connect(controls_.Timer1, &QTimer::timeout, this, &TFrmRavelin::Timer1Timer);
    connect(controls_.TimerHora, &QTimer::timeout, this, &TFrmRavelin::TimerHoraTimer);
    // The console sees keys before its controls (its shortcuts, releasing Ctrl).
    qApp->installEventFilter(this);
    FormCreate();
}

TFrmRavelin::~TFrmRavelin() {
    setBackgroundMessageSink({});
}

void TFrmRavelin::ScaleControl(QWidget* control, int new_width, int old_width, int new_height,
                               int old_height) {
    const auto children = control->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    if (!children.isEmpty()) {
        // The scaled bounds are final: a container's own layout never moves its children again.
        if (QLayout* layout = control->layout()) layout->setEnabled(false);
        for (QWidget* child : children)
            ScaleControl(child, new_width, old_width, new_height, old_height);
    }
    const QRect g = control->geometry();
    const int left = mulDiv(g.x(), new_width, old_width);
    const int top = mulDiv(g.y(), new_height, old_height);
    const int right = mulDiv(g.x() + g.width(), new_width, old_width);
    const int bottom = mulDiv(g.y() + g.height(), new_height, old_height);
    control->setGeometry(left, top, right - left, bottom - top);
}

// The console takes the screen's available area. Under a window manager it is
// maximised, so the manager fits its frame (title bar and borders) into that area;
// the client area left inside is known only once the window is framed, and the
// controls are scaled again to it then (scaleClientTo, from the central widget's
// resize).
void TFrmRavelin::fitToScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, kDesignWidth, kDesignHeight);
    setGeometry(area);
    const int menu_height = menuBar() ? menuBar()->sizeHint().height() : 0;
    scaleClientTo(QSize(area.width(), std::max(1, area.height() - menu_height)));
    setWindowState(windowState() | Qt::WindowMaximized);
}

// Scales every control to `fitted` from its design geometry, kept on the control the
// first time it is scaled: shrinking and growing again never compounds the rounding,
// so small controls come back at their size. A control made after the first fit has
// no design geometry and goes from the size it was laid out for.
void TFrmRavelin::scaleClientTo(const QSize& fitted) {
    if (fitted == client_size_ || fitted.isEmpty() || fitting_) return;
    fitting_ = true;
    QWidget* client = centralWidget();
    client->setMinimumSize(0, 0);
    client->resize(fitted);
    const char* const design = "designGeometry";
    const bool first_fit = !design_recorded_;
    design_recorded_ = true;
    std::function<void(QWidget*)> scale = [&](QWidget* control) {
        const auto children = control->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        if (!children.isEmpty()) {
            if (QLayout* layout = control->layout()) layout->setEnabled(false);
            for (QWidget* child : children)
                scale(child);
        }
        if (first_fit) control->setProperty(design, control->geometry());
        const QVariant designed = control->property(design);
        if (designed.isValid()) {
            const QRect g = designed.toRect();
            const int left = mulDiv(g.x(), fitted.width(), kDesignWidth);
            const int top = mulDiv(g.y(), fitted.height(), kDesignHeight);
            const int right = mulDiv(g.x() + g.width(), fitted.width(), kDesignWidth);
            const int bottom = mulDiv(g.y() + g.height(), fitted.height(), kDesignHeight);
            control->setGeometry(left, top, right - left, bottom - top);
        } else {
            const QRect g = control->geometry();
            const int left = mulDiv(g.x(), fitted.width(), client_size_.width());
            const int top = mulDiv(g.y(), fitted.height(), client_size_.height());
            const int right = mulDiv(g.x() + g.width(), fitted.width(), client_size_.width());
            const int bottom = mulDiv(g.y() + g.height(), fitted.height(), client_size_.height());
            control->setGeometry(left, top, right - left, bottom - top);
        }
    };
    for (QWidget* child : client->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        scale(child);
    client_size_ = fitted;
    fitting_ = false;
}

void TFrmRavelin::FormCreate() {
    fitToScreen();
    // Floating-point exceptions are masked by default on this platform; nothing to do.
    // Any failure here, the engine's or another (memory, a thread that cannot start),
    // ends the start with the same message instead of the program.
    try {
        createEngineObjects();
    } catch (const std::exception&) {
        posso_entrar_ = false;
        engine_ready_ = false;
        showMessage(nullptr,
                    QStringLiteral("Bibliotecas do sistema não registradas! Contate o suporte técnico."));
        return;
    }
    engine_ready_ = true;
    createPanels();
    leconfig();

    // The playlist object runs from the start, empty (its panel binds its preview).
    m_objPlaylist->PlayFile();

    events_->ListaProjetos();

    // The program opens on the background until a camera is put on it.
    myMixerPGM->SetStreamSource(QStringLiteral("vid000"), settings_.background);
}

// Panels reach each other through the references they are given here: the switch
// drives the clip player and the playlist, projects drive the channels.
void TFrmRavelin::createPanels() {
    channels_ = std::make_unique<ChannelsPanel>(controls_, engine_, *myMixerPGM, settings_,
                                                [this] { return replay_->replayState(); });
    replay_ = std::make_unique<ReplayPanel>(controls_, *m_FilePGM, *m_SplitPGM, *dm_);
    events_ = std::make_unique<EventsPanel>(
        controls_, *dm_, *channels_, settings_, engine_, [this] { return m_FilePGM->GetRate(); }, this);
    playlist_ = std::make_unique<PlaylistPanel>(controls_, *m_objPlaylist, *dm_, this);
    // A split on air goes to the list as one clip, its file beside the first angle's recording.
    playlist_->setSplitSource([this]() -> QString {
        if (!replay_->splitActive()) return QString();
        QString first;
        for (int tile = 0; tile < m_SplitPGM->tileCount() && first.isEmpty(); ++tile)
            first = m_SplitPGM->anglePath(tile);
        if (first.isEmpty()) return QString();
        const QString name = QStringLiteral("split-%1-%2%3")
                                 .arg(dm_->field(QStringLiteral("ID")).toLongLong())
                                 .arg(m_SplitPGM->layout() == engine::SplitLayout::TwoUp ? "two-up" : "quad")
                                 .arg(QLatin1String(engine::SplitPlayer::kSplitFileSuffix));
        const QString path = QFileInfo(first).dir().filePath(name);
        return m_SplitPGM->writeSplitFile(path) ? path : QString();
    });
    switch_ = std::make_unique<ProgramSwitchPanel>(controls_, *myMixerPGM, *playlist_, *replay_, *channels_,
                                                   *m_RollPGM, settings_);
    outputs_ =
        std::make_unique<OutputsPanel>(controls_, engine_, *myMixerPGM, *m_objRendererPGM, settings_, this);
    remote_ = std::make_unique<remote::RemoteControl>(*this);
    // Jog/shuttle, lever and MIDI controllers drive the same command table.
    controllers_ = std::make_unique<controllers::ControllerHub>(
        [this](const QJsonObject& command) { remote_->commands().run(command); });
    connect(controllers_.get(), &controllers::ControllerHub::problem, this,
            [](const QString& text) { qWarning("%s", qPrintable(text)); });
    controllers_->start();
    // Background failures are listed on the console's strip instead of blocking it.
    QPointer<BackgroundMessageStrip> strip(controls_.MessageStrip);
    setBackgroundMessageSink([strip](const BackgroundMessage& message) {
        if (strip) strip->add(message);
    });
    controls_.Timer1->start();
    controls_.TimerHora->start();
}

void TFrmRavelin::createEngineObjects() {
    m_objPlaylist = engine_.createPlaylist();
    m_objPlaylist->SetObjectName(QStringLiteral("playlist"));
    m_objEvents = std::make_unique<engine::TEvents>(
        [this](const QString& channel, const QString& name, const QString& param, engine::MediaObject*) {
            playlistEvent(channel, name, param);
        });
    m_objPlaylist->AttachEventSink(m_objEvents.get());

    m_FilePGM = engine_.createFileObject();
    m_FilePGM->SetObjectName(QStringLiteral("REPLAY"));
    m_FilePGM->SetProperty(QStringLiteral("eof_stop"), QStringLiteral("true"));
    m_FilePGM->StartObject(m_FilePGM.get());

    m_SplitPGM = engine_.createSplitPlayer();
    m_SplitPGM->SetObjectName(QStringLiteral("SPLIT"));
    m_SplitPGM->SetProperty(QStringLiteral("eof_stop"), QStringLiteral("true"));
    m_RollPGM = engine_.createPlaylist();
    m_RollPGM->SetObjectName(QStringLiteral("ROLL"));

    myMixerPGM = engine_.createMixer();
    myMixerPGM->SetObjectName(QStringLiteral("PGM"));
    myMixerPGM->StartObject(myMixerPGM.get());

    engine::MixerElements* created = nullptr;
    const QString scene_id = myMixerPGM->CreateScene(QStringLiteral("copy_active=true"), &created);
    myMixerPGM->SelectScene(scene_id, 0);
    QString current_id;
    int current_index = 0;
    myMixerPGM->GetCurrentScene(&current_id, &current_index, &myScenePGM);
    pRootPGM = myScenePGM->GetElementByIndex(0);
    pRootElementsPGM = pRootPGM->children();
    pChildPGM = pRootElementsPGM->AddElement(
        QStringLiteral("video"), QStringLiteral("stream_idx=0 h=1 w=1 show=1 alpha=1 audio_gain=0"), 0, 0.0);
    pChildPGM = pRootElementsPGM->AddElement(
        QStringLiteral("video"), QStringLiteral("stream_idx=1 h=0.1 w=0.1 show=1 alpha=0 audio_gain=-100"), 0,
        0.0);

    m_objRendererPGM = engine_.createRenderer();
}

void TFrmRavelin::leconfig() {
    // A settings file that cannot be written (read-only, a full disk) does not stop
    // the console: the operator is told which file, once, and it goes on with what it read.
    QString unwritable;
    try {
        ConsoleSettings::ensureRemoteKey();
        ConsoleSettings::ensurePublishKey();
    } catch (const std::runtime_error& e) {
        unwritable = QString::fromUtf8(e.what());
    }
    settings_ = ConsoleSettings::read();
    // The playlist's background.
    m_objPlaylist->SetPlaylistBackground(0, settings_.background, 0, nullptr);
    // Program output formats by their positions in the mixer's lists. A stored
    // position the list does not have (a settings file from another station, edited
    // by hand) must not stop the console: the program output keeps its default
    // format and the operator is told which setting was ignored.
    QStringList ignored;
    {
        const int position = parseConfigInt(settings_.format_videoOutPGM, 0);
        engine::VideoFormatRecord record = engine::findVideoFormat(engine::kDefaultVideoFormatCode)->record;
        if (position >= 0 && position < myMixerPGM->GetVideoFormatCount(1))
            record = myMixerPGM->GetVideoFormatByIndex(1, position).record;
        else
            ignored << QStringLiteral("format_videoOutPGM=") + settings_.format_videoOutPGM;
        myMixerPGM->SetVideoFormat(1, record);
    }
    {
        const int position = parseConfigInt(settings_.format_AudioOutPGM, 0);
        engine::AudioFormatRecord record = myMixerPGM->GetAudioFormatByIndex(1, 0).record;
        if (position >= 0 && position < myMixerPGM->GetAudioFormatCount(1))
            record = myMixerPGM->GetAudioFormatByIndex(1, position).record;
        else
            ignored << QStringLiteral("format_AudioOutPGM=") + settings_.format_AudioOutPGM;
        myMixerPGM->SetAudioFormat(1, record);
    }
    // Said once per start: the set-up's reloads do not repeat it.
    if (!ignored.isEmpty() && !format_warning_shown_) {
        format_warning_shown_ = true;
        showMessage(this,
                    QStringLiteral("Configuração ignorada, usado o formato padrão da saída de programa:\n") +
                        ignored.join(QLatin1Char('\n')));
    }
    // The storage root and its playlist folder, created when missing.
    QDir().mkpath(settings_.storage);
    QDir().mkpath(settings_.playlist_folder);
    // The ingest folder's files and the saved lists.
    playlist_->applySettings(settings_);
    // Speed presets and the one chosen last (stored again as it is pressed).
    try {
        replay_->applySettings(settings_);
    } catch (const std::runtime_error& e) {
        unwritable = QString::fromUtf8(e.what());
    }
    // The card renderer keeps its own formats.
    m_objRendererPGM->SetProperty(QStringLiteral("mformats"), QStringLiteral("false"));
    if (!unwritable.isEmpty() && !settings_warning_shown_) {
        settings_warning_shown_ = true;
        qWarning("RAVELIN: %s", qPrintable(unwritable));
        showMessage(this, QStringLiteral("Não foi possível gravar o arquivo de configurações %1. "
                                         "O console segue com as configurações lidas.")
                              .arg(QSettings(QSettings::IniFormat, QSettings::UserScope,
                                             QStringLiteral("Brackwell"), QStringLiteral("RAVELIN-2021"))
                                       .fileName()));
    }
    // The remote control on its port; a port another program holds leaves the console without it.
    remote_->setAllowedOrigins(settings_.remote_origins);
    if (!remote_->listen(static_cast<quint16>(settings_.remote_port), settings_.remote_key))
        reportInBackground(QStringLiteral("Controle remoto"), remoteControlState());
}

QString TFrmRavelin::remoteControlState() const {
    return remoteControlStateText(settings_.remote_port, remote_ && remote_->isListening(),
                                  remote_ ? remote_->listenError() : QString());
}

// Display tick: the replay poll, then, once the event database is open, the
// playlist's counters; last, what changed goes to the remote control's clients.
void TFrmRavelin::Timer1Timer() {
    if (!engine_ready_) return;
    replay_->poll();
    if (posso_entrar_) playlist_->tick();
    remote_->publishChanges();
}

// Clock tick: local time, elapsed time, the replay's state caption.
void TFrmRavelin::TimerHoraTimer() {
    if (!engine_ready_) return;
    const QDateTime now = QDateTime::currentDateTime();
    controls_.VrLocalTime->setText(now.time().toString(QStringLiteral("HH:mm:ss")));
    events_->showElapsedTime(now);
    replay_->showState();
}

void TFrmRavelin::playlistEvent(const QString&, const QString& event_name, const QString& event_param) {
    if (playlist_) playlist_->OnEvent(event_name, event_param);
}

} // namespace ravelin
