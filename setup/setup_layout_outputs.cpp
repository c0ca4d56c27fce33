// The "Outputs" tab: program output formats and playout card, replay defaults
// with the slow-motion presets, and the NDI / WebRTC outputs.

#include <QButtonGroup>
#include <QIntValidator>
#include <QSlider>

#include "setup/setup_layout.h"

namespace ravelin::setup_layout {

namespace {
// Builds the widgets of one tab page at fixed pixel positions and hands their pointers back in an
// OutputsTab. buildOutputsTab creates the struct, lets the three group builders fill it by
// reference, then adds the viewer label and the save button underneath. No stored value is read
// and no signal is connected here; that is left to the code that receives the pointers. Several
// list entries are later matched by text or by position, so their wording and order matter beyond
// the screen.
QRect r(int x, int y, int w, int h) {
    return QRect(x, y, w, h);
}

// Positions count from the group's own corner, since the widgets are created on the group and not
// on the page. The format and renderer lists get no entries here; TSOutputsShow refills the
// renderer list.
void buildProgramGroup(QWidget* page, OutputsTab& tab) {
    auto* program =
        group(page, QStringLiteral("GroupOutPGM"), QStringLiteral("Program Output"), r(8, 6, 280, 300));
    label(program, QStringLiteral("Video out Format"), r(12, 22, 250, 20));
    tab.comboBoxVFOutPGM = dropDown(program, QStringLiteral("comboBoxVFOutPGM"), r(12, 44, 256, 24));
    label(program, QStringLiteral("Audio out format:"), r(12, 76, 250, 20));
    tab.comboBoxAFOutPGM = dropDown(program, QStringLiteral("comboBoxAFOutPGM"), r(12, 98, 256, 24));
    label(program, QStringLiteral("DeckLink OUTPUT Setting"), r(12, 130, 250, 20));
    tab.ComboBoxRenderer = dropDown(program, QStringLiteral("ComboBoxRenderer"), r(12, 152, 256, 24));
    tab.ChkRenderDeck = check(program, QStringLiteral("ChkRenderDeck"), QStringLiteral("DecklinkOutPut"),
                              r(12, 184, 250, 22));
    tab.checkBoxSecondMonitor = check(program, QStringLiteral("checkBoxSecondMonitor"),
                                      QStringLiteral("Out second HDMI monitor"), r(12, 212, 250, 22));
    label(program, QStringLiteral("WebRTC interfaces"), r(12, 240, 110, 24));
    tab.EdRtcInterfaces = edit(program, QStringLiteral("EdRtcInterfaces"), r(124, 240, 144, 24));
    // A placeholder is not part of text(), so a field left empty is stored as empty text and not
    // as this phrase.
    tab.EdRtcInterfaces->setPlaceholderText(QStringLiteral("todas menos loopback"));
    label(program, QStringLiteral("Publish key"), r(12, 268, 110, 24));
    tab.EdPublishKey = edit(program, QStringLiteral("EdPublishKey"), r(124, 268, 144, 24));
    // Read-only stops typing but not setText, which is how loadOutputsTab fills the field; the
    // save does not write it back.
    tab.EdPublishKey->setReadOnly(true);
}

void buildReplayGroup(QWidget* page, OutputsTab& tab) {
    auto* replay = group(page, QStringLiteral("GroupReplay"), QStringLiteral("Replay"), r(296, 6, 292, 300));
    label(replay, QStringLiteral("BG"), r(12, 24, 56, 24));
    auto* background = tab.CbBG = dropDown(replay, QStringLiteral("CbBG"), r(70, 24, 160, 24));
    // These texts are themselves the stored values: the save writes the selected text and the load
    // looks for an exact match, so a reworded entry would no longer be found for a value stored
    // earlier.
    background->addItems({QStringLiteral("Black"), QStringLiteral("colorbars-hd"),
                          QStringLiteral("colorbars-ntsc"), QStringLiteral("Blue"), QStringLiteral("Green"),
                          QStringLiteral("Red")});
    // Adding entries to an empty list selects the first one, so the selection is cleared to keep
    // "nothing chosen" until the stored value is loaded.
    background->setCurrentIndex(-1);
    label(replay, QStringLiteral("Cue In"), r(12, 56, 56, 24));
    auto* cue_in = tab.ComboCueIn = dropDown(replay, QStringLiteral("ComboCueIn"), r(70, 56, 70, 24));
    // Counts down from -1 to -10, so the position is the absolute value minus one: "-2" sits at
    // index 1, which Button1Click relies on.
    for (int s = -1; s >= -10; --s)
        cue_in->addItem(QString::number(s));
    cue_in->setCurrentIndex(-1);
    label(replay, QStringLiteral("Cue Out"), r(150, 56, 56, 24));
    auto* cue_out = tab.ComboCueOut = dropDown(replay, QStringLiteral("ComboCueOut"), r(208, 56, 70, 24));
    // Runs from 10 down to 1, so the position is 10 minus the value: "5" sits at index 5.
    for (int s = 10; s >= 1; --s)
        cue_out->addItem(QString::number(s));
    cue_out->setCurrentIndex(-1);

    auto* slow =
        group(replay, QStringLiteral("GroupSlow"), QStringLiteral("Slow Presets"), r(8, 92, 276, 140));
    auto* presets = new QButtonGroup(slow);
    presets->setObjectName(QStringLiteral("GroupSlowPresets"));
    const char* captions[5] = {"25%", "33%", "50%", "75%", "100%"};
    for (int i = 0; i < 5; ++i) {
        // Each button is 50 wide on a step of 52, so the five start at 8, 60, 112, 164 and 216 and
        // end at 266, inside the 276 of the group.
        auto* preset = tab.btslow[i] = button(slow, QStringLiteral("btslow%1").arg(i + 1),
                                              QString::fromLatin1(captions[i]), r(8 + i * 52, 24, 50, 28));
        preset->setCheckable(true);
        // The group is exclusive by default, so one checked preset releases the other. The
        // explicit ids 1 to 5 match the object names and the slow_preset numbers, while the btslow
        // array counts from 0.
        presets->addButton(preset, i + 1);
    }
    auto* speed = tab.TrackSpeed =
        place(new QSlider(Qt::Horizontal, slow), QStringLiteral("TrackSpeed"), r(8, 62, 196, 24));
    // The range must contain the five factory speeds, because Button1Click passes each of them
    // through this slider and a value outside the range would be clamped.
    speed->setRange(-50, 200);
    speed->setValue(150);
    tab.LabelRate =
        place(new QLabel(QStringLiteral("100%"), slow), QStringLiteral("LabelRate"), r(212, 62, 56, 24));
    tab.Button1 =
        button(slow, QStringLiteral("Button1"), QStringLiteral("Factory defaults"), r(8, 98, 150, 28));

    label(replay, QStringLiteral("R1+R2"), r(12, 238, 56, 24));
    tab.ComboSplitA = dropDown(replay, QStringLiteral("ComboSplitA"), r(70, 238, 50, 24));
    tab.ComboSplitB = dropDown(replay, QStringLiteral("ComboSplitB"), r(126, 238, 50, 24));
    // The position is the camera number minus one; load and save convert between the two, so the
    // entries have to stay consecutive from 1.
    for (QComboBox* angle : {tab.ComboSplitA, tab.ComboSplitB})
        angle->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")});
    label(replay, QStringLiteral("Roll"), r(12, 268, 56, 24));
    tab.ComboRollShare = dropDown(replay, QStringLiteral("ComboRollShare"), r(70, 268, 90, 24));
    // Index 0 means the whole clip and is stored as 0. Each other entry must begin with its number
    // and a space, because the save keeps the text before the first space: "10 s" gives "10".
    tab.ComboRollShare->addItems({QStringLiteral("Clip inteiro"), QStringLiteral("2 s"),
                                  QStringLiteral("3 s"), QStringLiteral("4 s"), QStringLiteral("5 s"),
                                  QStringLiteral("8 s"), QStringLiteral("10 s")});
    tab.ComboRollTransition = dropDown(replay, QStringLiteral("ComboRollTransition"), r(166, 268, 54, 24));
    // Read by position, not by text: index 1 is stored as "dissolve" and the other case as "cut",
    // so the captions may change but not their order.
    tab.ComboRollTransition->addItems({QStringLiteral("Corte"), QStringLiteral("Fusão")});
    tab.ChkRollKeepMoment =
        check(replay, QStringLiteral("ChkRollKeepMoment"), QStringLiteral("Momento"), r(224, 268, 64, 24));
    tab.ChkRollKeepMoment->setToolTip(
        QStringLiteral("Cada ângulo continua do instante em que o anterior parou"));
}

void buildStreamingGroup(QWidget* page, OutputsTab& tab) {
    auto* rtc = group(page, QStringLiteral("GroupRTC"), QStringLiteral("NDI / WebRTC signalling server"),
                      r(596, 6, 296, 300));
    struct Row {
        const char* caption;
        const char* name;
        int y;
    };
    // Runs parallel to rows: entry i here receives the field built from rows[i], so both arrays
    // must keep the same order. The addresses of the members are held because the fields do not
    // exist until the loop creates them.
    QLineEdit** fields[8] = {&tab.EdServerRTC,   &tab.EdPortRTC,   &tab.EdRoomRTC,   &tab.EdChannel_Name,
                             &tab.EdTurn_Server, &tab.EdTurn_Port, &tab.EdTurn_User, &tab.EdTurn_Passwd};
    // The step is 26 within each block, but y jumps from 100 to 156 to leave room for the two
    // check boxes at 128.
    const Row rows[8] = {{"Signalling Server", "EdServerRTC", 22},
                         {"Port", "EdPortRTC", 48},
                         {"Group Room", "EdRoomRTC", 74},
                         {"ID", "EdChannel_Name", 100},
                         {"WebRTC Turn Server", "EdTurn_Server", 156},
                         {"Port", "EdTurn_Port", 182},
                         {"User", "EdTurn_User", 208},
                         {"Password", "EdTurn_Passwd", 234}};
    for (int i = 0; i < 8; ++i) {
        label(rtc, QString::fromLatin1(rows[i].caption), r(10, rows[i].y, 124, 24));
        *fields[i] = edit(rtc, QString::fromLatin1(rows[i].name), r(136, rows[i].y, 150, 24));
    }
    tab.CHKNDI = check(rtc, QStringLiteral("CHKNDI"), QStringLiteral("Saida NDI"), r(10, 128, 130, 22));
    tab.ChKRTC = check(rtc, QStringLiteral("ChKRTC"), QStringLiteral("Saida WebRTC"), r(136, 128, 150, 22));
    // Has to follow the loop, which is what sets this pointer.
    tab.EdTurn_Passwd->setEchoMode(QLineEdit::Password); // the TURN password is never shown
    // Empty until the operator names a relay: what each field takes.
    tab.EdTurn_Server->setPlaceholderText(QStringLiteral("ex.: turn.minharede.local"));
    tab.EdTurn_User->setPlaceholderText(QStringLiteral("usuário do servidor TURN"));
    tab.EdTurn_Passwd->setPlaceholderText(QStringLiteral("senha do servidor TURN"));
    tab.CHKTurnServer =
        check(rtc, QStringLiteral("CHKTurnServer"), QStringLiteral("Turn Server"), r(10, 264, 124, 22));
    label(rtc, QStringLiteral("Max viewers"), r(136, 264, 90, 24));
    tab.EdRtcMaxViewers = edit(rtc, QStringLiteral("EdRtcMaxViewers"), r(230, 264, 56, 24));
    // The validator belongs to the field and is deleted with it. It limits typing to the range 1
    // to 64, so 65 is refused.
    tab.EdRtcMaxViewers->setValidator(new QIntValidator(1, 64, tab.EdRtcMaxViewers));
}
} // namespace

// The struct holds plain pointers to widgets that live under the page, so they may be used only
// while the page exists. The page pointer is kept too, because connectOutputs watches it for show
// and hide events.
OutputsTab buildOutputsTab(QWidget* page) {
    OutputsTab tab;
    tab.page = page;
    buildProgramGroup(page, tab);
    buildReplayGroup(page, tab);
    buildStreamingGroup(page, tab);
    // The address viewers open in a browser to watch this station's room.
    tab.LblViewerPage = place(new QLabel(page), QStringLiteral("LblViewerPage"), r(8, 316, 760, 30));
    tab.LblViewerPage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tab.BtSalvar = button(page, QStringLiteral("BtSalvar"), QStringLiteral("Salvar"), r(782, 316, 110, 30));
    return tab;
}

} // namespace ravelin::setup_layout
