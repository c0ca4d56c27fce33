#pragma once
// TFrmRavelin: the console, hub of the replay system.
//
// Runs the console's life cycle (creation, first showing, closing, menus), owns
// the engine objects that outlive any single action (the playlist object
// "playlist" with its event sink, the replay player "REPLAY", the program mixer
// "PGM" with its two-layer scene, the playout-card renderer), loads the settings
// (`leconfig`) into one ConsoleSettings value, and composes the panels that own
// each area's controls and state:
//   ChannelsPanel (capture/)       recorder channels and the program monitor
//   EventsPanel (events/)          recording projects, marks and event browsing
//   ReplayPanel (replay/)          the clip player and its speed control
//   ProgramSwitchPanel (replay/)   the program output's source
//   PlaylistPanel (playlist/)      the playlist, its files and its counters
//   OutputsPanel (outputs/)        card, NDI, WebRTC, second monitor, audio over
//   RemoteControl (remote/)        the control API for key panels and tablets
//   ControllerHub (controllers/)   jog/shuttle, lever and MIDI controllers
// The display tick (Timer1, 200 ms) and the clock tick (TimerHora, 1 s) run the
// panels' parts of that work. The set-up dialog and the remote control see the
// console only as ConsoleOperations (base/console_operations.h), which the window
// carries out by handing each call to the panel that owns it
// (app/console_operations.cpp). UI thread only.

#include <QMainWindow>
#include <QPointer>
#include <memory>

#include "base/console_layout.h"
#include "base/console_operations.h"
#include "base/console_settings.h"
#include "engine/core/tevents.h"
#include "engine/engine.h"
#include "engine/mix/mixer_object.h"
#include "engine/out/renderer_object.h"
#include "engine/play/file_object.h"
#include "engine/play/playlist_object.h"
#include "engine/play/split_player.h"

class QDialog;
class QTableView;

namespace ravelin {

class ChannelsPanel;
class EventsPanel;
class PlaylistPanel;
class OutputsPanel;
class ProgramSwitchPanel;
class ReplayPanel;
class TDM;
namespace remote {
class RemoteControl;
}
namespace controllers {
class ControllerHub;
}

class TFrmRavelin : public QMainWindow, public ConsoleOperations {
    Q_OBJECT
public:
    static constexpr int kDesignWidth = 1594;
    static constexpr int kDesignHeight = 851;

    // `dm` is the data module created before the console; without one the console
    // makes its own.
    explicit TFrmRavelin(engine::Engine& engine, TDM* dm = nullptr, QWidget* parent = nullptr);
    ~TFrmRavelin() override;

    // False when the engine objects could not be created: the console must not be shown.
    bool engineReady() const { return engine_ready_; }
    // The event database opened at the first showing (`posso_entrar`).
    bool databaseOpen() const override { return posso_entrar_; }

    // Fits a control and everything in it from the old client size to the new one.
    static void ScaleControl(QWidget* control, int new_width, int old_width, int new_height, int old_height);
    // Loads the settings, hands each panel its part and applies those the engine needs.
    void leconfig();
    const ConsoleSettings& settings() const override { return settings_; }
    // Reads again the NDI, WebRTC and TURN settings only (the set-up's WebRTC check box).
    void reloadStreamingSettings() override { settings_.readStreaming(); }

    // The console's areas.
    ChannelsPanel& channels() const { return *channels_; }
    EventsPanel& events() const { return *events_; }
    ReplayPanel& replay() const { return *replay_; }
    ProgramSwitchPanel& programSwitch() const { return *switch_; }
    PlaylistPanel& playlistPanel() const { return *playlist_; }
    OutputsPanel& outputs() const { return *outputs_; }
    remote::RemoteControl& remoteControl() const { return *remote_; }
    controllers::ControllerHub& controllerHub() const override { return *controllers_; }
    // What the remote control does now, in the set-up's words (serving, off, or why not).
    QString remoteControlState() const override;
    const ConsoleControls& controls() const override { return controls_; }

    engine::Engine& engine() const override { return engine_; }
    TDM* dataModule() const override { return dm_; }
    engine::FileObject* replayPlayer() const override { return m_FilePGM.get(); }
    engine::SplitPlayer* splitPlayer() const override { return m_SplitPGM.get(); }
    engine::MixerObject* programMixer() const override { return myMixerPGM.get(); }
    engine::MixerElements* programLayers() const { return pRootElementsPGM; }
    engine::PlaylistObject* playlist() const override { return m_objPlaylist.get(); }
    engine::RendererObject* cardRenderer() const override { return m_objRendererPGM.get(); }

    // ---- ConsoleOperations: each handed to the panel that owns it (console_operations.cpp)
    QWidget* consoleWindow() override { return this; }
    bool recording() const override;
    QString projectName() const override;
    void BtStartClick() override;
    void BtLanceClick() override;
    QString ExportClip(int camera, bool apply_speed) override;
    bool channelActive(int channel) const override;
    int channelsRecording() const override;
    void RefreshFrame(const QString& channel) override;
    void sourceButtonClick(int code) override;
    void presetClick(int preset) override;
    void SlowUpExecute() override;
    void SlowdownExecute() override;
    void pollReplay() override;
    void PlayPauseExecute() override;
    void scrubBy(double seconds) override;
    void jog(int frames) override;
    void shuttle(double rate) override;
    void lever(double position) override;
    QString angleRoll() override;
    bool angleRolling() const override;
    QStringList commandNames() const override;
    void BtCueIn2Click() override;
    void BtCueOut2Click() override;
    void BtPlClick(int camera) override;
    void playlistTick() override;
    void BtPlayClick() override;
    void BtStopClick() override;
    int playlistItem() const override;
    void StartNDIOut1(bool enable) override;
    void StartRTCOut1(bool enable, bool turn) override;
    void showSecondMonitor() override;
    void closeSecondMonitor() override;

    // A control by its name: for tests only (the console's own code uses controls()).
    template <typename T> T* control(const QString& name) const { return findChild<T*>(name); }

    // Menu "Setup": the set-up dialog, modal; the settings are reloaded afterwards.
    void Setup1Click();
    // Display tick (200 ms) and clock tick (1 s).
    void Timer1Timer();
    void TimerHoraTimer();

    // ---- showing, closing and menus (console_lifecycle.cpp) --------------------------
    // The screen check's message for a screen of that size; empty when it is wide enough.
    static QString screenCheckMessage(int width, int height);
    static void FitGridColumns(QTableView* grid, const QList<int>& minimum_widths);
    void CloseEngineObjects(); // once, however the console closes
    // Menu "Sair": asks first while a project records.
    void Quit1Click();
    // Closes the console and ends the application without asking (the session
    // ending, a stop signal).
    void quitNow();
    void H1Click();
    void TagsMenuClick();
    void InitOutCards(bool decklink_output) override;
    bool engineObjectsClosed() const { return engine_closed_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool confirmQuit();
    void FormCreate();
    void FormShow();
    void fitToScreen();
    void scaleClientTo(const QSize& fitted);
    void createEngineObjects();
    void createPanels();
    void playlistEvent(const QString& channel_id, const QString& event_name, const QString& event_param);
    bool openDatabase();
    bool isConsoleKey(QWidget* focused, const QKeySequence& pressed) const;
    static bool isTextEditor(const QWidget* widget);

    engine::Engine& engine_;
    std::unique_ptr<TDM> own_dm_;
    TDM* dm_ = nullptr;
    ConsoleControls controls_;
    ConsoleSettings settings_;

    // Engine objects.
    std::shared_ptr<engine::PlaylistObject> m_objPlaylist;
    std::unique_ptr<engine::TEvents> m_objEvents;
    std::shared_ptr<engine::FileObject> m_FilePGM;     // the replay player "REPLAY"
    std::shared_ptr<engine::SplitPlayer> m_SplitPGM;   // the split replay "SPLIT"
    std::shared_ptr<engine::PlaylistObject> m_RollPGM; // the angle roll "ROLL"
    std::shared_ptr<engine::MixerObject> myMixerPGM;   // the program mixer "PGM"
    engine::MixerElements* myScenePGM = nullptr;
    engine::MixerElement* pRootPGM = nullptr;
    engine::MixerElements* pRootElementsPGM = nullptr;
    engine::MixerElement* pChildPGM = nullptr;
    std::shared_ptr<engine::RendererObject> m_objRendererPGM;

    // Panels (created with the engine objects they drive).
    std::unique_ptr<ChannelsPanel> channels_;
    std::unique_ptr<ReplayPanel> replay_;
    std::unique_ptr<EventsPanel> events_;
    std::unique_ptr<PlaylistPanel> playlist_;
    std::unique_ptr<ProgramSwitchPanel> switch_;
    std::unique_ptr<OutputsPanel> outputs_;
    std::unique_ptr<remote::RemoteControl> remote_;           // the control API for key panels and tablets
    std::unique_ptr<controllers::ControllerHub> controllers_; // jog/shuttle, lever and MIDI controllers

    bool posso_entrar_ = false;
    bool engine_ready_ = false;
    bool shown_once_ = false;
    bool engine_closed_ = false;
    bool quit_confirmed_ = false;                    // the operator (or a stop signal) said to quit
    QSize client_size_{kDesignWidth, kDesignHeight}; // the client size the controls are scaled to
    bool fitting_ = false;
    bool design_recorded_ = false;      // every control carries its design geometry
    bool format_warning_shown_ = false; // the ignored program format is said once per start
    bool settings_warning_shown_ = false;
    QPointer<QDialog> help_;
    QPointer<QDialog> tag_catalogue_; // forgotten when it closes
};

} // namespace ravelin
