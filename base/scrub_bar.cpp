/*
 * Turns a left press anywhere on the bar into a drag of the handle. The value is moved first if
 * the press missed the handle, so that QSlider's own press handling then finds the handle under
 * the mouse. On release QSlider ends its drag before letGo() goes out.
 */
#include "base/scrub_bar.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

namespace ravelin {

ScrubBar::ScrubBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

void ScrubBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QSlider::mousePressEvent(event);
        return;
    }
    emit grabbed();
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    if (!handle.contains(event->position().toPoint())) {
        // The handle's centre goes to the pressed point; the press then grabs it.
        const int span = std::max(1, groove.width() - handle.width());
        // The handle's left edge, within its travel: groove 200 wide from 0, handle 20, press at
        // 100 gives 90 of 180, mid-range.
        const int x = qRound(event->position().x()) - groove.x() - handle.width() / 2;
        setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), x, span, option.upsideDown));
    }
    QSlider::mousePressEvent(event);
}

void ScrubBar::mouseReleaseEvent(QMouseEvent* event) {
    QSlider::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) emit letGo();
}

} // namespace ravelin
