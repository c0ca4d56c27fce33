#pragma once
// TFrmSetup: the set-up dialog ("Configuração do dispositivo de captura").
//
// A fixed-size modal dialog, client area 912 x 391, centred on the console, with
// three tabs: "Settings" (recording format and data locations), "Inputs" (the
// recorder channels' sources) and "Outputs" (program output and replay defaults).
// The console creates it from its "Setup" menu and frees it when it returns.
//
// Owns, while the console's event database is open, its own engine objects: a
// playlist with one live item "capture_live1" whose live capture object is the
// device the "Inputs" tab configures and previews, a file object that tries IP
// camera addresses, and a writer whose configuration lists the recording formats.
// With the database closed it creates none and only the data settings work.
//
// The "Settings" tab: the recording format, codecs and their attributes chosen
// on the dialog's writer and saved as its configuration text with the file
// extension; the database file (switched at once for the running console), the
// storage root and two recording options; "Limpar eventos" deletes every event.
// The data settings work also when the database did not open, so the operator
// can point the console at a good file.
//
// The "Inputs" tab: pick a channel (CH1 .. CH4, or "Audio Over", stored as 7),
// choose a capture device with its lines and formats or an IP camera URL, try it
// with "Inicializar", and "Salvar" it: the channel's settings and the engine's
// configuration file "replay_cardN.xml" in the application folder; the console
// then reopens that channel. "Excluir" forgets the channel's names and file.
//
// Everything runs on the UI thread; the dialog subscribes to no engine events.

#include <QDialog>
#include <functional>
#include <memory>

#include "setup/setup_layout.h"

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;

namespace ravelin::engine {
class EngineError;
class FileObject;
class LiveInput;
class MediaObject;
class PlaylistObject;
class WriterObject;
} // namespace ravelin::engine

namespace ravelin {

class ConsoleOperations;
class VideoWidget;

class TFrmSetup : public QDialog {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 912;
    static constexpr int kClientHeight = 391;
    // Caption of the warning box for engine errors on the "Inputs" tab.
    static QString warningCaption() { return QStringLiteral("External playlist samle"); }

    // `console` is what the dialog acts on; it opens over the console's window.
    explicit TFrmSetup(ConsoleOperations* console);
    ~TFrmSetup() override;

    template <typename T> T* control(const QString& name) const { return findChild<T*>(name); }

    // The selected channel: 0 none, 1 .. 4 a recorder channel, 7 "Audio Over".
    int selectedChannel() const { return ch_in; }
    // 1 from creation until the dialog has been shown and filled, 0 afterwards.
    int loadingFlag() const { return tag_; }
    // 1 while the "Settings" tab is shown: its list handlers and "Salvar" act only then.
    int settingsTabFlag() const { return settings_tag_; }
    // The "Outputs" tab's flag: 1 while it is shown with the event database open.
    int outputsTabFlag() const { return outputs_tab_flag_; }

    // The dialog's engine objects (null when the event database did not open).
    engine::LiveInput* liveObject() const { return m_objLive; }
    engine::FileObject* fileObject() const { return m_pFile.get(); }
    engine::PlaylistObject* playlistObject() const { return m_objPlaylist.get(); }
    engine::WriterObject* writerObject() const { return myWriter.get(); }
    // The object "Inicializar" started last (the live object until then).
    engine::MediaObject* currentObject() const { return m_pObject; }

    // Selects channel `entrada` (1 .. 4, or 7 for "Audio Over") and shows what
    // the settings hold for it. Other numbers are ignored.
    void SelecionaEntrada(int entrada);
    // Gives every control nested in `container` the container's enabled state.
    static void EnabledAsParent(QWidget* container);

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Life cycle (UFrmSetup.cpp).
    void buildLayout();
    void FormCreate();
    void FormShow();
    void FormClose();
    void InitObjects();
    // Runs an operator action; an error it raises is shown with its own text
    // instead of leaving the event loop.
    void guarded(const std::function<void()>& action);
    // Engine error on the "Inputs" tab: warning box, fixed prefix, CR LF, the error.
    void engineWarning(const QString& prefix, const engine::EngineError& error);

    // The "Settings" tab (setup_settings.cpp).
    void connectSettings();
    void tabChanged(int index);
    void fillCodecLists();
    void fillCodecList(QComboBox* list, const QString& category);
    void settingsTabShown();
    void fillDataSettings();
    void formatsChange();
    void codecChange(QComboBox* list, const QString& category);
    void showProps(const QString& category);
    void BtSaveCodecClick();
    void btdadosClick();
    void showDatabaseState();
    void BtImportarEventosClick();
    void BtStorageClick();
    void BtClearEventosClick();
    void BtSaveDataClick();

    // Lists of the "Inputs" tab (setup_input_lists.cpp).
    void connectLists();
    void fillDeviceList(QComboBox* list, const QString& kind, bool stop_when_empty);
    void FillVideoDeviceList();
    void FillAudioDeviceList();
    void FillVideoInputLines();
    void FillAudioInputLines();
    void FillVideoFormats();
    void FillAudioFormats();
    void fillProgramVideoFormats();
    void fillProgramAudioFormats();
    void comboBoxVideoChange();
    void comboBoxAudioChange();
    void lineChange(QComboBox* list, const QString& kind);
    void comboBoxVFChange();
    void comboBoxAFChange();
    QString webRtcParameters() const;

    // The "Outputs" tab (setup_outputs.cpp).
    void connectOutputs();
    void loadOutputsTab();
    void TSOutputsShow();
    void TSOutputsHide();
    void comboBoxVFOutPGMChange();
    void comboBoxAFOutPGMChange();
    void ChkRenderDeckClick();
    void CHKNDIClick();
    void ChKRTCClick();
    void checkBoxSecondMonitorClick();
    void refreshWebRtc();
    void EdServerRTCDblClick();
    void EdChannel_NameDblClick();
    void TrackSpeedChange();
    void btslowClick(int preset);
    void Button1Click();
    void BtSalvarClick();
    void showViewerPage();

    // Actions of the "Inputs" tab (setup_inputs.cpp).
    void connectInputs();
    int sourceChoice() const;
    void setSourceChoice(int position);
    void RgInputSourceClick();
    void buttonInitClick();
    void streamTried(const QString& error);
    void showTryOutcome(bool connected);
    void buttonCloseClick();
    void BtSaveDeviceClick();
    void BtExcluirClick();
    void EdUrlChange();
    void EdUrlClick();
    void EdUrlDblClick();
    void EdCanalNameClick();
    void previewCheckClick();
    void trackBarVolumeChange();
    void propsClick(const QString& kind, const QString& page);
    void showPreviewOf(engine::MediaObject* object);
    void setActionButtons(bool init, bool close, bool save);
    QString channelFile(int channel) const;

    ConsoleOperations* console_ = nullptr; // the dialog is the console window's child
    int tag_ = 0;
    int outputs_tab_flag_ = 0;
    int ch_in = 0;
    bool closed_ = false;
    bool shown_once_ = false;

    std::shared_ptr<engine::PlaylistObject> m_objPlaylist;
    engine::LiveInput* m_objLive = nullptr; // owned by the playlist's live item
    std::shared_ptr<engine::FileObject> m_pFile;
    bool stream_trying_ = false; // "Inicializar" waits for an IP camera's outcome
    std::shared_ptr<engine::WriterObject> myWriter;
    engine::MediaObject* m_pObject = nullptr;        // current object
    engine::MediaObject* m_pPreviewObject = nullptr; // object of the current preview

    int settings_tag_ = 0;
    // A server password the operator wrote into a "Banco de dados" address; "Salvar"
    // stores it in its own setting. Never shown.
    QString database_password_;
    setup_layout::SettingsTab settings_;
    setup_layout::InputsTab inputs_;
    setup_layout::OutputsTab outputs_;
};

} // namespace ravelin
