// The "Inputs" tab's actions: channel selection, source choice, trying an input,
// saving and deleting a channel, and the small field, preview and volume handlers.

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include "base/console_operations.h"
#include "base/funcoes.h"
#include "base/messages.h"
#include "base/video_widget.h"
#include "engine/capture/live_input.h"
#include "engine/play/file_object.h"
#include "setup/UFrmSetup.h"

namespace ravelin {

namespace {
// Drives the configuring of one input at a time: a channel is selected, its stored source is
// loaded into the controls, the source is tried in the preview, and a source that connects can be
// saved for the console. Two engine objects take turns, m_objLive for devices and m_pFile for
// network streams; m_pObject points at the one in use and m_pPreviewObject at the one shown.
// Devices report their outcome at once, streams later through streamTried, and both end in
// showTryOutcome. Settings are stored per channel under keys ending in ch_in, so a channel must be
// selected before saving or deleting.
constexpr int kAudioOver = 7;
// These two values are the button ids in RgInputSourceGroup and also what is stored under
// "input_source", so changing them would misread saved channels.
constexpr int kDeviceSdi = 0;
constexpr int kCameraIp = 1;

// Accepts 1 to 4 and 7; 5 and 6 are refused even though they lie between valid entries.
bool isChannelEntry(int entrada) {
    return (entrada >= 1 && entrada <= 4) || entrada == kAudioOver;
}

// Reading and writing share acessaConfig, told apart by the command word in its first argument.
QString read(const QString& name, const QString& fallback = QString()) {
    return acessaConfig(QStringLiteral("ler"), name, fallback);
}

// Values are stored as text, so callers convert numbers with QString::number first.
void write(const QString& name, const QString& value) {
    acessaConfig(QStringLiteral("escrever"), name, value);
}
} // namespace

// Handlers run inside guarded, except EdUrlChange and propsClick, which catches engine errors
// itself. The lambdas capture n, kind and page by value because these locals are gone when a click
// arrives.
void TFrmSetup::connectInputs() {
    for (int n = 1; n <= 4; ++n)
        connect(inputs_.btCh[n - 1], &QAbstractButton::clicked, this,
                [this, n] { guarded([this, n] { SelecionaEntrada(n); }); });
    connect(inputs_.BtAudioOver, &QAbstractButton::clicked, this,
            [this] { guarded([this] { SelecionaEntrada(kAudioOver); }); });
    // idClicked fires for user clicks and not for setChecked in code, which is why setSourceChoice
    // calls RgInputSourceClick itself.
    connect(inputs_.RgInputSourceGroup, &QButtonGroup::idClicked, this,
            [this] { guarded([this] { RgInputSourceClick(); }); });
    connect(inputs_.buttonInit, &QAbstractButton::clicked, this,
            [this] { guarded([this] { buttonInitClick(); }); });
    connect(inputs_.buttonClose, &QAbstractButton::clicked, this,
            [this] { guarded([this] { buttonCloseClick(); }); });
    connect(inputs_.BtSaveDevice, &QAbstractButton::clicked, this,
            [this] { guarded([this] { BtSaveDeviceClick(); }); });
    connect(inputs_.BtExcluir, &QAbstractButton::clicked, this,
            [this] { guarded([this] { BtExcluirClick(); }); });
    connect(inputs_.BtRefresh, &QAbstractButton::clicked, this,
            [this] { guarded([this] { comboBoxVideoChange(); }); });
    const struct {
        QAbstractButton* button;
        const char* kind;
        const char* page;
    } props[4] = {{inputs_.buttonVPr, "video", "device"},
                  {inputs_.buttonVFPr, "video", "stream"},
                  {inputs_.buttonAPr, "audio", "device"},
                  {inputs_.buttonAFPr, "audio", "stream"}};
    // Each row becomes one connection; buttonAFPr, for example, ends in propsClick("audio",
    // "stream").
    for (const auto& p : props) {
        const QString kind = QString::fromLatin1(p.kind), page = QString::fromLatin1(p.page);
        connect(p.button, &QAbstractButton::clicked, this, [this, kind, page] { propsClick(kind, page); });
    }
    // textChanged also fires when code sets or clears the text, so loading a channel runs
    // EdUrlChange too.
    connect(inputs_.EdUrl, &QLineEdit::textChanged, this, [this] { EdUrlChange(); });
    // QLineEdit has no click signal, so mouse actions on these two fields have to be caught as
    // events.
    inputs_.EdUrl->installEventFilter(this);
    inputs_.EdCanalName->installEventFilter(this);
    connect(inputs_.checkBoxVideo, &QAbstractButton::clicked, this,
            [this] { guarded([this] { previewCheckClick(); }); });
    connect(inputs_.checkBoxAudio, &QAbstractButton::clicked, this,
            [this] { guarded([this] { previewCheckClick(); }); });
    connect(inputs_.trackBarVolume, &QSlider::valueChanged, this,
            [this] { guarded([this] { trackBarVolumeChange(); }); });
}

QString TFrmSetup::channelFile(int channel) const {
    // Only channels 1 .. 4 and 7 have configuration files.
    Q_ASSERT(isChannelEntry(channel));
    // Channel 2 gives "replay_card2.xml" appended directly to applicationFolder(); no separator is
    // added here. The assertion above disappears in release builds, so callers must pass a valid
    // channel themselves.
    return applicationFolder() + QStringLiteral("replay_card%1.xml").arg(channel);
}

void TFrmSetup::setActionButtons(bool init, bool close, bool save) {
    inputs_.buttonInit->setEnabled(init);
    inputs_.buttonClose->setEnabled(close);
    inputs_.BtSaveDevice->setEnabled(save);
}

int TFrmSetup::sourceChoice() const {
    return inputs_.RgInputSourceGroup->checkedId();
}

// Setting the choice in code switches the panels as a click does, when it changes.
void TFrmSetup::setSourceChoice(int position) {
    // Any stored value other than 1 falls back to the device source, so a 3 in the configuration
    // selects 0.
    const int choice = position == kCameraIp ? kCameraIp : kDeviceSdi;
    if (choice == sourceChoice()) return;
    inputs_.RgInputSourceGroup->button(choice)->setChecked(true);
    RgInputSourceClick();
}

void TFrmSetup::RgInputSourceClick() {
    const bool camera_ip = sourceChoice() == kCameraIp;
    inputs_.PanelDevices->setEnabled(!camera_ip);
    inputs_.PanelNetwork->setEnabled(camera_ip);
    EnabledAsParent(inputs_.PanelDevices);
    EnabledAsParent(inputs_.PanelNetwork);
    inputs_.buttonInit->setEnabled(true);
    // A changed source has to connect again before it can be saved; showTryOutcome turns the
    // button back on.
    inputs_.BtSaveDevice->setEnabled(false);
}

// Loads the stored settings of a channel into the controls and closes what was running. Nothing is
// opened here; that waits for buttonInitClick.
void TFrmSetup::SelecionaEntrada(int entrada) {
    if (!isChannelEntry(entrada)) return;
    // Start from no video device, as the live object has none yet for this channel.
    if (m_objLive) {
        m_objLive->SelectDevice(QStringLiteral("video"), QStringLiteral("<None>"), QString());
        QString name, parameters;
        // If the engine reports no position, -1 leaves the list without a selection.
        int position = -1;
        m_objLive->GetSelectedDevice(QStringLiteral("video"), &name, &parameters, &position);
        inputs_.comboBoxVideo->setCurrentIndex(position);
        comboBoxVideoChange();
    }
    ch_in = entrada;
    const QString n = QString::number(entrada);
    // The source choice is restored first because the branch below depends on it. Keys are a name
    // plus the channel number, such as "input_source2".
    setSourceChoice(configInt(QStringLiteral("input_source") + n, 0));
    inputs_.EdInputName->setText(entrada == kAudioOver ? QStringLiteral("Audio Over")
                                                       : QStringLiteral("camera#") + n);
    // A channel without a stored label shows its input name, for example "camera#2".
    inputs_.EdCanalName->setText(read(QStringLiteral("canal_name") + n, inputs_.EdInputName->text()));

    if (sourceChoice() == kCameraIp) {
        inputs_.EdUrl->setText(read(QStringLiteral("input_url") + n));
    } else {
        // Positions beyond a list (a device gone since) show no selection.
        inputs_.comboBoxVideo->setCurrentIndex(configInt(QStringLiteral("dispositivo_video") + n, 0));
        // The handlers run between the assignments, so each line or format index is set after the
        // handler of the device above it has finished. Moving an index earlier would let that
        // handler act after it.
        comboBoxVideoChange();
        inputs_.comboBoxVL->setCurrentIndex(configInt(QStringLiteral("video_in") + n, 0));
        lineChange(inputs_.comboBoxVL, QStringLiteral("video::line-in"));
        inputs_.comboBoxVF->setCurrentIndex(configInt(QStringLiteral("video_format_in") + n, 0));
        inputs_.comboBoxAudio->setCurrentIndex(configInt(QStringLiteral("dispositivo_audio") + n, 0));
        comboBoxAudioChange();
        inputs_.comboBoxAL->setCurrentIndex(configInt(QStringLiteral("audio_in") + n, 0));
        lineChange(inputs_.comboBoxAL, QStringLiteral("audio::line-in"));
        inputs_.comboBoxAF->setCurrentIndex(configInt(QStringLiteral("audio_format_in") + n, 0));
        inputs_.EdUrl->clear();
    }

    // No input of the previous channel keeps running.
    if (m_pObject) m_pObject->CloseObject();
    // This must come last: setting a short URL or clearing the field above runs EdUrlChange, which
    // disables buttonInit.
    setActionButtons(true, false, false);
}

// The dialog's preview panel shows `object`, with the check boxes' choices.
void TFrmSetup::showPreviewOf(engine::MediaObject* object) {
    // Remembered so that the check boxes, the volume slider and buttonCloseClick act on the object
    // being shown.
    m_pPreviewObject = object;
    object->preview()->SetPreviewWindow(0, inputs_.panelPreview->previewWindow());
    object->preview()->EnablePreview(0, inputs_.checkBoxAudio->isChecked(),
                                     inputs_.checkBoxVideo->isChecked());
}

void TFrmSetup::buttonInitClick() {
    if (!m_objLive || !m_pFile) return; // no engine objects: the event database is closed
    // Kept because m_pObject is overwritten before the old object is closed.
    engine::MediaObject* previous = m_pObject;
    if (sourceChoice() == kCameraIp) {
        m_pObject = m_pFile.get();
        // One input at a time: the live object stops before the stream plays.
        if (previous && previous != m_pObject) previous->CloseObject();
        showPreviewOf(m_pFile.get());
        // Raised before the file is opened, since streamTried ignores reports while the flag is
        // down.
        stream_trying_ = true;
        m_pFile->OpenFile(inputs_.EdUrl->text(), QString());
        m_pFile->PlayFile();
        // The outcome arrives as the stream's state or error (streamTried); a local
        // clip may be open already.
        if (m_pFile->GetObjectState() == engine::StateRunning) streamTried(QString());
        return;
    }
    m_objLive->SelectDevice(QStringLiteral("video"), inputs_.comboBoxVideo->currentText(), QString());
    m_pObject = m_objLive;
    if (previous && previous != m_pObject) previous->CloseObject();
    const char* const properties[5] = {"device::vanc.capture", "device::vanc.capture_cc",
                                       "device::output.10bit", "device::capture.screen_index",
                                       "device::capture.external_process"};
    const char* const values[5] = {"true", "true", "true", "1", "true"};
    // The values are passed as text and are all set before StartObject below; the fourth pass, for
    // instance, sets "device::capture.screen_index" to "1".
    for (int i = 0; i < 5; ++i)
        m_objLive->SetProperty(QString::fromLatin1(properties[i]), QString::fromLatin1(values[i]));
    showPreviewOf(m_objLive);
    lineChange(inputs_.comboBoxVL, QStringLiteral("video::line-in"));
    // The preview belongs to this same object, so one start runs both.
    m_pObject->StartObject(nullptr);
    // Unlike a stream, a device is judged by its state right after the start.
    showTryOutcome(m_pObject->GetObjectState() == engine::StateRunning);
}

// The IP camera tried by "Inicializar" connected (empty `error`) or gave up.
void TFrmSetup::streamTried(const QString& error) {
    // Drops reports that belong to no pending try, or that arrive after m_pObject has moved to the
    // live object.
    if (!stream_trying_ || m_pObject != m_pFile.get()) return;
    // Lowered before the message is shown, so a second report for the same try stops at the check
    // above.
    stream_trying_ = false;
    if (!error.isEmpty()) showMessage(this, error);
    // An empty error alone is not enough: the stream must also be running, otherwise it counts as
    // not found.
    showTryOutcome(error.isEmpty() && m_pFile->GetObjectState() == engine::StateRunning);
}

// Needs m_pObject to be set, which both callers ensure. On failure the object is closed and the
// buttons keep their state, so another try can follow.
void TFrmSetup::showTryOutcome(bool connected) {
    if (connected) {
        setActionButtons(false, true, true);
        inputs_.LblStatus->setText(QStringLiteral("Video connected Succefully!"));
    } else {
        inputs_.LblStatus->setText(QStringLiteral("Video connection not found!"));
        m_pObject->CloseObject();
    }
}

void TFrmSetup::buttonCloseClick() {
    if (m_pObject) m_pObject->CloseObject();
    // After a try both pointers name the same object; the comparison avoids closing it twice.
    if (m_pPreviewObject && m_pPreviewObject != m_pObject) m_pPreviewObject->CloseObject();
    setActionButtons(true, false, false);
}

// Stores the fields of the chosen source and leaves the other source's stored values as they were.
// The lists are stored as positions, not as device names.
void TFrmSetup::BtSaveDeviceClick() {
    if (ch_in < 1) {
        showMessage(this, QStringLiteral(" Select an input channel"));
        return;
    }
    const QString n = QString::number(ch_in);
    write(QStringLiteral("input_name") + n, inputs_.EdInputName->text());
    write(QStringLiteral("canal_name") + n, inputs_.EdCanalName->text());
    if (sourceChoice() == kCameraIp) {
        write(QStringLiteral("input_url") + n, inputs_.EdUrl->text());
    } else {
        write(QStringLiteral("dispositivo_video") + n,
              QString::number(inputs_.comboBoxVideo->currentIndex()));
        write(QStringLiteral("video_in") + n, QString::number(inputs_.comboBoxVL->currentIndex()));
        write(QStringLiteral("video_format_in") + n, QString::number(inputs_.comboBoxVF->currentIndex()));
        write(QStringLiteral("dispositivo_audio") + n,
              QString::number(inputs_.comboBoxAudio->currentIndex()));
        write(QStringLiteral("audio_in") + n, QString::number(inputs_.comboBoxAL->currentIndex()));
        write(QStringLiteral("audio_format_in") + n, QString::number(inputs_.comboBoxAF->currentIndex()));
    }
    write(QStringLiteral("input_source") + n, QString::number(sourceChoice()));
    // The state is saved while the object is still open, ahead of the CloseObject call below.
    if (m_pObject) m_pObject->SaveObjectState(0, channelFile(ch_in), QStringLiteral("separate-files=true"));

    inputs_.BtSaveDevice->setEnabled(false);
    // The dialog lets go of the device before the console's channel opens it: a
    // capture card or camera may take one user at a time.
    if (m_pObject) m_pObject->CloseObject();
    if (console_) console_->RefreshFrame(n);
    inputs_.EdCanalName->setText(read(QStringLiteral("canal_name") + n, inputs_.EdInputName->text()));
    setActionButtons(true, false, false);
}

// Forgets the selected channel: its names and configuration file. The console
// then reopens it, which leaves it closed.
void TFrmSetup::BtExcluirClick() {
    if (ch_in < 1) {
        showMessage(this, QStringLiteral(" Select an input channel"));
        return;
    }
    const QString n = QString::number(ch_in);
    // Names are blanked, while the source choice, URL and list positions stay stored and are
    // loaded again when the channel is next selected.
    write(QStringLiteral("input_name") + n, QString());
    write(QStringLiteral("canal_name") + n, QString());
    const QString file = channelFile(ch_in);
    // A channel that was never saved has no file, and then nothing is removed.
    if (QFile::exists(file)) QFile::remove(file);
    if (console_) console_->RefreshFrame(n);
}

void TFrmSetup::EdUrlChange() {
    inputs_.buttonInit->setEnabled(inputs_.EdUrl->text().length() > 10);
}

// Enables the button whatever the length of the text, until the next change runs EdUrlChange
// again.
void TFrmSetup::EdUrlClick() {
    inputs_.buttonInit->setEnabled(true);
}

void TFrmSetup::EdUrlDblClick() {
    // Clearing a filled field fires textChanged, so EdUrlChange also disables buttonInit.
    inputs_.EdUrl->clear();
}

// Proposes a label from the channel number: 3 gives "CH3" and 0 gives "AUD". For 7 the text stays
// unchanged.
void TFrmSetup::EdCanalNameClick() {
    if (ch_in == 0)
        inputs_.EdCanalName->setText(QStringLiteral("AUD"));
    else if (ch_in >= 1 && ch_in <= 6)
        inputs_.EdCanalName->setText(QStringLiteral("CH%1").arg(ch_in));
}

void TFrmSetup::previewCheckClick() {
    // Before the first try there is no preview object; showPreviewOf reads the boxes when one
    // appears.
    if (!m_pPreviewObject) return;
    m_pPreviewObject->preview()->EnablePreview(0, inputs_.checkBoxAudio->isChecked(),
                                               inputs_.checkBoxVideo->isChecked());
}

// Volume: -30 dB at the left end, 0 dB at the right, linear in decibels between.
void TFrmSetup::trackBarVolumeChange() {
    if (!m_pPreviewObject) return;
    const int position = inputs_.trackBarVolume->value();
    // Position 125 gives (1 - 125 / 255) * -30, about -15.3 dB. The divisor must match the
    // slider's maximum and stay a floating-point number, as integer division would lose every step
    // between the ends.
    const double gain_db = (1.0 - position / 255.0) * -30.0;
    m_pPreviewObject->preview()->SetPreviewVolume(0, -1, gain_db);
}

// The engine's property pages; a device without pages is no error worth showing.
void TFrmSetup::propsClick(const QString& kind, const QString& page) {
    if (!m_objLive) return;
    try {
        m_objLive->ShowDeviceProperties(kind, page, 0);
    } catch (const engine::EngineError&) {
    }
}

} // namespace ravelin
