#pragma once
// TFrmSecondMonitorOutPut: the program on the station's second monitor.
//
// A frameless, dark grey top-level window (86 x 50 at design size) whose whole
// client area is a monitor fed by its own monitor preview object, started with
// the program mixer as source (InitObject, at creation). Shown, it moves onto
// the monitor right of the first one when the station has two or more monitors
// and fills that monitor; with one monitor it stays where the window system
// placed it. A double click closes it; closing it stops its preview object and
// the window deletes itself. UI thread only.

#include <QWidget>
#include <memory>

namespace ravelin::engine {
class Engine;
class MediaObject;
class MonitorPreview;
} // namespace ravelin::engine

namespace ravelin {

class VideoWidget;

class TFrmSecondMonitorOutPut : public QWidget {
    Q_OBJECT
public:
    TFrmSecondMonitorOutPut(engine::Engine& engine, engine::MediaObject& program);
    ~TFrmSecondMonitorOutPut() override;

    engine::MonitorPreview* previewObject() const { return preview_.get(); }
    VideoWidget* monitor() const { return monitor_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void InitObject(engine::MediaObject& program);
    void FormShow();
    void fillHoldingMonitor();

    engine::Engine& engine_;
    std::shared_ptr<engine::MonitorPreview> preview_;
    VideoWidget* monitor_ = nullptr;
    bool full_screen_requested_ = false;
    bool closed_ = false;
};

} // namespace ravelin
