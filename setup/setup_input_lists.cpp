// The six device, line and format lists of the "Inputs" tab: how each is filled
// from the dialog's live capture object and what a choice in it does.

#include <QAbstractButton>
#include <QComboBox>

#include "base/console_operations.h"
#include "base/console_settings.h"
#include "base/funcoes.h"
#include "engine/capture/live_input.h"
#include "engine/mix/mixer_object.h"
#include "setup/UFrmSetup.h"

namespace ravelin {

namespace {
// The line kinds go through the same device calls as the devices themselves, which is why
// fillDeviceList and lineChange serve different lists with only the kind changed.
const QString kVideo = QStringLiteral("video");
const QString kAudio = QStringLiteral("audio");
const QString kVideoLine = QStringLiteral("video::line-in");
const QString kAudioLine = QStringLiteral("audio::line-in");

// Selects the entry that equals the text, case included. When there is none the current choice
// stays, so callers run selectFirst beforehand to have a fallback.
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
        // The handler is captured by value because on_choice's parameter is gone by the time the
        // operator chooses.
        connect(list, &QComboBox::activated, this, [this, handler] { guarded(handler); });
    };
    on_choice(inputs_.comboBoxVideo, [this] { comboBoxVideoChange(); });
    on_choice(inputs_.comboBoxAudio, [this] { comboBoxAudioChange(); });
    on_choice(inputs_.comboBoxVL, [this] { lineChange(inputs_.comboBoxVL, kVideoLine); });
    on_choice(inputs_.comboBoxAL, [this] { lineChange(inputs_.comboBoxAL, kAudioLine); });
    on_choice(inputs_.comboBoxVF, [this] { comboBoxVFChange(); });
    on_choice(inputs_.comboBoxAF, [this] { comboBoxAFChange(); });
}

// The lists' common filling: every device of `kind`, then the one the live object
// has selected. Errors while filling are not shown; the first entry is taken.
void TFrmSetup::fillDeviceList(QComboBox* list, const QString& kind, bool stop_when_empty) {
    if (!m_objLive) return;
    try {
        list->clear();
        const int count = m_objLive->GetDeviceCount(0, kind);
        list->setEnabled(count > 0);
        // Callers choose whether an empty list ends here. If not, the loop and selectFirst do
        // nothing and the selected device is still asked for; the list stays disabled in both
        // cases.
        if (count <= 0 && stop_when_empty) return;
        for (int i = 0; i < count; ++i) {
            QString name, description;
            m_objLive->GetDeviceByIndex(0, kind, i, &name, &description);
            list->addItem(name);
        }
        // The first entry is set before the live object is asked, so it remains when the object
        // names no device or one that is not listed.
        selectFirst(list);
        QString name, parameters;
        int position = -1;
        m_objLive->GetSelectedDevice(kind, &name, &parameters, &position);
        if (!name.isEmpty()) selectExact(list, name);
    } catch (const engine::EngineError&) {
        selectFirst(list);
    }
}

// Unlike fillDeviceList, this changes the live object: it selects "<None>" and then runs the
// device change, which refills the lists that depend on the video device.
void TFrmSetup::FillVideoDeviceList() {
    if (!m_objLive) return;
    try {
        inputs_.comboBoxVideo->clear();
        const int count = m_objLive->GetDeviceCount(0, kVideo);
        inputs_.comboBoxVideo->setEnabled(count > 0);
        // Without a video device the method stops before the device change, so the line, format
        // and audio lists are not refilled from here.
        if (count <= 0) return;
        for (int i = 0; i < count; ++i) {
            QString name, description;
            m_objLive->GetDeviceByIndex(0, kVideo, i, &name, &description);
            inputs_.comboBoxVideo->addItem(name);
        }
        selectFirst(inputs_.comboBoxVideo);
        m_objLive->SelectDevice(kVideo, QStringLiteral("<None>"), QString());
        QString name, parameters;
        int position = -1;
        m_objLive->GetSelectedDevice(kVideo, &name, &parameters, &position);
        // position starts at -1, and an index of -1 leaves the list with no current entry, so this
        // shows what the object reports even in place of the first entry chosen above.
        inputs_.comboBoxVideo->setCurrentIndex(position);
        // Called directly because setting the index in code does not raise activated.
        comboBoxVideoChange();
        if (!name.isEmpty()) selectExact(inputs_.comboBoxVideo, name);
    } catch (const engine::EngineError&) {
        selectFirst(inputs_.comboBoxVideo);
    }
}

// This only fills the list and shows the selected device. The audio lines and formats are refilled
// by comboBoxAudioChange, which a position set in code does not run.
void TFrmSetup::FillAudioDeviceList() {
    fillDeviceList(inputs_.comboBoxAudio, kAudio, true);
}

void TFrmSetup::FillVideoInputLines() {
    fillDeviceList(inputs_.comboBoxVL, kVideoLine, false);
}

void TFrmSetup::FillAudioInputLines() {
    fillDeviceList(inputs_.comboBoxAL, kAudioLine, true);
}

// Works in two independent halves: the live input's formats, then the program output's. The second
// runs even when there is no live object or the first half ended in an engine error.
void TFrmSetup::FillVideoFormats() {
    if (m_objLive) {
        try {
            inputs_.comboBoxVF->clear();
            const int count = m_objLive->GetVideoFormatCount(0);
            inputs_.comboBoxVF->setEnabled(count > 0);
            if (count > 0) {
                for (int i = 0; i < count; ++i)
                    inputs_.comboBoxVF->addItem(m_objLive->GetVideoFormatByIndex(0, i).name);
                // Set before asking for the current format, so the first entry stays when that
                // format's name is not in the list.
                selectFirst(inputs_.comboBoxVF);
                selectExact(inputs_.comboBoxVF, m_objLive->GetVideoFormat(0).name);
            }
        } catch (const engine::EngineError&) {
            selectFirst(inputs_.comboBoxVF);
        }
    }
    fillProgramVideoFormats();
}

void TFrmSetup::FillAudioFormats() {
    if (m_objLive) {
        try {
            inputs_.comboBoxAF->clear();
            const int count = m_objLive->GetAudioFormatCount(0);
            inputs_.comboBoxAF->setEnabled(count > 0);
            if (count > 0) {
                for (int i = 0; i < count; ++i)
                    inputs_.comboBoxAF->addItem(m_objLive->GetAudioFormatByIndex(0, i).name);
                selectFirst(inputs_.comboBoxAF);
                selectExact(inputs_.comboBoxAF, m_objLive->GetAudioFormat(0).name);
            }
        } catch (const engine::EngineError&) {
            selectFirst(inputs_.comboBoxAF);
        }
    }
    // Outside the block above, so the program output's list is filled whatever happened to the
    // live input's.
    fillProgramAudioFormats();
}

// The program output's video formats, the one on air shown selected. Filling the
// list changes nothing on air: only the operator's choice applies a format.
void TFrmSetup::fillProgramVideoFormats() {
    // The console or its mixer may be absent; the list then stays as it is.
    if (!console_ || !console_->programMixer()) return;
    engine::MixerObject& program = *console_->programMixer();
    outputs_.comboBoxVFOutPGM->clear();
    const int count = program.GetVideoFormatCount(1);
    if (count < 1) {
        outputs_.comboBoxVFOutPGM->setEnabled(false);
        return;
    }
    outputs_.comboBoxVFOutPGM->setEnabled(true);
    // The format on air is recognised by its code and not by its name. Entries are added in the
    // mixer's index order, so the loop index is also the list position to select.
    const int on_air = program.GetVideoFormat(1).record.code;
    for (int i = 0; i < count; ++i) {
        const engine::NamedVideoFormat format = program.GetVideoFormatByIndex(1, i);
        outputs_.comboBoxVFOutPGM->addItem(format.name);
        if (format.record.code == on_air) outputs_.comboBoxVFOutPGM->setCurrentIndex(i);
    }
}

void TFrmSetup::fillProgramAudioFormats() {
    if (!console_ || !console_->programMixer()) return;
    engine::MixerObject& program = *console_->programMixer();
    outputs_.comboBoxAFOutPGM->clear();
    const int count = program.GetAudioFormatCount(1);
    if (count < 1) {
        outputs_.comboBoxAFOutPGM->setEnabled(false);
        return;
    }
    outputs_.comboBoxAFOutPGM->setEnabled(true);
    for (int i = 0; i < count; ++i)
        outputs_.comboBoxAFOutPGM->addItem(program.GetAudioFormatByIndex(1, i).name);
    selectFirst(outputs_.comboBoxAFOutPGM);
}

// The video device choice; a WebRTC device is reached through the signalling and
// TURN parameters as last saved.
void TFrmSetup::comboBoxVideoChange() {
    // While tag_ is not 0 the whole handler is skipped: no device is selected and no dependent
    // list is refilled.
    if (!m_objLive || tag_ != 0) return;
    const QString entry = inputs_.comboBoxVideo->currentText();
    try {
        // Any entry containing WebRTC, in either case, is selected under that plain name together
        // with its connection parameters; other entries are selected by their own text with none.
        if (entry.contains(QLatin1String("WebRTC"), Qt::CaseInsensitive))
            m_objLive->SelectDevice(kVideo, QStringLiteral("WebRTC"), webRtcParameters());
        else
            m_objLive->SelectDevice(kVideo, entry, QString());
    } catch (const engine::EngineError& e) {
        engineWarning(QStringLiteral("Can't set this device: "), e);
    }
    inputs_.BtRefresh->setEnabled(entry.contains(QLatin1String("NDI"), Qt::CaseInsensitive));
    // These three read the live object, so they must follow SelectDevice. They also run after a
    // refused choice, since the lists are filled from the object and not from the entry chosen.
    FillVideoInputLines();
    FillVideoFormats();
    FillAudioDeviceList();
}

// Builds a string of key=value fields separated by blanks, reading the settings afresh on each
// call. With a server named host and no port stored it begins signaling_server=host:8889, and the
// room follows.
QString TFrmSetup::webRtcParameters() const {
    const QString ler = QStringLiteral("ler");
    auto read = [&](const char* name, const QString& fallback) {
        return acessaConfig(ler, QString::fromLatin1(name), fallback);
    };
    const QString signalling = QStringLiteral("signaling_server=") +
                               read("server_Webrtc", ConsoleSettings::defaultSignalingServer()) +
                               QLatin1Char(':') + read("port_Webrtc", QStringLiteral("8889")) +
                               QStringLiteral(" room=") + read("room_Webrtc", QStringLiteral("BRACKWELL"));
    const QString turn_server = read("Turn_Server", QString());
    // The TURN part is built in any case but joined on only when use_turn holds. User ana on
    // server relay with no port stored gives turn_server=turn:ana@relay:3478, followed by the
    // password field.
    const QString turn = QStringLiteral("turn_server=turn:") + read("Turn_User", QString()) +
                         QLatin1Char('@') + turn_server + QLatin1Char(':') +
                         read("Turn_Port", QStringLiteral("3478")) + QLatin1Char(' ') +
                         QStringLiteral("turn_password=") + read("Turn_Password", QString());
    // TURN switched on with no server named yet adds nothing that could reach a relay.
    const bool use_turn =
        parseConfigBool(read("Turn_Ativo", QStringLiteral("0")), false) && !turn_server.trimmed().isEmpty();
    return use_turn ? signalling + QLatin1Char(' ') + turn : signalling;
}

void TFrmSetup::comboBoxAudioChange() {
    if (!m_objLive) return;
    try {
        m_objLive->SelectDevice(kAudio, inputs_.comboBoxAudio->currentText(), QString());
    } catch (const engine::EngineError& e) {
        engineWarning(QStringLiteral("Can't set this device: "), e);
    }
    // The lines and formats are read from the live object, so they are refilled only after the
    // device has been selected.
    FillAudioInputLines();
    FillAudioFormats();
    inputs_.BtSaveDevice->setEnabled(true);
}

// Serves both line lists; kind tells the live object which of them the chosen text belongs to. No
// other list is refilled after a line choice.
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
        // The list position doubles as the engine's format index, because FillVideoFormats adds
        // the entries in index order: the third entry is index 2. Sorting the list or putting an
        // extra entry at its head would apply another format than the one shown.
        const engine::NamedVideoFormat format =
            m_objLive->GetVideoFormatByIndex(0, inputs_.comboBoxVF->currentIndex());
        m_objLive->SetVideoFormat(0, format.record);
    } catch (const engine::EngineError& e) {
        engineWarning(QStringLiteral("Can't set this format: "), e);
    }
}

void TFrmSetup::comboBoxAFChange() {
    if (!m_objLive) return;
    // Relies on FillAudioFormats adding entries in index order, as the video list does. An engine
    // error from the lookup or from the setting ends in the same warning.
    try {
        const engine::NamedAudioFormat format =
            m_objLive->GetAudioFormatByIndex(0, inputs_.comboBoxAF->currentIndex());
        m_objLive->SetAudioFormat(0, format.record);
    } catch (const engine::EngineError& e) {
        engineWarning(QStringLiteral("Can't set this format: "), e);
    }
}

} // namespace ravelin
