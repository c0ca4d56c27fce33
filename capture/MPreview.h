#pragma once
// TPreview: a plain video monitor frame (the console's program monitor `Preview1`).
//
// 451 x 304 at the console's design size; its one child `PanelPreview` always
// fills it, whatever size the console gives the frame. UI thread only.

#include <QFrame>

namespace ravelin {

class VideoWidget;
}
namespace ravelin::engine {
class MediaObject;
}
namespace ravelin {

class TPreview : public QFrame {
    Q_OBJECT
public:
    static constexpr int kDesignWidth = 451;
    static constexpr int kDesignHeight = 304;

    explicit TPreview(QWidget* parent = nullptr);
    ~TPreview() override;

    VideoWidget* panel() const { return panelPreview_; }
    // Shows `object`'s preview in PanelPreview, with its sound when `audio`.
    void SetControlledObject(engine::MediaObject* object, bool audio);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    VideoWidget* panelPreview_ = nullptr;
    engine::MediaObject* m_pPreview = nullptr; // the object previewed; owned by the console
};

} // namespace ravelin
