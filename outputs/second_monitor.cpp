/*
 * Shows a running source in a frameless window of its own, placed on the station's second monitor.
 * The constructor builds the video widget, then binds a monitor preview to it and starts the
 * preview on the source. Showing the window triggers the placement, which uses any full-screen
 * request the preview made before then. The preview is closed once, by the close event or else by
 * the destructor, with closed_ recording which came first.
 */
#include "outputs/second_monitor.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "base/video_widget.h"
#include "engine/engine.h"
#include "engine/out/monitor_preview.h"

namespace ravelin {

TFrmSecondMonitorOutPut::TFrmSecondMonitorOutPut(engine::Engine& engine, engine::MediaObject& program)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), engine_(engine) {
    setObjectName(QStringLiteral("FrmSecondMonitorOutPut"));
    // close() ends in deletion of the window, so it must be created with new, and a holder needs a
    // pointer that clears itself, such as QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor(0x40, 0x40, 0x40));
    setPalette(dark);
    resize(86, 50);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    monitor_ = new VideoWidget(this);
    monitor_->setObjectName(QStringLiteral("SecondMonitorPreview"));
    layout->addWidget(monitor_);
    // Comes last because InitObject takes its preview window from monitor_.
    InitObject(program);
}

TFrmSecondMonitorOutPut::~TFrmSecondMonitorOutPut() {
    if (preview_ && !closed_) preview_->CloseObject();
}

void TFrmSecondMonitorOutPut::InitObject(engine::MediaObject& program) {
    preview_ = engine_.createMonitorPreview();
    preview_->SetProperty(QStringLiteral("deinterlace"), QStringLiteral("top"));
    preview_->SetProperty(QStringLiteral("object::background.direct_out"), QStringLiteral("false"));
    preview_->SetProperty(QStringLiteral("object::sync_mode"), QStringLiteral("true"));
    engine::PreviewWindowPtr window = monitor_->previewWindow();
    // The engine asks for the full monitor on this (the UI) thread.
    window->setFullScreenCallback([this](bool enable, int) {
        // The request can come while the window is still hidden, so it is remembered here and
        // FormShow applies it.
        full_screen_requested_ = enable;
        if (isVisible()) fillHoldingMonitor();
    });
    preview_->SetPreviewWindow(0, window);
    preview_->EnablePreview(0, true, true);
    preview_->StartObject(&program);
    preview_->SetPreviewFullScreen(0, 1, 1);
}

void TFrmSecondMonitorOutPut::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FormShow();
}

// With two or more monitors the window goes to the one right of the first.
void TFrmSecondMonitorOutPut::FormShow() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() >= 2) {
        const QRect first = screens.at(0)->geometry();
        // A first monitor at (0, 0) and 1920 wide gives the target (1920, 0); if no monitor covers
        // that point, the window is not moved.
        const QPoint target(first.x() + first.width(), first.top());
        if (QScreen* holding = QGuiApplication::screenAt(target)) {
            setScreen(holding);
            move(target);
        }
    }
    if (full_screen_requested_) fillHoldingMonitor();
}

void TFrmSecondMonitorOutPut::fillHoldingMonitor() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() < 2) return; // one monitor: the window stays as placed
    // The window's top left corner decides which monitor it fills, so FormShow must move it before
    // calling this.
    QScreen* holding = QGuiApplication::screenAt(geometry().topLeft());
    if (!holding) return;
    setGeometry(holding->geometry());
    setWindowState(windowState() | Qt::WindowFullScreen);
}

void TFrmSecondMonitorOutPut::mouseDoubleClickEvent(QMouseEvent*) {
    close();
}

void TFrmSecondMonitorOutPut::closeEvent(QCloseEvent* event) {
    if (preview_ && !closed_) {
        closed_ = true;
        preview_->CloseObject();
    }
    QWidget::closeEvent(event);
}

} // namespace ravelin
