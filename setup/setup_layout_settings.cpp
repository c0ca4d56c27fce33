// The "Settings" tab: the recording format ("Codec Setting") and the data
// locations ("Localização de arquivos").

#include <QAbstractItemView>
#include <QPlainTextEdit>

#include "setup/setup_layout.h"

namespace ravelin::setup_layout {

namespace {
// Builds the two groups of another tab page, codec choice on the left and data locations on the
// right, and returns their widget pointers in a SettingsTab. Each builder fills its own part of
// the struct by reference and has its own save button, so the halves can be stored separately.
// Values and signal connections are left to the code that receives the struct.
QRect r(int x, int y, int w, int h) {
    return QRect(x, y, w, h);
}

void buildCodecGroup(QWidget* page, SettingsTab& tab) {
    auto* codec =
        group(page, QStringLiteral("GroupCodec"), QStringLiteral("Codec Setting"), r(8, 6, 440, 340));
    struct Row {
        const char* caption;
        const char* list;
        const char* props;
    };
    // The three arrays run in parallel: row i names the widgets whose pointers go into lists[i]
    // and props[i]. A new row needs an entry in each array and a higher loop limit.
    const Row rows[3] = {{"Formato", "formats", "FormatProps"},
                         {"Video", "videocodec", "VideoCodecProps"},
                         {"Audio", "audiocodec", "AudioCodecProps"}};
    QComboBox** lists[3] = {&tab.formats, &tab.videocodec, &tab.audiocodec};
    QPushButton** props[3] = {&tab.FormatProps, &tab.VideoCodecProps, &tab.AudioCodecProps};
    for (int i = 0; i < 3; ++i) {
        // Gives 24, 54 and 84, so the extension row at 114 continues the same step of 30; a fourth
        // row would land on it.
        const int y = 24 + i * 30;
        label(codec, QString::fromUtf8(rows[i].caption), r(12, y, 76, 24));
        auto* list = dropDown(codec, QString::fromLatin1(rows[i].list), r(90, y, 200, 24));
        // Sets a minimum for the popup, not the closed box, so that the open list is at least as
        // wide as the control.
        list->view()->setMinimumWidth(200);
        *lists[i] = list;
        *props[i] = button(codec, QString::fromLatin1(rows[i].props), QStringLiteral("Show Props"),
                           r(298, y, 110, 24));
    }
    label(codec, QStringLiteral("Extensão"), r(12, 114, 76, 24));
    tab.ComboExt = dropDown(codec, QStringLiteral("ComboExt"), r(90, 114, 120, 24));
    tab.ComboExt->setEditable(true);
    // The box is editable so that an extension outside the list can be typed; NoInsert keeps Enter
    // from adding that text to the entries.
    tab.ComboExt->setInsertPolicy(QComboBox::NoInsert);
    label(codec, QStringLiteral("Parâmetros"), r(12, 144, 120, 20));
    tab.EdParCodec = place(new QPlainTextEdit(codec), QStringLiteral("EdParCodec"), r(12, 166, 416, 132));
    // Wrapping affects only the display: toPlainText returns the parameters without line breaks at
    // the wrapped places.
    tab.EdParCodec->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    tab.BtSaveCodec =
        button(codec, QStringLiteral("BtSaveCodec"), QStringLiteral("Salvar"), r(318, 304, 110, 28));
}

void buildDataGroup(QWidget* page, SettingsTab& tab) {
    auto* data = group(page, QStringLiteral("GroupData"), QStringLiteral("Localização de arquivos"),
                       r(456, 6, 436, 340));
    label(data, QStringLiteral("Banco de dados"), r(12, 24, 300, 20));
    tab.EdBanco = edit(data, QStringLiteral("EdBanco"), r(12, 46, 316, 24));
    tab.btdados = button(data, QStringLiteral("btdados"), QStringLiteral("Dados"), r(336, 46, 88, 24));
    label(data, QStringLiteral("Armazenamento de clipes:"), r(12, 80, 300, 20));
    tab.EdStorage = edit(data, QStringLiteral("EdStorage"), r(12, 102, 316, 24));
    // The folder is not typed here; BtStorage opens a dialog and puts the chosen path in with
    // setText, which read-only mode does not block. The database field above stays editable
    // because a server address may be typed into it.
    tab.EdStorage->setReadOnly(true);
    tab.BtStorage = button(data, QStringLiteral("BtStorage"), QStringLiteral("Storage"), r(336, 102, 88, 24));
    tab.CHKSavePVWProcess = check(data, QStringLiteral("CHKSavePVWProcess"),
                                  QStringLiteral("Save PVW process"), r(12, 140, 200, 22));
    tab.CHKSaveRecStorage = check(data, QStringLiteral("CHKSaveRecStorage"),
                                  QStringLiteral("Save REC storage"), r(12, 166, 200, 22));
    tab.LblRemotePort = label(data, QStringLiteral("Controle remoto"), r(12, 200, 412, 20));
    // label() is given no object name, so the labels that are updated later get theirs separately.
    tab.LblRemotePort->setObjectName(QStringLiteral("LblRemotePort"));
    tab.EdRemoteKey = edit(data, QStringLiteral("EdRemoteKey"), r(12, 222, 412, 24));
    tab.EdRemoteKey->setReadOnly(true);
    tab.LblBancoEstado = label(data, QString(), r(12, 252, 412, 44));
    tab.LblBancoEstado->setObjectName(QStringLiteral("LblBancoEstado"));
    // The state text varies in length, so it wraps inside a box 44 high instead of being cut at
    // the right edge.
    tab.LblBancoEstado->setWordWrap(true);
    tab.BtClearEventos =
        button(data, QStringLiteral("BtClearEventos"), QStringLiteral("Limpar eventos"), r(12, 304, 130, 28));
    tab.BtImportarEventos = button(data, QStringLiteral("BtImportarEventos"),
                                   QStringLiteral("Importar eventos"), r(150, 304, 156, 28));
    tab.BtSaveData =
        button(data, QStringLiteral("BtSaveData"), QStringLiteral("Salvar"), r(314, 304, 110, 28));
}
} // namespace

SettingsTab buildSettingsTab(QWidget* page) {
    SettingsTab tab;
    buildCodecGroup(page, tab);
    buildDataGroup(page, tab);
    return tab;
}

} // namespace ravelin::setup_layout
