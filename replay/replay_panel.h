#pragma once
// ReplayPanel: the clip player and its speed control.
//
// Owns the behaviour of the replay controls (speed presets `bt25` .. `bt100`, the
// rate bar `slowbar`, `BtPlayPGM`, the scrub bar `TrackFile`, the cue jumps
// `BtCueIn2` / `BtCueOut2`, the keys Ctrl+arrows and Ctrl+Space) and their state:
// the replay player's state and position as last polled, the scrub flag and the
// presets. Drives the replay player "REPLAY" or, while a split source ("R1+R2",
// "QUAD") is chosen, the split player "SPLIT" (both owned by the window): every
// control drives all angles of a split at once. Reads the current mark from the
// data module. The display tick calls poll(), the clock tick showState(). Runs on
// the UI thread; every engine call here returns at once.

#include <QJsonObject>
#include <QObject>
#include <QVariant>
#include <optional>

#include "base/console_layout.h"
#include "replay/speed_lever.h"

class QAbstractButton;
class QKeyEvent;

namespace ravelin::engine {
class FileObject;
class SplitPlayer;
enum class SplitLayout;
} // namespace ravelin::engine

namespace ravelin {

struct ConsoleSettings;
class TDM;

class ReplayPanel : public QObject {
    Q_OBJECT
public:
    ReplayPanel(const ConsoleControls& controls, engine::FileObject& player, engine::SplitPlayer& split,
                TDM& dm, QObject* parent = nullptr);

    enum class ClipLoad { Loaded, Missing };
    // Loads the current mark's recording of camera `channel` (1..6) and plays it.
    ClipLoad LoadReplayClip(int channel);
    // Loads the current mark's recordings of `cameras` (1..4, in tile order) into the
    // split player and plays them; Missing when the mark has none of them. On the
    // same mark the moment playing is kept, as when changing angle.
    ClipLoad LoadSplitClip(engine::SplitLayout layout, const QList<int>& cameras);
    // Another source went on air: the split player lets its angles go.
    void closeSplit();
    bool splitActive() const { return split_active_; }
    // Speed presets (k = 1 .. 5): the rate, "slow-preset" stored, the button pressed.
    void presetClick(int k);
    QAbstractButton* presetButton(int k) const;
    // The settings load: preset captions, then the stored preset applied.
    void applySettings(const ConsoleSettings& settings);
    // The set-up opens: normal speed, "100%" shown pressed, nothing stored.
    void setupOpened();
    void SlowdownExecute();
    void SlowUpExecute();
    void PlayPauseExecute();
    void TrackFileChange(int position);
    void TrackFileMouseDown() { trackFileTag_ = 1; }
    void TrackFileMouseUp() { trackFileTag_ = 0; }
    void RewExecute();
    void FwdExecute();
    void RewUpdate() { trackFileTag_ = 0; } // also: Ctrl released anywhere on the console
    // Jog: `frames` recorded frames on (negative: back), pausing a playing clip first.
    void jog(int frames);
    // Shuttle: plays at `rate` (negative: backwards), 0 pauses; the presets let go.
    void shuttle(double rate);
    // The speed lever moved to `position` (0 .. 1): its rate takes over from the
    // presets, a paused clip plays, the stopped end pauses.
    void lever(double position);
    SpeedLever& speedLever() { return lever_; }
    // The operator's replay keys, wherever the focus is except in a text editor:
    // Left / Right one frame back / forward (held: repeating), J / K / L shuttle
    // (J or L again doubles the speed, K+J / K+L one frame), R the angle roll. The command the key
    // asks for, as the command table takes it; nothing for other keys. Key
    // releases only keep track of K.
    std::optional<QJsonObject> keyCommand(const QKeyEvent& event);
    // The rate J (direction -1) or L (+1) asks for now: normal speed, or twice the
    // shuttle's speed that way up to the player's fastest.
    double shuttleKeyRate(int direction) const;
    // Moves the clip's position by `seconds` (negative: back), kept within its in and out.
    void scrubBy(double seconds);
    void BtCueIn2Click();
    void BtCueOut2Click();
    // The replay poll, first part of every display tick.
    void poll();
    // The clock tick's caption of BtPlayPGM.
    void showState();
    // The speed shown beside the presets for `rate` (1.0 is "100%").
    static QString speedText(double rate);

    int replayState() const { return replayState_; }
    double filePosition() const { return file_positionPGM_; }
    int trackFileTag() const { return trackFileTag_; }
    engine::FileObject& player() const { return player_; }
    engine::SplitPlayer& split() const { return split_; }
    TDM& dataModule() const { return dm_; }
    // The speed of the replay on air (the split's while a split is chosen).
    double rate() const;
    // The mark whose clip is loaded (invalid: none).
    QVariant loadedMark() const { return loadedMark_; }

private:
    // Runs `f` on the player that is on air: the split player while a split is
    // chosen, else the replay player (both take the same transport calls).
    template <class F> decltype(auto) drive(F&& f) const;
    QString currentCueText(const char* field) const;
    QString cueOptions() const;
    // The position to continue from when the same mark's clip changes angle; nullopt: the cue-in.
    std::optional<double> keptMoment(const QVariant& mark, int camera) const;
    void releasePresets();

    const ConsoleControls& controls_;
    engine::FileObject& player_;
    engine::SplitPlayer& split_;
    bool split_active_ = false;
    TDM& dm_;
    int replayState_ = 0; // the player's state as last polled
    double file_positionPGM_ = 0.0;
    int trackFileTag_ = 0; // 1 while the operator drives TrackFile
    QVariant loadedMark_;  // the ID of the mark whose clip the player holds, and its camera (-1, -2: a split)
    int loadedCamera_ = 0;
    int slowpreset_[5] = {25, 33, 50, 75, 100};
    SpeedLever lever_;
    bool k_held_ = false; // K is down: J and L step single frames
};

} // namespace ravelin
