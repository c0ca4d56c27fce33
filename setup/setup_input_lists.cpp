// The six device, line and format lists of the "Inputs" tab: how each is filled
// from the dialog's live capture object and what a choice in it does.

#include <QAbstractButton>
#include <QComboBox>

#include "app/UFrmRavelin.h"
#include "app/funcoes.h"
#include "engine/live_input.h"
#include "engine/mixer_object.h"
#include "setup/UFrmSetup.h"

namespace ravelin {

namespace {
const QString kVideo = QStringLiteral("video");
const QString kAudio = QStringLiteral("audio");
const QString kVideoLine = QStringLiteral("video::line-in");
const QString kAudioLine = QStringLiteral("audio::line-in");

void selectExact(QComboBox* list, const QString& text) {
    const int found = list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found >= 0) list->setCurrentIndex(found);
}

void selectFirst(QComboBox* list) {
    if (list->count() > 0) list->setCurrentIndex(0);
}
} // namespace

void TFrmSetup::connectLists() {
    // Operator choices only: positions set in code run no handler.
    auto on_choice = [this](QComboBox* list, std::function<void()> handler) {
        connect(list, &QComboBox::activated, this, [this, handler] { guarded(handler); });
    };
    on_choice(comboBoxVideo, [this] { comboBoxVideoChange(); });
    on_choice(comboBoxAudio, [this] { comboBoxAudioChange(); });
    on_choice(comboBoxVL, [this] { lineChange(comboBoxVL, kVideoLine); });
    on_choice(comboBoxAL, [this] { lineChange(comboBoxAL, kAudioLine); });
    on_choice(comboBoxVF, [this] { comboBoxVFChange(); });
    on_choice(comboBoxAF, [this] { comboBoxAFChange(); });
}

// The lists' common filling: every device of `kind`, then the one the live object
// has selected. Errors while filling are not shown; the first entry is taken.
void TFrmSetup::fillDeviceList(QComboBox* list, const QString& kind, bool stop_when_empty) {
    if (!m_objLive) return;
    try {
        list->clear();
        const int count = m_objLive->GetDeviceCount(0, kind);
        list->setEnabled(count > 0);
        if (count <= 0 && stop_when_empty) return;
        for (int i = 0; i < count; ++i) {
            QString name, description;
            m_objLive->GetDeviceByIndex(0, kind, i, &name, &description);
            list->addItem(name);
        }
        selectFirst(list);
        QString name, parameters;
        int position = -1;
        m_objLive->GetSelectedDevice(kind, &name, &parameters, &position);
        if (!name.isEmpty()) selectExact(list, name);
    } catch (const engine::EngineError&) {
        selectFirst(list);
    }
}

void TFrmSetup::FillVideoDeviceList() {
    if (!m_objLive) return;
    try {
        comboBoxVideo->clear();
        const int count = m_objLive->GetDeviceCount(0, kVideo);
        comboBoxVideo->setEnabled(count > 0);
        if (count <= 0) return;
        for (int i = 0; i < count; ++i) {
            QString name, description;
            m_objLive->GetDeviceByIndex(0, kVideo, i, &name, &description);
            comboBoxVideo->addItem(name);
        }
        selectFirst(comboBoxVideo);
        m_objLive->SelectDevice(kVideo, QStringLiteral("<None>"), QString());
        QString name, parameters;
        int position = -1;
        m_objLive->GetSelectedDevice(kVideo, &name, &parameters, &position);
        comboBoxVideo->setCurrentIndex(position);
        comboBoxVideoChange();
        if (!name.isEmpty()) selectExact(comboBoxVideo, name);
    } catch (const engine::EngineError&) {
        selectFirst(comboBoxVideo);
    }
}

void TFrmSetup::FillAudioDeviceList() {
    fillDeviceList(comboBoxAudio, kAudio, true);
}

void TFrmSetup::FillVideoInputLines() {
    fillDeviceList(comboBoxVL, kVideoLine, false);
}

void TFrmSetup::FillAudioInputLines() {
    fillDeviceList(comboBoxAL, kAudioLine, true);
}

void TFrmSetup::FillVideoFormats() {
    if (m_objLive) {
        try {
            comboBoxVF->clear();
            const int count = m_objLive->GetVideoFormatCount(0);
            comboBoxVF->setEnabled(count > 0);
            if (count > 0) {
                for (int i = 0; i < count; ++i)
                    comboBoxVF->addItem(m_objLive->GetVideoFormatByIndex(0, i).name);
                selectFirst(comboBoxVF);
                selectExact(comboBoxVF, m_objLive->GetVideoFormat(0).name);
            }
        } catch (const engine::EngineError&) {
            selectFirst(comboBoxVF);
        }
    }
    fillProgramVideoFormats();
}

void TFrmSetup::FillAudioFormats() {
    if (m_objLive) {
        try {
            comboBoxAF->clear();
            const int count = m_objLive->GetAudioFormatCount(0);
            comboBoxAF->setEnabled(count > 0);
            if (count > 0) {
                for (int i = 0; i < count; ++i)
                    comboBoxAF->addItem(m_objLive->GetAudioFormatByIndex(0, i).name);
                selectFirst(comboBoxAF);
                selectExact(comboBoxAF, m_objLive->GetAudioFormat(0).name);
            }
        } catch (const engine::EngineError&) {
            selectFirst(comboBoxAF);
        }
    }
    fillProgramAudioFormats();
}

// The program output's video formats; 1080p30 (code 15) is applied to the
// program at once and shown selected.
void TFrmSetup::fillProgramVideoFormats() {
    if (!console_ || !console_->programMixer()) return;
    engine::MixerObject& program = *console_->programMixer();
    comboBoxVFOutPGM->clear();
    const int count = program.GetVideoFormatCount(1);
    if (count < 1) {
        comboBoxVFOutPGM->setEnabled(false);
        return;
    }
    comboBoxVFOutPGM->setEnabled(true);
    for (int i = 0; i < count; ++i) {
        const engine::NamedVideoFormat format = program.GetVideoFormatByIndex(1, i);
        comboBoxVFOutPGM->addItem(format.name);
        if (format.record.code == engine::kDefaultVideoFormatCode) {
            program.SetVideoFormat(1, format.record);
            comboBoxVFOutPGM->setCurrentIndex(i);
        }
    }
}

void TFrmSetup::fillProgramAudioFormats() {
    if (!console_ || !console_->programMixer()) return;
    engine::MixerObject& program = *console_->programMixer();
    comboBoxAFOutPGM->clear();
    const int count = program.GetAudioFormatCount(1);
    if (count < 1) {
        comboBoxAFOutPGM->setEnabled(false);
        return;
    }
    comboBoxAFOutPGM->setEnabled(true);
    for (int i = 0; i < count; ++i)
        comboBoxAFOutPGM->addItem(program.GetAudioFormatByIndex(1, i).name);
    selectFirst(comboBoxAFOutPGM);
}

// The video device choice; a WebRTC device is reached through the signalling and
// TURN parameters as last saved.
void TFrmSetup::comboBoxVideoChange() {
    if (!m_objLive || tag_ != 0) return;
    const QString entry = comboBoxVideo->currentText();
    try {
        if (entry.contains(QLatin1String("WebRTC"), Qt::CaseInsensitive))
            m_objLive->SelectDevice(kVideo, QStringLiteral("WebRTC"), webRtcParameters());
        else
            m_objLive->SelectDevice(kVideo, entry, QString());
    } catch (const engine::EngineError& e) {
        engineWarning(QStringLiteral("Can't set this device: "), e);
    }
    BtRefresh->setEnabled(entry.contains(QLatin1String("NDI"), Qt::CaseInsensitive));
    FillVideoInputLines();
    FillVideoFormats();
    FillAudioDeviceList();
}

QString TFrmSetup::webRtcParameters() const {
    const QString ler = QStringLiteral("ler");
    auto read = [&](const char* name, const QString& fallback) {
        return acessaConfig(ler, QString::fromLatin1(name), fallback);
    };
    const QString signalling = QStringLiteral("signaling_server=") +
                               read("server_Webrtc", ConsoleSettings::defaultSignalingServer()) +
                               QLatin1Char(':') + read("port_Webrtc", QStringLiteral("8889")) +
                               QStringLiteral(" room=") + read("room_Webrtc", QStringLiteral("BRACKWELL"));
    const QString turn =
        QStringLiteral("turn_server=turn:") + read("Turn_User", QStringLiteral("brackwell")) +
        QLatin1Char('@') + read("Turn_Server", ConsoleSettings::defaultTurnServer()) + QLatin1Char(':') +
        read("Turn_Port", QStringLiteral("3478")) + QLatin1Char(' ') + QStringLiteral("turn_password=") +
        read("Turn_Password", ConsoleSettings::defaultTurnPassword());
    const bool use_turn = parseConfigBool(read("Turn_Ativo", QStringLiteral("0")), false);
    return use_turn ? signalling + QLatin1Char(' ') + turn : signalling;
}

void TFrmSetup::comboBoxAudioChange() {
    if (!m_objLive) return;
    try {
        m_objLive->SelectDevice(kAudio, comboBoxAudio->currentText(), QString());
    } catch (const engine::EngineError& e) {
        engineWarning(QStringLiteral("Can't set this device: "), e);
    }
    FillAudioInputLines();
    FillAudioFormats();
    BtSaveDevice->setEnabled(true);
}

void TFrmSetup::lineChange(QComboBox* list, const QString& kind) {
    if (!m_objLive) return;
    try {
        m_objLive->SelectDevice(kind, list->currentText(), QString());
    } catch (const engine::EngineError& e) {
        engineWarning(QStringLiteral("Can't set this line: "), e);
    }
}

void TFrmSetup::comboBoxVFChange() {
    if (!m_objLive) return;
    try {
        const engine::NamedVideoFormat format =
            m_objLive->GetVideoFormatByIndex(0, comboBoxVF->currentIndex());
        m_objLive->SetVideoFormat(0, format.record);
    } catch (const engine::EngineError& e) {
        engineWarning(QStringLiteral("Can't set this format: "), e);
    }
}

void TFrmSetup::comboBoxAFChange() {
    if (!m_objLive) return;
    try {
        const engine::NamedAudioFormat format =
            m_objLive->GetAudioFormatByIndex(0, comboBoxAF->currentIndex());
        m_objLive->SetAudioFormat(0, format.record);
    } catch (const engine::EngineError& e) {
        engineWarning(QStringLiteral("Can't set this format: "), e);
    }
}

} // namespace ravelin
