// The console's replay player: clip load, speed presets and fine speed, the
// play/pause toggle, the scrub bar, and the display and clock ticks that poll it.
// UI thread only; every engine call here returns at once (decoding runs on the
// player's own worker thread).

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QSlider>
#include <QTimer>

#include "app/UFrmRavelin.h"
#include "app/funcoes.h"
#include "app/scrub_bar.h"
#include "events/UDataModule.h"

namespace ravelin {

namespace {
const char* const kPresetButtons[5] = {"bt25", "bt33", "bt50", "bt75", "bt100"};
}

void TFrmRavelin::wireReplayControls() {
    for (int k = 1; k <= 5; ++k)
        if (QAbstractButton* b = presetButton(k))
            connect(b, &QAbstractButton::clicked, this, [this, k] { presetClick(k); });
    auto action = [this](const char* name, auto slot) {
        if (QAction* a = findChild<QAction*>(QString::fromLatin1(name)))
            connect(a, &QAction::triggered, this, slot);
    };
    action("Slowdown", &TFrmRavelin::SlowdownExecute);
    action("SlowUp", &TFrmRavelin::SlowUpExecute);
    action("PlayPause", &TFrmRavelin::PlayPauseExecute);
    action("Rew", &TFrmRavelin::RewExecute);
    action("Fwd", &TFrmRavelin::FwdExecute);
    if (auto* b = control<QAbstractButton>(QStringLiteral("BtPlayPGM")))
        connect(b, &QAbstractButton::clicked, this, &TFrmRavelin::PlayPauseExecute);
    if (auto* b = control<QAbstractButton>(QStringLiteral("BtCueIn2")))
        connect(b, &QAbstractButton::clicked, this, &TFrmRavelin::BtCueIn2Click);
    if (auto* b = control<QAbstractButton>(QStringLiteral("BtCueOut2")))
        connect(b, &QAbstractButton::clicked, this, &TFrmRavelin::BtCueOut2Click);
    if (auto* bar = control<ScrubBar>(QStringLiteral("TrackFile"))) {
        connect(bar, &QSlider::valueChanged, this, &TFrmRavelin::TrackFileChange);
        // A press anywhere on the bar, groove included, is the operator driving it.
        connect(bar, &ScrubBar::grabbed, this, &TFrmRavelin::TrackFileMouseDown);
        connect(bar, &ScrubBar::letGo, this, &TFrmRavelin::TrackFileMouseUp);
    }
    if (auto* timer = findChild<QTimer*>(QStringLiteral("Timer1"))) {
        connect(timer, &QTimer::timeout, this, &TFrmRavelin::Timer1Timer);
        timer->start();
    }
    if (auto* timer = findChild<QTimer*>(QStringLiteral("TimerHora"))) {
        connect(timer, &QTimer::timeout, this, &TFrmRavelin::TimerHoraTimer);
        timer->start();
    }
    if (auto* b = control<QAbstractButton>(QStringLiteral("VrZero")))
        connect(b, &QAbstractButton::clicked, this, &TFrmRavelin::VrZeroClick);
    // The console sees key releases before its controls (releasing Ctrl ends keyboard scrubbing).
    qApp->installEventFilter(this);
}

bool TFrmRavelin::eventFilter(QObject* watched, QEvent* event) {
    // The client area got its final size (the window manager framed the console).
    if (event->type() == QEvent::Resize && watched == centralWidget())
        scaleClientTo(static_cast<QResizeEvent*>(event)->size());
    if (event->type() == QEvent::ShortcutOverride) {
        // The console's keys act wherever the focus is on the console: a text field
        // or a cell editor that would use the key itself (Ctrl+Left, Ctrl+Delete ...)
        // does not get it first.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == this) {
            const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
            // The focused control and its holders up to the window carry the keys
            // that may act here (the window's own, the event grid's Ctrl+Delete).
            for (QWidget* holder = widget; holder; holder = holder->parentWidget()) {
                for (QAction* action : holder->actions())
                    if (action->isEnabled() && action->shortcuts().contains(pressed)) return true;
                if (holder == this) break;
            }
        }
    }
    if (event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        if (key->key() == Qt::Key_Control && widget && widget->window() == this) trackFileTag = 0;
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- clip load --------------------------------------------------------------------

QString TFrmRavelin::currentCueText(const char* field) const {
    const QVariant value = DM && DM->isOpen() ? DM->field(QString::fromLatin1(field)) : QVariant();
    return value.isValid() && !value.isNull() ? FormatDecimal(value.toDouble()) : QString();
}

TFrmRavelin::ClipLoad TFrmRavelin::LoadReplayClip(int channel) {
    trackFileTag = 1;
    ClipLoad result = ClipLoad::Missing;
    // Switching camera on the same mark continues at the same moment of the recording.
    const bool carried = replayState == engine::StatePaused || replayState == engine::StateRunning;
    const double carried_position = carried ? m_FilePGM->GetFilePosition() : 0.0;
    m_FilePGM->StopFile(0.0);
    const QString path =
        DM && DM->isOpen() ? DM->field(QStringLiteral("FILE_CH%1").arg(channel)).toString() : QString();
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        const QString cue = QStringLiteral("in=") + currentCueText("CUE_IN") + QStringLiteral("  out=") +
                            currentCueText("CUE_OUT") + QStringLiteral(" loop=false");
        m_FilePGM->OpenFile(path, cue);
        m_FilePGM->SeekFile(carried ? carried_position : DM->field(QStringLiteral("CUE_IN")).toDouble(), 0.0);
        m_FilePGM->PlayFile();
        result = ClipLoad::Loaded;
    }
    trackFileTag = 0;
    return result;
}

// ---- speed ------------------------------------------------------------------------

QAbstractButton* TFrmRavelin::presetButton(int k) const {
    if (k < 1 || k > 5) return nullptr;
    return control<QAbstractButton>(QString::fromLatin1(kPresetButtons[k - 1]));
}

void TFrmRavelin::presetClick(int k) {
    if (k < 1 || k > 5) return;
    if (m_FilePGM) m_FilePGM->SetRate(slowpreset[k - 1] / 100.0);
    acessaConfig(QStringLiteral("escrever"), QStringLiteral("slow-preset"), QString::number(k));
    // One group: at most one pressed, none pressed allowed.
    for (int i = 1; i <= 5; ++i)
        if (QAbstractButton* b = presetButton(i)) b->setChecked(i == k);
}

void TFrmRavelin::SlowdownExecute() {
    const double rate = m_FilePGM->GetRate();
    if (rate > -2.0) m_FilePGM->SetRate(rate - 0.01);
}

void TFrmRavelin::SlowUpExecute() {
    const double rate = m_FilePGM->GetRate();
    if (rate < 2.0) m_FilePGM->SetRate(rate + 0.01);
}

void TFrmRavelin::PlayPauseExecute() {
    if (replayState == engine::StatePaused)
        m_FilePGM->PlayFile();
    else if (replayState == engine::StateRunning)
        m_FilePGM->PauseFile(0.0);
}

// ---- scrub bar --------------------------------------------------------------------

void TFrmRavelin::TrackFileChange(int position) {
    if (trackFileTag != 1 || replayState == engine::StateClosed) return;
    auto* bar = control<QSlider>(QStringLiteral("TrackFile"));
    double in = 0, out = 0, length = 0;
    m_FilePGM->GetInOut(&in, &out, &length);
    const int maximum = bar ? bar->maximum() : 1000;
    m_FilePGM->SeekFile(in + (out - in) * position / std::max(1, maximum), 0.0);
}

void TFrmRavelin::RewExecute() {
    trackFileTag = 1;
    if (auto* bar = control<QSlider>(QStringLiteral("TrackFile"))) bar->setValue(bar->value() - 10);
}

void TFrmRavelin::FwdExecute() {
    trackFileTag = 1;
    if (auto* bar = control<QSlider>(QStringLiteral("TrackFile"))) bar->setValue(bar->value() + 10);
}

void TFrmRavelin::BtCueIn2Click() {
    if (DM && DM->hasCurrent()) m_FilePGM->SeekFile(DM->field(QStringLiteral("CUE_IN")).toDouble(), 0.0);
}

void TFrmRavelin::BtCueOut2Click() {
    if (DM && DM->hasCurrent()) m_FilePGM->SeekFile(DM->field(QStringLiteral("CUE_OUT")).toDouble(), 0.0);
}

// ---- ticks ------------------------------------------------------------------------

void TFrmRavelin::Timer1Timer() {
    if (!m_FilePGM) return;
    // The replay poll: position, state, scrub bar and rate bar.
    file_positionPGM = m_FilePGM->GetFilePosition();
    replayState = m_FilePGM->GetObjectState();
    double in = 0, out = 0, length = 0;
    m_FilePGM->GetInOut(&in, &out, &length);
    const double fraction = (file_positionPGM - in) / (out - in);
    if (trackFileTag == 0)
        if (auto* bar = control<QSlider>(QStringLiteral("TrackFile")))
            bar->setValue(roundToRange(bar->maximum() * fraction, bar->minimum(), bar->maximum()));
    if (auto* speed = control<QProgressBar>(QStringLiteral("slowbar")))
        speed->setValue(roundToRange((speed->maximum() - speed->minimum()) * m_FilePGM->GetRate(),
                                     speed->minimum(), speed->maximum()));
    // The playlist counters join here once the playlist plays its items.
}

void TFrmRavelin::TimerHoraTimer() {
    const QDateTime now = QDateTime::currentDateTime();
    if (auto* clock = control<QLabel>(QStringLiteral("VrLocalTime")))
        clock->setText(now.time().toString(QStringLiteral("HH:mm:ss")));
    if (start_time.isValid())
        if (auto* elapsed = control<QLabel>(QStringLiteral("VrDecorrido"))) {
            const qint64 seconds = start_time.secsTo(now);
            elapsed->setText(
                QTime(0, 0).addSecs(static_cast<int>(seconds % 86400)).toString(QStringLiteral("HH:mm:ss")));
        }
    if (auto* button = control<QAbstractButton>(QStringLiteral("BtPlayPGM"))) {
        if (replayState == engine::StateStopped)
            button->setText(QStringLiteral("STOP"));
        else if (replayState == engine::StatePaused)
            button->setText(QStringLiteral("PLAY"));
        else if (replayState == engine::StateRunning)
            button->setText(QStringLiteral("PAUSE"));
    }
}

void TFrmRavelin::VrZeroClick() {
    start_time = QDateTime::currentDateTime();
}

} // namespace ravelin
