#pragma once
// The console's controls, laid out at the design client size 1594 x 851.
//
// ConsoleControls holds every control of the console as a typed member, named as
// the controls are (numbered sets as arrays); the window builds them with
// buildConsoleLayout (app/console_layout_builder.h) and each panel keeps the part
// it owns. Controls use absolute geometry because the console scales every control
// itself from the design size to the screen.
//
// Names are unique on the console except inside the recorder frames (TWriter) and
// the program monitor frame (TPreview), which each carry their own child names.

#include <QString>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabBar;
class QTableView;
class QTableWidget;
class QTimer;
class QToolButton;

namespace ravelin {

class BackgroundMessageStrip;
class ScrubBar;
class TPreview;
class TWriter;
class VideoWidget;

constexpr int kConsoleDesignWidth = 1594;
constexpr int kConsoleDesignHeight = 851;

struct ConsoleControls {
    // Header: project, clocks.
    QComboBox* lookupEvento = nullptr;
    QPushButton* BtStart = nullptr;
    QPushButton* BtClearClip = nullptr;
    QLabel* VrLocalTime = nullptr;
    QLabel* VrDecorrido = nullptr;
    QPushButton* VrZero = nullptr;
    // The REC sign with the recording's elapsed time, shown while a project records.
    QLabel* LblRec = nullptr;
    // Marking: tag, Add Mark, stage ("RgTempo1" .. "RgTempo4").
    QComboBox* ComboTag = nullptr;
    QPushButton* BtLance = nullptr;
    QGroupBox* RgTempo = nullptr;
    QRadioButton* RgTempoItems[4] = {};
    // Event list.
    QTabBar* TabTipos = nullptr;
    QTableView* DBGridClipList = nullptr;
    // Background messages under the grid, newest first; Esc (AckMessage) acknowledges one.
    BackgroundMessageStrip* MessageStrip = nullptr;
    QAction* AckMessage = nullptr;
    // Clip export under the grid: status text and progress.
    QLabel* LblExport = nullptr;
    QProgressBar* PGExport = nullptr;
    // Recorder channels "Writer1" .. "Writer4" and the program monitor.
    TWriter* Writer[4] = {};
    TPreview* Preview1 = nullptr;
    // Replay player: rate bar, presets "bt25" .. "bt100", play/pause, scrub with cue jumps.
    QProgressBar* slowbar = nullptr;
    // The replay's real speed in percent, beside the presets.
    QLabel* LblSpeed = nullptr;
    QToolButton* presetButtons[5] = {};
    QPushButton* BtPlayPGM = nullptr;
    QToolButton* BtCueIn2 = nullptr;
    QToolButton* BtCueOut2 = nullptr;
    ScrubBar* TrackFile = nullptr;
    // Thumbnails of the current mark: "Image1" .. "Image4", the channel names
    // ("LblCh1", "LbLCh2", "LBLch3", "LBLCh4") and the " →  Play List" buttons
    // ("BtPl1", "BtPl2", "SpeedButton4", "BtPl4").
    QLabel* Image[4] = {};
    QLabel* channelLabels[4] = {};
    QToolButton* playlistButtons[4] = {};
    // Program sources.
    QToolButton* BT1 = nullptr;
    QToolButton* BT2 = nullptr;
    QToolButton* BT3 = nullptr;
    QToolButton* BT4 = nullptr;
    QToolButton* BT7 = nullptr;
    QToolButton* BT8 = nullptr;
    QToolButton* BT9 = nullptr;
    QToolButton* BT10 = nullptr;
    QToolButton* BT15 = nullptr;        // "R1+R2"
    QToolButton* BT16 = nullptr;        // "QUAD"
    QToolButton* BtAngleRoll = nullptr; // "ANGLE ROLL": the mark from every camera in turn
    QToolButton* BTPL = nullptr;
    QToolButton* BTBG = nullptr;
    // The button of a program source code (1-4, 7-10, 13-16); nullptr for others.
    QToolButton* sourceButton(int code) const;
    // Audio over and program monitor sound.
    QCheckBox* CHKAudioOver = nullptr;
    QToolButton* BtAudioOver = nullptr;
    QCheckBox* ChkAudPVW = nullptr;
    // Playlist.
    QPushButton* BtPlay = nullptr;
    QPushButton* BtStop = nullptr;
    QPushButton* BtCueIn = nullptr;
    QPushButton* BtCueOut = nullptr;
    ScrubBar* track = nullptr;
    VideoWidget* panelPreview = nullptr;
    QTableWidget* dataGridViewFiles = nullptr;
    // Clip (CP) and list (BL) counters.
    QLineEdit* LblDurClip = nullptr;
    QLineEdit* LblProgClip = nullptr;
    QLineEdit* LblRegClip = nullptr;
    QProgressBar* PGClip = nullptr;
    QLineEdit* LbLDur_break = nullptr;
    QLineEdit* LblPrgBreak = nullptr;
    QLineEdit* LblRegBreak = nullptr;
    QProgressBar* PGBreak = nullptr;
    // Ingest files and saved playlists.
    QListWidget* ListBox1 = nullptr;
    QPushButton* BtSelectFolder = nullptr;
    QPushButton* BtAddFiles = nullptr;
    QPushButton* BtDelete = nullptr;
    QListWidget* PlayListBox = nullptr;
    QPushButton* BtSave = nullptr;
    QPushButton* BtExcluir = nullptr;
    QPushButton* BtClean = nullptr;
    // Menus.
    QMenu* Cadastros1 = nullptr;
    QAction* ags1 = nullptr;
    QAction* Setup1 = nullptr;
    QAction* H1 = nullptr;
    QAction* Quit1 = nullptr;
    // Console-wide keys: "Cam1" .. "Cam6", "R1" .. "R6" and the rest.
    QAction* Cam[6] = {};
    QAction* R[6] = {};
    QAction* Rew = nullptr;
    QAction* Fwd = nullptr;
    QAction* Slowdown = nullptr;
    QAction* SlowUp = nullptr;
    QAction* PlayPause = nullptr;
    QAction* NewEvent = nullptr;
    QAction* TagUp = nullptr;
    QAction* TagDown = nullptr;
    // Display tick (200 ms) and clock tick (1 s), created stopped.
    QTimer* Timer1 = nullptr;
    QTimer* TimerHora = nullptr;
};

} // namespace ravelin
