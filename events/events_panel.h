#pragma once
// EventsPanel: recording projects, marks and event browsing.
//
// Owns the behaviour and state of the project list `lookupEvento` with Start
// (`BtStart`) and Delete (`BtClearClip`), the recording paths of the running
// project and the elapsed-time clock (`VrDecorrido`, "Reset Time"); marking with
// Add Mark (`BtLance`, Enter), the tag box `ComboTag` (Up/Down) and the stage
// `RgTempo`; and browsing: the tag tabs `TabTipos`, the event grid
// `DBGridClipList` (drawing, typing, Ctrl+Delete) and the thumbnails of the
// current mark `Image1` .. `Image4`. Reads and writes the event database through
// the data module; starts and stops the recorder channels (ChannelsPanel) and
// takes channel 1's recorded time and every channel's monitor picture for a
// mark (written by a ThumbnailWriter off the UI thread). Exports a mark's clip of one camera to an MP4 file
// (ClipExport: the grid's context menu, the status under the grid). Runs on the UI thread.

#include <QDateTime>
#include <QObject>
#include <functional>
#include <memory>

#include "base/console_layout.h"

class QWidget;

namespace ravelin::engine {
class Engine;
}

namespace ravelin {

class ChannelsPanel;
class ClipExport;
class ThumbnailWriter;
struct ConsoleSettings;
class TDM;

class EventsPanel : public QObject {
    Q_OBJECT
public:
    // `window` is the parent of the panel's messages; `replay_speed` gives the
    // replay's current speed (1.0 normal) for exports at that speed.
    EventsPanel(const ConsoleControls& controls, TDM& dm, ChannelsPanel& channels,
                const ConsoleSettings& settings, engine::Engine& engine, std::function<double()> replay_speed,
                QWidget* window);
    ~EventsPanel() override;

    // ---- projects ------------------------------------------------------------------
    void ListaProjetos();
    void lookupEventoClick();
    void lookupEventoDblClick();
    void BtStartClick();
    void BtClearClipClick();
    QString projectName() const; // the project list's text
    static QString generateProjectName();
    bool recording() const { return recordingState_ == 1; }
    // The file camera `channel` (1..4) records into since the last Start.
    QString recordingPath(int channel) const;

    // ---- marks ---------------------------------------------------------------------
    void BtLanceClick();
    void NewEventExecute();
    void TagUpExecute();
    void TagDownExecute();
    QString elapsedTimeText() const;

    // ---- browsing ------------------------------------------------------------------
    void montaFiltro();
    void TabTiposClick();
    void CarregaThums();
    void deleteCurrentEvent(); // Ctrl+Delete in the grid
    // After the columns are fitted to the grid: every heading readable, no sideways scrolling.
    void fitGridHeadings();
    int headingWidth(int column) const;

    // ---- clip export ----------------------------------------------------------------
    // Starts writing the current mark's clip of `camera` (1..4) to the project's
    // "Exports" folder as MP4, at the replay's speed when `applySpeed`. Returns an
    // empty text when the export has started, else the reason it cannot. Its end
    // comes as exportFinished or exportFailed (and a message to the operator).
    QString ExportClip(int camera, bool applySpeed);
    ClipExport& clipExport() const { return *export_; }

    // ---- elapsed-time clock ---------------------------------------------------------
    void VrZeroClick();
    void showElapsedTime(const QDateTime& now); // the clock tick, also the REC sign

signals:
    void exportProgress(int camera, int percent);
    void exportFinished(int camera, const QString& path);
    void exportFailed(int camera, const QString& reason);

protected:
    // The project list's click, focus entry and double click.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void wireControls();
    void watchSharedDatabase();
    QString projectFolderFor(const QString& project) const;
    // The project's folder already holds recordings ("video1" .. "video4").
    bool holdsRecordings(const QString& project) const;
    // `generated` or, when its folder holds recordings, the same day with the next
    // number that is neither listed nor recorded; empty when the day has none left.
    QString nextFreeProjectName(const QString& generated) const;
    static constexpr int kProjectNumbers = 999; // a project's number: 0 .. 998
    QString stageText() const;
    void showRecordingSign(const QDateTime& now);

    const ConsoleControls& controls_;
    TDM& dm_;
    ChannelsPanel& channels_;
    const ConsoleSettings& settings_;
    bool told_network_share_ = false; // a database file on a network share, told once
    QWidget* window_;
    int recordingState_ = 0; // BtStart's tag: 0 idle ("Start"), 1 recording ("Finish")
    QString recordingPaths_[4];
    QString codecParameters_;
    QString storage_ingest_;    // the project's folder
    QDateTime start_time_;      // elapsed-time clock origin; invalid until a project starts
    QDateTime recording_since_; // the running project's Start, for the REC sign
    std::unique_ptr<ClipExport> export_;
    std::unique_ptr<ThumbnailWriter> thumbnails_;
};

} // namespace ravelin
