#pragma once
// TWriter: one recorder channel of the console (one camera input).
//
// A frame of 308 x 184 at the console's design size: the channel's live monitor
// `panelPreview` on top and the status bar `PanelWriter` below it, holding the
// REC/STOP state `LblStatus`, the channel name `LbLCanal` and the recorded time
// `labelStatus`. The status timer `Timer` (330 ms) is created stopped.
// Children are placed with absolute geometry so the console can scale them with
// the rest of its controls. UI thread only.

#include <QFrame>
#include <QSize>

class QLabel;
class QTimer;

namespace ravelin {

class VideoWidget;

class TWriter : public QFrame {
    Q_OBJECT
public:
    static constexpr int kDesignWidth = 308;
    static constexpr int kDesignHeight = 184;
    static constexpr int kStatusIntervalMs = 330;

    explicit TWriter(QWidget* parent = nullptr);
    ~TWriter() override;

    // The channel's live monitor (clicking it puts the camera on the program output).
    VideoWidget* preview() const { return panelPreview_; }
    // The bottom bar that holds the three labels below.
    QFrame* writerBar() const { return panelWriter_; }
    // "STOP" or "REC".
    QLabel* statusLabel() const { return lblStatus_; }
    // The channel name.
    QLabel* channelLabel() const { return lblCanal_; }
    // The recorded time as time code.
    QLabel* timeLabel() const { return labelStatus_; }
    // Status polling, every 330 ms once switched on.
    QTimer* statusTimer() const { return timer_; }

private:
    void buildLayout();

    VideoWidget* panelPreview_ = nullptr;
    QFrame* panelWriter_ = nullptr;
    QLabel* lblStatus_ = nullptr;
    QLabel* lblCanal_ = nullptr;
    QLabel* labelStatus_ = nullptr;
    QTimer* timer_ = nullptr;
};

} // namespace ravelin
