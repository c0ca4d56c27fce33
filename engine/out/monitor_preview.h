#pragma once
// The monitor preview object: a source shown in a window of its own (the second
// monitor), full size, with its sound when asked.
//
// StartObject(source) takes the source's pictures and sound (the program mixer's)
// through this object's own bounded queue and thread, so a slow window drops its
// own late frames and never delays the mixer, a recorder or an output. The
// window is the PreviewWindow handed to SetPreviewWindow (preview()): each picture
// is scaled once to the window's size (passed by reference when it already is
// that size) on this object's thread. EnablePreview(0, audio, video) chooses
// picture and sound; the sound plays on the station's default audio output.
// SetPreviewFullScreen(0, 1, 1) asks the window to fill the monitor that holds it
// (PreviewWindow::setFullScreenCallback, called on the caller's thread).
//
// Properties accepted and kept: "deinterlace", "object::background.direct_out",
// "object::sync_mode" (program pictures are progressive and already paced by the
// house clock). Read-only: "stat::frames" (pictures shown since the start) and
// "stat::dropped" (pictures dropped because the window was late).
// Operations are called on the UI thread.

#include <memory>

#include "engine/core/engine_core.h"

namespace ravelin::engine {

class OutputFeed;

class MonitorPreview : public MediaObject {
    Q_OBJECT
public:
    explicit MonitorPreview(EngineCore& engine);
    ~MonitorPreview() override;

    void StartObject(MediaObject* source) override;
    void CloseObject() override;
    QString GetProperty(const QString& name) const override;

    // IMPreview, on this object's own preview.
    void EnablePreview(int selector, bool audio, bool video) {
        preview()->EnablePreview(selector, audio, video);
    }
    void SetPreviewWindow(int selector, PreviewWindowPtr window) {
        preview()->SetPreviewWindow(selector, std::move(window));
    }
    void SetPreviewFullScreen(int selector, int enable, int monitor) {
        preview()->SetPreviewFullScreen(selector, enable, monitor);
    }
    void SetPreviewVolume(int selector, int channel, double gain_db) {
        preview()->SetPreviewVolume(selector, channel, gain_db);
    }

private:
    std::unique_ptr<OutputFeed> feed_;
};

} // namespace ravelin::engine
