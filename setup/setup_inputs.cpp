// The "Inputs" tab's actions: channel selection, source choice, trying an input,
// saving and deleting a channel, and the small field, preview and volume handlers.

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include "app/UFrmRavelin.h"
#include "app/funcoes.h"
#include "app/messages.h"
#include "app/video_widget.h"
#include "engine/file_object.h"
#include "engine/live_input.h"
#include "setup/UFrmSetup.h"

namespace ravelin {

namespace {
constexpr int kAudioOver = 7;
constexpr int kDeviceSdi = 0;
constexpr int kCameraIp = 1;

bool isChannelEntry(int entrada) {
    return (entrada >= 1 && entrada <= 4) || entrada == kAudioOver;
}

QString read(const QString& name, const QString& fallback = QString()) {
    return acessaConfig(QStringLiteral("ler"), name, fallback);
}

void write(const QString& name, const QString& value) {
    acessaConfig(QStringLiteral("escrever"), name, value);
}
} // namespace

void TFrmSetup::connectInputs() {
    for (int n = 1; n <= 4; ++n)
        connect(control<QAbstractButton>(QStringLiteral("btCh%1").arg(n)), &QAbstractButton::clicked, this,
                [this, n] { guarded([this, n] { SelecionaEntrada(n); }); });
    connect(control<QAbstractButton>(QStringLiteral("BtAudioOver")), &QAbstractButton::clicked, this,
            [this] { guarded([this] { SelecionaEntrada(kAudioOver); }); });
    connect(sourceGroup, &QButtonGroup::idClicked, this,
            [this] { guarded([this] { RgInputSourceClick(); }); });
    connect(buttonInit, &QAbstractButton::clicked, this, [this] { guarded([this] { buttonInitClick(); }); });
    connect(buttonClose, &QAbstractButton::clicked, this,
            [this] { guarded([this] { buttonCloseClick(); }); });
    connect(BtSaveDevice, &QAbstractButton::clicked, this,
            [this] { guarded([this] { BtSaveDeviceClick(); }); });
    connect(control<QAbstractButton>(QStringLiteral("BtExcluir")), &QAbstractButton::clicked, this,
            [this] { guarded([this] { BtExcluirClick(); }); });
    connect(BtRefresh, &QAbstractButton::clicked, this,
            [this] { guarded([this] { comboBoxVideoChange(); }); });
    const struct {
        const char* button;
        const char* kind;
        const char* page;
    } props[4] = {{"buttonVPr", "video", "device"},
                  {"buttonVFPr", "video", "stream"},
                  {"buttonAPr", "audio", "device"},
                  {"buttonAFPr", "audio", "stream"}};
    for (const auto& p : props) {
        const QString kind = QString::fromLatin1(p.kind), page = QString::fromLatin1(p.page);
        connect(control<QAbstractButton>(QString::fromLatin1(p.button)), &QAbstractButton::clicked, this,
                [this, kind, page] { propsClick(kind, page); });
    }
    connect(EdUrl, &QLineEdit::textChanged, this, [this] { EdUrlChange(); });
    EdUrl->installEventFilter(this);
    EdCanalName->installEventFilter(this);
    connect(checkBoxVideo, &QAbstractButton::clicked, this,
            [this] { guarded([this] { previewCheckClick(); }); });
    connect(checkBoxAudio, &QAbstractButton::clicked, this,
            [this] { guarded([this] { previewCheckClick(); }); });
    connect(control<QSlider>(QStringLiteral("trackBarVolume")), &QSlider::valueChanged, this,
            [this] { guarded([this] { trackBarVolumeChange(); }); });
}

QString TFrmSetup::channelFile(int channel) const {
    // Only channels 1 .. 4 and 7 have configuration files.
    Q_ASSERT(isChannelEntry(channel));
    return applicationFolder() + QStringLiteral("replay_card%1.xml").arg(channel);
}

void TFrmSetup::setActionButtons(bool init, bool close, bool save) {
    buttonInit->setEnabled(init);
    buttonClose->setEnabled(close);
    BtSaveDevice->setEnabled(save);
}

int TFrmSetup::sourceChoice() const {
    return sourceGroup->checkedId();
}

// Setting the choice in code switches the panels as a click does, when it changes.
void TFrmSetup::setSourceChoice(int position) {
    const int choice = position == kCameraIp ? kCameraIp : kDeviceSdi;
    if (choice == sourceChoice()) return;
    sourceGroup->button(choice)->setChecked(true);
    RgInputSourceClick();
}

void TFrmSetup::RgInputSourceClick() {
    const bool camera_ip = sourceChoice() == kCameraIp;
    PanelDevices->setEnabled(!camera_ip);
    PanelNetwork->setEnabled(camera_ip);
    EnabledAsParent(PanelDevices);
    EnabledAsParent(PanelNetwork);
    buttonInit->setEnabled(true);
    BtSaveDevice->setEnabled(false);
}

void TFrmSetup::SelecionaEntrada(int entrada) {
    if (!isChannelEntry(entrada)) return;
    // Start from no video device, as the live object has none yet for this channel.
    if (m_objLive) {
        m_objLive->SelectDevice(QStringLiteral("video"), QStringLiteral("<None>"), QString());
        QString name, parameters;
        int position = -1;
        m_objLive->GetSelectedDevice(QStringLiteral("video"), &name, &parameters, &position);
        comboBoxVideo->setCurrentIndex(position);
        comboBoxVideoChange();
    }
    ch_in = entrada;
    const QString n = QString::number(entrada);
    setSourceChoice(configInt(QStringLiteral("input_source") + n, 0));
    EdInputName->setText(entrada == kAudioOver ? QStringLiteral("Audio Over")
                                               : QStringLiteral("camera#") + n);
    EdCanalName->setText(read(QStringLiteral("canal_name") + n, EdInputName->text()));

    if (sourceChoice() == kCameraIp) {
        EdUrl->setText(read(QStringLiteral("input_url") + n));
    } else {
        // Positions beyond a list (a device gone since) show no selection.
        comboBoxVideo->setCurrentIndex(configInt(QStringLiteral("dispositivo_video") + n, 0));
        comboBoxVideoChange();
        comboBoxVL->setCurrentIndex(configInt(QStringLiteral("video_in") + n, 0));
        lineChange(comboBoxVL, QStringLiteral("video::line-in"));
        comboBoxVF->setCurrentIndex(configInt(QStringLiteral("video_format_in") + n, 0));
        comboBoxAudio->setCurrentIndex(configInt(QStringLiteral("dispositivo_audio") + n, 0));
        comboBoxAudioChange();
        comboBoxAL->setCurrentIndex(configInt(QStringLiteral("audio_in") + n, 0));
        lineChange(comboBoxAL, QStringLiteral("audio::line-in"));
        comboBoxAF->setCurrentIndex(configInt(QStringLiteral("audio_format_in") + n, 0));
        EdUrl->clear();
    }

    // No input of the previous channel keeps running.
    if (m_pObject) m_pObject->CloseObject();
    setActionButtons(true, false, false);
}

// The dialog's preview panel shows `object`, with the check boxes' choices.
void TFrmSetup::showPreviewOf(engine::MediaObject* object) {
    m_pPreviewObject = object;
    object->preview()->SetPreviewWindow(0, panelPreview->previewWindow());
    object->preview()->EnablePreview(0, checkBoxAudio->isChecked(), checkBoxVideo->isChecked());
}

void TFrmSetup::buttonInitClick() {
    if (!m_objLive || !m_pFile) return; // no engine objects: the event database is closed
    engine::MediaObject* previous = m_pObject;
    if (sourceChoice() == kCameraIp) {
        m_pObject = m_pFile.get();
        // One input at a time: the live object stops before the stream plays.
        if (previous && previous != m_pObject) previous->CloseObject();
        showPreviewOf(m_pFile.get());
        stream_trying_ = true;
        m_pFile->OpenFile(EdUrl->text(), QString());
        m_pFile->PlayFile();
        // The outcome arrives as the stream's state or error (streamTried); a local
        // clip may be open already.
        if (m_pFile->GetObjectState() == engine::StateRunning) streamTried(QString());
        return;
    }
    m_objLive->SelectDevice(QStringLiteral("video"), comboBoxVideo->currentText(), QString());
    m_pObject = m_objLive;
    if (previous && previous != m_pObject) previous->CloseObject();
    const char* const properties[5] = {"device::vanc.capture", "device::vanc.capture_cc",
                                       "device::output.10bit", "device::capture.screen_index",
                                       "device::capture.external_process"};
    const char* const values[5] = {"true", "true", "true", "1", "true"};
    for (int i = 0; i < 5; ++i)
        m_objLive->SetProperty(QString::fromLatin1(properties[i]), QString::fromLatin1(values[i]));
    showPreviewOf(m_objLive);
    lineChange(comboBoxVL, QStringLiteral("video::line-in"));
    // The preview belongs to this same object, so one start runs both.
    m_pObject->StartObject(nullptr);
    showTryOutcome(m_pObject->GetObjectState() == engine::StateRunning);
}

// The IP camera tried by "Inicializar" connected (empty `error`) or gave up.
void TFrmSetup::streamTried(const QString& error) {
    if (!stream_trying_ || m_pObject != m_pFile.get()) return;
    stream_trying_ = false;
    if (!error.isEmpty()) showMessage(this, error);
    showTryOutcome(error.isEmpty() && m_pFile->GetObjectState() == engine::StateRunning);
}

void TFrmSetup::showTryOutcome(bool connected) {
    if (connected) {
        setActionButtons(false, true, true);
        LblStatus->setText(QStringLiteral("Video connected Succefully!"));
    } else {
        LblStatus->setText(QStringLiteral("Video connection not found!"));
        m_pObject->CloseObject();
    }
}

void TFrmSetup::buttonCloseClick() {
    if (m_pObject) m_pObject->CloseObject();
    if (m_pPreviewObject && m_pPreviewObject != m_pObject) m_pPreviewObject->CloseObject();
    setActionButtons(true, false, false);
}

void TFrmSetup::BtSaveDeviceClick() {
    if (ch_in < 1) {
        showMessage(this, QStringLiteral(" Select an input channel"));
        return;
    }
    const QString n = QString::number(ch_in);
    write(QStringLiteral("input_name") + n, EdInputName->text());
    write(QStringLiteral("canal_name") + n, EdCanalName->text());
    if (sourceChoice() == kCameraIp) {
        write(QStringLiteral("input_url") + n, EdUrl->text());
    } else {
        write(QStringLiteral("dispositivo_video") + n, QString::number(comboBoxVideo->currentIndex()));
        write(QStringLiteral("video_in") + n, QString::number(comboBoxVL->currentIndex()));
        write(QStringLiteral("video_format_in") + n, QString::number(comboBoxVF->currentIndex()));
        write(QStringLiteral("dispositivo_audio") + n, QString::number(comboBoxAudio->currentIndex()));
        write(QStringLiteral("audio_in") + n, QString::number(comboBoxAL->currentIndex()));
        write(QStringLiteral("audio_format_in") + n, QString::number(comboBoxAF->currentIndex()));
    }
    write(QStringLiteral("input_source") + n, QString::number(sourceChoice()));
    if (m_pObject) m_pObject->SaveObjectState(0, channelFile(ch_in), QStringLiteral("separate-files=true"));

    BtSaveDevice->setEnabled(false);
    // The dialog lets go of the device before the console's channel opens it: a
    // capture card or camera may take one user at a time.
    if (m_pObject) m_pObject->CloseObject();
    if (console_) console_->RefreshFrame(n);
    EdCanalName->setText(read(QStringLiteral("canal_name") + n, EdInputName->text()));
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
    write(QStringLiteral("input_name") + n, QString());
    write(QStringLiteral("canal_name") + n, QString());
    const QString file = channelFile(ch_in);
    if (QFile::exists(file)) QFile::remove(file);
    if (console_) console_->RefreshFrame(n);
}

void TFrmSetup::EdUrlChange() {
    buttonInit->setEnabled(EdUrl->text().length() > 10);
}

void TFrmSetup::EdUrlClick() {
    buttonInit->setEnabled(true);
}

void TFrmSetup::EdUrlDblClick() {
    EdUrl->clear();
}

void TFrmSetup::EdCanalNameClick() {
    if (ch_in == 0)
        EdCanalName->setText(QStringLiteral("AUD"));
    else if (ch_in >= 1 && ch_in <= 6)
        EdCanalName->setText(QStringLiteral("CH%1").arg(ch_in));
}

void TFrmSetup::previewCheckClick() {
    if (!m_pPreviewObject) return;
    m_pPreviewObject->preview()->EnablePreview(0, checkBoxAudio->isChecked(), checkBoxVideo->isChecked());
}

// Volume: -30 dB at the left end, 0 dB at the right, linear in decibels between.
void TFrmSetup::trackBarVolumeChange() {
    if (!m_pPreviewObject) return;
    const int position = control<QSlider>(QStringLiteral("trackBarVolume"))->value();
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
