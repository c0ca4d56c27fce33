#include "capture/MPreview.h"

#include "engine/core/media_object.h"

#include <QResizeEvent>

#include "base/video_widget.h"

namespace ravelin {

TPreview::TPreview(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::NoFrame);
    panelPreview_ = new VideoWidget(this);
    panelPreview_->setObjectName(QStringLiteral("PanelPreview"));
    resize(kDesignWidth, kDesignHeight);
    panelPreview_->setGeometry(rect());
}

TPreview::~TPreview() = default;

// The panel follows the frame after every resize, also after the console has
// scaled the panel itself, so it always fills the frame exactly.
void TPreview::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    panelPreview_->setGeometry(rect());
}

void TPreview::SetControlledObject(engine::MediaObject* object, bool audio) {
    m_pPreview = object;
    if (!object) return;
    object->preview()->SetPreviewWindow(0, panelPreview_->previewWindow());
    object->preview()->EnablePreview(0, audio, true);
}

} // namespace ravelin
