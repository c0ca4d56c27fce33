/*
 * Shows the frames of a PreviewWindow. The frame callback, on a media thread, converts each frame
 * to RGB and stores it; the UI thread paints the stored image. image_ and source_size_ pass
 * between the two under image_mutex_, and repaint_pending_ keeps repaints from piling up in the
 * event queue. PictureLabel shares the fitting rule for still pictures.
 */
#include "base/video_widget.h"

#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <algorithm>

namespace ravelin {

VideoWidget::VideoWidget(QWidget* parent)
    : QWidget(parent), window_(std::make_shared<engine::PreviewWindow>()) {
    // Qt does not clear the widget before painting, so paintEvent() has to cover its whole area,
    // bars included.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    window_->setSize(width(), height());
    QPointer<VideoWidget> self(this);
    // Called on a media thread: coalesce to one queued repaint at a time.
    window_->setFrameCallback([this, self] {
        auto frame = window_->takeFrame();
        // Converted before the lock is taken, so the UI thread waits just for the move below. No
        // frame gives a null image, painted black.
        QImage image = frame ? toImage(*frame) : QImage();
        const QSize source(window_->sourceWidth(), window_->sourceHeight());
        {
            std::lock_guard lock(image_mutex_);
            image_ = std::move(image);
            // Without a known source size the picture's own shape is used.
            source_size_ = source.isEmpty() ? image_.size() : source;
        }
        // True means a repaint is already queued; it will draw the image stored just now.
        if (repaint_pending_.exchange(true)) return;
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (!self) return;
                // Cleared before update(), so a frame arriving from here on can queue the next
                // repaint.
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
        // Chroma has half the rows and columns: each 2x2 block of pixels shares one U and one V
        // sample.
        const uint8_t* U = f.u() + static_cast<size_t>(y / 2) * cw;
        const uint8_t* V = f.v() + static_cast<size_t>(y / 2) * cw;
        for (int x = 0; x < f.width; ++x) {
            // BT.709 limited range to RGB, integer arithmetic.
            const int c = (Y[x] - 16) * 298;
            const int d = U[x / 2] - 128;
            const int e = V[x / 2] - 128;
            // Factors are scaled by 256; adding 128 rounds before the shift. Y 235 with neutral
            // chroma: (219 * 298 + 128) >> 8 = 255; Y 16 gives 0. Values outside the range are
            // clamped.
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
    // The copy shares its pixels with image_, yet stays valid after the unlock: the callback
    // replaces image_ and does not draw into it.
    return image_;
}

// The largest centred rectangle of the picture's shape: 1920x1080 in 800x600 gives 800x450 at y
// 75.
QRect VideoWidget::fitted(const QSize& picture, const QRect& area) {
    if (picture.isEmpty() || area.isEmpty()) return QRect();
    const QSize size = picture.scaled(area.size(), Qt::KeepAspectRatio);
    return QRect(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2,
                 size.width(), size.height());
}

QRect VideoWidget::pictureRect() const {
    std::lock_guard lock(image_mutex_);
    return image_.isNull() ? QRect() : fitted(source_size_, rect());
}

void VideoWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QImage image = currentImage();
    if (image.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // The source's shape, not the scaled picture's (rounded to even sizes).
    const QRect picture = pictureRect();
    // Bars where the picture's shape leaves the monitor uncovered.
    const QColor bars = palette().color(QPalette::Window);
    if (picture.top() > 0) painter.fillRect(QRect(0, 0, width(), picture.top()), bars);
    // bottom() and right() are the last covered row and column, hence the 1s. The side bars span
    // just the picture's height, as the corners are already filled.
    if (picture.bottom() < height() - 1)
        painter.fillRect(QRect(0, picture.bottom() + 1, width(), height() - picture.bottom() - 1), bars);
    if (picture.left() > 0) painter.fillRect(QRect(0, picture.top(), picture.left(), picture.height()), bars);
    if (picture.right() < width() - 1)
        painter.fillRect(
            QRect(picture.right() + 1, picture.top(), width() - picture.right() - 1, picture.height()), bars);
    painter.drawImage(picture, image);
    shown_.fetch_add(1);
}

// Scales the pixmap to fit, keeping its shape. QLabel's own painting is passed over here because
// it would draw the pixmap too.
void PictureLabel::paintEvent(QPaintEvent* event) {
    const QPixmap picture = pixmap();
    if (picture.isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    QFrame::paintEvent(event); // background and border
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(VideoWidget::fitted(picture.size(), contentsRect()), picture);
}

} // namespace ravelin
