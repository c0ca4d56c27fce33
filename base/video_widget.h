#pragma once
// A monitor on the console: paints the pictures an engine object's preview sends.
//
// Owns a PreviewWindow mailbox that it hands to the engine (SetPreviewWindow);
// the engine writes scaled frames into it from its media threads, where each is
// also turned into a picture, so the UI thread only draws the newest one. The
// picture keeps its own aspect ratio, centred, with bars in the monitor's
// background colour (its palette's Window colour) on the sides it does not fill.
// Shows black while nothing comes.

#include <QImage>
#include <QLabel>
#include <QRect>
#include <QWidget>
#include <atomic>
#include <mutex>

#include "engine/core/preview.h"

namespace ravelin {

class VideoWidget : public QWidget {
    Q_OBJECT
public:
    explicit VideoWidget(QWidget* parent = nullptr);
    ~VideoWidget() override;

    engine::PreviewWindowPtr previewWindow() const { return window_; }
    // The newest picture as shown (for thumbnails and tests); null when none.
    QImage currentImage() const;
    engine::VideoFramePtr currentFrame() const { return window_->takeFrame(); }
    uint64_t framesShown() const { return shown_.load(); }
    // Where the newest picture is drawn: its aspect, centred; empty while none came.
    QRect pictureRect() const;
    // The largest rectangle of `picture`'s aspect centred in `area`.
    static QRect fitted(const QSize& picture, const QRect& area);

    static QImage toImage(const engine::VideoFrame& frame);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    engine::PreviewWindowPtr window_;
    mutable std::mutex image_mutex_;
    QImage image_;      // the newest picture, converted on the media thread that sent it
    QSize source_size_; // the shape of the picture it was scaled from
    std::atomic<bool> repaint_pending_{false};
    std::atomic<uint64_t> shown_{0};
};

// A still picture (a mark's thumbnail) shown at its own aspect ratio, centred in
// the label, its background showing as bars.
class PictureLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace ravelin
