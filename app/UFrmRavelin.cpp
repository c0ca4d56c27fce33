#include "app/UFrmRavelin.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLayout>
#include <QMenuBar>
#include <QScreen>
#include <QTableWidget>

#include "app/console_layout.h"
#include "app/funcoes.h"
#include "app/messages.h"
#include "app/video_widget.h"
#include "capture/MPreview.h"
#include "events/UDataModule.h"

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

QString TFrmRavelin::defaultSignalingServer() {
    return QStringLiteral("wss://signal.ravelin-replay.example");
}
QString TFrmRavelin::defaultTurnServer() {
    return QStringLiteral("turn.ravelin-replay.example");
}
// The TURN password is a setting; this is only the value it has until the set-up stores one.
QString TFrmRavelin::defaultTurnPassword() {
    return QStringLiteral("quintolem");
}

TFrmRavelin::TFrmRavelin(engine::Engine& engine, TDM* dm, QWidget* parent)
    : QMainWindow(parent), engine_(engine) {
    setObjectName(QStringLiteral("FrmRavelin"));
    if (!dm) {
        own_dm_ = std::make_unique<TDM>();
        dm = own_dm_.get();
    }
    DM = dm;
    buildConsoleLayout(this);
    wireReplayControls();
    wireSwitchControls();
    wireEventControls();
    FormCreate();
    if (QAction* setup = findChild<QAction*>(QStringLiteral("Setup1")))
        connect(setup, &QAction::triggered, this, &TFrmRavelin::Setup1Click);
}

TFrmRavelin::~TFrmRavelin() = default;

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

// Scales every control from the client size they were laid out for to `fitted`.
void TFrmRavelin::scaleClientTo(const QSize& fitted) {
    if (fitted == client_size_ || fitted.isEmpty() || fitting_) return;
    fitting_ = true;
    QWidget* client = centralWidget();
    client->setMinimumSize(0, 0);
    client->resize(fitted);
    for (QWidget* child : client->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        ScaleControl(child, fitted.width(), client_size_.width(), fitted.height(), client_size_.height());
    client_size_ = fitted;
    fitting_ = false;
}

void TFrmRavelin::FormCreate() {
    fitToScreen();
    // Floating-point exceptions are masked by default on this platform; nothing to do.
    try {
        createEngineObjects();
    } catch (const engine::EngineError&) {
        posso_entrar = false;
        engine_ready_ = false;
        showMessage(nullptr,
                    QStringLiteral("Bibliotecas do sistema não registradas! Contate o suporte técnico."));
        return;
    }
    engine_ready_ = true;
    leconfig();

    // The playlist object plays into panelPreview.
    m_objPlaylist->PlayFile();
    if (auto* panel = control<VideoWidget>(QStringLiteral("panelPreview"))) {
        m_objPlaylist->preview()->SetPreviewWindow(0, panel->previewWindow());
        m_objPlaylist->preview()->EnablePreview(0, false, true);
    }

    ListaProjetos();

    // The program opens on the background until a camera is put on it.
    myMixerPGM->SetStreamSource(QStringLiteral("vid000"), background);

    if (auto* grid = control<QTableWidget>(QStringLiteral("dataGridViewFiles"))) {
        const int widths[5] = {16, 220, 40, 40, 50};
        const char* titles[5] = {"#", "File", "In", "Out", "Props"};
        grid->setColumnCount(5);
        grid->setRowCount(std::max(1, grid->rowCount()));
        for (int c = 0; c < 5; ++c) {
            grid->setColumnWidth(c, widths[c]);
            grid->setHorizontalHeaderItem(c, new QTableWidgetItem(QString::fromLatin1(titles[c])));
        }
    }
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
    const QString ler = QStringLiteral("ler");
    auto read = [&](const char* name, const QString& fallback = QString()) {
        return acessaConfig(ler, QString::fromLatin1(name), fallback);
    };
    // 1. Program output settings, at most 255 characters each.
    format_videoOutPGM = read("format_videoOutPGM").left(255);
    format_AudioOutPGM = read("format_AudioOutPGM").left(255);
    background = read("background").left(255);
    // 2. The playlist's background.
    m_objPlaylist->SetPlaylistBackground(0, background, 0, nullptr);
    // 3-4. Program output formats by their positions in the mixer's lists. A stored
    // position the list does not have (a settings file from another station, edited
    // by hand) must not stop the console: the program output keeps its default
    // format and the operator is told which setting was ignored.
    QStringList ignored;
    {
        const int position = parseConfigInt(format_videoOutPGM, 0);
        engine::VideoFormatRecord record = engine::findVideoFormat(engine::kDefaultVideoFormatCode)->record;
        if (position >= 0 && position < myMixerPGM->GetVideoFormatCount(1))
            record = myMixerPGM->GetVideoFormatByIndex(1, position).record;
        else
            ignored << QStringLiteral("format_videoOutPGM=") + format_videoOutPGM;
        myMixerPGM->SetVideoFormat(1, record);
    }
    {
        const int position = parseConfigInt(format_AudioOutPGM, 0);
        engine::AudioFormatRecord record = myMixerPGM->GetAudioFormatByIndex(1, 0).record;
        if (position >= 0 && position < myMixerPGM->GetAudioFormatCount(1))
            record = myMixerPGM->GetAudioFormatByIndex(1, position).record;
        else
            ignored << QStringLiteral("format_AudioOutPGM=") + format_AudioOutPGM;
        myMixerPGM->SetAudioFormat(1, record);
    }
    if (!ignored.isEmpty())
        showMessage(this,
                    QStringLiteral("Configuração ignorada, usado o formato padrão da saída de programa:\n") +
                        ignored.join(QLatin1Char('\n')));
    // 5. Folder of the media file list.
    IngestFolder = read("IngestFolder", homeFolder());
    // 6. Storage root and its playlist folder, created when missing.
    storage_ingest = read("storage", homeFolder() + QStringLiteral("Storage"));
    QDir().mkpath(storage_ingest);
    playlist_folder = QDir(storage_ingest).filePath(QStringLiteral("Playlists"));
    QDir().mkpath(playlist_folder);
    // 7. Cue offsets of new marks.
    cue_in_offset = parseConfigNumber(read("cue_in", QStringLiteral("-2.0")), -2.0);
    cue_out_offset = parseConfigNumber(read("cue_out", QStringLiteral("5.0")), 5.0);
    // 8. Speed presets and their captions.
    static const int preset_defaults[5] = {25, 33, 50, 75, 100};
    for (int k = 1; k <= 5; ++k) {
        const QString name = QStringLiteral("slow_preset%1").arg(k);
        slowpreset[k - 1] = parseConfigInt(acessaConfig(ler, name, QString::number(preset_defaults[k - 1])),
                                           preset_defaults[k - 1]);
        if (QAbstractButton* b = presetButton(k))
            b->setText(QString::number(slowpreset[k - 1]) + QLatin1Char('%'));
    }
    // 9. The preset chosen last; 1..5 presses its button, anything else presses nothing.
    slowPreset = parseConfigInt(read("slow-preset", QStringLiteral("5")), 5);
    if (slowPreset >= 1 && slowPreset <= 5) presetClick(slowPreset);
    // 10. The card renderer keeps its own formats.
    m_objRendererPGM->SetProperty(QStringLiteral("mformats"), QStringLiteral("false"));
    // 11. Output flags.
    ndi_out1 = configBool(QStringLiteral("output_ndi"), false);
    rtc_out1 = configBool(QStringLiteral("output_RTC"), false);
    // 12. Signalling.
    server_Webrtc = read("server_Webrtc", defaultSignalingServer());
    port_Webrtc = read("port_Webrtc", QStringLiteral("8889"));
    room_Webrtc = read("room_Webrtc", QStringLiteral("BRACKWELL"));
    channel_name = read("channel_name");
    webrtc_parameters = QStringLiteral("signaling_server=") + server_Webrtc + QLatin1Char(':') + port_Webrtc +
                        QStringLiteral(" room=") + room_Webrtc;
    // 13. TURN server.
    Turn_Server = read("Turn_Server", defaultTurnServer());
    Turn_Port = read("Turn_Port", QStringLiteral("3478"));
    Turn_User = read("Turn_user", QStringLiteral("brackwell"));
    Turn_Password = read("Turn_Password", defaultTurnPassword());
    Turn_Active = configBool(QStringLiteral("Turn_Ativo"), false);
    // 14-16. Card, recorder and second-monitor flags.
    DeckLink_Output = configBool(QStringLiteral("output_decklink"), false);
    save_rec_storage = configBool(QStringLiteral("SaveRecStorage"), true);
    save_pvw_process = configBool(QStringLiteral("SavePVWProcess"), false);
    SecondMonitor = parseConfigBool(read("output_second_Monitor", QStringLiteral("false")), false);
}

void TFrmRavelin::playlistEvent(const QString&, const QString&, const QString&) {
    // The playlist's position events are handled by the playlist grid once it exists.
}

} // namespace ravelin
