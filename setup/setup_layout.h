#pragma once
// Layout of the set-up dialog's tabs: every control named with its own name,
// placed with absolute geometry inside the fixed 912 x 391 dialog. Layout only:
// the dialog connects the handlers.

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRect>

class QButtonGroup;
class QPlainTextEdit;
class QSlider;

namespace ravelin {
class VideoWidget;
}

namespace ravelin::setup_layout {

template <typename T> T* place(T* widget, const QString& name, const QRect& geometry) {
    if (!name.isEmpty()) widget->setObjectName(name);
    widget->setGeometry(geometry);
    return widget;
}

inline QLabel* label(QWidget* parent, const QString& text, const QRect& geometry,
                     Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    auto* l = place(new QLabel(text, parent), QString(), geometry);
    l->setAlignment(align);
    return l;
}

inline QPushButton* button(QWidget* parent, const QString& name, const QString& text, const QRect& geometry) {
    return place(new QPushButton(text, parent), name, geometry);
}

inline QComboBox* dropDown(QWidget* parent, const QString& name, const QRect& geometry) {
    return place(new QComboBox(parent), name, geometry);
}

inline QLineEdit* edit(QWidget* parent, const QString& name, const QRect& geometry) {
    return place(new QLineEdit(parent), name, geometry);
}

inline QCheckBox* check(QWidget* parent, const QString& name, const QString& text, const QRect& geometry) {
    return place(new QCheckBox(text, parent), name, geometry);
}

inline QGroupBox* group(QWidget* parent, const QString& name, const QString& title, const QRect& geometry) {
    return place(new QGroupBox(title, parent), name, geometry);
}

// The controls of the "Inputs" tab the dialog drives, named as the controls are
// ("btCh1" .. "btCh4" as an array).
struct InputsTab {
    QPushButton* btCh[4] = {};
    QPushButton* BtAudioOver = nullptr;
    QLineEdit* EdInputName = nullptr;
    QLineEdit* EdCanalName = nullptr;
    QButtonGroup* RgInputSourceGroup = nullptr;
    QWidget* PanelDevices = nullptr;
    QComboBox* comboBoxVideo = nullptr;
    QComboBox* comboBoxVL = nullptr;
    QComboBox* comboBoxVF = nullptr;
    QComboBox* comboBoxAudio = nullptr;
    QComboBox* comboBoxAL = nullptr;
    QComboBox* comboBoxAF = nullptr;
    QPushButton* buttonVPr = nullptr;
    QPushButton* buttonVFPr = nullptr;
    QPushButton* buttonAPr = nullptr;
    QPushButton* buttonAFPr = nullptr;
    QPushButton* BtRefresh = nullptr;
    QWidget* PanelNetwork = nullptr;
    QLineEdit* EdUrl = nullptr;
    VideoWidget* panelPreview = nullptr;
    QLabel* LblStatus = nullptr;
    QCheckBox* checkBoxVideo = nullptr;
    QCheckBox* checkBoxAudio = nullptr;
    QSlider* trackBarVolume = nullptr;
    QPushButton* buttonInit = nullptr;
    QPushButton* buttonClose = nullptr;
    QPushButton* BtExcluir = nullptr;
    QPushButton* BtSaveDevice = nullptr;
};

// The controls of the "Outputs" tab the dialog drives ("btslow1" .. "btslow5" as an array).
struct OutputsTab {
    QWidget* page = nullptr;
    QComboBox* comboBoxVFOutPGM = nullptr;
    QComboBox* comboBoxAFOutPGM = nullptr;
    QComboBox* ComboBoxRenderer = nullptr;
    QCheckBox* ChkRenderDeck = nullptr;
    QCheckBox* checkBoxSecondMonitor = nullptr;
    QComboBox* CbBG = nullptr;
    QComboBox* ComboCueIn = nullptr;
    QComboBox* ComboCueOut = nullptr;
    QPushButton* btslow[5] = {};
    QSlider* TrackSpeed = nullptr;
    QLabel* LabelRate = nullptr;
    QPushButton* Button1 = nullptr;
    // Multi-angle replay: the two cameras of "R1+R2", each angle's share of an angle
    // roll ("Clip inteiro" or seconds), the change between angles and keeping the moment.
    QComboBox* ComboSplitA = nullptr;
    QComboBox* ComboSplitB = nullptr;
    QComboBox* ComboRollShare = nullptr;
    QComboBox* ComboRollTransition = nullptr;
    QCheckBox* ChkRollKeepMoment = nullptr;
    QLineEdit* EdServerRTC = nullptr;
    QLineEdit* EdPortRTC = nullptr;
    QLineEdit* EdRoomRTC = nullptr;
    QLineEdit* EdChannel_Name = nullptr;
    QCheckBox* CHKNDI = nullptr;
    QCheckBox* ChKRTC = nullptr;
    QLineEdit* EdTurn_Server = nullptr;
    QLineEdit* EdTurn_Port = nullptr;
    QLineEdit* EdTurn_User = nullptr;
    QLineEdit* EdTurn_Passwd = nullptr;
    QCheckBox* CHKTurnServer = nullptr;
    // The WebRTC output on the network: the interfaces ICE may use, the viewers served
    // at once, and the key the signalling server asks of this station (shown read-only,
    // for a server on another machine).
    QLineEdit* EdRtcInterfaces = nullptr;
    QLineEdit* EdRtcMaxViewers = nullptr;
    QLineEdit* EdPublishKey = nullptr;
    QLabel* LblViewerPage = nullptr; // the browser viewer page's address for the room
    QPushButton* BtSalvar = nullptr;
};

// The controls of the "Settings" tab: the recording format ("Codec Setting") and
// the data locations ("Localização de arquivos").
struct SettingsTab {
    QComboBox* formats = nullptr;
    QComboBox* videocodec = nullptr;
    QComboBox* audiocodec = nullptr;
    QPushButton* FormatProps = nullptr;
    QPushButton* VideoCodecProps = nullptr;
    QPushButton* AudioCodecProps = nullptr;
    QComboBox* ComboExt = nullptr;
    QPlainTextEdit* EdParCodec = nullptr;
    QPushButton* BtSaveCodec = nullptr;
    QLineEdit* EdBanco = nullptr;
    QPushButton* btdados = nullptr;
    QLineEdit* EdStorage = nullptr;
    QPushButton* BtStorage = nullptr;
    QCheckBox* CHKSavePVWProcess = nullptr;
    QCheckBox* CHKSaveRecStorage = nullptr;
    QPushButton* BtClearEventos = nullptr;
    QPushButton* BtSaveData = nullptr;
    // The remote control's port and access key, shown read-only.
    QLabel* LblRemotePort = nullptr;
    QLineEdit* EdRemoteKey = nullptr;
    // Which kind of database is open, where, whether it answers, the marks waiting.
    QLabel* LblBancoEstado = nullptr;
    // Copies an event file into the server that is open.
    QPushButton* BtImportarEventos = nullptr;
};

// The three tab pages.
SettingsTab buildSettingsTab(QWidget* page);
InputsTab buildInputsTab(QWidget* page);
OutputsTab buildOutputsTab(QWidget* page);

} // namespace ravelin::setup_layout
