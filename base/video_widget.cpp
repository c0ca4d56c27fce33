#include "base/video_widget.h"

#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <algorithm>

namespace ravelin {

VideoWidget::VideoWidget(QWidget* parent)
    : QWidget(parent), window_(std::make_shared<engine::PreviewWindow>()) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    window_->setSize(width(), height());
    QPointer<VideoWidget> self(this);
    // Called on a media thread: coalesce to one queued repaint at a time.
    window_->setFrameCallback([this, self] {
        auto frame = window_->takeFrame();
        QImage image = frame ? toImage(*frame) : QImage();
        {
            std::lock_guard lock(image_mutex_);
            image_ = std::move(image);
        }
        if (repaint_pending_.exchange(true)) return;
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (!self) return;
                self->repaint_pending_ = false;
                self->update();
            },
            Qt::QueuedConnection);
    });
}

VideoWidget::~VideoWidget() {
    window_->detach();
}

void VideoWidget::resizeEvent(QResizeEvent* event) {
    window_->setSize(width(), height());
    QWidget::resizeEvent(event);
}

void VideoWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit clicked();
    QWidget::mousePressEvent(event);
}

QImage VideoWidget::toImage(const engine::VideoFrame& f) {
    QImage image(f.width, f.height, QImage::Format_RGB32);
    const int cw = f.chromaWidth();
    for (int y = 0; y < f.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const uint8_t* Y = f.y() + static_cast<size_t>(y) * f.width;
        const uint8_t* U = f.u() + static_cast<size_t>(y / 2) * cw;
        const uint8_t* V = f.v() + static_cast<size_t>(y / 2) * cw;
        for (int x = 0; x < f.width; ++x) {
            // BT.709 limited range to RGB, integer arithmetic.
            const int c = (Y[x] - 16) * 298;
            const int d = U[x / 2] - 128;
            const int e = V[x / 2] - 128;
            const int r = std::clamp((c + 459 * e + 128) >> 8, 0, 255);
            const int g = std::clamp((c - 55 * d - 136 * e + 128) >> 8, 0, 255);
            const int b = std::clamp((c + 541 * d + 128) >> 8, 0, 255);
            line[x] = qRgb(r, g, b);
        }
    }
    return image;
}

QImage VideoWidget::currentImage() const {
    std::lock_guard lock(image_mutex_);
    return image_;
}

void VideoWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QImage image = currentImage();
    if (image.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    painter.drawImage(rect(), image);
    shown_.fetch_add(1);
}

} // namespace ravelin
