/*
 * Keeps the operator's playlist controls and the engine's playlist object in step. The playlist
 * object holds the list and the grid pictures it, with item i on row i + 1 under the headings.
 * Adding, removing and cueing end in UpdateList, which redraws the grid and auto-saves a list that
 * has items. In the other direction, tick reads the playing position into the gauges, labels and
 * scrub bar, and refreshes n_CurFile_ and pState_, on which the cue, scrub and Play handlers rely.
 * OnEvent redraws the grid when an item is ready and moves the selection to the current item.
 */
#include "playlist/playlist_panel.h"

#include <QDate>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

#include "base/console_settings.h"
#include "base/funcoes.h"
#include "base/messages.h"
#include "base/scrub_bar.h"
#include "base/video_widget.h"
#include "engine/play/playlist_object.h"
#include "events/UDataModule.h"
#include "playlist/playlist_grid.h"
#include "playlist/playout_counters.h"

namespace ravelin {

namespace {
constexpr int kColumns = 5;
const QString kTransitionIn = QStringLiteral("transition_in::time");
const QString kStateOptions = QStringLiteral("separate-files=true");

// Resizing the preview binds the playlist's preview to it again.
class ResizeFilter : public QObject {
public:
    ResizeFilter(QObject* parent, std::function<void()> action)
        : QObject(parent), action_(std::move(action)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) action_();
        // False lets the watched widget still handle its own resize.
        return false;
    }

private:
    std::function<void()> action_;
};

// Rows added by setRowCount have no items yet, so the first write to a cell creates one, which the
// grid then owns; later writes reuse it.
void setCell(QTableWidget* grid, int row, int column, const QString& text) {
    if (QTableWidgetItem* cell = grid->item(row, column))
        cell->setText(text);
    else
        grid->setItem(row, column, new QTableWidgetItem(text));
}

QString cellText(const QTableWidget* grid, int row, int column) {
    const QTableWidgetItem* cell = grid->item(row, column);
    return cell ? cell->text() : QString();
}
} // namespace

// Wires the controls to their handlers and binds the preview. The folder picker starts as Qt's
// directory dialog but is held as a callable, so it can be another function with the same
// arguments.
PlaylistPanel::PlaylistPanel(const ConsoleControls& controls, engine::PlaylistObject& playlist, TDM& dm,
                             QWidget* message_parent, QObject* parent)
    : QObject(parent), controls_(controls), playlist_(playlist), dm_(dm), message_parent_(message_parent),
      folder_picker_([](QWidget* owner, const QString& title, const QString& start) {
          return QFileDialog::getExistingDirectory(owner, title, start);
      }) {
    QTableWidget* grid = controls_.dataGridViewFiles;
    grid->setItemDelegate(new PlaylistGridDelegate(grid));
    showHeadings();

    connect(grid, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { dataGridViewFilesDblClick(row); });
    connect(controls_.BtPlay, &QAbstractButton::clicked, this, &PlaylistPanel::BtPlayClick);
    connect(controls_.BtStop, &QAbstractButton::clicked, this, &PlaylistPanel::BtStopClick);
    connect(controls_.BtCueIn, &QAbstractButton::clicked, this, &PlaylistPanel::BtCueInClick);
    connect(controls_.BtCueOut, &QAbstractButton::clicked, this, &PlaylistPanel::BtCueOutClick);
    connect(controls_.track, &QSlider::valueChanged, this, &PlaylistPanel::trackChange);
    connect(controls_.track, &ScrubBar::grabbed, this, &PlaylistPanel::trackMouseDown);
    connect(controls_.track, &ScrubBar::letGo, this, &PlaylistPanel::trackMouseUp);
    // Each lambda copies n, so button 1 (array index 0) keeps calling BtPlClick(1) after the loop
    // has moved on.
    for (int n = 1; n <= 4; ++n)
        connect(controls_.playlistButtons[n - 1], &QAbstractButton::clicked, this,
                [this, n] { BtPlClick(n); });
    connect(controls_.BtAddFiles, &QAbstractButton::clicked, this, &PlaylistPanel::BtAddFilesClick);
    connect(controls_.ListBox1, &QListWidget::itemDoubleClicked, this, &PlaylistPanel::ListBox1DblClick);
    connect(controls_.BtSelectFolder, &QAbstractButton::clicked, this, &PlaylistPanel::BtSelectFolderClick);
    connect(controls_.BtDelete, &QAbstractButton::clicked, this, &PlaylistPanel::BtDeleteClick);
    connect(controls_.BtSave, &QAbstractButton::clicked, this, &PlaylistPanel::BtSaveClick);
    connect(controls_.BtExcluir, &QAbstractButton::clicked, this, &PlaylistPanel::BtExcluirClick);
    connect(controls_.BtClean, &QAbstractButton::clicked, this, &PlaylistPanel::BtCleanClick);
    connect(controls_.PlayListBox, &QListWidget::itemSelectionChanged, this,
            &PlaylistPanel::PlayListBoxChange);
    connect(controls_.PlayListBox, &QListWidget::itemDoubleClicked, this,
            &PlaylistPanel::PlayListBoxDblClick);

    // The playlist plays into panelPreview, pictures only.
    playlist_.preview()->SetPreviewWindow(0, controls_.panelPreview->previewWindow());
    playlist_.preview()->EnablePreview(0, false, true);
    controls_.panelPreview->installEventFilter(
        new ResizeFilter(controls_.panelPreview, [this] { panelPreviewResize(); }));
}

// playlist_folder_ must be set before refreshPlayListBox, which lists that folder.
void PlaylistPanel::applySettings(const ConsoleSettings& settings) {
    playlist_folder_ = settings.playlist_folder;
    showIngestFolder(settings.IngestFolder);
    refreshPlayListBox();
}

// Returns null for an index outside the list. Handlers pass row - 1 without a check of their own
// on the upper end, and n_CurFile_ may be left over from a longer list, so this range test must
// stay ahead of GetPlaylistItem.
engine::PlaylistItem* PlaylistPanel::item(int index) const {
    int count = 0;
    playlist_.GetPlaylistCount(&count, nullptr);
    if (index < 0 || index >= count) return nullptr;
    engine::PlaylistItem* found = nullptr;
    playlist_.GetPlaylistItem(index, nullptr, nullptr, &found);
    return found;
}

// Gives -1 without a selection and 0 for the headings, so callers reject both with a single test,
// row < 1.
int PlaylistPanel::selectedRow() const {
    const QModelIndexList rows = controls_.dataGridViewFiles->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// ---- the grid -----------------------------------------------------------------------

void PlaylistPanel::showHeadings() {
    QTableWidget* grid = controls_.dataGridViewFiles;
    static const char* headings[kColumns] = {"#", "File", "In", "Out", "Props"};
    grid->setColumnCount(kColumns);
    // Keeps the rows already there and makes sure that row 0 exists to take the headings.
    grid->setRowCount(std::max(1, grid->rowCount()));
    for (int c = 0; c < kColumns; ++c)
        setCell(grid, 0, c, QString::fromLatin1(headings[c]));
}

// Copies one playlist item into one grid row. The index must be in range, because the entry is
// used at once; UpdateList calls this just for indices below the current count.
void PlaylistPanel::fillRow(int row, int index) {
    QTableWidget* grid = controls_.dataGridViewFiles;
    QString path;
    engine::PlaylistItem* entry = nullptr;
    playlist_.GetPlaylistItem(index, nullptr, &path, &entry);
    const QString transition = entry->GetProperty(kTransitionIn);
    double in = 0.0, out = 0.0, length = 0.0;
    entry->GetInOut(&in, &out, &length);
    setCell(grid, row, 0, QString::number(row));
    // Leaves the file name: "/media/a.mov" shows as "a.mov". Without a slash lastIndexOf gives -1,
    // so mid starts at 0 and the whole text stays.
    setCell(grid, row, 1, path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
    setCell(grid, row, 2, FormatDecimal(in));
    setCell(grid, row, 3, FormatDecimal(out));
    setCell(grid, row, 4, transition);
}

// Rebuilds the rows from the playlist object, so text in the grid that was not handed to the
// engine first is lost. Saving from here means that every change that ends in this call is also
// auto-saved.
void PlaylistPanel::UpdateList() {
    QTableWidget* grid = controls_.dataGridViewFiles;
    int count = 0;
    playlist_.GetPlaylistCount(&count, nullptr);
    if (count <= 0) {
        // An empty list keeps one blank row under the headings. Row 1 can therefore be selected
        // with no item behind it, which is why handlers also check item(row - 1).
        grid->setRowCount(2);
        for (int c = 0; c < kColumns; ++c)
            setCell(grid, 1, c, QString());
        return; // an empty list is never saved
    }
    // One row more than there are items, for the headings: three items take rows 1 to 3 of four.
    grid->setRowCount(count + 1);
    for (int i = 0; i < count; ++i)
        fillRow(i + 1, i);
    PlayListAutoSave();
}

void PlaylistPanel::dataGridViewFilesDblClick(int row) {
    if (row < 1 || !item(row - 1)) return;
    // Only the current item changes: the list keeps playing, paused or stopped.
    playlist_.JumpToItem(row - 1, 0.0, 0.0);
}

// Selects the row of the engine's current item: index 2 selects row 3. This also moves the row
// that Play and Delete act on. The upper bound matters while the grid still has fewer rows than
// the playlist has items.
void PlaylistPanel::followCurrentItem() {
    QTableWidget* grid = controls_.dataGridViewFiles;
    int index = -1;
    playlist_.GetPlaylistPosition(&index, nullptr, nullptr, nullptr);
    if (grid->rowCount() > 1 && index >= 0 && index + 1 < grid->rowCount()) grid->selectRow(index + 1);
}

void PlaylistPanel::OnEvent(const QString& event_name, const QString& event_param) {
    // The redraw comes before followCurrentItem, so the row to be selected already exists.
    if (event_name == QLatin1String("item_ready")) UpdateList();
    // An item that cannot be opened or decoded: the operator is told which and why,
    // once; the list passes over it.
    if (event_name == QLatin1String("error"))
        showMessage(message_parent_,
                    QStringLiteral("Não foi possível reproduzir um item da playlist:\r\n") + event_param);
    followCurrentItem();
}

void PlaylistPanel::panelPreviewResize() {
    playlist_.preview()->SetPreviewWindow(0, controls_.panelPreview->previewWindow());
}

// ---- transport ----------------------------------------------------------------------

void PlaylistPanel::BtPlayClick() {
    QTableWidget* grid = controls_.dataGridViewFiles;
    // With the headings alone there is no row 1 to fall back on.
    if (grid->rowCount() < 2) return;
    int row = selectedRow();
    if (row < 1) {
        row = 1;
        grid->selectRow(row);
    }
    // An empty list has nothing to start from.
    if (!item(row - 1)) return;
    // The jump comes before the choice between play and pause, so either way the selected row
    // becomes the current item: row 3 jumps to index 2.
    playlist_.JumpToItem(row - 1, 0.0, 0.0);
    // pState_ is the state last read by tick, by Stop or by the pause branch below. Stopped or
    // paused, the button starts playing; in any other state it pauses on the item just jumped to.
    if (pState_ == engine::StateStopped || pState_ == engine::StatePaused) {
        playlist_.PlayFile();
        controls_.BtStop->setEnabled(true);
    } else {
        playlist_.PauseFile(0.0);
        controls_.BtStop->setEnabled(true);
        controls_.BtClean->setEnabled(false);
        UpdateList();
        pState_ = playlist_.GetObjectState();
    }
}

// Stops and then seeks back to the start of the list, so that playing again does not resume where
// it stopped. The state is read last, so the next BtPlayClick sees the result of the stop without
// waiting for a tick.
void PlaylistPanel::BtStopClick() {
    controls_.BtStop->setEnabled(false);
    playlist_.StopFile(0.0);
    playlist_.SeekFile(0.0, 0.0);
    controls_.BtPlay->setEnabled(true);
    controls_.BtClean->setEnabled(true);
    controls_.track->setValue(controls_.track->minimum());
    pState_ = playlist_.GetObjectState();
}

void PlaylistPanel::trackChange(int position) {
    // tick also moves the slider, which raises this same signal. Seeking just while track_tag_ is
    // 1 keeps those display moves from becoming seeks.
    if (track_tag_ != 1) return;
    engine::PlaylistItem* current = item(n_CurFile_);
    if (!current) return;
    double in = 0.0, out = 0.0, length = 0.0;
    current->GetInOut(&in, &out, &length);
    // An out point that is not after the in point counts as not set, and the item's full length is
    // the end instead.
    const double end = out > in ? out : length;
    // Half a second short of the end, so the bar never drops the item off its last frame.
    const double span = end - in - 0.5;
    // With in 10, out 20 and the slider halfway, the span is 9.5 and the seek goes to 10 + 4.75 =
    // 14.75 seconds. At the maximum it goes to 19.5.
    const double seconds = in + span * position / controls_.track->maximum();
    current->SeekFile(seconds, 0.0);
    // Remembered for BtCueInClick and BtCueOutClick, which mark this position.
    file_position_ = seconds;
}

// ---- in and out ---------------------------------------------------------------------

void PlaylistPanel::BtCueInClick() {
    if (!item(n_CurFile_)) return;
    // The grid cell carries the new value to marcacue, which reads both points from the row; the
    // out point stays as displayed.
    setCell(controls_.dataGridViewFiles, n_CurFile_ + 1, 2, FormatDecimal(file_position_));
    marcacue();
}

void PlaylistPanel::BtCueOutClick() {
    if (!item(n_CurFile_)) return;
    setCell(controls_.dataGridViewFiles, n_CurFile_ + 1, 3, FormatDecimal(file_position_));
    marcacue();
}

// Applies the in and out points shown on the current item's row to that item. It works from the
// cell text, so a caller must write its new value there first and must not redraw the grid in
// between.
void PlaylistPanel::marcacue() {
    engine::PlaylistItem* current = item(n_CurFile_);
    if (!current) return;
    const QTableWidget* grid = controls_.dataGridViewFiles;
    cue_in_pl_ = ParseDecimalText(cellText(grid, n_CurFile_ + 1, 2));
    cue_out_pl_ = ParseDecimalText(cellText(grid, n_CurFile_ + 1, 3));
    // An out point at or before the in point becomes one second after it: in 12 with out 8 gives
    // out 13, and 5 with 5 gives 6.
    if (cue_in_pl_ >= cue_out_pl_) cue_out_pl_ = cue_in_pl_ + 1.0;
    current->SetInOut(cue_in_pl_, cue_out_pl_);
    current->SetProperty(kTransitionIn, QStringLiteral("1.0"));
    // Redraws from the item, so the row shows the points the engine holds rather than the text
    // that was parsed.
    UpdateList();
    cue_in_pl_ = 0.0;
    cue_out_pl_ = 0.0;
}

// ---- adding and removing ------------------------------------------------------------

void PlaylistPanel::appendClip(const QString& path, double in_seconds, double out_seconds) {
    int index = -1;
    engine::PlaylistItem* added = nullptr;
    playlist_.AddToPlaylist(0, path, QString(), &index, &added);
    added->SetRate(playlist_.GetRate());
    added->SetInOut(in_seconds, out_seconds);
    added->SetProperty(kTransitionIn, QStringLiteral("1.0"));
    // Comes after the rate, points and transition are set, so that both the grid and the
    // auto-saved file include them.
    UpdateList();
}

// Adds the current clip for one camera. When split_source_ is set and returns a path, that path is
// used instead, whichever camera button was pressed. Both ways take the in and out points from the
// same two fields of dm_.
void PlaylistPanel::BtPlClick(int camera) {
    if (split_source_) {
        if (const QString split = split_source_(); !split.isEmpty()) {
            appendClip(split, dm_.field(QStringLiteral("CUE_IN")).toDouble(),
                       dm_.field(QStringLiteral("CUE_OUT")).toDouble());
            return;
        }
    }
    const QString path = dm_.currentRecording(camera);
    // A camera that has no recording is skipped without a word.
    if (path.isEmpty()) return;
    appendClip(path, dm_.field(QStringLiteral("CUE_IN")).toDouble(),
               dm_.field(QStringLiteral("CUE_OUT")).toDouble());
}

// QDir matches name filters without regard to case unless told otherwise, so "CLIP.MOV" is found
// by "*.mov".
QStringList PlaylistPanel::ingestMask() {
    return {QStringLiteral("*.swf"), QStringLiteral("*.avi"), QStringLiteral("*.asf"),
            QStringLiteral("*.wmv"), QStringLiteral("*.mov"), QStringLiteral("*.mpg"),
            QStringLiteral("*.mpeg"), QStringLiteral("*.ts"), QStringLiteral("*.dv"), QStringLiteral("*.bmp"),
            QStringLiteral("*.jpg"), QStringLiteral("*.tga"), QStringLiteral("*.mp4"),
            // Our own recordings and other common media.
            QStringLiteral("*.mkv"), QStringLiteral("*.mxf"), QStringLiteral("*.m4v"),
            QStringLiteral("*.webm"), QStringLiteral("*.m2ts"), QStringLiteral("*.mts"),
            QStringLiteral("*.png")};
}

void PlaylistPanel::showIngestFolder(const QString& folder) {
    // The list box shows bare file names, so the folder is kept to build full paths when files are
    // added. The two must change together.
    ingest_folder_ = folder;
    QListWidget* list = controls_.ListBox1;
    list->clear();
    list->addItems(QDir(folder).entryList(ingestMask(), QDir::Files, QDir::Name | QDir::IgnoreCase));
}

// Adds the selected files in list order, whole, without setting cue points or a transition. The
// first engine error ends the loop through failed.
void PlaylistPanel::BtAddFilesClick() {
    QListWidget* list = controls_.ListBox1;
    bool failed = false;
    for (int i = 0; i < list->count() && !failed; ++i) {
        QListWidgetItem* file = list->item(i);
        if (!file->isSelected()) continue;
        try {
            int index = -1;
            playlist_.AddToPlaylist(0, QDir(ingest_folder_).filePath(file->text()), QString(), &index,
                                    nullptr);
            // Deselected only once added, so after an error the failing file and the selected ones
            // after it are still selected and can be tried again.
            file->setSelected(false);
        } catch (const engine::EngineError& e) {
            // The files after it are skipped; those before it stay in the list.
            failed = true;
            showMessage(message_parent_, QStringLiteral("Error occured when adding file\r\n") + e.text());
        }
    }
    // The grid shows the list as it is, the files added before a failure included.
    UpdateList();
    acessaConfig(QStringLiteral("escreve"), QStringLiteral("IngestFolder"), ingest_folder_);
}

void PlaylistPanel::ListBox1DblClick(QListWidgetItem* file) {
    if (!file) return;
    const QString path = QDir(ingest_folder_).filePath(file->text());
    // The list box is filled when the folder is chosen, so a file may have gone since; then
    // nothing is added and the grid is just redrawn.
    if (QFileInfo(path).isFile()) {
        int index = -1;
        playlist_.AddToPlaylist(0, path, QString(), &index, nullptr);
    }
    UpdateList();
    // The pointer is still valid here because UpdateList refills PlayListBox, not the list box
    // this item belongs to.
    file->setSelected(false);
}

void PlaylistPanel::BtSelectFolderClick() {
    const QString chosen =
        folder_picker_(message_parent_, QStringLiteral("Select Media File folder"), ingest_folder_);
    // Cancelling the dialog gives an empty string, which keeps the folder and its list as they
    // are; the setting is then written again with the same value.
    if (!chosen.isEmpty()) showIngestFolder(chosen);
    acessaConfig(QStringLiteral("escreve"), QStringLiteral("IngestFolder"), ingest_folder_);
}

void PlaylistPanel::BtDeleteClick() {
    const int row = selectedRow();
    if (row < 1 || !item(row - 1)) return;
    // The heading row shifts the numbers by one, so grid row 3 removes index 2.
    playlist_.RemoveFromPlaylist(row - 1);
    UpdateList();
}

// ---- playlist files -----------------------------------------------------------------

QString PlaylistPanel::savedListName(const QDate& day) {
    // One fixed form, day, month and four-digit year, whatever the workstation's own
    // short date: two days never share a name, so a save replaces only its own day's list.
    return day.toString(QStringLiteral("ddMMyyyy")) + QStringLiteral(".xml");
}

// The closing slash is part of the result, because BtExcluirClick appends the file name directly.
QString PlaylistPanel::backupFolder() {
    return applicationFolder() + QStringLiteral("playlists/BACKUP/");
}

void PlaylistPanel::refreshPlayListBox() {
    QListWidget* list = controls_.PlayListBox;
    list->clear();
    // An empty name would make QDir list the process's current directory.
    if (playlist_folder_.isEmpty()) return;
    list->addItems(QDir(playlist_folder_).entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name));
}

void PlaylistPanel::BtSaveClick() {
    // A second save on the same day replaces the first.
    playlist_.SaveObjectState(0, QDir(playlist_folder_).filePath(savedListName(QDate::currentDate())),
                              kStateOptions);
    refreshPlayListBox();
}

// Saves after each redraw of a list that has items. An empty list returns early, so clearing the
// playlist leaves the last auto-saved one on disk.
void PlaylistPanel::PlayListAutoSave() {
    int count = 0;
    playlist_.GetPlaylistCount(&count, nullptr);
    if (count <= 0) return;
    playlist_.SaveObjectState(0, QDir(playlist_folder_).filePath(autoSaveName()), kStateOptions);
    refreshPlayListBox();
}

// Takes the selected list out of the playlist folder by moving it to the backup folder, where it
// replaces a list of the same name.
void PlaylistPanel::BtExcluirClick() {
    const QList<QListWidgetItem*> selected = controls_.PlayListBox->selectedItems();
    if (selected.isEmpty()) return;
    const QString name = selected.first()->text();
    const QString backup = backupFolder();
    // Failures leave the files as they were; there is no message.
    if (QFileInfo::exists(backup + name)) QFile::remove(backup + name);
    // The folder must exist before the move; mkpath also succeeds when it is already there.
    QDir().mkpath(backup);
    // QFile::rename does not overwrite an existing file, which is why the earlier backup is
    // removed beforehand.
    QFile::rename(QDir(playlist_folder_).filePath(name), backup + name);
    refreshPlayListBox();
}

void PlaylistPanel::BtCleanClick() {
    int count = 0;
    playlist_.GetPlaylistCount(&count, nullptr);
    // Removes index 0 each time because the rest move down. Counting the index up would go wrong:
    // with three items, removing 0 and then 1 leaves one item at index 0, and index 2 no longer
    // exists.
    for (int i = 0; i < count; ++i)
        playlist_.RemoveFromPlaylist(0);
    UpdateList();
}

void PlaylistPanel::PlayListBoxChange() {
    controls_.BtExcluir->setEnabled(!controls_.PlayListBox->selectedItems().isEmpty());
}

void PlaylistPanel::PlayListBoxDblClick() {
    const QList<QListWidgetItem*> selected = controls_.PlayListBox->selectedItems();
    if (selected.isEmpty()) return;
    carrega_lista(QDir(playlist_folder_).filePath(selected.first()->text()));
}

void PlaylistPanel::carrega_lista(const QString& path) {
    if (path.isEmpty() || !QFileInfo(path).isFile()) return;
    try {
        int index = -1;
        playlist_.AddToPlaylist(0, path, QStringLiteral("'Playlist'"), &index, nullptr);
    } catch (const engine::EngineError& e) {
        // The engine checks the whole file first: the list is as it was.
        showMessage(message_parent_, QStringLiteral("Error occured when loading playlist\r\n") + e.text());
        // Skips the jump and the redraw, so a failed load neither changes the current item nor
        // triggers an auto-save.
        return;
    }
    int count = 0;
    playlist_.GetPlaylistCount(&count, nullptr);
    // Makes the first item of the list current, and does so before the redraw.
    if (count > 0) playlist_.JumpToItem(0, 0.0, 0.0);
    UpdateList();
}

// ---- display tick -------------------------------------------------------------------

void PlaylistPanel::tick() {
    int count = 0;
    double list_length = 0.0;
    playlist_.GetPlaylistCount(&count, &list_length);
    pState_ = 0;
    // Read before the empty-list return, so pState_ stays current even when there is nothing to
    // show.
    pState_ = playlist_.GetObjectState();
    // An empty list leaves the counters and gauges as they are.
    if (count <= 0) return;
    double position_in_item = 0.0, position_in_list = 0.0;
    playlist_.GetPlaylistPosition(&n_CurFile_, nullptr, &position_in_item, &position_in_list);
    engine::PlaylistItem* current = item(n_CurFile_);
    if (!current) return;
    double in = 0.0, out = 0.0, length = 0.0;
    current->GetInOut(&in, &out, &length);
    const PlayoutCounters c =
        PlayoutCounters::compute(position_in_item, position_in_list, in, out, length, list_length);

    QProgressBar* clip_gauge = controls_.PGClip;
    QProgressBar* list_gauge = controls_.PGBreak;
    clip_gauge->setValue(
        PlayoutCounters::scaled(c.clip_fraction, clip_gauge->minimum(), clip_gauge->maximum()));
    list_gauge->setValue(
        PlayoutCounters::scaled(c.list_fraction, list_gauge->minimum(), list_gauge->maximum()));
    // While track_tag_ is not 0 the slider is left alone, so the display does not pull it away
    // from a position being chosen by hand.
    if (track_tag_ == 0)
        controls_.track->setValue(
            PlayoutCounters::scaled(c.clip_fraction, controls_.track->minimum(), controls_.track->maximum()));

    controls_.LblDurClip->setText(SecondsToTimeCode(c.clip_duration));
    controls_.LblProgClip->setText(SecondsToTimeCode(c.clip_elapsed));
    controls_.LblRegClip->setText(SecondsToTimeCode(c.clip_remaining));
    controls_.LbLDur_break->setText(SecondsToTimeCode(c.list_duration));
    controls_.LblPrgBreak->setText(SecondsToTimeCode(c.list_elapsed));
    controls_.LblRegBreak->setText(SecondsToTimeCode(c.list_remaining));
}

} // namespace ravelin
