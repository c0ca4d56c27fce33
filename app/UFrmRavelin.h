#pragma once
// TFrmRavelin: the console, hub of the replay system.
//
// Owns the engine objects that outlive any single action: the playlist object
// "playlist" (with the event sink), the replay player "REPLAY", the program mixer
// "PGM" with its two-layer scene, and the playout-card renderer; and the console
// state the other parts of the console read and change. Lives on the UI thread.
// Its controls are found by their names (objectName), as laid out by
// buildConsoleLayout.

#include <QDateTime>
#include <QMainWindow>
#include <QPointer>
#include <memory>

#include "engine/engine.h"
#include "engine/file_object.h"
#include "engine/mixer_object.h"
#include "engine/playlist_object.h"
#include "engine/renderer_object.h"
#include "engine/tevents.h"

class QAbstractButton;
class QDialog;
class QTableView;

namespace ravelin {

class TWriter;
class TDM;

class TFrmRavelin : public QMainWindow {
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

    // Fits a control and everything in it from the old client size to the new one.
    static void ScaleControl(QWidget* control, int new_width, int old_width, int new_height, int old_height);
    // Loads the settings into the console state and applies those the engine needs.
    void leconfig();

    template <typename T> T* control(const QString& name) const { return findChild<T*>(name); }
    engine::Engine& engine() const { return engine_; }

    // Channel set-up on the console (console_channels.cpp): the program monitor, then
    // the recorder channels from the settings; RefreshFrame reopens one channel.
    void InitFrames();
    void RefreshFrame(const QString& channel);
    TWriter* writerFrame(int channel) const; // Writer1 .. Writer4, nullptr otherwise

    // Menu "Setup": the set-up dialog, modal; the settings are reloaded afterwards.
    void Setup1Click();

    // ---- replay player and speed (console_replay.cpp) ------------------------------
    enum class ClipLoad { Loaded, Missing };
    // Loads the current mark's recording of camera `channel` (1..6) and plays it.
    ClipLoad LoadReplayClip(int channel);
    // Speed presets (buttons bt25 .. bt100, k = 1 .. 5).
    void presetClick(int k);
    QAbstractButton* presetButton(int k) const;
    void SlowdownExecute();
    void SlowUpExecute();
    void PlayPauseExecute();
    void TrackFileChange(int position);
    void TrackFileMouseDown() { trackFileTag = 1; }
    void TrackFileMouseUp() { trackFileTag = 0; }
    void RewExecute();
    void FwdExecute();
    void RewUpdate() { trackFileTag = 0; }
    void BtCueIn2Click();
    void BtCueOut2Click();
    // Display tick (200 ms) and clock tick (1 s).
    void Timer1Timer();
    void TimerHoraTimer();
    void VrZeroClick();

    // ---- showing, closing and menus (console_lifecycle.cpp) --------------------------
    // The screen check's message for a screen of that size; empty when it is wide enough.
    static QString screenCheckMessage(int width, int height);
    static void FitGridColumns(QTableView* grid, const QList<int>& minimum_widths);
    void CloseEngineObjects(); // once, however the console closes
    void Quit1Click();
    void H1Click();
    void TagsMenuClick();
    void InitOutCards(bool decklink_output);
    bool engineObjectsClosed() const { return engine_closed_; }

    // ---- recording projects (console_projects.cpp) ---------------------------------
    void ListaProjetos();
    void lookupEventoClick();
    void lookupEventoDblClick();
    void BtStartClick();
    void BtClearClipClick();
    QString projectName() const; // the project list's text
    static QString generateProjectName();
    int recordingState = 0; // BtStart's tag: 0 idle ("Start"), 1 recording ("Finish")
    QString recordingPaths[4];
    QString codecParameters;

    // ---- marking (console_marks.cpp) ---------------------------------------------
    void BtLanceClick();
    void NewEventExecute();
    void TagUpExecute();
    void TagDownExecute();
    QString elapsedTimeText() const;

    // ---- browsing (console_browsing.cpp) -------------------------------------------
    void montaFiltro();
    void TabTiposClick();
    void CarregaThums();
    void deleteCurrentEvent(); // Ctrl+Delete in the grid

    // ---- program output switching (console_switch.cpp) ----------------------------
    void SelecionaInPGM(int entrada);
    void controlaBotaoPGM(int entrada);
    // A source button's click: its button pressed, then the switch (codes 1-4, 7-10, 13, 14).
    void sourceButtonClick(int entrada);
    // The playlist's play toggle and stop; they act once the playlist plays its items.
    void BtPlayClick();
    void BtStopClick();

    // ---- engine objects -----------------------------------------------------------
    std::shared_ptr<engine::PlaylistObject> m_objPlaylist; // also m_pObject, m_pFormat, m_pFile, m_pPreview
    std::unique_ptr<engine::TEvents> m_objEvents;
    std::shared_ptr<engine::FileObject> m_FilePGM;   // the replay player "REPLAY"
    std::shared_ptr<engine::MixerObject> myMixerPGM; // the program mixer "PGM"
    engine::MixerElements* myScenePGM = nullptr;
    engine::MixerElement* pRootPGM = nullptr;
    engine::MixerElements* pRootElementsPGM = nullptr;
    engine::MixerElement* pChildPGM = nullptr;
    std::shared_ptr<engine::RendererObject> m_objRendererPGM;

    // ---- console state --------------------------------------------------------------
    TDM* DM = nullptr;
    bool posso_entrar = false;
    int replayState = 0;  // the replay player's state as last polled by the display tick
    int trackFileTag = 0; // 1 while the operator drives TrackFile
    bool ch1 = false, ch2 = false, ch3 = false, ch4 = false;
    int pState = 0;
    int n_CurFile = 0;
    double cue = 0, file_position = 0, file_positionPGM = 0, cue_in_pl = 0, cue_out_pl = 0, cue_inPre = 0,
           Cue_outPre = 0;
    QString format_videoOutPGM, format_AudioOutPGM, background;
    QString IngestFolder;
    QString storage_ingest; // the storage root
    QString playlist_folder;
    double cue_in_offset = -2.0, cue_out_offset = 5.0;
    int slowpreset[5] = {25, 33, 50, 75, 100};
    int slowPreset = 5;
    bool ndi_out1 = false, rtc_out1 = false, Turn_Active = false, DeckLink_Output = false,
         SecondMonitor = false;
    QString channel_name, server_Webrtc, port_Webrtc, room_Webrtc, Turn_Server, Turn_User, Turn_Password,
        Turn_Port;
    QString webrtc_parameters;
    bool save_rec_storage = true, save_pvw_process = false;
    QDateTime start_time; // elapsed-time clock origin; invalid until a project starts

    // Setting defaults of the streaming servers.
    static QString defaultSignalingServer();
    static QString defaultTurnServer();
    static QString defaultTurnPassword();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void fitToScreen();
    void scaleClientTo(const QSize& fitted);
    void createEngineObjects();
    void playlistEvent(const QString& channel_id, const QString& event_name, const QString& event_param);
    void wireReplayControls();
    void wireEventControls();
    bool openDatabase();
    QString projectFolderFor(const QString& project) const;
    void wireSwitchControls();
    QString currentCueText(const char* field) const;
    std::unique_ptr<TDM> own_dm_;

    engine::Engine& engine_;
    bool engine_ready_ = false;
    bool shown_once_ = false;
    bool engine_closed_ = false;
    QSize client_size_{kDesignWidth, kDesignHeight}; // the client size the controls are scaled to
    bool fitting_ = false;
    QPointer<QDialog> help_;
    QPointer<QDialog> tags_;
};

} // namespace ravelin
