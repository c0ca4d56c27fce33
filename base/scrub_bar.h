#pragma once
// ScrubBar: the console's position bars (the replay's `TrackFile`, the playlist's
// `track`).
//
// A press anywhere on the bar takes hold of it: `grabbed` is emitted first, then
// the handle jumps to the pressed point (one value change) and follows the mouse
// until the button is released, when `letGo` is emitted. A plain slider would
// step by a page on a groove click without telling anyone it is being driven.
// UI thread only.

#include <QSlider>

namespace ravelin {

class ScrubBar : public QSlider {
    Q_OBJECT
public:
    explicit ScrubBar(QWidget* parent = nullptr);

signals:
    void grabbed();
    void letGo();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace ravelin
