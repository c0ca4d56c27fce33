#include "replay/replay_panel.h"

#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "app/console_settings.h"
#include "app/funcoes.h"
#include "app/scrub_bar.h"
#include "engine/file_object.h"
#include "events/UDataModule.h"

namespace ravelin {

ReplayPanel::ReplayPanel(const ConsoleControls& controls, engine::FileObject& player, TDM& dm,
                         QObject* parent)
    : QObject(parent), controls_(controls), player_(player), dm_(dm) {
    for (int k = 1; k <= 5; ++k)
        connect(presetButton(k), &QAbstractButton::clicked, this, [this, k] { presetClick(k); });
    connect(controls_.Slowdown, &QAction::triggered, this, &ReplayPanel::SlowdownExecute);
    connect(controls_.SlowUp, &QAction::triggered, this, &ReplayPanel::SlowUpExecute);
    connect(controls_.PlayPause, &QAction::triggered, this, &ReplayPanel::PlayPauseExecute);
    connect(controls_.Rew, &QAction::triggered, this, &ReplayPanel::RewExecute);
    connect(controls_.Fwd, &QAction::triggered, this, &ReplayPanel::FwdExecute);
    connect(controls_.BtPlayPGM, &QAbstractButton::clicked, this, &ReplayPanel::PlayPauseExecute);
    connect(controls_.BtCueIn2, &QAbstractButton::clicked, this, &ReplayPanel::BtCueIn2Click);
    connect(controls_.BtCueOut2, &QAbstractButton::clicked, this, &ReplayPanel::BtCueOut2Click);
    connect(controls_.TrackFile, &QSlider::valueChanged, this, &ReplayPanel::TrackFileChange);
    // A press anywhere on the bar, groove included, is the operator driving it.
    connect(controls_.TrackFile, &ScrubBar::grabbed, this, &ReplayPanel::TrackFileMouseDown);
    connect(controls_.TrackFile, &ScrubBar::letGo, this, &ReplayPanel::TrackFileMouseUp);
}

// ---- clip load --------------------------------------------------------------------

QString ReplayPanel::currentCueText(const char* field) const {
    const QVariant value = dm_.isOpen() ? dm_.field(QString::fromLatin1(field)) : QVariant();
    return value.isValid() && !value.isNull() ? FormatDecimal(value.toDouble()) : QString();
}

ReplayPanel::ClipLoad ReplayPanel::LoadReplayClip(int channel) {
    trackFileTag_ = 1;
    ClipLoad result = ClipLoad::Missing;
    // Switching camera on the same mark continues at the same moment of the recording.
    const bool carried = replayState_ == engine::StatePaused || replayState_ == engine::StateRunning;
    const double carried_position = carried ? player_.GetFilePosition() : 0.0;
    player_.StopFile(0.0);
    const QString path = dm_.currentRecording(channel);
    if (!path.isEmpty()) {
        const QString cue = QStringLiteral("in=") + currentCueText("CUE_IN") + QStringLiteral("  out=") +
                            currentCueText("CUE_OUT") + QStringLiteral(" loop=false");
        player_.OpenFile(path, cue);
        player_.SeekFile(carried ? carried_position : dm_.field(QStringLiteral("CUE_IN")).toDouble(), 0.0);
        player_.PlayFile();
        result = ClipLoad::Loaded;
    }
    trackFileTag_ = 0;
    return result;
}

// ---- speed ------------------------------------------------------------------------

QAbstractButton* ReplayPanel::presetButton(int k) const {
    return k >= 1 && k <= 5 ? controls_.presetButtons[k - 1] : nullptr;
}

void ReplayPanel::presetClick(int k) {
    if (k < 1 || k > 5) return;
    player_.SetRate(slowpreset_[k - 1] / 100.0);
    acessaConfig(QStringLiteral("escrever"), QStringLiteral("slow-preset"), QString::number(k));
    // One group: at most one pressed, none pressed allowed.
    for (int i = 1; i <= 5; ++i)
        presetButton(i)->setChecked(i == k);
}

void ReplayPanel::applySettings(const ConsoleSettings& settings) {
    for (int k = 1; k <= 5; ++k) {
        slowpreset_[k - 1] = settings.slowpreset[k - 1];
        presetButton(k)->setText(QString::number(slowpreset_[k - 1]) + QLatin1Char('%'));
    }
    // 1..5 presses its button; anything else presses nothing.
    if (settings.slowPreset >= 1 && settings.slowPreset <= 5) presetClick(settings.slowPreset);
}

void ReplayPanel::setupOpened() {
    player_.SetRate(1.0);
    for (int k = 1; k <= 5; ++k)
        presetButton(k)->setChecked(k == 5);
}

void ReplayPanel::SlowdownExecute() {
    const double rate = player_.GetRate();
    if (rate > -2.0) player_.SetRate(rate - 0.01);
}

void ReplayPanel::SlowUpExecute() {
    const double rate = player_.GetRate();
    if (rate < 2.0) player_.SetRate(rate + 0.01);
}

void ReplayPanel::PlayPauseExecute() {
    if (replayState_ == engine::StatePaused)
        player_.PlayFile();
    else if (replayState_ == engine::StateRunning)
        player_.PauseFile(0.0);
}

// ---- scrub bar --------------------------------------------------------------------

void ReplayPanel::TrackFileChange(int position) {
    if (trackFileTag_ != 1 || replayState_ == engine::StateClosed) return;
    double in = 0, out = 0, length = 0;
    player_.GetInOut(&in, &out, &length);
    player_.SeekFile(in + (out - in) * position / std::max(1, controls_.TrackFile->maximum()), 0.0);
}

void ReplayPanel::RewExecute() {
    trackFileTag_ = 1;
    controls_.TrackFile->setValue(controls_.TrackFile->value() - 10);
}

void ReplayPanel::FwdExecute() {
    trackFileTag_ = 1;
    controls_.TrackFile->setValue(controls_.TrackFile->value() + 10);
}

void ReplayPanel::scrubBy(double seconds) {
    double in = 0, out = 0, length = 0;
    player_.GetInOut(&in, &out, &length);
    const double end = out > in ? out : length;
    player_.SeekFile(std::clamp(player_.GetFilePosition() + seconds, in, std::max(in, end)), 0.0);
}

void ReplayPanel::BtCueIn2Click() {
    if (dm_.hasCurrent()) player_.SeekFile(dm_.field(QStringLiteral("CUE_IN")).toDouble(), 0.0);
}

void ReplayPanel::BtCueOut2Click() {
    if (dm_.hasCurrent()) player_.SeekFile(dm_.field(QStringLiteral("CUE_OUT")).toDouble(), 0.0);
}

// ---- ticks ------------------------------------------------------------------------

void ReplayPanel::poll() {
    file_positionPGM_ = player_.GetFilePosition();
    replayState_ = player_.GetObjectState();
    double in = 0, out = 0, length = 0;
    player_.GetInOut(&in, &out, &length);
    const double fraction = (file_positionPGM_ - in) / (out - in);
    ScrubBar* bar = controls_.TrackFile;
    if (trackFileTag_ == 0)
        bar->setValue(roundToRange(bar->maximum() * fraction, bar->minimum(), bar->maximum()));
    QProgressBar* speed = controls_.slowbar;
    const double rate = player_.GetRate();
    speed->setValue(
        roundToRange((speed->maximum() - speed->minimum()) * rate, speed->minimum(), speed->maximum()));
    controls_.LblSpeed->setText(speedText(rate));
}

// The replay's real speed in whole percent ("47%", "-12%"): after fine steps the
// preset buttons keep showing the last preset pressed, this shows what plays.
QString ReplayPanel::speedText(double rate) {
    const long percent = std::lround(rate * 100.0);
    return QString::number(percent == 0 ? 0 : percent) + QLatin1Char('%');
}

void ReplayPanel::showState() {
    if (replayState_ == engine::StateStopped)
        controls_.BtPlayPGM->setText(QStringLiteral("STOP"));
    else if (replayState_ == engine::StatePaused)
        controls_.BtPlayPGM->setText(QStringLiteral("PLAY"));
    else if (replayState_ == engine::StateRunning)
        controls_.BtPlayPGM->setText(QStringLiteral("PAUSE"));
}

} // namespace ravelin
