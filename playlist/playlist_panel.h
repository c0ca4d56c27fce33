#pragma once
// PlaylistPanel: the playlist, its files and its playout counters.
//
// Owns the behaviour of the playlist controls and their state:
//  - the grid `dataGridViewFiles` (a view rebuilt from the playlist object by
//    UpdateList; row 0 carries the headings, row r shows item r - 1; its selection
//    follows the playing item), the transport `BtPlay` / `BtStop`, the scrub bar
//    `track`, the in/out edit `BtCueIn` / `BtCueOut`, the preview `panelPreview`;
//  - adding clips: the four " →  Play List" buttons (the current mark's recording
//    of camera 1 to 4, trimmed to its cue points), the ingest file list `ListBox1`
//    with `BtAddFiles`, `BtSelectFolder`, and `BtDelete` (removes the item of the
//    grid's selected row);
//  - playlist files: `PlayListBox` (saved lists of the playlist folder), `BtSave`
//    (under the day's date), "AutoSave.xml" after every rebuild of a non-empty list,
//    `BtExcluir` ("Delete PL", to the backup folder), `BtClean` ("Clean PL");
//  - the playlist half of the display tick: the clip (CP) and list (BL) counters
//    and gauges, `pState`, `n_CurFile`, and `track` following the list.
// The console keeps no copy of the list: the playlist object "playlist" (owned by
// the window) holds it. Reads the current mark from the data module. The program
// switch calls BtPlayClick ("PL") and BtStopClick (every other source); the window
// calls tick() on each display tick once the database is open and forwards the
// playlist object's events to OnEvent. Runs on the UI thread; every engine call
// here returns at once (media opens on the playlist's own worker).

#include <QObject>
#include <QStringList>
#include <functional>

#include "base/console_layout.h"

class QDate;
class QListWidgetItem;
class QWidget;

namespace ravelin::engine {
class PlaylistItem;
class PlaylistObject;
} // namespace ravelin::engine

namespace ravelin {

struct ConsoleSettings;
class TDM;

class PlaylistPanel : public QObject {
    Q_OBJECT
public:
    PlaylistPanel(const ConsoleControls& controls, engine::PlaylistObject& playlist, TDM& dm,
                  QWidget* message_parent, QObject* parent = nullptr);

    // Settings load: the ingest folder and the playlist folder, both lists refreshed.
    void applySettings(const ConsoleSettings& settings);

    // ---- the list and its grid ----
    void UpdateList();
    void dataGridViewFilesDblClick(int row);
    void BtPlayClick();
    void BtStopClick();
    void trackChange(int position);
    void trackMouseDown() { track_tag_ = 1; }
    void trackMouseUp() { track_tag_ = 0; }
    void BtCueInClick();
    void BtCueOutClick();
    void marcacue();
    // " →  Play List" of camera 1 .. 4 (see setSplitSource).
    void BtPlClick(int camera);
    // While a split replay ("R1+R2", "QUAD") is on air, " →  Play List" adds the
    // split as one item instead of one camera: `source` returns the split's clip file
    // (written on the spot), or "" when no split is on air.
    void setSplitSource(std::function<QString()> source) { split_source_ = std::move(source); }
    void BtAddFilesClick();
    void ListBox1DblClick(QListWidgetItem* file);
    void BtSelectFolderClick();
    void BtDeleteClick();
    void panelPreviewResize();
    // The playlist object's events (every one moves the grid's selection to the
    // current item; "item_ready" also rebuilds the grid, whose "Out" cells show a
    // length learned only then).
    void OnEvent(const QString& event_name, const QString& event_param);

    // ---- playlist files ----
    void BtSaveClick();
    void PlayListAutoSave();
    void BtExcluirClick();
    void BtCleanClick();
    void PlayListBoxChange();
    void PlayListBoxDblClick();
    void carrega_lista(const QString& path);
    // A saved list's file name for `day`: the short date form with "/" removed, ".xml".
    static QString savedListName(const QDate& day);
    static QString autoSaveName() { return QStringLiteral("AutoSave.xml"); }
    QString playlistFolder() const { return playlist_folder_; }
    // "playlists/BACKUP/" under the application folder.
    static QString backupFolder();
    QString ingestFolder() const { return ingest_folder_; }
    // The ingest list's name filters.
    static QStringList ingestMask();

    // ---- display tick ----
    void tick();

    int pState() const { return pState_; }
    int currentItem() const { return n_CurFile_; }
    double filePosition() const { return file_position_; }
    int trackTag() const { return track_tag_; }

    // The folder picker of "Select Folder" (title, start folder -> chosen folder or
    // empty); a file dialog unless replaced (unattended runs).
    using FolderPicker = std::function<QString(QWidget* parent, const QString& title, const QString& start)>;
    void setFolderPicker(FolderPicker picker) { folder_picker_ = std::move(picker); }

private:
    std::function<QString()> split_source_;
    void showHeadings();
    void fillRow(int row, int index);
    void appendClip(const QString& path, double in_seconds, double out_seconds);
    void showIngestFolder(const QString& folder);
    void refreshPlayListBox();
    void followCurrentItem();
    int selectedRow() const;
    engine::PlaylistItem* item(int index) const;

    const ConsoleControls& controls_;
    engine::PlaylistObject& playlist_;
    TDM& dm_;
    QWidget* message_parent_;
    QString ingest_folder_;   // the folder ListBox1 shows
    QString playlist_folder_; // where lists are saved
    int pState_ = 0;          // the list's state as last read
    int n_CurFile_ = 0;       // the current item as last read by the display tick
    double file_position_ = 0.0;
    int track_tag_ = 0; // 1 while the operator drives `track`
    double cue_in_pl_ = 0.0, cue_out_pl_ = 0.0;
    FolderPicker folder_picker_;
};

} // namespace ravelin
