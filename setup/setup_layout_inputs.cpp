// The "Inputs" tab: channel buttons, source choice, device and network panels,
// the preview with its status, check boxes and volume, and the action buttons.

#include <QButtonGroup>
#include <QFrame>
#include <QRadioButton>
#include <QSlider>
#include <QValidator>

#include "base/video_widget.h"
#include "setup/setup_layout.h"

namespace ravelin::setup_layout {

namespace {

// The channel label is typed in capitals.
class UpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    // Rewrites the text in place, so typing "ch2" shows "CH2". Every input is Acceptable, so
    // nothing typed is refused and the cursor position is left alone.
    State validate(QString& input, int&) const override {
        input = input.toUpper();
        return Acceptable;
    }
};

// Shortens the many geometry literals; coordinates are relative to the parent widget, so those
// inside a panel start again from its own corner.
QRect r(int x, int y, int w, int h) {
    return QRect(x, y, w, h);
}

// Builds the panel from a table of rows. Each row carries the addresses of the InputsTab pointers
// it fills, so tab must be the caller's own struct, passed by reference.
void buildDevicePanel(QWidget* page, InputsTab& tab) {
    auto* panel = place(new QFrame(page), QStringLiteral("PanelDevices"), r(8, 124, 424, 172));
    tab.PanelDevices = panel;
    panel->setFrameShape(QFrame::StyledPanel);
    struct Row {
        const char* caption;
        const char* list;
        const char* side_button; // "Props" or "R" beside the list, or none
        const char* side_text;
        QComboBox** list_member;
        QPushButton** side_member;
    };
    // The order here is the order on screen, top to bottom. The audio line row has no side button,
    // hence its null entries.
    const Row rows[6] = {
        {"Video:", "comboBoxVideo", "buttonVPr", "Props", &tab.comboBoxVideo, &tab.buttonVPr},
        {"Line:", "comboBoxVL", "BtRefresh", "R", &tab.comboBoxVL, &tab.BtRefresh},
        {"Format:", "comboBoxVF", "buttonVFPr", "Props", &tab.comboBoxVF, &tab.buttonVFPr},
        {"Audio:", "comboBoxAudio", "buttonAPr", "Props", &tab.comboBoxAudio, &tab.buttonAPr},
        {"Line:", "comboBoxAL", nullptr, nullptr, &tab.comboBoxAL, nullptr},
        {"Format:", "comboBoxAF", "buttonAFPr", "Props", &tab.comboBoxAF, &tab.buttonAFPr},
    };
    for (int i = 0; i < 6; ++i) {
        // Rows are 27 pixels apart: the first starts at 8 and the sixth at 8 + 5 * 27 = 143,
        // ending at 167 inside the panel's height of 172. A seventh row would not fit.
        const int y = 8 + i * 27;
        label(panel, QString::fromUtf8(rows[i].caption), r(8, y, 54, 24));
        *rows[i].list_member = dropDown(panel, QString::fromLatin1(rows[i].list), r(64, y, 280, 24));
        // Skipping here also keeps the null side_member from being dereferenced below.
        if (!rows[i].side_button) continue;
        // The button text doubles as the switch: "R" gets the narrow width and the tooltip, other
        // texts the width of 64.
        const bool refresh = QLatin1String(rows[i].side_text) == QLatin1String("R");
        auto* side = *rows[i].side_member =
            button(panel, QString::fromLatin1(rows[i].side_button), QString::fromLatin1(rows[i].side_text),
                   r(350, y, refresh ? 30 : 64, 24));
        if (refresh) {
            side->setToolTip(QStringLiteral("Refresh"));
            side->setEnabled(false); // enabled for NDI sources
        }
    }
}

// Starts at 302, six pixels below the device panel, which ends at 124 + 172 = 296.
void buildNetworkPanel(QWidget* page, InputsTab& tab) {
    auto* panel = place(new QFrame(page), QStringLiteral("PanelNetwork"), r(8, 302, 424, 40));
    tab.PanelNetwork = panel;
    panel->setFrameShape(QFrame::StyledPanel);
    label(panel, QStringLiteral("URL"), r(8, 8, 40, 24));
    auto* url = tab.EdUrl = edit(panel, QStringLiteral("EdUrl"), r(64, 8, 350, 24));
    url->setPlaceholderText(QStringLiteral("rtsp://, srt://, udp://, http://, file://"));
    url->setToolTip(QStringLiteral("Duplo clique limpa o endereço"));
}

} // namespace

// Creates the whole page and returns pointers to its controls. The widgets belong to page through
// their Qt parents, so the pointers are valid only as long as those widgets live and must not be
// deleted through the struct as well.
InputsTab buildInputsTab(QWidget* page) {
    InputsTab tab;
    // Channel buttons.
    for (int n = 1; n <= 4; ++n)
        tab.btCh[n - 1] = button(page, QStringLiteral("btCh%1").arg(n), QStringLiteral("CH%1").arg(n),
                                 r(8 + (n - 1) * 82, 8, 78, 30));
    // CH4 ends at 8 + 3 * 82 + 78 = 332, so this button follows with the same gap of four pixels.
    tab.BtAudioOver =
        button(page, QStringLiteral("BtAudioOver"), QStringLiteral("Audio Over"), r(336, 8, 96, 30));

    // Names.
    label(page, QStringLiteral("Input"), r(8, 46, 44, 24));
    auto* input_name = tab.EdInputName = edit(page, QStringLiteral("EdInputName"), r(54, 46, 150, 24));
    // Not editable by the user; SelecionaEntrada fills it from the channel number.
    input_name->setEnabled(false);
    label(page, QStringLiteral("Label"), r(216, 46, 44, 24));
    auto* channel_label = tab.EdCanalName = edit(page, QStringLiteral("EdCanalName"), r(262, 46, 170, 24));
    // setValidator does not take ownership, so the line edit is also made the parent and deletes
    // the validator with itself.
    channel_label->setValidator(new UpperCaseValidator(channel_label));
    channel_label->setToolTip(QStringLiteral("Nome do canal no console"));

    // Kind of source.
    auto* source =
        group(page, QStringLiteral("RgInputSource"), QStringLiteral("Input Source"), r(8, 76, 424, 44));
    auto* choices = tab.RgInputSourceGroup = new QButtonGroup(source);
    choices->setObjectName(QStringLiteral("RgInputSourceGroup"));
    const char* captions[2] = {"Device SDI", "Camera IP"};
    for (int i = 0; i < 2; ++i) {
        auto* choice = place(new QRadioButton(QString::fromLatin1(captions[i]), source),
                             QStringLiteral("RgInputSource%1").arg(i), r(14 + i * 150, 18, 140, 22));
        // The explicit ids 0 and 1 are what sourceChoice returns and what is stored for the
        // channel, so the order of captions must not change.
        choices->addButton(choice, i);
    }
    // With one button checked from the start, checkedId has a valid id rather than -1.
    choices->button(0)->setChecked(true);

    // Both helpers write into the same tab, filling the panel, list and URL pointers that
    // connectInputs and the handlers use.
    buildDevicePanel(page, tab);
    buildNetworkPanel(page, tab);

    // Preview and its controls.
    auto* preview = tab.panelPreview =
        place(new VideoWidget(page), QStringLiteral("panelPreview"), r(444, 8, 448, 252));
    preview->setToolTip(QStringLiteral("Preview"));
    auto* status = tab.LblStatus =
        place(new QLabel(QStringLiteral("status"), page), QStringLiteral("LblStatus"), r(444, 264, 448, 20));
    status->setAlignment(Qt::AlignCenter);
    tab.checkBoxVideo =
        check(page, QStringLiteral("checkBoxVideo"), QStringLiteral("Video Preview"), r(444, 288, 116, 22));
    // Video preview starts on and audio preview off; showPreviewOf passes these states on when an
    // object is first shown.
    tab.checkBoxVideo->setChecked(true);
    tab.checkBoxAudio =
        check(page, QStringLiteral("checkBoxAudio"), QStringLiteral("Audio Preview"), r(562, 288, 116, 22));
    label(page, QStringLiteral("Vol."), r(684, 288, 32, 22));
    auto* volume = tab.trackBarVolume =
        place(new QSlider(Qt::Horizontal, page), QStringLiteral("trackBarVolume"), r(716, 288, 176, 22));
    // The range must come before the value, because the default maximum of 99 would cut 125 down.
    // Its upper end of 255 is also the divisor in trackBarVolumeChange.
    volume->setRange(0, 255);
    volume->setValue(125);
    volume->setToolTip(QStringLiteral("Preview volume"));

    // Actions.
    tab.buttonInit =
        button(page, QStringLiteral("buttonInit"), QStringLiteral("Inicializar"), r(444, 316, 106, 30));
    tab.buttonClose =
        button(page, QStringLiteral("buttonClose"), QStringLiteral("Fechar"), r(558, 316, 106, 30));
    // Nothing is open yet, so there is nothing to close until a try succeeds.
    tab.buttonClose->setEnabled(false);
    tab.BtExcluir =
        button(page, QStringLiteral("BtExcluir"), QStringLiteral("Excluir"), r(672, 316, 106, 30));
    // The four action buttons are 114 pixels apart, and this last one ends at 786 + 106 = 892,
    // level with the right edge of the preview.
    tab.BtSaveDevice =
        button(page, QStringLiteral("BtSaveDevice"), QStringLiteral("Salvar"), r(786, 316, 106, 30));
    return tab;
}

} // namespace ravelin::setup_layout
