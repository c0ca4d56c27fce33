#pragma once
// ConsoleOperations: what the set-up dialog and the remote control may do to the
// console, and nothing more.
//
// Each operation is the one the console's own control runs (the Start button's
// BtStartClick, Add Mark's BtLanceClick, a speed preset's click ...), carried out
// by the panel that owns it; the console window implements this interface by
// handing each call to that panel. The set-up dialog and the remote control hold a
// reference to it instead of the window, so neither reaches the window's panels or
// its life cycle. A new command or set-up action adds its operation here, under its
// area, declares it with `override` in app/UFrmRavelin.h and hands it to its panel
// in app/console_operations.cpp. UI thread only.

#include <QString>
#include <QStringList>

class QWidget;

namespace ravelin {

struct ConsoleControls;
struct ConsoleSettings;
class TDM;

namespace controllers {
class ControllerHub;
}

namespace engine {
class Engine;
class FileObject;
class MixerObject;
class PlaylistObject;
class RendererObject;
class SplitPlayer;
} // namespace engine

class ConsoleOperations {
public:
    virtual ~ConsoleOperations() = default;

    // ---- the console itself ------------------------------------------------------
    // The window dialogs open over and centre on.
    virtual QWidget* consoleWindow() = 0;
    // The console's controls, for what a panel shows (texts, checked buttons).
    virtual const ConsoleControls& controls() const = 0;
    // The settings as last loaded.
    virtual const ConsoleSettings& settings() const = 0;
    virtual engine::Engine& engine() const = 0;
    // The data module; its current row is the current mark.
    virtual TDM* dataModule() const = 0;
    // The event database opened at the first showing (`posso_entrar`).
    virtual bool databaseOpen() const = 0;
    // The engine objects the console owns.
    virtual engine::FileObject* replayPlayer() const = 0;  // "REPLAY"
    virtual engine::SplitPlayer* splitPlayer() const = 0;  // "SPLIT", open while "R1+R2" or "QUAD" is on air
    virtual engine::MixerObject* programMixer() const = 0; // "PGM"
    virtual engine::PlaylistObject* playlist() const = 0;  // "playlist"
    virtual engine::RendererObject* cardRenderer() const = 0;
    // Reads again the NDI, WebRTC and TURN settings only.
    virtual void reloadStreamingSettings() = 0;

    // ---- recording projects and marks ----------------------------------------------
    virtual bool recording() const = 0;
    virtual QString projectName() const = 0;
    virtual void BtStartClick() = 0; // starts or finishes the project
    virtual void BtLanceClick() = 0; // Add Mark with the chosen tag and stage
    // The current mark's clip of `camera` to an MP4; empty when it started, else why not.
    virtual QString ExportClip(int camera, bool apply_speed) = 0;

    // ---- recorder channels ---------------------------------------------------------
    // Channel 1-4 is configured and open.
    virtual bool channelActive(int channel) const = 0;
    // How many channels are recording now.
    virtual int channelsRecording() const = 0;
    // Reopens channel "1" .. "4" from its settings (after the set-up saved or deleted it).
    virtual void RefreshFrame(const QString& channel) = 0;

    // ---- program source ------------------------------------------------------------
    // The source button of code 1-4, 7-10, 13, 14.
    virtual void sourceButtonClick(int code) = 0;

    // ---- clip player ---------------------------------------------------------------
    virtual void presetClick(int preset) = 0; // 1 .. 5
    virtual void SlowUpExecute() = 0;
    virtual void SlowdownExecute() = 0;
    // Polls the player's state as the display tick does.
    virtual void pollReplay() = 0;
    virtual void PlayPauseExecute() = 0;
    virtual void scrubBy(double seconds) = 0;
    virtual void BtCueIn2Click() = 0;
    virtual void BtCueOut2Click() = 0;
    // One recorded frame per step back (< 0) or forward; the shuttle's rate; the
    // speed lever's position (0 .. 1).
    virtual void jog(int frames) = 0;
    virtual void shuttle(double rate) = 0;
    virtual void lever(double position) = 0;
    // The angle roll of the current mark; why it cannot start, or "".
    virtual QString angleRoll() = 0;
    virtual bool angleRolling() const = 0;

    // ---- playlist ------------------------------------------------------------------
    virtual void BtPlClick(int camera) = 0; // " →  Play List" of camera 1-4
    // The playlist's part of the display tick (its state and counters).
    virtual void playlistTick() = 0;
    virtual void BtPlayClick() = 0;
    virtual void BtStopClick() = 0;
    virtual int playlistItem() const = 0;

    // ---- outputs -------------------------------------------------------------------
    virtual void InitOutCards(bool decklink_output) = 0;
    virtual void StartNDIOut1(bool enable) = 0;
    virtual void StartRTCOut1(bool enable, bool turn) = 0;
    virtual void showSecondMonitor() = 0;
    virtual void closeSecondMonitor() = 0;
    // What the remote control does now, in the set-up's words (serving, off, or why not).
    virtual QString remoteControlState() const = 0;

    // ---- controllers ---------------------------------------------------------------
    // The hub that reads the hardware controllers, and the commands a control may run.
    virtual controllers::ControllerHub& controllerHub() const = 0;
    virtual QStringList commandNames() const = 0;
};

} // namespace ravelin
