#pragma once
// OutputsPanel: the program leaving the console, and its sound.
//
// Owns the outputs of the program mixer: the playout card (`InitOutCards`, on
// the window's card renderer), the NDI and WebRTC renderers (`StartNDIOut1`,
// `StartRTCOut1`, created on their first start and kept until the console
// closes), the second-monitor window TFrmSecondMonitorOutPut, and the local
// signalling server the WebRTC output starts when its configured server is this
// machine and not running. Owns the behaviour of the audio-over controls
// (`CHKAudioOver`, `BtAudioOver`, `ChkAudPVW`). Every operator message of these
// outputs is shown here.
//
// Called by the window at its first showing (card, NDI, WebRTC, second monitor),
// after the set-up (card), at "Sair" (second monitor) and when it closes (every
// renderer); by the set-up's "Outputs" tab for each check box. Calls the engine's
// renderers and monitor preview, the program mixer's scene and streams, and the
// program monitor `Preview1`. UI thread only; no call waits on a device or the
// network (only the local signalling server's start waits, on loopback).

#include <QObject>
#include <QPointer>
#include <memory>

#include "base/console_layout.h"
#include "outputs/connectivity.h"

namespace ravelin::engine {
class Engine;
class MediaObject;
class MixerElements;
class MixerObject;
class RendererObject;
} // namespace ravelin::engine

namespace ravelin {

struct ConsoleSettings;
class LocalSignalServer;
class TFrmSecondMonitorOutPut;

class OutputsPanel : public QObject {
    Q_OBJECT
public:
    OutputsPanel(const ConsoleControls& controls, engine::Engine& engine, engine::MixerObject& program,
                 engine::RendererObject& card, const ConsoleSettings& settings, QWidget* window);
    ~OutputsPanel() override;

    // The "no Internet" check of the WebRTC output (the operating system's state by default).
    void setConnectivityCheck(ConnectivityCheck check);

    // Playout card: "PlayCard" read now; empty changes nothing.
    void InitOutCards(bool enable);
    // NDI output, source named "RAVELIN".
    void StartNDIOut1(bool enable, engine::MediaObject* source);
    // WebRTC output into the configured room; `source` is not used (the program is).
    void StartRTCOut1(bool enable, engine::MediaObject* source, bool turn);
    // Second monitor: shown (created when there is none) or closed.
    void showSecondMonitor();
    void closeSecondMonitor();
    TFrmSecondMonitorOutPut* secondMonitor() const; // null when none is shown

    // First showing, after the program's first source: NDI, WebRTC, second monitor
    // as the settings ask.
    void startConfiguredOutputs();
    // While the console starts (true), a failing output is a background message on
    // the console's strip; afterwards it answers the operator's set-up in a box.
    // A renderer that fails while running is always a background message.
    void setStarting(bool starting) { starting_ = starting; }
    // Console closing: the NDI and WebRTC renderers (the window closes the card's),
    // the second monitor and the local signalling server.
    void CloseObjects();

    engine::RendererObject* ndiRenderer() const { return m_objRenderNDI1.get(); }
    engine::RendererObject* rtcRenderer() const { return m_objRenderRTC1.get(); }
    LocalSignalServer& signalServer() const { return *signal_server_; }

    // Audio over.
    void CHKAudioOverClick();
    void BtAudioOverClick();
    // The sound bed chosen in "Select Media File": the mixer's second stream.
    void audioOverFileChosen(const QString& path);
    void ChkAudPVWClick();

private:
    void report(const QString& output, const QString& text);
    void watch(engine::RendererObject& renderer, const QString& output);

    const ConsoleControls& controls_;
    engine::Engine& engine_;
    engine::MixerObject& program_;
    engine::RendererObject& card_;
    const ConsoleSettings& settings_;
    QWidget* window_;
    ConnectivityCheck connected_ = HasInternetConnection;
    std::shared_ptr<engine::RendererObject> m_objRenderNDI1;
    std::shared_ptr<engine::RendererObject> m_objRenderRTC1;
    QPointer<TFrmSecondMonitorOutPut> second_monitor_;
    std::unique_ptr<LocalSignalServer> signal_server_;
    bool starting_ = false;
};

} // namespace ravelin
