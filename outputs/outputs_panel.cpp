/*
 * Starts and stops the program's outputs (card, NDI, WebRTC and second monitor) and handles the
 * audio-over controls. The NDI and WebRTC renderers are created on their first start and kept
 * while stopped, until CloseObjects releases them. Each start sets properties and device before
 * StartObject. Engine errors caught on the way go through report, while errors a renderer raises
 * later come through watch.
 */
#include "outputs/outputs_panel.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFileDialog>
#include <QToolButton>

#include "base/console_settings.h"
#include "base/funcoes.h"
#include "base/messages.h"
#include "capture/MPreview.h"
#include "engine/engine.h"
#include "engine/mix/mixer_object.h"
#include "engine/out/renderer_object.h"
#include "engine/out/webrtc_output.h"
#include "outputs/local_signal_server.h"
#include "outputs/second_monitor.h"

namespace ravelin {

namespace {
const QString kRateControl = QStringLiteral("rate-control");
const QString kRenderer = QStringLiteral("renderer");
const QString kCardOutput = QStringLiteral("Placa de saída");
const QString kNdiOutput = QStringLiteral("Saída NDI");
const QString kWebRtcOutput = QStringLiteral("Saída WebRTC");
} // namespace

OutputsPanel::OutputsPanel(const ConsoleControls& controls, engine::Engine& engine,
                           engine::MixerObject& program, engine::RendererObject& card,
                           const ConsoleSettings& settings, QWidget* window)
    : QObject(window), controls_(controls), engine_(engine), program_(program), card_(card),
      settings_(settings), window_(window), signal_server_(std::make_unique<LocalSignalServer>()) {
    connect(controls_.CHKAudioOver, &QCheckBox::clicked, this, &OutputsPanel::CHKAudioOverClick);
    connect(controls_.BtAudioOver, &QAbstractButton::clicked, this, &OutputsPanel::BtAudioOverClick);
    connect(controls_.ChkAudPVW, &QCheckBox::clicked, this, &OutputsPanel::ChkAudPVWClick);
    // The card renderer is handed in ready-made, so it is watched here; the other two are watched
    // where they are created.
    watch(card_, kCardOutput);
}

// starting_ chooses the route: while it is set, a failure goes to the background report and opens
// no message over the window.
void OutputsPanel::report(const QString& output, const QString& text) {
    if (starting_)
        reportInBackground(output, text);
    else
        showMessage(window_, text);
}

// A renderer that fails on its own (a card unplugged, a stream refused) is told on the strip.
void OutputsPanel::watch(engine::RendererObject& renderer, const QString& output) {
    connect(&renderer, &engine::MediaObject::errorRaised, this,
            [output](const QString& text) { reportInBackground(output, text); });
}

// The panel holds the engine, the program mixer and the card by reference, so all three must
// outlive it.
OutputsPanel::~OutputsPanel() {
    CloseObjects();
}

void OutputsPanel::setConnectivityCheck(ConnectivityCheck check) {
    // An empty function would throw when called, so it is replaced by the real check.
    connected_ = check ? std::move(check) : ConnectivityCheck(HasInternetConnection);
}

void OutputsPanel::InitOutCards(bool enable) {
    const QString card = acessaConfig(QStringLiteral("ler"), QStringLiteral("PlayCard"), QString());
    // An empty card setting ends the call before `enable` is looked at.
    if (card.isEmpty()) return;
    if (!enable) {
        card_.CloseObject();
        return;
    }
    try {
        card_.SetProperty(kRateControl, QStringLiteral("true"));
        card_.SelectDevice(kRenderer, card);
        // The card always plays the program mixer. A failure in any of the three steps is reported
        // and goes no further, so the caller carries on.
        card_.StartObject(&program_);
    } catch (const engine::EngineError& e) {
        report(kCardOutput,
               QStringLiteral("Não foi possível inicializar a placa decklink I:\r\n") + e.text());
    }
}

void OutputsPanel::StartNDIOut1(bool enable, engine::MediaObject* source) {
    if (!enable) {
        if (m_objRenderNDI1) m_objRenderNDI1->CloseObject();
        return;
    }
    // Watching only at creation keeps one connection per renderer; connecting on each start would
    // report the same error several times.
    if (!m_objRenderNDI1) {
        m_objRenderNDI1 = engine_.createRenderer();
        watch(*m_objRenderNDI1, kNdiOutput);
    }
    try {
        m_objRenderNDI1->SetProperty(kRateControl, QStringLiteral("true"));
        m_objRenderNDI1->SelectDevice(kRenderer, engine::RendererObject::kNdiDevice);
        m_objRenderNDI1->SelectDevice(QStringLiteral("renderer::line-out"), QStringLiteral("RAVELIN"));
        // NDI plays the source its caller passes, whereas StartRTCOut1 ignores its source argument
        // and plays program_.
        m_objRenderNDI1->StartObject(source);
    } catch (const engine::EngineError& e) {
        report(kNdiOutput, QStringLiteral("Não foi possível instanciar o saída NDI: \r\n") + e.text());
    }
}

// An error selecting the WebRTC device goes to the caller; a start failure is shown here.
void OutputsPanel::StartRTCOut1(bool enable, engine::MediaObject*, bool turn) {
    // Stopping always stops, whatever the saved settings or the network say.
    if (!enable) {
        if (m_objRenderRTC1) m_objRenderRTC1->CloseObject();
        return;
    }
    // Checked only when starting; a network lost later does not pass through here.
    if (!connected_()) {
        report(kWebRtcOutput,
               QStringLiteral(" Sem acesso à internet!\r\n Transmissão WebRTC não será realizada"));
        return;
    }
    // The text is a list of key=value items separated by spaces, so each added item begins with a
    // space. Channel name CAM1 adds " name=CAM1", and the two network items follow only when they
    // differ from their defaults.
    QString parameters = settings_.webrtc_parameters + QStringLiteral(" name=") + settings_.channel_name;
    // The network settings, when not at their defaults.
    if (settings_.webrtc_max_viewers != engine::WebRtcSettings::kDefaultMaxViewers)
        parameters += QStringLiteral(" max_viewers=") + QString::number(settings_.webrtc_max_viewers);
    if (!settings_.webrtc_interfaces.isEmpty())
        parameters += QStringLiteral(" ice_addresses=") + settings_.webrtc_interfaces;
    if (!m_objRenderRTC1) {
        m_objRenderRTC1 = engine_.createRenderer();
        watch(*m_objRenderRTC1, kWebRtcOutput);
    }
    // Stands outside the try, so an EngineError from it also passes through startConfiguredOutputs
    // to that function's caller.
    m_objRenderRTC1->SelectDevice(kRenderer, engine::RendererObject::kWebRtcDevice, parameters);
    try {
        m_objRenderRTC1->SetProperty(kRateControl, QStringLiteral("true"));
        // A blank relay address is reported but does not end the start: no TURN property is set
        // and the steps below still run.
        if (turn && settings_.Turn_Server.trimmed().isEmpty()) {
            // Switched on with no relay named: viewers on the LAN still watch.
            report(kWebRtcOutput, QStringLiteral("Servidor TURN ligado sem endereço: configure-o no Setup. "
                                                 "A saída WebRTC segue sem TURN."));
        } else if (turn) {
            // User "u", server "s" and port "3478" give "turn:u@s:3478". The password travels in
            // its own property and never in this text.
            m_objRenderRTC1->SetProperty(QStringLiteral("turn_server"),
                                         QStringLiteral("turn:") + settings_.Turn_User + QLatin1Char('@') +
                                             settings_.Turn_Server + QLatin1Char(':') + settings_.Turn_Port);
            m_objRenderRTC1->SetProperty(QStringLiteral("turn_password"), settings_.Turn_Password);
        }
        // The same key goes to the renderer and to the server started below, which asks it of the
        // sender; the two must stay equal.
        m_objRenderRTC1->SetProperty(QStringLiteral("publish_key"), settings_.webrtc_publish_key);
        // Our own signalling server, when the configured one is this machine and not running.
        const QString not_started = signal_server_->ensureRunning(
            settings_.server_Webrtc, settings_.port_Webrtc.toInt(), settings_.webrtc_publish_key);
        // Turns the server's reason into an EngineError, so the catch below reports it and
        // StartObject is skipped.
        if (!not_started.isEmpty()) throw engine::EngineError(not_started);
        m_objRenderRTC1->StartObject(&program_);
    } catch (const engine::EngineError& e) {
        report(kWebRtcOutput, QStringLiteral("Não foi possível iniciar a saída WebRTC:\r\n") + e.text());
    }
}

void OutputsPanel::showSecondMonitor() {
    // The reference empties when the window deletes itself, so showing it after a close builds a
    // new one, while an open one is reused.
    if (!second_monitor_) second_monitor_ = new TFrmSecondMonitorOutPut(engine_, program_);
    second_monitor_->show();
}

TFrmSecondMonitorOutPut* OutputsPanel::secondMonitor() const {
    return second_monitor_.data();
}

void OutputsPanel::closeSecondMonitor() {
    if (second_monitor_) second_monitor_->close(); // it deletes itself; the reference empties
}

void OutputsPanel::startConfiguredOutputs() {
    // The NDI and WebRTC settings act only when set: clearing one does not stop a running output
    // here. The second monitor follows its setting both ways.
    if (settings_.ndi_out1) StartNDIOut1(true, &program_);
    if (settings_.rtc_out1) StartRTCOut1(true, &program_, settings_.Turn_Active);
    if (settings_.SecondMonitor)
        showSecondMonitor();
    else
        closeSecondMonitor();
}

void OutputsPanel::CloseObjects() {
    closeSecondMonitor();
    // Either renderer may be null if its output was never started. Both are closed before they are
    // released, and the signalling server stops last, once nothing is sending through it. The card
    // is not closed here; InitOutCards(false) does that.
    for (engine::RendererObject* renderer : {m_objRenderNDI1.get(), m_objRenderRTC1.get()})
        if (renderer) renderer->CloseObject();
    m_objRenderNDI1.reset();
    m_objRenderRTC1.reset();
    signal_server_->stop();
}

// Ticked, the program picture's sound goes down and the second layer's comes up;
// unticked, the start-up state returns. Child 0 is always set first.
void OutputsPanel::CHKAudioOverClick() {
    QString scene_id;
    int scene_index = 0;
    engine::MixerElements* scene = nullptr;
    // Fills the three variables with the current scene. The code below needs a scene whose element
    // 0 has at least two children: the program picture and the layer over it.
    program_.GetCurrentScene(&scene_id, &scene_index, &scene);
    engine::MixerElement* root = scene->GetElementByIndex(0);
    engine::MixerElements* layers = root->children();
    const bool over = controls_.CHKAudioOver->isChecked();
    // The two gains are always set as an opposite pair: ticked gives child 0 "-100" and child 1
    // "0", unticked the reverse, so just one of them is heard.
    layers->GetElementByIndex(0)->SetElementAttribute(
        QStringLiteral("audio_gain"), over ? QStringLiteral("-100") : QStringLiteral("0"), 0.0);
    layers->GetElementByIndex(1)->SetElementAttribute(
        QStringLiteral("audio_gain"), over ? QStringLiteral("0") : QStringLiteral("-100"), 0.0);
}

void OutputsPanel::BtAudioOverClick() {
    const QString path =
        QFileDialog::getOpenFileName(window_, QStringLiteral("Select Media File"), settings_.storage);
    // A cancelled dialog returns an empty path, and the current sound bed then stays.
    if (!path.isEmpty()) audioOverFileChosen(path);
}

// The sound bed plays on stream index 1, the layer "Audio Over" opens; stream
// "vid000" stays the program source's.
void OutputsPanel::audioOverFileChosen(const QString& path) {
    try {
        program_.SetStreamSource(QStringLiteral("vid001"), path, 0.0);
    } catch (const engine::EngineError&) {
        // The stream keeps whatever the mixer made of the attempt.
    }
}

void OutputsPanel::ChkAudPVWClick() {
    // The preview is given the program mixer in both states; only the flag follows the tick box.
    controls_.Preview1->SetControlledObject(&program_, controls_.ChkAudPVW->isChecked());
}

} // namespace ravelin
