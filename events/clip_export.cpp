/*
 * Exports the current mark's clip from one camera and reports how the export goes. A right-click
 * on the grid builds a menu, a chosen entry calls ExportClip, and that gathers recording, cue
 * times, output path and settings into one job for the engine's exporter. The exporter answers
 * through the event sink, and exporterEvent turns its events into gauge, status text, signals and
 * messages. camera_ joins the two halves, because the event name and parameter passed on carry no
 * camera number. The sink has to be attached before the first job and detached before it is
 * destroyed.
 */
#include "events/clip_export.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QTableView>
#include <QTime>
#include <cmath>

#include "base/console_settings.h"
#include "base/messages.h"
#include "engine/core/tevents.h"
#include "engine/engine.h"
#include "engine/out/clip_exporter.h"
#include "events/UDataModule.h"

namespace ravelin {

namespace {

// The replay's speed as a whole percentage ("50" for 0.5).
int percentOf(double rate) {
    // Rounded rather than cut: 0.29 * 100.0 comes out just under 29, and a plain cast would give
    // 28.
    return static_cast<int>(std::lround(rate * 100.0));
}

} // namespace

// Controls, data module and settings are kept as references, so they must outlive this object; the
// window is its QObject parent and deletes it.
ClipExport::ClipExport(const ConsoleControls& controls, TDM& dm, engine::Engine& engine,
                       const ConsoleSettings& settings, ProjectFolder project_folder,
                       ReplaySpeed replay_speed, QWidget* window)
    : QObject(window), controls_(controls), dm_(dm), settings_(settings),
      project_folder_(std::move(project_folder)), replay_speed_(std::move(replay_speed)), window_(window) {
    exporter_ = engine.createClipExporter();
    exporter_->SetObjectName(QStringLiteral("EXPORT"));
    sink_ =
        std::make_unique<engine::TEvents>([this](const QString&, const QString& name, const QString& param,
                                                 engine::MediaObject*) { exporterEvent(name, param); });
    // The exporter gets a bare pointer while sink_ keeps the ownership, which is why the
    // destructor has to detach it.
    exporter_->AttachEventSink(sink_.get());
    // Qt emits this signal only while the grid's context menu policy is Qt::CustomContextMenu.
    connect(controls_.DBGridClipList, &QWidget::customContextMenuRequested, this, &ClipExport::showMenu);
}

ClipExport::~ClipExport() {
    // Detached before closing, so that the cancellation cannot call exporterEvent on an object
    // that is being destroyed.
    exporter_->AttachEventSink(nullptr);
    exporter_->CloseObject(); // a running export is cancelled and its partial file removed
}

bool ClipExport::exporting() const {
    return exporter_->exporting();
}

// An empty result means the camera cannot be exported: showMenu leaves it out and ExportClip
// refuses it.
QString ClipExport::recordingOf(int camera) const {
    return dm_.currentRecording(camera);
}

QString ClipExport::exportPath(int camera, double rate) const {
    QString project = dm_.field(QStringLiteral("EVENT_NAME")).toString();
    // The folder is looked up with the project name as stored; only afterwards are spaces and
    // slashes taken out for the file name.
    const QString folder = project_folder_(project) + QStringLiteral("/Exports/");
    project.remove(QLatin1Char(' '));
    project.replace(QLatin1Char('/'), QLatin1Char('-'));
    // A negative cue in counts as 0 and the fraction is dropped. Project "COPA 1/2", cue in
    // 3725.8, camera 2 and rate 0.5 give "COPA1-2_01-02-05_cam2_50pct.mp4".
    const int cue_in = std::max(0, static_cast<int>(dm_.field(QStringLiteral("CUE_IN")).toDouble()));
    QString base = project + QLatin1Char('_') +
                   QTime(0, 0).addSecs(cue_in % 86400).toString(QStringLiteral("HH-mm-ss")) +
                   QStringLiteral("_cam%1").arg(camera);
    if (percentOf(rate) != 100) base += QStringLiteral("_%1pct").arg(percentOf(rate));
    // Never over a file already there, nor over one another export is writing.
    QString path = folder + base + QStringLiteral(".mp4");
    // The partial file counts as taken too, since a running export may not have produced its final
    // name yet. The first name has no number; the next ones tried end in _2, _3 and so on.
    for (int n = 2; QFileInfo::exists(path) || QFileInfo::exists(engine::ClipExporter::partialPath(path));
         ++n)
        path = folder + base + QStringLiteral("_%1.mp4").arg(n);
    return path;
}

QString ClipExport::ExportClip(int camera, bool apply_speed) {
    if (exporter_->exporting()) return QStringLiteral("Uma exportação já está em andamento.");
    if (!dm_.isOpen() || !dm_.hasCurrent()) return QStringLiteral("Nenhum lance selecionado para exportar.");
    const QString recording = recordingOf(camera);
    if (recording.isEmpty()) return QStringLiteral("A câmera %1 não tem gravação neste lance.").arg(camera);
    const double rate = apply_speed ? replay_speed_() : 1.0;
    // Both limits are allowed. Written as a negation so that NaN, which fails every comparison, is
    // refused as well.
    if (!(rate >= 0.1 && rate <= 2.0))
        return QStringLiteral("A velocidade do replay (%1%) não pode ser exportada.").arg(percentOf(rate));
    const QString path = exportPath(camera, rate);
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("Não foi possível criar a pasta %1.").arg(QFileInfo(path).absolutePath());

    engine::ClipExportJob job;
    job.recording_path = recording;
    job.output_path = path;
    job.in_seconds = dm_.field(QStringLiteral("CUE_IN")).toDouble();
    job.out_seconds = dm_.field(QStringLiteral("CUE_OUT")).toDouble();
    job.rate = rate;
    job.width = settings_.export_width;
    job.height = settings_.export_height;
    job.quality = settings_.export_quality;
    job.encoder_threads = settings_.export_threads;
    try {
        exporter_->ExportClip(job);
    } catch (const engine::EngineError& e) {
        return e.text();
    }
    // Reached only when the exporter accepted the job, so a refused start leaves the status line
    // and the remembered camera as they were.
    camera_ = camera;
    controls_.PGExport->setValue(0);
    controls_.PGExport->setVisible(true);
    controls_.LblExport->setText(QStringLiteral("Exportando câmera %1 ...").arg(camera));
    return QString();
}

// The parameter's meaning depends on the event: a percentage for progress, the file path when
// done, the reason for an error. Names not listed here are ignored.
void ClipExport::exporterEvent(const QString& event_name, const QString& event_param) {
    if (event_name == QLatin1String("export_progress")) {
        const int percent = event_param.toInt();
        controls_.PGExport->setValue(percent);
        controls_.LblExport->setText(QStringLiteral("Exportando câmera %1: %2%").arg(camera_).arg(percent));
        emit progressed(camera_, percent);
    } else if (event_name == QLatin1String("export_done")) {
        controls_.PGExport->setVisible(false);
        controls_.LblExport->setText(QStringLiteral("Exportado: ") + QFileInfo(event_param).fileName());
        // Listeners are signalled before the operator's message is shown.
        emit finished(camera_, event_param);
        showMessage(window_, QStringLiteral("Exportação concluída: ") + event_param);
    } else if (event_name == QLatin1String("error")) {
        controls_.PGExport->setVisible(false);
        controls_.LblExport->setText(QStringLiteral("Falha na exportação da câmera %1").arg(camera_));
        emit failed(camera_, event_param);
        showMessage(window_,
                    QStringLiteral("Falha na exportação da câmera %1: %2").arg(camera_).arg(event_param));
    } else if (event_name == QLatin1String("export_cancelled")) {
        // A cancelled export only updates the status line; it emits neither finished nor failed.
        controls_.PGExport->setVisible(false);
        controls_.LblExport->setText(QStringLiteral("Exportação cancelada"));
    }
}

void ClipExport::showMenu(const QPoint& position) {
    QTableView* grid = controls_.DBGridClipList;
    auto* menu = new QMenu(grid);
    menu->setObjectName(QStringLiteral("ExportMenu"));
    // popup returns at once, so the menu must live on the heap and delete itself when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Used for the label and the range check only; ExportClip asks for the speed again when the
    // entry is chosen.
    const int speed = percentOf(replay_speed_());
    for (int camera = 1; camera <= 4; ++camera) {
        if (recordingOf(camera).isEmpty()) continue;
        auto exportAction = [this, menu, camera](const QString& text, bool apply_speed) {
            QAction* action = menu->addAction(text);
            action->setEnabled(!exporter_->exporting());
            connect(action, &QAction::triggered, this, [this, camera, apply_speed] {
                const QString error = ExportClip(camera, apply_speed);
                if (!error.isEmpty()) showMessage(window_, error);
            });
        };
        exportAction(QStringLiteral("Exportar câmera %1").arg(camera), false);
        // At 1.0 only the plain entry appears; at 0.5 a second one offers 50%.
        if (speed != 100 && speed >= 10 && speed <= 200)
            exportAction(QStringLiteral("Exportar câmera %1 a %2%").arg(camera).arg(speed), true);
    }
    if (menu->isEmpty()) {
        // A menu that is never shown is never closed, so WA_DeleteOnClose would not free it.
        delete menu;
        return;
    }
    menu->popup(grid->viewport()->mapToGlobal(position));
}

} // namespace ravelin
