#pragma once
// ProgramSwitchPanel: which source the program goes out with.
//
// Owns the behaviour of the program source buttons (`BT1` .. `BT4`, `BT7` ..
// `BT10`, the split sources `BT15` "R1+R2" and `BT16` "QUAD", `BTPL`, `BTBG`), the
// keys F1-F4 and F7-F10, the thumbnails of the current mark and the recorder
// monitors' clicks: each sets the program mixer's stream "vid000" to a camera, the
// replay, the split replay, the playlist or the background. Calls
// the clip player (ReplayPanel) to load a replay, the playlist panel to play the
// list ("PL") or stop it (every other source), and takes the background from the
// console's settings. Runs on the UI
// thread; every engine call here returns at once.

#include <QObject>

#include "base/console_layout.h"

namespace ravelin::engine {
class FileObject;
class MixerObject;
class PlaylistObject;
} // namespace ravelin::engine

namespace ravelin {

class ChannelsPanel;
struct ConsoleSettings;
class PlaylistPanel;
class ReplayPanel;

class ProgramSwitchPanel : public QObject {
    Q_OBJECT
public:
    ProgramSwitchPanel(const ConsoleControls& controls, engine::MixerObject& program, PlaylistPanel& playlist,
                       ReplayPanel& replay, ChannelsPanel& channels, engine::PlaylistObject& roll,
                       const ConsoleSettings& settings, QObject* parent = nullptr);

    // Source codes: 1-4 cameras, 7-10 replay of camera 1-4, 13 playlist, 14 background,
    // 15 "R1+R2" (the two cameras of the setting "split_angles" side by side), 16
    // "QUAD" (cameras 1-4 in a 2 x 2 split).
    static constexpr int kSourceTwoUp = 15;
    static constexpr int kSourceQuad = 16;
    void SelecionaInPGM(int entrada);
    void controlaBotaoPGM(int entrada);
    // A source button's click: its button pressed, then the switch.
    void sourceButtonClick(int entrada);

    // Angle roll (`BtAngleRoll`, the key R, the remote command `angle_roll`): the
    // current mark from each camera that recorded it, in camera order, on the roll
    // player "ROLL" (a list of its own, so the operator's playlist stays as it is).
    // Each angle plays from the cue-in for its share ("roll_seconds"; 0: the whole
    // clip), at the replay's current speed (its size: the roll plays forwards; a
    // paused replay's speed still counts, 0 rolls at normal speed), with a cut or a
    // 1 s dissolve between angles ("roll_transition"). With "roll_keep_moment" the
    // next angle continues from the instant the last one reached instead (the whole
    // clip is then shared out among the angles; a dissolve blends the same instants
    // of both). Returns why it cannot start (no current mark, no recording), or "".
    QString angleRoll();
    bool rolling() const { return rolling_; }

private:
    const ConsoleControls& controls_;
    engine::MixerObject& program_;
    PlaylistPanel& playlist_;
    ReplayPanel& replay_;
    ChannelsPanel& channels_;
    engine::PlaylistObject& roll_;
    const ConsoleSettings& settings_;
    bool rolling_ = false;
    void stopRoll();
};

} // namespace ravelin
