// The set-up's "Outputs" tab: program output formats and playout card, replay
// defaults and slow presets, the NDI, WebRTC and second-monitor outputs.

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSlider>
#include <cmath>
#include <functional>

#include "base/console_operations.h"
#include "base/console_settings.h"
#include "base/funcoes.h"
#include "engine/mix/mixer_object.h"
#include "engine/out/renderer_object.h"
#include "outputs/local_signal_server.h"
#include "setup/UFrmSetup.h"

namespace ravelin {

namespace {

// Connects the tab's widgets to the dialog, loads their stored values, applies some changes to the
// running console at once and stores the rest on "Salvar". The widgets in outputs_ must exist
// before connectOutputs, which also installs the event hook that tells when the page is shown or
// hidden. Showing the page with an open database fills the device list and sets outputs_tab_flag_,
// without which the save does nothing. Reads and writes go through acessaConfig by setting name,
// so load and save must use the same names. While tag_ is 1, the card, WebRTC and second-monitor
// handlers ignore changes.
const QString kLer = QStringLiteral("ler");
const QString kEscrever = QStringLiteral("escrever");
// Counted from 0 while presets are numbered from 1, so preset n uses entry n - 1. The values are
// percentages and have to fit the range of TrackSpeed.
const int kPresetDefaults[5] = {25, 33, 50, 75, 100};

// Runs `handler` for the events of the watched objects it accepts.
class EventHook : public QObject {
public:
    using Handler = std::function<void(QObject*, QEvent*)>;
    EventHook(QObject* parent, Handler handler) : QObject(parent), handler_(std::move(handler)) {}

protected:
    // Returning false lets the event go on to the widget, so a double click still does its normal
    // work in the field and the page still handles its own show and hide.
    bool eventFilter(QObject* watched, QEvent* event) override {
        handler_(watched, event);
        return false;
    }

private:
    Handler handler_;
};

QString read(const QString& name, const QString& fallback = QString()) {
    return acessaConfig(kLer, name, fallback);
}
void write(const QString& name, const QString& value) {
    acessaConfig(kEscrever, name, value);
}
void selectText(QComboBox* list, const QString& text) {
    // findText gives -1 for a text that is not in the list, which clears the selection instead of
    // leaving an earlier entry selected.
    list->setCurrentIndex(list->findText(text, Qt::MatchExactly));
}
QString selectedText(const QComboBox* list) {
    // No selection gives an empty text, and that is what the save then stores.
    return list->currentIndex() < 0 ? QString() : list->currentText();
}

// The NDI, WebRTC and TURN values, in the order "Salvar" writes them.
void writeStreamingSettings(const setup_layout::OutputsTab& t) {
    // Shared by "Salvar" and refreshWebRtc, so ticking WebRTC stores these values too, without
    // waiting for the save button.
    write(QStringLiteral("output_ndi"), configBoolText(t.CHKNDI->isChecked()));
    write(QStringLiteral("output_RTC"), configBoolText(t.ChKRTC->isChecked()));
    write(QStringLiteral("channel_name"), t.EdChannel_Name->text());
    write(QStringLiteral("server_Webrtc"), t.EdServerRTC->text());
    write(QStringLiteral("port_Webrtc"), t.EdPortRTC->text());
    write(QStringLiteral("room_Webrtc"), t.EdRoomRTC->text());
    write(QStringLiteral("Turn_Server"), t.EdTurn_Server->text());
    write(QStringLiteral("Turn_Port"), t.EdTurn_Port->text());
    write(QStringLiteral("Turn_User"), t.EdTurn_User->text());
    write(QStringLiteral("Turn_Password"), t.EdTurn_Passwd->text());
    write(QStringLiteral("Turn_Ativo"), configBoolText(t.CHKTurnServer->isChecked()));
    // Blanks around the text are dropped here and for the viewer limit; the fields above are
    // stored exactly as typed.
    write(QStringLiteral("webrtc_interfaces"), t.EdRtcInterfaces->text().trimmed());
    write(QStringLiteral("webrtc_max_viewers"), t.EdRtcMaxViewers->text().trimmed());
}

} // namespace

void TFrmSetup::connectOutputs() {
    const setup_layout::OutputsTab& t = outputs_;
    // activated comes only from a choice made by the operator, so the setCurrentIndex calls in
    // TSOutputsShow do not change the format on the program mixer.
    connect(t.comboBoxVFOutPGM, &QComboBox::activated, this, &TFrmSetup::comboBoxVFOutPGMChange);
    connect(t.comboBoxAFOutPGM, &QComboBox::activated, this, &TFrmSetup::comboBoxAFOutPGMChange);
    // A check box set to a new state, by the operator or by the opening, runs its handler.
    connect(t.ChkRenderDeck, &QCheckBox::toggled, this, &TFrmSetup::ChkRenderDeckClick);
    connect(t.CHKNDI, &QCheckBox::toggled, this, &TFrmSetup::CHKNDIClick);
    connect(t.ChKRTC, &QCheckBox::toggled, this, &TFrmSetup::ChKRTCClick);
    connect(t.checkBoxSecondMonitor, &QCheckBox::toggled, this, &TFrmSetup::checkBoxSecondMonitorClick);
    connect(t.TrackSpeed, &QSlider::valueChanged, this, &TFrmSetup::TrackSpeedChange);
    // n is captured by value, so each button keeps its own preset number after the loop has moved
    // on.
    for (int n = 1; n <= 5; ++n)
        connect(t.btslow[n - 1], &QPushButton::clicked, this, [this, n] { btslowClick(n); });
    connect(t.Button1, &QPushButton::clicked, this, &TFrmSetup::Button1Click);
    connect(t.BtSalvar, &QPushButton::clicked, this, &TFrmSetup::BtSalvarClick);
    // textChanged also reports changes made by setText, so loading or a double click refreshes the
    // viewer address just as typing does.
    for (QLineEdit* field : {t.EdServerRTC, t.EdPortRTC, t.EdRoomRTC})
        connect(field, &QLineEdit::textChanged, this, &TFrmSetup::showViewerPage);

    // The hook is owned by the dialog. The page and the two fields share it, so the handler tells
    // them apart by the watched pointer.
    auto* hook = new EventHook(this, [this](QObject* watched, QEvent* event) {
        if (watched == outputs_.page) {
            if (event->type() == QEvent::Show) TSOutputsShow();
            if (event->type() == QEvent::Hide) TSOutputsHide();
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            if (watched == outputs_.EdServerRTC) EdServerRTCDblClick();
            if (watched == outputs_.EdChannel_Name) EdChannel_NameDblClick();
        }
    });
    t.page->installEventFilter(hook);
    t.EdServerRTC->installEventFilter(hook);
    t.EdChannel_Name->installEventFilter(hook);
}

// The opening: every control of the tab takes its stored value, in this order.
void TFrmSetup::loadOutputsTab() {
    // Setting a check box to a new state runs its handler, so this loading is not passive: the
    // handlers that test tag_ stay quiet only while it is 1.
    const setup_layout::OutputsTab& t = outputs_;
    selectText(t.CbBG, read(QStringLiteral("background")));
    selectText(t.ComboCueIn, read(QStringLiteral("cue_in"), QStringLiteral("-2")));
    selectText(t.ComboCueOut, read(QStringLiteral("cue_out"), QStringLiteral("5")));
    for (int n = 1; n <= 5; ++n)
        t.btslow[n - 1]->setText(
            read(QStringLiteral("slow_preset%1").arg(n), QString::number(kPresetDefaults[n - 1])) +
            QLatin1Char('%'));
    // Multi-angle replay, as the console reads it (a pair that is not two different
    // cameras reads as 1 and 2).
    const ConsoleSettings settings = ConsoleSettings::read();
    // Cameras are stored counting from 1 and the list from 0, so the pair 1 and 2 selects indexes
    // 0 and 1.
    t.ComboSplitA->setCurrentIndex(settings.split_angles[0] - 1);
    t.ComboSplitB->setCurrentIndex(settings.split_angles[1] - 1);
    // The list holds whole seconds, so a fraction is rounded: 2.4 becomes 2 and selects "2 s",
    // while 0.3 becomes 0 and selects the whole clip.
    const int share = static_cast<int>(std::lround(settings.roll_seconds));
    if (share <= 0) {
        t.ComboRollShare->setCurrentIndex(0);
    } else {
        const QString text = QStringLiteral("%1 s").arg(share);
        // A stored length that the list lacks, such as 6, is added as "6 s" so that the next save
        // keeps it. The search before adding prevents duplicates when the tab is loaded again.
        if (t.ComboRollShare->findText(text) < 0) t.ComboRollShare->addItem(text);
        t.ComboRollShare->setCurrentIndex(t.ComboRollShare->findText(text));
    }
    // Anything other than "dissolve" falls back to index 0, the cut.
    t.ComboRollTransition->setCurrentIndex(settings.roll_transition == QLatin1String("dissolve") ? 1 : 0);
    t.ChkRollKeepMoment->setChecked(settings.roll_keep_moment);
    t.CHKNDI->setChecked(parseConfigBool(read(QStringLiteral("output_ndi"), QStringLiteral("0")), false));
    t.EdServerRTC->setText(read(QStringLiteral("server_Webrtc"), ConsoleSettings::defaultSignalingServer()));
    t.EdPortRTC->setText(read(QStringLiteral("port_Webrtc"), QStringLiteral("8889")));
    t.EdRoomRTC->setText(read(QStringLiteral("room_Webrtc"), QStringLiteral("BRACKWELL")));
    // The room must be loaded first, because the fallback name is the room text plus a random
    // number from 0 to 99. The fallback is not stored at this point, so it can differ at the next
    // opening until it is saved.
    t.EdChannel_Name->setText(
        read(QStringLiteral("channel_name"),
             t.EdRoomRTC->text() + QString::number(QRandomGenerator::global()->bounded(100))));
    // This box changes before the TURN fields are loaded. If ChKRTCClick were not held back by
    // tag_, it would store those fields before they had taken their stored values.
    t.ChKRTC->setChecked(parseConfigBool(read(QStringLiteral("output_RTC"), QStringLiteral("0")), false));
    t.CHKTurnServer->setChecked(configBool(QStringLiteral("Turn_Ativo"), false));
    t.EdTurn_Server->setText(read(QStringLiteral("Turn_Server"), QString()));
    t.EdTurn_Port->setText(read(QStringLiteral("Turn_Port"), QStringLiteral("3478")));
    t.EdTurn_User->setText(read(QStringLiteral("Turn_User"), QString()));
    t.EdTurn_Passwd->setText(read(QStringLiteral("Turn_Password"), QString()));
    t.EdRtcInterfaces->setText(read(QStringLiteral("webrtc_interfaces")));
    t.EdRtcMaxViewers->setText(read(QStringLiteral("webrtc_max_viewers"), QStringLiteral("8")));
    t.EdPublishKey->setText(read(QStringLiteral("webrtc_publish_key")));
    t.ChkRenderDeck->setChecked(configBool(QStringLiteral("output_decklink"), false));
    t.checkBoxSecondMonitor->setChecked(
        parseConfigBool(read(QStringLiteral("output_second_Monitor"), QStringLiteral("false")), false));
    // The fields report only real changes of text, so this call makes sure the label is filled
    // even when the loaded values equal those already present.
    showViewerPage();
}

void TFrmSetup::TSOutputsShow() {
    // With no console or a closed database the flag is not set here, so nothing is filled.
    if (!console_ || !console_->databaseOpen()) return;
    const setup_layout::OutputsTab& t = outputs_;
    outputs_tab_flag_ = 1;
    // The stored value is a position in the format list, so the list must already have its
    // entries; a missing or unreadable setting gives 0.
    t.comboBoxVFOutPGM->setCurrentIndex(parseConfigInt(read(QStringLiteral("format_videoOutPGM")), 0));
    t.comboBoxAFOutPGM->setCurrentIndex(parseConfigInt(read(QStringLiteral("format_AudioOutPGM")), 0));

    // The cards (and the test stand-in); NDI and WebRTC have check boxes of their own,
    // so a machine whose only renderers are those has no output device to offer.
    QStringList cards;
    engine::RendererObject* renderer = console_->cardRenderer();
    const int count = renderer->GetDeviceCount(0, QStringLiteral("renderer"));
    for (int i = 0; i < count; ++i) {
        QString name;
        renderer->GetDeviceByIndex(0, QStringLiteral("renderer"), i, &name, nullptr);
        if (name != engine::RendererObject::kNdiDevice && name != engine::RendererObject::kWebRtcDevice)
            cards << name;
    }
    QComboBox* list = t.ComboBoxRenderer;
    // The page can be shown many times, so the list is emptied first; otherwise the devices would
    // pile up on each visit.
    list->clear();
    if (cards.isEmpty()) {
        list->setEnabled(false);
        list->addItem(QStringLiteral("No Output device"));
        // Adding to an empty list selects the entry, so the selection is cleared. That way
        // selectedText returns empty text and the caption is not stored as a card name.
        list->setCurrentIndex(-1);
        return;
    }
    list->setEnabled(true);
    list->addItem(QStringLiteral("Nenhum device selecionado"));
    list->addItems(cards);
    list->setCurrentIndex(0);
    const QString card = read(QStringLiteral("PlayCard"));
    // The match ignores case. With no stored card, or one that is no longer present, nothing is
    // selected.
    list->setCurrentIndex(card.isEmpty() ? -1 : list->findText(card, Qt::MatchFixedString));
}

void TFrmSetup::TSOutputsHide() {
    // From here the save is refused until the page is shown again.
    outputs_tab_flag_ = 0;
}

void TFrmSetup::comboBoxVFOutPGMChange() {
    if (!console_) return;
    guarded([this] {
        // The list position is passed straight to the mixer as a format index, so the entries must
        // keep the order used by GetVideoFormatByIndex. The audio handler below depends on its own
        // list in the same way.
        engine::MixerObject& program = *console_->programMixer();
        program.SetVideoFormat(
            1, program.GetVideoFormatByIndex(1, outputs_.comboBoxVFOutPGM->currentIndex()).record);
    });
}

void TFrmSetup::comboBoxAFOutPGMChange() {
    if (!console_) return;
    guarded([this] {
        engine::MixerObject& program = *console_->programMixer();
        program.SetAudioFormat(
            1, program.GetAudioFormatByIndex(1, outputs_.comboBoxAFOutPGM->currentIndex()).record);
    });
}

void TFrmSetup::ChkRenderDeckClick() {
    // The dialog ticking the box as it opens starts nothing: the card on air stays as it is.
    if (tag_ == 1 || !console_) return;
    guarded([this] { console_->InitOutCards(outputs_.ChkRenderDeck->isChecked()); });
}

void TFrmSetup::CHKNDIClick() {
    // tag_ is not tested here, so a stored tick loaded into an unticked box also reaches
    // StartNDIOut1.
    if (!console_) return;
    guarded([this] { console_->StartNDIOut1(outputs_.CHKNDI->isChecked()); });
}

void TFrmSetup::ChKRTCClick() {
    if (tag_ == 1 || !console_) return;
    // Comes before the start so that the console has reloaded the addresses and TURN values now in
    // the fields. It also runs when the box is unticked.
    refreshWebRtc();
    guarded([this] {
        console_->StartRTCOut1(outputs_.ChKRTC->isChecked(), outputs_.CHKTurnServer->isChecked());
    });
}

void TFrmSetup::checkBoxSecondMonitorClick() {
    if (tag_ == 1 || !console_) return;
    if (outputs_.checkBoxSecondMonitor->isChecked())
        console_->showSecondMonitor();
    else
        console_->closeSecondMonitor();
}

// The NDI, WebRTC and TURN values, stored and taken by the console at once.
void TFrmSetup::refreshWebRtc() {
    // Storing comes first, so the settings already hold the new values when the console is told to
    // reload them.
    writeStreamingSettings(outputs_);
    if (console_) console_->reloadStreamingSettings();
}

// Our own signalling server on this machine.
void TFrmSetup::EdServerRTCDblClick() {
    outputs_.EdServerRTC->setText(ConsoleSettings::defaultSignalingServer());
}

void TFrmSetup::EdChannel_NameDblClick() {
    // Draws a new number from 0 to 99 behind the current room text: a draw of 42 appends "42".
    // Nothing is stored until the streaming values are next written.
    outputs_.EdChannel_Name->setText(outputs_.EdRoomRTC->text() +
                                     QString::number(QRandomGenerator::global()->bounded(100)));
}

void TFrmSetup::TrackSpeedChange() {
    outputs_.LabelRate->setText(QString::number(outputs_.TrackSpeed->value()) + QLatin1Char('%'));
}

// Preset `preset` (1..5) takes the track bar's speed at once.
void TFrmSetup::btslowClick(int preset) {
    const QString name = QStringLiteral("slow_preset%1").arg(preset);
    // Stored immediately, without "Salvar". With the slider at 150, preset 2 writes "150" to
    // slow_preset2, and the caption, read back from the settings, becomes "150%".
    write(name, QString::number(outputs_.TrackSpeed->value()));
    outputs_.btslow[preset - 1]->setText(read(name, QString::number(kPresetDefaults[preset - 1])) +
                                         QLatin1Char('%'));
}

void TFrmSetup::Button1Click() {
    for (int n = 1; n <= 5; ++n) {
        // The slider has to move first, because btslowClick takes its speed from there. After the
        // loop it rests at 100, the last default.
        outputs_.TrackSpeed->setValue(kPresetDefaults[n - 1]);
        btslowClick(n);
    }
    // Unlike the presets above, the background and the cues change only on screen here and are
    // stored by "Salvar".
    outputs_.CbBG->setCurrentIndex(0);
    outputs_.ComboCueIn->setCurrentIndex(1);
    outputs_.ComboCueOut->setCurrentIndex(6);
}

void TFrmSetup::BtSalvarClick() {
    // Requires a page shown with an open database. Otherwise the format and device lists may not
    // reflect the stored choice, and saving them would overwrite it.
    if (outputs_tab_flag_ != 1) return;
    const setup_layout::OutputsTab& t = outputs_;
    // Formats are stored as positions, while the background, cues and card below are stored as
    // texts. Reordering a format list therefore changes what a stored number selects.
    write(QStringLiteral("format_videoOutPGM"), QString::number(t.comboBoxVFOutPGM->currentIndex()));
    write(QStringLiteral("format_AudioOutPGM"), QString::number(t.comboBoxAFOutPGM->currentIndex()));
    write(QStringLiteral("background"), selectedText(t.CbBG));
    write(QStringLiteral("cue_in"), selectedText(t.ComboCueIn));
    write(QStringLiteral("cue_out"), selectedText(t.ComboCueOut));
    write(QStringLiteral("PlayCard"), selectedText(t.ComboBoxRenderer));
    write(QStringLiteral("output_decklink"), configBoolText(t.ChkRenderDeck->isChecked()));
    writeStreamingSettings(t);
    write(QStringLiteral("output_second_Monitor"), configBoolText(t.checkBoxSecondMonitor->isChecked()));
    // "R1+R2" needs two different cameras: the same one twice is not stored.
    if (t.ComboSplitA->currentIndex() != t.ComboSplitB->currentIndex())
        write(QStringLiteral("split_angles"), QStringLiteral("%1,%2")
                                                  .arg(t.ComboSplitA->currentIndex() + 1)
                                                  .arg(t.ComboSplitB->currentIndex() + 1));
    // The whole clip is tested by position because its caption has no number in front. For the
    // others the text before the first blank is kept, so "8 s" stores "8".
    write(QStringLiteral("roll_seconds"),
          t.ComboRollShare->currentIndex() <= 0
              ? QStringLiteral("0")
              : t.ComboRollShare->currentText().section(QLatin1Char(' '), 0, 0));
    write(QStringLiteral("roll_transition"),
          t.ComboRollTransition->currentIndex() == 1 ? QStringLiteral("dissolve") : QStringLiteral("cut"));
    write(QStringLiteral("roll_keep_moment"), configBoolText(t.ChkRollKeepMoment->isChecked()));
}

void TFrmSetup::showViewerPage() {
    const setup_layout::OutputsTab& t = outputs_;
    // Built from the texts on screen, saved or not, so the label follows the fields while they are
    // edited.
    const QString address =
        LocalSignalServer::viewerPageAddress(t.EdServerRTC->text(), t.EdPortRTC->text(), t.EdRoomRTC->text());
    t.LblViewerPage->setText(QStringLiteral("Viewer page: ") + address);
}

} // namespace ravelin
