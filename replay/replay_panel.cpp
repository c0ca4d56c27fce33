/*
 * Loads one camera's recording or a split of several, and turns buttons, keys, the shuttle, the
 * lever and the scrub bar into transport calls. Those calls go through drive(), which picks the
 * target player from split_active_, so the flag must be right before a control acts. poll() copies
 * the player's state and position into members that keptMoment(), PlayPauseExecute() and
 * showState() read later, so these work from the last tick. trackFileTag_ decides the scrub bar's
 * direction: at 0 poll() moves the bar, at 1 the bar's changes seek the player.
 */
#include "replay/replay_panel.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "base/console_settings.h"
#include "base/funcoes.h"
#include "base/scrub_bar.h"
#include "engine/play/file_object.h"
#include "engine/play/split_player.h"
#include "events/UDataModule.h"

namespace ravelin {

ReplayPanel::ReplayPanel(const ConsoleControls& controls, engine::FileObject& player,
                         engine::SplitPlayer& split, TDM& dm, QObject* parent)
    : QObject(parent), controls_(controls), player_(player), split_(split), dm_(dm) {
    // k is captured by value: each button keeps its own preset number after the loop has moved on.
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
    // A closed data module or a null cue gives an empty text, so cueOptions() then writes the key
    // with nothing after the equals sign.
    const QVariant value = dm_.isOpen() ? dm_.field(QString::fromLatin1(field)) : QVariant();
    return value.isValid() && !value.isNull() ? FormatDecimal(value.toDouble()) : QString();
}

// The flag is tested at run time, so `f` is compiled for both players. Pass a generic lambda whose
// calls exist on both and return the same type, or the deduced return type will not compile. The
// body stands in this source file, so only code here can use it.
template <class F> decltype(auto) ReplayPanel::drive(F&& f) const {
    if (split_active_) return f(split_);
    return f(player_);
}

QString ReplayPanel::cueOptions() const {
    return QStringLiteral("in=") + currentCueText("CUE_IN") + QStringLiteral("  out=") +
           currentCueText("CUE_OUT") + QStringLiteral(" loop=false");
}

// Needs the old clip still loaded: call it before anything stops, closes or clears loadedMark_.
// With cues 10 and 20 and camera 1 at 12.5, asking for camera 2 gives 12.5, while asking for
// camera 1 again gives nullopt, so the same angle restarts at its cue-in.
std::optional<double> ReplayPanel::keptMoment(const QVariant& mark, int camera) const {
    // Changing angle on the same mark continues at the same moment of the recording;
    // any other clip starts at its cue-in.
    const double cue_in = dm_.field(QStringLiteral("CUE_IN")).toDouble();
    const double cue_out = dm_.field(QStringLiteral("CUE_OUT")).toDouble();
    // The state is the one poll() last stored, not a fresh query; a clip that is stopped or closed
    // has no moment to keep.
    const bool playing = replayState_ == engine::StatePaused || replayState_ == engine::StateRunning;
    if (!playing || !loadedMark_.isValid() || !mark.isValid() || loadedMark_ != mark ||
        loadedCamera_ == camera)
        return std::nullopt;
    const double position = drive([](auto& p) { return p.GetFilePosition(); });
    // The cue-out itself is excluded: continuing there would leave nothing of the clip to play.
    if (position < cue_in || position >= cue_out) return std::nullopt;
    return position;
}

// Returns Missing when the mark has no recording for this camera. The old clip is already stopped
// and forgotten by then, so the caller has to choose another source.
ReplayPanel::ClipLoad ReplayPanel::LoadReplayClip(int channel) {
    trackFileTag_ = 1;
    ClipLoad result = ClipLoad::Missing;
    const double cue_in = dm_.field(QStringLiteral("CUE_IN")).toDouble();
    const QVariant mark = dm_.hasCurrent() ? dm_.field(QStringLiteral("ID")) : QVariant();
    // Read before closeSplit(): with a split on air the position comes from the split player, and
    // closing it switches drive() back to the replay player.
    const std::optional<double> kept = keptMoment(mark, channel);
    closeSplit();
    player_.StopFile(0.0);
    // Forgotten before the path is known, so a missing recording cannot leave the previous mark
    // looking loaded.
    loadedMark_ = QVariant();
    loadedCamera_ = 0;
    const QString path = dm_.currentRecording(channel);
    // Fifteen significant digits keep the fraction of a late position: 12345.678 stays as it is,
    // where Qt's default of six would write 12345.7 and start off the wanted frame.
    if (!path.isEmpty()) {
        // Opened straight at its first moment: the first frame decoded is the one
        // that goes to air (a seek after opening would decode the cue-in first).
        player_.OpenFile(path, cueOptions() + QStringLiteral(" at=") +
                                   QString::number(kept.value_or(cue_in), 'g', 15));
        player_.PlayFile();
        loadedMark_ = mark;
        loadedCamera_ = channel;
        result = ClipLoad::Loaded;
    }
    // Hands the bar back to poll(), even if the operator was holding it: bar changes seek again
    // only after a new grab or a Rew or Fwd step.
    trackFileTag_ = 0;
    return result;
}

ReplayPanel::ClipLoad ReplayPanel::LoadSplitClip(engine::SplitLayout layout, const QList<int>& cameras) {
    trackFileTag_ = 1;
    ClipLoad result = ClipLoad::Missing;
    const double cue_in = dm_.field(QStringLiteral("CUE_IN")).toDouble();
    const QVariant mark = dm_.hasCurrent() ? dm_.field(QStringLiteral("ID")) : QVariant();
    // A split is loaded as camera -1 (two-up) or -2 (quad).
    const int loaded_as = layout == engine::SplitLayout::TwoUp ? -1 : -2;
    // The negative codes differ from the camera numbers and from 0 (nothing loaded), so going
    // between a single camera and a split, or between the two splits, counts as a change of angle.
    const std::optional<double> kept = keptMoment(mark, loaded_as);
    // Taken while drive() still points at the player on air; it is given to the split once its
    // angles are open.
    const double rate = drive([](auto& p) { return p.GetRate(); });
    QStringList paths;
    bool any = false;
    // Empty paths stay in the list so that each path keeps the index of its tile; one recording
    // among the cameras is enough to load the split.
    for (int camera : cameras) {
        paths << dm_.currentRecording(camera);
        any = any || !paths.back().isEmpty();
    }
    player_.StopFile(0.0);
    player_.OpenFile(QString(), QString());
    closeSplit();
    loadedMark_ = QVariant();
    loadedCamera_ = 0;
    if (any) {
        // If OpenAngles throws, split_active_ is still false and no mark is recorded: the controls
        // stay on the replay player and the caller gets Missing.
        try {
            split_.OpenAngles(paths, layout, cueOptions());
            split_active_ = true;
            split_.SetRate(rate);
            // Sought before playing, so that the split starts from the kept moment or the cue-in.
            split_.SeekFile(kept.value_or(cue_in), 0.0);
            split_.PlayFile();
            loadedMark_ = mark;
            loadedCamera_ = loaded_as;
            result = ClipLoad::Loaded;
        } catch (const engine::EngineError& e) {
            qWarning("%s", qPrintable(e.text()));
        }
    }
    trackFileTag_ = 0;
    return result;
}

double ReplayPanel::rate() const {
    return drive([](auto& p) { return p.GetRate(); });
}

// The speed has to be read before the split player is closed. The flag and the player's own state
// are tested separately, so calling this with no split open changes nothing, and a split player
// opened without becoming active is closed too.
void ReplayPanel::closeSplit() {
    if (split_active_) player_.SetRate(split_.GetRate()); // the speed carries over
    split_active_ = false;
    if (split_.GetObjectState() != engine::StateClosed) split_.CloseObject();
}

// ---- speed ------------------------------------------------------------------------

QAbstractButton* ReplayPanel::presetButton(int k) const {
    return k >= 1 && k <= 5 ? controls_.presetButtons[k - 1] : nullptr;
}

void ReplayPanel::presetClick(int k) {
    if (k < 1 || k > 5) return;
    // The presets are percentages: with the default table, k = 1 gives 25 / 100.0 = 0.25. Dividing
    // by an int would give 0.
    drive([&](auto& p) { p.SetRate(slowpreset_[k - 1] / 100.0); });
    // One group: at most one pressed, none pressed allowed.
    for (int i = 1; i <= 5; ++i)
        presetButton(i)->setChecked(i == k);
    // Stored last: a settings file that cannot be written leaves the speed chosen.
    acessaConfig(QStringLiteral("escrever"), QStringLiteral("slow-preset"), QString::number(k));
}

// The table is filled before presetClick() reads it. Applying the stored preset goes through the
// same path as a click, so it also sets the rate and writes "slow-preset" back.
void ReplayPanel::applySettings(const ConsoleSettings& settings) {
    for (int k = 1; k <= 5; ++k) {
        slowpreset_[k - 1] = settings.slowpreset[k - 1];
        presetButton(k)->setText(QString::number(slowpreset_[k - 1]) + QLatin1Char('%'));
    }
    lever_.setCurve(SpeedLever::curveFromText(settings.lever_curve));
    // 1..5 presses its button; anything else presses nothing.
    if (settings.slowPreset >= 1 && settings.slowPreset <= 5) presetClick(settings.slowPreset);
}

// Sets the rate directly instead of calling presetClick(5), which would store the preset and use
// whatever percentage the fifth one is set to.
void ReplayPanel::setupOpened() {
    drive([&](auto& p) { p.SetRate(1.0); });
    for (int k = 1; k <= 5; ++k)
        presetButton(k)->setChecked(k == 5);
}

void ReplayPanel::SlowdownExecute() {
    const double rate = drive([](auto& p) { return p.GetRate(); });
    // The limit is tested before the step, and steps pass through zero into reverse: 0.00 becomes
    // -0.01. A shuttle speed already beyond the limit is left alone.
    if (rate > -2.0) drive([&](auto& p) { p.SetRate(rate - 0.01); });
}

void ReplayPanel::SlowUpExecute() {
    const double rate = drive([](auto& p) { return p.GetRate(); });
    // Mirror of the slow-down step: a rate of 2.0 or more is not raised, though a faster one can
    // still be stepped down.
    if (rate < 2.0) drive([&](auto& p) { p.SetRate(rate + 0.01); });
}

// ---- jog, shuttle and lever ------------------------------------------------------

void ReplayPanel::releasePresets() {
    for (int k = 1; k <= 5; ++k)
        presetButton(k)->setChecked(false);
}

void ReplayPanel::jog(int frames) {
    if (frames != 0) drive([&](auto& p) { p.StepFrames(frames); });
}

void ReplayPanel::shuttle(double rate) {
    // Pausing leaves the rate and the pressed preset untouched, and only a running clip is paused,
    // so repeated zeros from a held K do nothing more.
    if (rate == 0.0) {
        if (drive([](auto& p) { return p.GetObjectState(); }) == engine::StateRunning)
            drive([](auto& p) { p.PauseFile(0.0); });
        return;
    }
    drive([&](auto& p) { p.SetRate(rate); });
    releasePresets();
    const int state = drive([](auto& p) { return p.GetObjectState(); });
    // A stopped clip is started as well as a paused one; in other states only the rate changes.
    if (state == engine::StatePaused || state == engine::StateStopped) drive([&](auto& p) { p.PlayFile(); });
}

void ReplayPanel::lever(double position) {
    const double rate = lever_.rateAt(position);
    // Unlike the shuttle, the lever starts only a paused clip: a stopped one takes the new rate
    // but stays stopped. The presets let go even at the stopped end.
    const int state = drive([](auto& p) { return p.GetObjectState(); });
    releasePresets();
    if (rate <= 0.0) {
        // The stopped end: the picture holds, the rate stays for the next move.
        if (state == engine::StateRunning) drive([&](auto& p) { p.PauseFile(0.0); });
        return;
    }
    drive([&](auto& p) { p.SetRate(rate); });
    if (state == engine::StatePaused) drive([&](auto& p) { p.PlayFile(); });
}

// Multiplying by the direction makes one test serve both ways. Running at 1.0, L gives 2.0 and J
// gives -1.0; running at 0.5, L gives 1.0; a paused clip starts again at normal speed whatever its
// rate was.
double ReplayPanel::shuttleKeyRate(int direction) const {
    const double rate = drive([](auto& p) { return p.GetRate(); });
    const bool running = drive([](auto& p) { return p.GetObjectState(); }) == engine::StateRunning;
    // Already shuttling that way at normal speed or faster: twice as fast.
    if (running && rate * direction >= 1.0)
        return direction * std::min(engine::FileObject::kMaxRate, std::abs(rate) * 2.0);
    return direction * 1.0;
}

// An empty object means the key belongs to the replay but asks for nothing now; nullopt means it
// is not a replay key press.
std::optional<QJsonObject> ReplayPanel::keyCommand(const QKeyEvent& event) {
    // The keypad flag is dropped because Qt can set it on arrow keys, which would otherwise fail
    // the test for no modifiers.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    const int key = event.key();
    if (event.type() == QEvent::KeyRelease) {
        // Handled before the modifier test, so letting go of K with Shift or Ctrl down still
        // clears the flag. Auto-repeat can send releases while the key is held; those are ignored.
        if (key == Qt::Key_K && !event.isAutoRepeat()) k_held_ = false;
        return std::nullopt;
    }
    if (event.type() != QEvent::KeyPress || modifiers != Qt::NoModifier) return std::nullopt;
    auto command = [](const char* name, const char* field, double value) {
        return QJsonObject{{QStringLiteral("command"), QLatin1String(name)}, {QLatin1String(field), value}};
    };
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
        // Held, the key repeats: one frame per repeat.
        return command("jog", "frames", key == Qt::Key_Left ? -1 : 1);
    case Qt::Key_R:
        // Angle roll; a held key does not start it again.
        if (event.isAutoRepeat()) return QJsonObject();
        return QJsonObject{{QStringLiteral("command"), QStringLiteral("angle_roll")}};
    case Qt::Key_K:
        if (!event.isAutoRepeat()) k_held_ = true;
        return command("shuttle", "rate", 0.0);
    case Qt::Key_J:
    case Qt::Key_L: {
        const int direction = key == Qt::Key_J ? -1 : 1;
        // Tested before the auto-repeat check, so with K down a held J or L goes on stepping one
        // frame per repeat.
        if (k_held_) return command("jog", "frames", direction);
        // A held J or L does not keep doubling: only a new press does.
        if (event.isAutoRepeat()) return QJsonObject();
        return command("shuttle", "rate", shuttleKeyRate(direction));
    }
    default:
        return std::nullopt;
    }
}

void ReplayPanel::PlayPauseExecute() {
    if (replayState_ == engine::StatePaused)
        drive([&](auto& p) { p.PlayFile(); });
    else if (replayState_ == engine::StateRunning)
        drive([&](auto& p) { p.PauseFile(0.0); });
}

// ---- scrub bar --------------------------------------------------------------------

void ReplayPanel::TrackFileChange(int position) {
    // Setting the bar from poll() also emits valueChanged; without this test each display tick
    // would seek the player to its own rounded position.
    if (trackFileTag_ != 1 || replayState_ == engine::StateClosed) return;
    double in = 0, out = 0, length = 0;
    drive([&](auto& p) { p.GetInOut(&in, &out, &length); });
    drive([&](auto& p) {
        // Linear between the in and out points: in 10, out 20 and position 250 of 1000 seek to
        // 12.5. The lower bound of 1 avoids dividing by an empty bar's maximum.
        p.SeekFile(in + (out - in) * position / std::max(1, controls_.TrackFile->maximum()), 0.0);
    });
}

void ReplayPanel::RewExecute() {
    // Set first, because setValue() calls TrackFileChange() before it returns and the seek happens
    // there. The flag stays 1 until RewUpdate() or another reset, holding poll() off the bar
    // between repeats. At the end of the bar the value does not change, so nothing is sought.
    trackFileTag_ = 1;
    controls_.TrackFile->setValue(controls_.TrackFile->value() - 10);
}

void ReplayPanel::FwdExecute() {
    trackFileTag_ = 1;
    controls_.TrackFile->setValue(controls_.TrackFile->value() + 10);
}

// Seeks the player directly, without the bar or its flag. With in 10, out 20 and position 18, five
// seconds on stops at 20.
void ReplayPanel::scrubBy(double seconds) {
    drive([&](auto& p) {
        double in = 0, out = 0, length = 0;
        p.GetInOut(&in, &out, &length);
        // Without an out point after the in point, the clip's length is the limit; the max() below
        // keeps the upper bound from falling under the lower one, which std::clamp does not allow.
        const double end = out > in ? out : length;
        p.SeekFile(std::clamp(p.GetFilePosition() + seconds, in, std::max(in, end)), 0.0);
    });
}

void ReplayPanel::BtCueIn2Click() {
    if (dm_.hasCurrent())
        drive([&](auto& p) { p.SeekFile(dm_.field(QStringLiteral("CUE_IN")).toDouble(), 0.0); });
}

void ReplayPanel::BtCueOut2Click() {
    if (dm_.hasCurrent())
        drive([&](auto& p) { p.SeekFile(dm_.field(QStringLiteral("CUE_OUT")).toDouble(), 0.0); });
}

// ---- ticks ------------------------------------------------------------------------

void ReplayPanel::poll() {
    // Position and state are stored first, for the handlers that run between ticks.
    file_positionPGM_ = drive([](auto& p) { return p.GetFilePosition(); });
    replayState_ = drive([](auto& p) { return p.GetObjectState(); });
    double in = 0, out = 0, length = 0;
    drive([&](auto& p) { p.GetInOut(&in, &out, &length); });
    const double fraction = (file_positionPGM_ - in) / (out - in);
    ScrubBar* bar = controls_.TrackFile;
    // Skipped while the operator drives the bar, so the tick does not pull it from under the hand.
    if (trackFileTag_ == 0)
        bar->setValue(roundToRange(bar->maximum() * fraction, bar->minimum(), bar->maximum()));
    QProgressBar* speed = controls_.slowbar;
    const double rate = drive([](auto& p) { return p.GetRate(); });
    speed->setValue(
        roundToRange((speed->maximum() - speed->minimum()) * rate, speed->minimum(), speed->maximum()));
    controls_.LblSpeed->setText(speedText(rate));
}

// The replay's real speed in whole percent ("47%", "-12%"): after fine steps the
// preset buttons keep showing the last preset pressed, this shows what plays.
QString ReplayPanel::speedText(double rate) {
    // Rounds to the nearest whole percent, halves away from zero: 0.474 shows "47%" and 0.125
    // shows "13%".
    const long percent = std::lround(rate * 100.0);
    return QString::number(percent == 0 ? 0 : percent) + QLatin1Char('%');
}

void ReplayPanel::showState() {
    // The caption names the action a click would take while paused or running; a closed player
    // leaves the last caption standing.
    if (replayState_ == engine::StateStopped)
        controls_.BtPlayPGM->setText(QStringLiteral("STOP"));
    else if (replayState_ == engine::StatePaused)
        controls_.BtPlayPGM->setText(QStringLiteral("PLAY"));
    else if (replayState_ == engine::StateRunning)
        controls_.BtPlayPGM->setText(QStringLiteral("PAUSE"));
}

} // namespace ravelin
