// The set-up dialog and its "Inputs" tab, driven through its controls: opening
// from the console, channel selection, source choice, the device lists, trying an
// input, saving and deleting a channel and what the console's channels do then.

#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>
#include <QtWidgets>

#include "app/UFrmRavelin.h"
#include "base/funcoes.h"
#include "base/messages.h"
#include "base/style.h"
#include "base/video_widget.h"
#include "capture/MFWriter.h"
#include "capture/channels_panel.h"
#include "engine/capture/live_input.h"
#include "engine/play/file_object.h"
#include "engine/play/playlist_object.h"
#include "engine/record/writer_object.h"
#include "setup/UFrmSetup.h"
#include "support/media_fixtures.h"
#include "support/test_support.h"

using namespace ravelin;

namespace {

// The start of a message that deletingChannel2 matches with startsWith, so whatever follows it in
// the shown text is left open.
const QString kCaptureFailed = QStringLiteral("Não foi possível inicializar os objetos de captura");

// Builds a fresh handle at each call and returns it as an unnamed value, which C++17 constructs in
// place, since QSettings cannot be copied. init() empties the store through it and
// actionsNeedAChannel lists its keys, both bypassing acessaConfig.
QSettings settingsStore() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, "Brackwell", "RAVELIN-2021");
}

// Writes through acessaConfig, the same function stored() reads with, so a test goes through the
// program's own route to the settings. Tests that need stored values call this before openSetup().
void store(const QString& name, const QString& value) {
    acessaConfig(QStringLiteral("escrever"), name, value);
}

// Passes "<absent>" as the fallback, which lets a test tell a key that was not written from one
// holding an empty text: after a device is saved input_url2 reads "<absent>", while after
// "Excluir" input_name2 reads "".
QString stored(const QString& name) {
    return acessaConfig(QStringLiteral("ler"), name, QStringLiteral("<absent>"));
}

QString cardPath(int channel) {
    return applicationFolder() + QStringLiteral("replay_card%1.xml").arg(channel);
}

// Returns the engine's view of the chosen device, which can differ from what the list shows. The
// name stays empty when the engine reports none, as the tests expect for an IP camera or a device
// position that is gone. Pass `parameters` to receive the device's parameter text too.
QString selectedDevice(engine::LiveInput* live, const QString& kind, QString* parameters = nullptr) {
    QString name;
    live->GetSelectedDevice(kind, &name, parameters, nullptr);
    return name;
}

} // namespace

// Fixture that Qt Test drives through its slots: initTestCase once, then init, the test and
// cleanup for each data row, with the matching _data slot supplying the rows. A typical test
// writes settings with store(), builds engine, console and dialog with openSetup(), works the
// controls through click() and choose(), then compares the controls, the engine objects, the
// settings and the logged messages. The three owning pointers are the state the helpers share, and
// the helpers need openSetup() or an equivalent to have run.
class TestSetupInputs : public QObject {
    Q_OBJECT
    QString folder_;
    QString clip_;
    // Declared in building order: the console takes a reference to the engine and the dialog a
    // pointer to the console. Members are destroyed in reverse, which matches the order cleanup()
    // uses.
    std::unique_ptr<engine::Engine> engine_;
    std::unique_ptr<TFrmRavelin> console_;
    std::unique_ptr<TFrmSetup> dialog_;

    // The console shown with its event database open, and the set-up opened on it
    // at the "Inputs" tab.
    void openSetup(bool database_open = true) {
        // The order is fixed, since each object is handed the one before it. With database_open
        // false the console is built but not shown, which is how
        // databaseClosedOpensWithoutEngineObjects gets a dialog on a console without a database.
        engine_ = std::make_unique<engine::Engine>();
        console_ = std::make_unique<TFrmRavelin>(*engine_);
        // Shown, the console opens its event database; never shown, it has none.
        if (database_open) {
            console_->show();
            QVERIFY(console_->databaseOpen());
        }
        dialog_ = std::make_unique<TFrmSetup>(console_.get());
        dialog_->show();
        // The dialog opens on tab 0, "Settings", so without this the "Inputs" page would be hidden
        // while the tests click on it.
        dialog_->control<QTabWidget>("PageControl1")->setCurrentIndex(1);
    }

    // A null result ends the whole test program through qFatal with the control's name, so callers
    // use the pointer without checking it. The default type QWidget serves callers such as
    // enabled() that need nothing specific to a kind of control.
    template <typename T = QWidget> T* ctl(const char* name) const {
        T* found = dialog_->control<T>(QString::fromLatin1(name));
        if (!found) qFatal("no control %s", name);
        return found;
    }
    // Sends a real press and release, so a disabled button ignores it just as it would for the
    // operator. A test that expects a click to change nothing should therefore check first that
    // the button is enabled, as actionsNeedAChannel does.
    void click(const char* name) { QTest::mouseClick(ctl<QAbstractButton>(name), Qt::LeftButton); }
    // isEnabled() also reflects the parents: a control inside a disabled panel reads as disabled
    // here whatever its own setting. sourceChoiceSwitchesPanels uses isEnabledTo() where that
    // difference matters.
    bool enabled(const char* name) const { return ctl(name)->isEnabled(); }
    // The operator picks `text` in a list (added first when the engine does not offer it).
    void choose(const char* list, const QString& text) {
        auto* combo = ctl<QComboBox>(list);
        // findText matches the whole text and its case, so "webrtc" is added as a new entry even
        // if "WebRTC Input" is listed. Adding unknown texts is what lets listChangeErrors choose
        // something the engine refuses.
        if (combo->findText(text) < 0) combo->addItem(text);
        const int index = combo->findText(text);
        combo->setCurrentIndex(index);
        // setCurrentIndex does not emit activated, which Qt reserves for a choice made by the
        // user, so it is emitted by hand. It goes out even if the entry was already the current
        // one.
        emit combo->activated(index);
    }
    // The source is switched first because EdUrl is disabled under "Device SDI" and a disabled
    // field takes no keys. The field is emptied since selecting a channel may have filled in its
    // stored address, and the text is typed key by key so that the dialog reacts to each
    // character.
    void chooseCameraIp(const QString& url) {
        click("RgInputSource1");
        auto* edit = ctl<QLineEdit>("EdUrl");
        edit->clear();
        QTest::keyClicks(edit, url);
    }

private slots:
    // Runs once, before the first window is built. The isolated folder has to come first because
    // the clip is written into it, and the message mode has to be set before a test can raise a
    // message that it reads back with shownMessages(). A failure here makes Qt Test skip the test
    // functions.
    void initTestCase() {
        folder_ = testing::isolateSettings(QStringLiteral("setup_inputs"));
        qputenv("RAVELIN_MESSAGES", "log");
        applyVisualStyle(*qApp);
        clip_ = folder_ + QStringLiteral("/clip.avi");
        // writeTestClip reports failure through its returned text, and an empty text means the
        // clip was written; the text becomes the failure message.
        const QString error = testing::writeTestClip(clip_, 320, 180, 60, 30, testing::ClipCodec::MjpegAvi);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void init() {
        // Starts each row unconfigured, so nothing saved by an earlier row can reach the next. The
        // card files lie outside the settings and are removed separately: 0 is the number of "no
        // channel", for which actionsNeedAChannel creates a file, and 7 is "Audio Over".
        settingsStore().clear();
        for (int n = 0; n <= 7; ++n)
            QFile::remove(cardPath(n));
        // Tests compare the exact number of messages or expect none, so leftovers from the
        // previous row would fail them.
        clearShownMessages();
    }

    void cleanup() {
        // Releases the dialog before the console it was built on, and the console before the
        // engine it refers to. Qt Test calls this after a failed test too, and deletingChannel2
        // calls it by hand; the second call then finds null pointers, on which reset() does
        // nothing.
        dialog_.reset();
        console_.reset();
        engine_.reset();
    }

    // Every control of the three tabs, with its caption.
    void controlsOfTheTabs_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        // Pairs of control name and caption. An empty caption is compared only if the control
        // turns out to be a button, a label or a group box; for fields, lists and panels the row
        // just proves that the control exists.
        const char* const rows[][2] = {// Inputs
                                       {"btCh1", "CH1"},
                                       {"btCh2", "CH2"},
                                       {"btCh3", "CH3"},
                                       {"btCh4", "CH4"},
                                       {"BtAudioOver", "Audio Over"},
                                       {"EdInputName", ""},
                                       {"EdCanalName", ""},
                                       {"RgInputSource", "Input Source"},
                                       {"RgInputSource0", "Device SDI"},
                                       {"RgInputSource1", "Camera IP"},
                                       {"EdUrl", ""},
                                       {"comboBoxVideo", ""},
                                       {"comboBoxVL", ""},
                                       {"comboBoxVF", ""},
                                       {"comboBoxAudio", ""},
                                       {"comboBoxAL", ""},
                                       {"comboBoxAF", ""},
                                       {"buttonVPr", "Props"},
                                       {"buttonVFPr", "Props"},
                                       {"buttonAPr", "Props"},
                                       {"buttonAFPr", "Props"},
                                       {"BtRefresh", "R"},
                                       {"buttonInit", "Inicializar"},
                                       {"buttonClose", "Fechar"},
                                       {"BtExcluir", "Excluir"},
                                       {"BtSaveDevice", "Salvar"},
                                       {"panelPreview", ""},
                                       {"LblStatus", "status"},
                                       {"checkBoxVideo", "Video Preview"},
                                       {"checkBoxAudio", "Audio Preview"},
                                       {"trackBarVolume", ""},
                                       {"PanelDevices", ""},
                                       {"PanelNetwork", ""},
                                       // Settings
                                       {"formats", ""},
                                       {"videocodec", ""},
                                       {"audiocodec", ""},
                                       {"EdParCodec", ""},
                                       {"ComboExt", ""},
                                       {"FormatProps", "Show Props"},
                                       {"VideoCodecProps", "Show Props"},
                                       {"AudioCodecProps", "Show Props"},
                                       {"BtSaveCodec", "Salvar"},
                                       {"GroupData", "Localização de arquivos"},
                                       {"EdBanco", ""},
                                       {"btdados", "Dados"},
                                       {"BtClearEventos", "Limpar eventos"},
                                       {"EdStorage", ""},
                                       {"BtStorage", "Storage"},
                                       {"CHKSavePVWProcess", "Save PVW process"},
                                       {"CHKSaveRecStorage", "Save REC storage"},
                                       {"BtSaveData", "Salvar"},
                                       // Outputs
                                       {"comboBoxVFOutPGM", ""},
                                       {"comboBoxAFOutPGM", ""},
                                       {"ComboBoxRenderer", ""},
                                       {"ChkRenderDeck", "DecklinkOutPut"},
                                       {"CbBG", ""},
                                       {"ComboCueIn", ""},
                                       {"ComboCueOut", ""},
                                       {"btslow1", "25%"},
                                       {"btslow2", "33%"},
                                       {"btslow3", "50%"},
                                       {"btslow4", "75%"},
                                       {"btslow5", "100%"},
                                       {"TrackSpeed", ""},
                                       {"LabelRate", "100%"},
                                       {"Button1", "Factory defaults"},
                                       {"EdServerRTC", ""},
                                       {"EdPortRTC", ""},
                                       {"EdRoomRTC", ""},
                                       {"EdChannel_Name", ""},
                                       {"CHKNDI", "Saida NDI"},
                                       {"ChKRTC", "Saida WebRTC"},
                                       {"EdTurn_Server", ""},
                                       {"EdTurn_Port", ""},
                                       {"EdTurn_User", ""},
                                       {"EdTurn_Passwd", ""},
                                       {"CHKTurnServer", "Turn Server"},
                                       {"checkBoxSecondMonitor", "Out second HDMI monitor"},
                                       {"BtSalvar", "Salvar"},
                                       {"GroupRTC", "NDI / WebRTC signalling server"}};
        // The control's name doubles as the row name, so a failure points straight at the control.
        // Captions are decoded as UTF-8 because some, such as "Localização de arquivos", go beyond
        // ASCII.
        for (const auto& row : rows)
            QTest::newRow(row[0]) << QString::fromLatin1(row[0]) << QString::fromUtf8(row[1]);
    }
    void controlsOfTheTabs() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        openSetup();
        // Looked up directly rather than with ctl(), whose qFatal would end the run; here an
        // unknown name fails its own row and the others still run.
        QWidget* control = dialog_->control<QWidget>(name);
        QVERIFY2(control, qPrintable(name));
        // The cast picks the property that holds the caption: text for buttons (check boxes and
        // radio buttons included) and labels, title for group boxes. Other kinds of control pass
        // once they are found.
        if (auto* button = qobject_cast<QAbstractButton*>(control))
            QCOMPARE(button->text(), caption);
        else if (auto* label = qobject_cast<QLabel*>(control))
            QCOMPARE(label->text(), caption);
        else if (auto* box = qobject_cast<QGroupBox*>(control))
            QCOMPARE(box->title(), caption);
    }

    // Opening: the fixed window centred on the console, the tabs, the engine
    // objects of the "Inputs" tab and the first state of its controls.
    void opensWithItsEngineObjects() {
        // Built step by step instead of with openSetup(), which would show the dialog and change
        // the tab before the loading flag and the initial tab could be observed.
        engine_ = std::make_unique<engine::Engine>();
        console_ = std::make_unique<TFrmRavelin>(*engine_);
        console_->show();
        QVERIFY(console_->databaseOpen());
        dialog_ = std::make_unique<TFrmSetup>(console_.get());
        // The flag is 1 between construction and the first show, and showing the dialog brings it
        // down to 0.
        QCOMPARE(dialog_->loadingFlag(), 1);
        dialog_->show();
        QCOMPARE(dialog_->loadingFlag(), 0);

        QCOMPARE(dialog_->windowTitle(), QString("Configuração do dispositivo de captura"));
        QCOMPARE(dialog_->size(), QSize(912, 391));
        // Equal minimum and maximum sizes are what make the window fixed.
        QCOMPARE(dialog_->minimumSize(), dialog_->maximumSize());
        QVERIFY(!(dialog_->windowFlags() & Qt::WindowMaximizeButtonHint));
        // Centres are whole pixels, so an odd height such as 391 cannot be centred exactly on an
        // even one. The tolerance of 2 is the sum of the horizontal and vertical differences.
        QVERIFY((dialog_->frameGeometry().center() - console_->frameGeometry().center()).manhattanLength() <=
                2);
        auto* tabs = ctl<QTabWidget>("PageControl1");
        QCOMPARE(tabs->count(), 4);
        QCOMPARE(tabs->tabText(0), QString("Settings"));
        QCOMPARE(tabs->tabText(1), QString("Inputs"));
        QCOMPARE(tabs->tabText(2), QString("Outputs"));
        QCOMPARE(tabs->tabText(3), QString("Controles"));
        QCOMPARE(tabs->currentIndex(), 0);

        // The live capture object is the one item of the dialog's playlist.
        auto* playlist = dialog_->playlistObject();
        QVERIFY(playlist && dialog_->fileObject() && dialog_->writerObject());
        int count = 0;
        playlist->GetPlaylistCount(&count, nullptr);
        QCOMPARE(count, 1);
        QString path;
        engine::PlaylistItem* item = nullptr;
        playlist->GetPlaylistItem(0, nullptr, &path, &item);
        QCOMPARE(path, QString("capture_live1"));
        QCOMPARE(item->GetItemKind(), 1);
        // The dialog's live object, the playlist item's input and the current object have to be
        // one and the same, so that work on one acts on the others. The cast on the next line is
        // there because QCOMPARE needs both sides to have the same type.
        QCOMPARE(dialog_->liveObject(), item->liveInput());
        QCOMPARE(dialog_->currentObject(), static_cast<engine::MediaObject*>(item->liveInput()));
        QCOMPARE(item->liveInput()->GetObjectState(), int(engine::StateClosed));
        // The preview starts with picture on and sound off, and the two check boxes have to agree
        // with it, as checked further down.
        QVERIFY(item->liveInput()->preview()->videoEnabled());
        QVERIFY(!item->liveInput()->preview()->audioEnabled());

        // The device list offers the test devices with none chosen yet.
        auto* video = ctl<QComboBox>("comboBoxVideo");
        QVERIFY(video->count() >= 4);
        QCOMPARE(video->itemText(0), QString("Test Pattern 1"));
        // The list is filled but nothing is chosen until a channel is selected; selecting one with
        // nothing stored then moves to position 0, as selectingAChannelShowsItsSettings expects.
        QCOMPARE(video->currentIndex(), -1);
        QCOMPARE(ctl<QComboBox>("comboBoxVF")->currentText(), QString("HD1080p 30"));
        QCOMPARE(ctl<QComboBox>("comboBoxVFOutPGM")->currentText(), QString("HD1080p 30"));
        QCOMPARE(ctl<QComboBox>("comboBoxAudio")->itemText(0), QString("Test Tone"));

        // "Salvar" is enabled at opening although no channel is selected, which is the state
        // actionsNeedAChannel clicks in. Selecting a channel disables it until an input has been
        // tried or changed.
        QVERIFY(enabled("buttonInit") && !enabled("buttonClose") && enabled("BtSaveDevice"));
        QVERIFY(!enabled("BtRefresh") && !enabled("EdInputName"));
        QCOMPARE(ctl<QLabel>("LblStatus")->text(), QString("status"));
        QVERIFY(ctl<QAbstractButton>("checkBoxVideo")->isChecked());
        QVERIFY(!ctl<QAbstractButton>("checkBoxAudio")->isChecked());
        auto* volume = ctl<QSlider>("trackBarVolume");
        QCOMPARE(volume->minimum(), 0);
        QCOMPARE(volume->maximum(), 255);
        QCOMPARE(volume->value(), 125);
        QCOMPARE(dialog_->selectedChannel(), 0);

        // Closing closes and lets go of the dialog's objects.
        dialog_->reject();
        QVERIFY(!dialog_->liveObject() && !dialog_->fileObject() && !dialog_->playlistObject() &&
                !dialog_->writerObject());
    }

    // The database did not open: the dialog opens without engine objects and its
    // input buttons do nothing.
    void databaseClosedOpensWithoutEngineObjects() {
        openSetup(false);
        QVERIFY(!dialog_->liveObject() && !dialog_->fileObject() && !dialog_->playlistObject() &&
                !dialog_->writerObject());
        QCOMPARE(dialog_->loadingFlag(), 0);
        QCOMPARE(ctl<QComboBox>("comboBoxVideo")->count(), 0);
        QCOMPARE(ctl<QComboBox>("comboBoxVF")->count(), 0);
        // Selecting a channel still fills in its default name, since that needs no engine object.
        // "Inicializar" then has to leave the status text alone and raise no message.
        click("btCh1");
        QCOMPARE(ctl<QLineEdit>("EdInputName")->text(), QString("camera#1"));
        click("buttonInit");
        QCOMPARE(ctl<QLabel>("LblStatus")->text(), QString("status"));
        QVERIFY(shownMessages().isEmpty());
    }

    // The console's "Setup" menu: modal, freed afterwards, settings reloaded.
    void setupMenuOpensTheDialogModally() {
        // Builds no dialog of its own, because the menu action is what creates it.
        engine_ = std::make_unique<engine::Engine>();
        console_ = std::make_unique<TFrmRavelin>(*engine_);
        console_->show();
        QVERIFY(console_->databaseOpen());
        QString caption;
        bool modal = false;
        // Queued before the trigger because trigger() does not return while the modal dialog is
        // open; the timer fires inside the dialog's own event loop. The results go into the
        // captured variables and are compared after the dialog has closed.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<TFrmSetup*>(QApplication::activeModalWidget());
            if (!dialog) return;
            caption = dialog->windowTitle();
            modal = dialog->isModal();
            // Written while the dialog is open, after the console loaded its settings at start, so
            // the value -7.0 checked below can reach the console only through a reload.
            store("cue_in", "-7"); // as the "Outputs" tab saves it
            // Ends the modal loop; without it trigger() would not return.
            dialog->reject();
        });
        console_->findChild<QAction*>("Setup1")->trigger();
        QCOMPARE(caption, QString("Configuração do dispositivo de captura"));
        QVERIFY(modal);
        QVERIFY(console_->findChildren<TFrmSetup*>().isEmpty());
        QCOMPARE(console_->settings().cue_in_offset, -7.0);
    }

    // The operator sets up CH2 on "Test Pattern 2", tries it and saves it: the
    // settings, the configuration file, and Writer2 live on the console.
    void savingChannel2OpensWriter2() {
        openSetup();
        click("btCh2");
        QCOMPARE(dialog_->selectedChannel(), 2);
        QCOMPARE(ctl<QLineEdit>("EdInputName")->text(), QString("camera#2"));
        QCOMPARE(ctl<QLineEdit>("EdCanalName")->text(), QString("CAMERA#2")); // the label is in capitals
        QVERIFY(enabled("buttonInit") && !enabled("buttonClose") && !enabled("BtSaveDevice"));
        // The click replaces the suggested CAMERA#2 with the channel's short name CH2, which is
        // the label later expected both in canal_name2 and on the console.
        QTest::mouseClick(ctl("EdCanalName"), Qt::LeftButton);
        QCOMPARE(ctl<QLineEdit>("EdCanalName")->text(), QString("CH2"));

        // Choosing the video device has to fill in its line and a matching audio device and line
        // as well, with no further action by the operator.
        choose("comboBoxVideo", "Test Pattern 2");
        QCOMPARE(ctl<QComboBox>("comboBoxVL")->currentText(), QString("Pattern"));
        QCOMPARE(ctl<QComboBox>("comboBoxAudio")->currentText(), QString("Test Tone"));
        QCOMPARE(ctl<QComboBox>("comboBoxAL")->currentText(), QString("Tone"));
        QCOMPARE(selectedDevice(dialog_->liveObject(), "video"), QString("Test Pattern 2"));

        click("buttonInit");
        QCOMPARE(ctl<QLabel>("LblStatus")->text(), QString("Video connected Succefully!"));
        QVERIFY(!enabled("buttonInit") && enabled("buttonClose") && enabled("BtSaveDevice"));
        QCOMPARE(dialog_->liveObject()->GetProperty("device::vanc.capture"), QString("true"));
        QCOMPARE(dialog_->liveObject()->GetProperty("device::capture.screen_index"), QString("1"));
        auto* preview = ctl<VideoWidget>("panelPreview");
        // Frames arrive while the event loop runs, so the count is polled for up to five seconds
        // instead of being read once.
        QTRY_VERIFY_WITH_TIMEOUT(preview->framesShown() > 3, 5000);

        // A picture of the tab for the documentation.
        const QString shots = qEnvironmentVariable("RAVELIN_BUILD_DIR") + QStringLiteral("/screenshots");
        // The variable is tested first so that mkpath is not reached when it is unset; the path
        // would then be "/screenshots" at the root of the disk.
        if (!qEnvironmentVariableIsEmpty("RAVELIN_BUILD_DIR") && QDir().mkpath(shots)) {
            QApplication::processEvents();
            QVERIFY(dialog_->grab().save(shots + QStringLiteral("/setup-inputs.png")));
        }

        click("BtSaveDevice");
        QCOMPARE(stored("input_name2"), QString("camera#2"));
        QCOMPARE(stored("canal_name2"), QString("CH2"));
        QCOMPARE(stored("input_source2"), QString("0"));
        // Lists are saved as positions counted from 0, not as names: "Test Pattern 2" is the
        // second entry and is stored as 1, while the line, the formats and the audio choices are
        // first entries and give 0.
        QCOMPARE(stored("dispositivo_video2"), QString("1"));
        QCOMPARE(stored("video_in2"), QString("0"));
        QCOMPARE(stored("video_format_in2"), QString("0"));
        QCOMPARE(stored("dispositivo_audio2"), QString("0"));
        QCOMPARE(stored("audio_in2"), QString("0"));
        QCOMPARE(stored("audio_format_in2"), QString("0"));
        QCOMPARE(stored("input_url2"), QString("<absent>"));
        QVERIFY(QFileInfo::exists(cardPath(2)));
        // Saving also stops the trial: the buttons return to the state they had right after the
        // channel was selected and the dialog's input is closed, while the console runs the
        // channel on its own input.
        QVERIFY(enabled("buttonInit") && !enabled("buttonClose") && !enabled("BtSaveDevice"));
        QCOMPARE(dialog_->liveObject()->GetObjectState(), int(engine::StateClosed));

        // The console reopened channel 2 from what was saved.
        TWriter* channel = console_->channels().writerFrame(2);
        QCOMPARE(channel->channelLabel()->text(), QString("CH2"));
        QVERIFY(channel->statusTimer()->isActive());
        // The cast gives null both when no object has that name and when it is of another kind, so
        // the next check covers the two cases.
        auto live = std::dynamic_pointer_cast<engine::LiveInput>(engine_->findObject("input#2"));
        QVERIFY(live);
        QCOMPARE(selectedDevice(live.get(), "video"), QString("Test Pattern 2"));
        // Counting from the present value shows that frames are still arriving; a bare total could
        // have been reached before the check.
        const uint64_t before = channel->preview()->framesShown();
        QTRY_VERIFY_WITH_TIMEOUT(channel->preview()->framesShown() > before + 3, 5000);
        QVERIFY2(shownMessages().isEmpty(), qPrintable(shownMessages().join('\n')));
    }

    // "Excluir" on a saved CH2: names emptied, file gone, the channel closed, and
    // the next console start leaves channel 2 unconfigured.
    void deletingChannel2() {
        openSetup();
        click("btCh2");
        choose("comboBoxVideo", "Test Pattern 2");
        click("buttonInit");
        click("BtSaveDevice");
        // The pointer is taken while the channel runs and kept, so that the state of this same
        // object can be read again after the deletion.
        auto live = engine_->findObject("input#2");
        QVERIFY(live);
        QCOMPARE(live->GetObjectState(), int(engine::StateRunning));

        click("BtExcluir");
        // The names are emptied rather than removed, hence "" and not "<absent>", and the source
        // and device position stay as they were saved. The restart below shows that these
        // leftovers do not bring the channel back.
        QCOMPARE(stored("input_name2"), QString(""));
        QCOMPARE(stored("canal_name2"), QString(""));
        QCOMPARE(stored("input_source2"), QString("0"));
        QCOMPARE(stored("dispositivo_video2"), QString("1"));
        QVERIFY(!QFileInfo::exists(cardPath(2)));
        QCOMPARE(live->GetObjectState(), int(engine::StateClosed));
        // Reopening a channel without its file tells the operator it could not open.
        QVERIFY(!shownMessages().isEmpty());
        QVERIFY(shownMessages().last().startsWith(kCaptureFailed));

        // Simulates a restart: the first console and engine are gone before the second pair is
        // built, and the settings remain because only init() clears them.
        cleanup();
        // Local objects are destroyed in reverse order, so the engine has to be declared before
        // the console that refers to it.
        engine::Engine engine;
        TFrmRavelin console(engine);
        console.show();
        QVERIFY(!console.channels().active(2));
        QVERIFY(!console.channels().writerFrame(2)->statusTimer()->isActive());
        QVERIFY(!engine.findObject("input#2"));
        QCOMPARE(console.control<QLabel>("LbLCh2")->text(), QString(""));
    }

    // "Salvar" and "Excluir" need a selected channel; without one they write and
    // remove nothing.
    void actionsNeedAChannel_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("Salvar") << "BtSaveDevice";
        QTest::newRow("Excluir") << "BtExcluir";
    }
    void actionsNeedAChannel() {
        QFETCH(QString, button);
        openSetup();
        // With nothing selected the channel number is 0, so a deletion that skipped the check
        // would aim at replay_card0.xml. The empty file is there to reveal that.
        QFile sentinel(cardPath(0));
        QVERIFY(sentinel.open(QIODevice::WriteOnly));
        sentinel.close();
        // Read after openSetup() so that keys written while the console and dialog open do not
        // count as a change made by the button.
        const QStringList keys_before = settingsStore().allKeys();
        // Guards the test itself: a disabled button would ignore the click, and the checks on keys
        // and files would then pass without proving anything.
        QVERIFY(enabled(button.toLatin1().constData()));
        click(button.toLatin1().constData());
        // The space at the start belongs to the message text.
        QCOMPARE(shownMessages(), QStringList{" Select an input channel"});
        QCOMPARE(settingsStore().allKeys(), keys_before);
        QVERIFY(QFileInfo::exists(cardPath(0)));
        QCOMPARE(QDir(applicationFolder()).entryList({"replay_card*.xml"}), QStringList{"replay_card0.xml"});
    }

    // The URL field: more than 10 characters enable "Inicializar"; a click enables
    // it, a double-click empties the field.
    void urlFieldRules_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("mouse");
        QTest::addColumn<bool>("initEnabled");
        QTest::addColumn<QString>("text");
        // clang-format off
        QTest::newRow("10 characters") << "rtsp://cam"      << ""       << false << "rtsp://cam";
        // One character more than the row above, which puts it just over the limit of 10.
        QTest::newRow("11 characters") << "rtsp://cam1"     << ""       << true  << "rtsp://cam1";
        // Four characters are far below the limit, so the enabled button can come only from the
        // click.
        QTest::newRow("click")         << "rtsp"            << "click"  << true  << "rtsp";
        // The 15 typed characters have already enabled the button, so this row shows that emptying
        // the field disables it again.
        QTest::newRow("double-click")  << "rtsp://camera/1" << "double" << false << "";
        // clang-format on
    }
    void urlFieldRules() {
        QFETCH(QString, typed);
        QFETCH(QString, mouse);
        QFETCH(bool, initEnabled);
        QFETCH(QString, text);
        openSetup();
        click("btCh1");
        // "Inicializar" is still enabled when the source is switched. Typing the first characters
        // disables it and the eleventh enables it again, so the 10-character row also proves that
        // typing turns the button off.
        chooseCameraIp(typed);
        auto* url = ctl<QLineEdit>("EdUrl");
        if (mouse == "click") QTest::mouseClick(url, Qt::LeftButton);
        if (mouse == "double") QTest::mouseDClick(url, Qt::LeftButton);
        QCOMPARE(url->text(), text);
        QCOMPARE(enabled("buttonInit"), initEnabled);
    }

    // The source choice enables one panel and everything in it, and disables the other.
    void sourceChoiceSwitchesPanels() {
        openSetup();
        click("RgInputSource1");
        QVERIFY(!enabled("PanelDevices") && enabled("PanelNetwork"));
        // isEnabledTo() ignores the panel's own state, so a false result means the control was
        // itself disabled and did not merely inherit it from the panel.
        for (const char* name : {"comboBoxVideo", "comboBoxAF", "buttonVPr", "BtRefresh"})
            QVERIFY2(!ctl(name)->isEnabledTo(ctl("PanelDevices")), name);
        QVERIFY(enabled("EdUrl"));
        // Switching the source disables "Salvar", which was enabled at opening, because the new
        // source has not been tried yet.
        QVERIFY(enabled("buttonInit") && !enabled("BtSaveDevice"));

        click("RgInputSource0");
        QVERIFY(enabled("PanelDevices") && !enabled("PanelNetwork"));
        QVERIFY(enabled("comboBoxVideo") && enabled("buttonAFPr"));
        QVERIFY(!ctl("EdUrl")->isEnabledTo(ctl("PanelNetwork")));
    }

    // Selecting a channel shows what the settings hold for it.
    void selectingAChannelShowsItsSettings_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("position");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("cameraIp");
        QTest::addColumn<int>("shownDevice");
        QTest::addColumn<QString>("engineDevice");
        QTest::addColumn<QString>("inputName");
        QTest::addColumn<QString>("shownLabel");
        // clang-format off
        QTest::newRow("IP camera")      << "btCh3" << "1" << ""   << ""     << true  << -1 << ""
                                        << "camera#3" << "CAMERA#3";
        // Position 2 counts from 0 and so selects the third entry, Test Pattern 3. A stored label
        // is shown as it is, whereas the rows without one show the input name in capitals.
        QTest::newRow("third device")   << "btCh3" << "0" << "2"  << "CAM3" << false << 2  << "Test Pattern 3"
                                        << "camera#3" << "CAM3";
        // A position past the end of the list leaves both the list and the engine without a
        // device. It must not fall back to the first device, as happens in the next row, where no
        // position is stored.
        QTest::newRow("device gone")    << "btCh3" << "0" << "99" << ""     << false << -1 << ""
                                        << "camera#3" << "CAMERA#3";
        QTest::newRow("nothing stored") << "btCh3" << ""  << ""   << ""     << false << 0  << "Test Pattern 1"
                                        << "camera#3" << "CAMERA#3";
        // "Audio Over" is handled as channel 7, so its settings carry that number.
        QTest::newRow("audio over")     << "BtAudioOver" << "0" << "1" << "" << false << 1 << "Test Pattern 2"
                                        << "Audio Over" << "AUDIO OVER";
        // clang-format on
    }
    void selectingAChannelShowsItsSettings() {
        QFETCH(QString, button);
        QFETCH(QString, source);
        QFETCH(QString, position);
        QFETCH(QString, label);
        QFETCH(bool, cameraIp);
        QFETCH(int, shownDevice);
        QFETCH(QString, engineDevice);
        QFETCH(QString, inputName);
        QFETCH(QString, shownLabel);
        const QString n = button == "BtAudioOver" ? "7" : "3";
        // Empty columns are not written, which keeps the key absent instead of storing an empty
        // text.
        if (!source.isEmpty()) store("input_source" + n, source);
        if (!position.isEmpty()) store("dispositivo_video" + n, position);
        if (!label.isEmpty()) store("canal_name" + n, label);
        // Stored for the device rows too, where the URL field must nevertheless stay empty.
        store("input_url" + n, "rtsp://cam.local/stream");
        openSetup();
        click(button.toLatin1().constData());
        QCOMPARE(dialog_->selectedChannel(), n.toInt());
        QCOMPARE(ctl<QRadioButton>(cameraIp ? "RgInputSource1" : "RgInputSource0")->isChecked(), true);
        QCOMPARE(enabled("PanelNetwork"), cameraIp);
        QCOMPARE(enabled("comboBoxVideo"), !cameraIp);
        QCOMPARE(ctl<QLineEdit>("EdUrl")->text(), cameraIp ? QString("rtsp://cam.local/stream") : QString());
        QCOMPARE(ctl<QComboBox>("comboBoxVideo")->currentIndex(), shownDevice);
        QCOMPARE(selectedDevice(dialog_->liveObject(), "video"), engineDevice);
        QCOMPARE(ctl<QLineEdit>("EdInputName")->text(), inputName);
        QCOMPARE(ctl<QLineEdit>("EdCanalName")->text(), shownLabel);
        QVERIFY(enabled("buttonInit") && !enabled("buttonClose") && !enabled("BtSaveDevice"));
        // Even the row with a device that is gone has to select quietly; the complaint comes when
        // the input is tried, as in tryingAnInput.
        QVERIFY2(shownMessages().isEmpty(), qPrintable(shownMessages().join('\n')));
    }

    // Video device entries: NDI sources enable "R"; a WebRTC entry is set as
    // "WebRTC" with the signalling (and TURN) parameters as last saved.
    void videoDeviceEntries_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("turn");
        QTest::addColumn<bool>("refresh");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("parameters");
        QTest::addColumn<QString>("message");
        // What the dialog is expected to build from the settings stored in the test: server, colon
        // and port, then the room. The TURN part joins user, server and port in the same way and
        // is appended only when TURN is active.
        const QString signalling = "signaling_server=wss://signal.test:9000 room=ROOM1";
        const QString turn = " turn_server=turn:op@turn.test:3479 turn_password=secret";
        // clang-format off
        QTest::newRow("test device")      << "Test Pattern 1"     << false << false << "Test Pattern 1" << ""
                                          << "";
        // The entry is made up, so the engine refuses it and reports no device, yet "R" has to be
        // enabled for it all the same. The prefix "ndi" is recognised in lower case.
        QTest::newRow("NDI source")       << "ndi studio (CAM A)" << false << true  << ""               << ""
                                          << "Can't set this device: \r\n";
        QTest::newRow("WebRTC")           << "WebRTC Input"       << false << false << "WebRTC" << signalling
                                          << "";
        // The bare lower-case entry has to lead to the same device name as "WebRTC Input".
        QTest::newRow("WebRTC with TURN") << "webrtc"             << true  << false << "WebRTC"
                                          << signalling + turn << "";
        // clang-format on
    }
    void videoDeviceEntries() {
        QFETCH(QString, entry);
        QFETCH(bool, turn);
        QFETCH(bool, refresh);
        QFETCH(QString, device);
        QFETCH(QString, parameters);
        QFETCH(QString, message);
        store("server_Webrtc", "wss://signal.test");
        store("port_Webrtc", "9000");
        store("room_Webrtc", "ROOM1");
        store("Turn_User", "op");
        store("Turn_Server", "turn.test");
        store("Turn_Port", "3479");
        store("Turn_Password", "secret");
        // The TURN server, port and user are stored for each row, but this value is what switches
        // them on; the plain WebRTC row proves that they are left out without it.
        if (turn) store("Turn_Ativo", "-1");
        openSetup();
        choose("comboBoxVideo", entry);
        QCOMPARE(enabled("BtRefresh"), refresh);
        QString given;
        QCOMPARE(selectedDevice(dialog_->liveObject(), "video", &given), device);
        QCOMPARE(given, parameters);
        if (message.isEmpty()) {
            QVERIFY2(shownMessages().isEmpty(), qPrintable(shownMessages().join('\n')));
        } else {
            QCOMPARE(shownMessages().size(), 1);
            QVERIFY2(shownMessages().first().startsWith(message), qPrintable(shownMessages().first()));
            QVERIFY(shownMessages().first().size() > message.size()); // the engine's own text follows
        }
    }

    // A choice the engine refuses is reported with the list's prefix; the list
    // keeps the choice.
    void listChangeErrors_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("prefix");
        // clang-format off
        QTest::newRow("audio device") << "comboBoxAudio" << "Can't set this device: \r\n";
        QTest::newRow("video line")   << "comboBoxVL"    << "Can't set this line: \r\n";
        QTest::newRow("audio line")   << "comboBoxAL"    << "Can't set this line: \r\n";
        QTest::newRow("video format") << "comboBoxVF"    << "Can't set this format: \r\n";
        QTest::newRow("audio format") << "comboBoxAF"    << "Can't set this format: \r\n";
        // clang-format on
    }
    void listChangeErrors() {
        QFETCH(QString, list);
        QFETCH(QString, prefix);
        openSetup();
        // A valid device is set first, and the check after it shows that this raised nothing, so
        // the single message counted later belongs to the refused entry.
        choose("comboBoxVideo", "Test Pattern 1");
        QVERIFY(shownMessages().isEmpty());
        // Kept in a variable because its characters are used in several statements; a temporary
        // would be gone after the first.
        const QByteArray name = list.toLatin1();
        choose(name.constData(), "Not offered");
        QCOMPARE(shownMessages().size(), 1);
        QVERIFY2(shownMessages().first().startsWith(prefix), qPrintable(shownMessages().first()));
        // The audio device list is left out of this comparison; for that list the test asks
        // instead that saving is enabled.
        if (list != "comboBoxAudio")
            QCOMPARE(ctl<QComboBox>(name.constData())->currentText(), QString("Not offered"));
        if (list == "comboBoxAudio") QVERIFY(enabled("BtSaveDevice")); // also after an error
    }

    // "Inicializar" on a device or an IP camera: the status, the buttons and the
    // preview; "Fechar" stops it again.
    void tryingAnInput_data() {
        QTest::addColumn<bool>("cameraIp");
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("status");
        // clang-format off
        QTest::newRow("test device")           << false << "Test Pattern 4"       << true  << ""
                                               << "Video connected Succefully!";
        // An empty input makes the test store position 99 and choose nothing in the list. The
        // expected status is the label's initial text, meaning that the failed attempt leaves it
        // untouched.
        QTest::newRow("stored device gone")    << false << ""                     << false << "no video device selected"
                                               << "status";
        QTest::newRow("IP camera clip")        << true  << "clip"                 << true  << ""
                                               << "Video connected Succefully!";
        QTest::newRow("IP camera unreachable") << true  << "rtsp://127.0.0.1:9/x" << false << "Cannot open"
                                               << "Video connection not found!";
        // clang-format on
    }
    void tryingAnInput() {
        QFETCH(bool, cameraIp);
        QFETCH(QString, input);
        QFETCH(bool, connected);
        QFETCH(QString, message);
        QFETCH(QString, status);
        if (input.isEmpty()) store("dispositivo_video1", "99"); // a device removed since it was saved
        openSetup();
        click("btCh1");
        if (cameraIp)
            chooseCameraIp(input == "clip" ? QUrl::fromLocalFile(clip_).toString() : input);
        else if (!input.isEmpty())
            choose("comboBoxVideo", input);
        click("buttonInit");

        // A network camera's outcome arrives when the connection is made or given up.
        auto* label = ctl<QLabel>("LblStatus");
        // For the row whose status does not change the comparison succeeds at once, so its error
        // message must have been raised during the click itself. The long limit is for the
        // unreachable camera.
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), status, 12000);
        if (!connected) {
            QCOMPARE(shownMessages().size(), 1);
            QVERIFY2(shownMessages().first().contains(message), qPrintable(shownMessages().first()));
            QVERIFY(enabled("buttonInit") && !enabled("buttonClose"));
            return;
        }
        // A camera is played by the file object and a device by the live object, and the dialog's
        // current object has to follow the source. The casts give both branches the common base
        // type.
        engine::MediaObject* expected = cameraIp ? static_cast<engine::MediaObject*>(dialog_->fileObject())
                                                 : static_cast<engine::MediaObject*>(dialog_->liveObject());
        QCOMPARE(dialog_->currentObject(), expected);
        QCOMPARE(expected->GetObjectState(), int(engine::StateRunning));
        QVERIFY(!enabled("buttonInit") && enabled("buttonClose") && enabled("BtSaveDevice"));
        auto* preview = ctl<VideoWidget>("panelPreview");
        QTRY_VERIFY_WITH_TIMEOUT(preview->framesShown() > 3, 5000);

        click("buttonClose");
        QCOMPARE(expected->GetObjectState(), int(engine::StateClosed));
        QVERIFY(enabled("buttonInit") && !enabled("buttonClose") && !enabled("BtSaveDevice"));
        QVERIFY(shownMessages().isEmpty());
    }

    // Preview check boxes and volume act on the current preview; the bar's first
    // position is applied only once the operator moves it.
    void previewChecksAndVolume_data() {
        QTest::addColumn<int>("position");
        QTest::addColumn<double>("gainDb");
        QTest::newRow("left end") << 0 << -30.0;
        // The bar maps linearly onto -30 to 0 dB: 51 / 255 = 0.2, and -30 + 0.2 * 30 = -24.
        QTest::newRow("a fifth") << 51 << -24.0;
        QTest::newRow("right end") << 255 << 0.0;
    }
    void previewChecksAndVolume() {
        QFETCH(int, position);
        QFETCH(double, gainDb);
        openSetup();
        engine::Preview* preview = dialog_->liveObject()->preview();
        // The bar already stands at 125, which would give about -15.3 dB if it were applied at
        // opening; 0.0 shows that it was not.
        QCOMPARE(preview->volumeDb(), 0.0);
        // Each click flips the opening state, so sound goes from off to on and the picture from on
        // to off.
        click("checkBoxAudio");
        click("checkBoxVideo");
        QVERIFY(preview->audioEnabled());
        QVERIFY(!preview->videoEnabled());
        // A slider signals a change only when its value differs, so rows added here must avoid the
        // opening position 125. At 255 the gain has to come out as exactly 0.0, because QCOMPARE's
        // tolerance is relative and vanishes at zero.
        ctl<QSlider>("trackBarVolume")->setValue(position);
        QCOMPARE(preview->volumeDb(), gainDb);
    }

    // The label field: a click names the channel, typing is in capitals.
    void labelField_data() {
        // An empty button name means that no channel is selected before the click.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("afterClick");
        // clang-format off
        QTest::newRow("no channel") << ""            << "AUD";
        QTest::newRow("CH4")        << "btCh4"       << "CH4";
        QTest::newRow("audio over") << "BtAudioOver" << "AUDIO OVER";
        // clang-format on
    }
    void labelField() {
        QFETCH(QString, button);
        QFETCH(QString, afterClick);
        openSetup();
        if (!button.isEmpty()) click(button.toLatin1().constData());
        auto* label = ctl<QLineEdit>("EdCanalName");
        QTest::mouseClick(label, Qt::LeftButton);
        QCOMPARE(label->text(), afterClick);
        // The click has just filled in a name, so the field is emptied before typing to keep the
        // two results apart.
        label->clear();
        QTest::keyClicks(label, "cam b");
        QCOMPARE(label->text(), QString("CAM B"));
    }
};

// Supplies main() with a QApplication and runs the slots of the class. Because the Q_OBJECT class
// is declared in a source file, its generated moc file has to be included here, after the class.
QTEST_MAIN(TestSetupInputs)
#include "test_setup_inputs.moc"
