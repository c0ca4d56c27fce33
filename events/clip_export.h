#pragma once
// ClipExport: the events area's clip export.
//
// Owns the export object "EXPORT" (engine::ClipExporter) and its event sink, the
// event grid's context menu ("ExportMenu": "Exportar câmera N" for every camera
// whose recording of the current mark is on disk, and "... a 50%" when the replay
// runs at another speed), and the status line `LblExport` with the gauge
// `PGExport` under the grid. Files go to the folder "Exports" in the mark's
// project folder, named PROJECT_HH-MM-SS_camN.mp4 (the mark's cue in), with
// "_2", "_3" ... added rather than overwrite a file. One export at a time. The
// operator is told when it finishes or fails. Runs on the UI thread.

#include <QObject>
#include <functional>
#include <memory>

#include "base/console_layout.h"

class QWidget;

namespace ravelin::engine {
class ClipExporter;
class Engine;
class TEvents;
} // namespace ravelin::engine

namespace ravelin {

struct ConsoleSettings;
class TDM;

class ClipExport : public QObject {
    Q_OBJECT
public:
    using ProjectFolder = std::function<QString(const QString& project)>;
    using ReplaySpeed = std::function<double()>;

    ClipExport(const ConsoleControls& controls, TDM& dm, engine::Engine& engine,
               const ConsoleSettings& settings, ProjectFolder project_folder, ReplaySpeed replay_speed,
               QWidget* window);
    ~ClipExport() override;

    // Starts exporting the current mark's clip of camera `camera` (1..4), at the
    // replay's speed when `apply_speed`. Empty when started, else the reason.
    QString ExportClip(int camera, bool apply_speed);
    bool exporting() const;
    // The file name an export of `camera` of the current mark would get now.
    QString exportPath(int camera, double rate) const;
    // The grid's context menu, shown at `position` of the grid's viewport.
    void showMenu(const QPoint& position);

signals:
    void progressed(int camera, int percent);
    void finished(int camera, const QString& path);
    void failed(int camera, const QString& reason);

private:
    void exporterEvent(const QString& event_name, const QString& event_param);
    QString recordingOf(int camera) const;

    const ConsoleControls& controls_;
    TDM& dm_;
    const ConsoleSettings& settings_;
    ProjectFolder project_folder_;
    ReplaySpeed replay_speed_;
    QWidget* window_;
    std::shared_ptr<engine::ClipExporter> exporter_;
    std::unique_ptr<engine::TEvents> sink_;
    int camera_ = 0; // the camera being exported
};

} // namespace ravelin
