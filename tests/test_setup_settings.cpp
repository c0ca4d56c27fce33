// The set-up's "Settings" tab and the tag catalogue, driven through their real
// dialogs on a console with its event database: the recording format lists and
// the attribute editor on the dialog's writer, what a project records afterwards,
// the data settings (also when the database did not open), and the tag catalogue
// with its colours and default tags.

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>
#include <functional>

#include "app/UFrmRavelin.h"
#include "base/funcoes.h"
#include "base/messages.h"
#include "base/style.h"
#include "capture/MFWriter.h"
#include "capture/channels_panel.h"
#include "engine/capture/live_input.h"
#include "engine/play/file_object.h"
#include "engine/record/writer_object.h"
#include "events/UDataModule.h"
#include "events/events_panel.h"
#include "events/tag_color.h"
#include "setup/UFrmSetup.h"
#include "setup/UFrmTag.h"
#include "setup/attributes_form.h"
#include "support/media_fixtures.h"
#include "support/postgres_server.h"
#include "support/test_support.h"

using namespace ravelin;
using namespace ravelin::engine;

namespace {

// Drives the set-up's settings page and the tag catalogue through their real widgets, then checks
// what reached the recording writer, the event database and the stored settings. Tests build an
// engine, a console on it and, where needed, a set-up dialog on the console; cleanup() frees them
// in the reverse order. Modal windows block the click that opens them, so onModal() is armed first
// and acts from a timer inside the window's own event loop. The settings file and the default
// database outlast a test, so init() and some tests reset what they rely on. A missing key reads
// as "<absent>" here, which keeps it apart from a stored empty text.
QString stored(const QString& name) {
    return acessaConfig(QStringLiteral("ler"), name, QStringLiteral("<absent>"));
}
void store(const QString& name, const QString& value) {
    acessaConfig(QStringLiteral("escrever"), name, value);
}
// Removes the key itself rather than writing an empty text, so the program's own default applies
// on the next read and stored() returns "<absent>".
void forget(const QString& name) {
    QSettings(QSettings::IniFormat, QSettings::UserScope, "Brackwell", "RAVELIN-2021").remove(name);
}

// The operator picks `text` in a list.
void choose(QComboBox* list, const QString& text) {
    const int index = list->findText(text);
    // In a helper a failed check returns from the helper, not from the test. Leaving here also
    // avoids setCurrentIndex(-1), which would clear the list's selection.
    QVERIFY2(index >= 0, qPrintable(text));
    list->setCurrentIndex(index);
    // Qt emits activated() for a user's choice, not for setCurrentIndex(). Emitting it by hand
    // runs the handlers tied to it, even when the entry was already the current one.
    emit list->activated(index);
}

// Runs `action` on the modal window named `name` once it is up (the caller then
// opens it and waits in its event loop). Returns a flag that tells whether it ran.
std::shared_ptr<bool> onModal(const QString& name, std::function<void(QWidget*)> action) {
    auto ran = std::make_shared<bool>(false);
    // The timer has no parent; it deletes itself on both ways out, after the action or after the
    // deadline.
    auto* timer = new QTimer;
    timer->setInterval(30);
    // Counts the ticks on which the wanted window is not in front: 300 ticks of 30 ms give about 9
    // seconds before giving up.
    auto deadline = std::make_shared<int>(300);
    QObject::connect(timer, &QTimer::timeout, [timer, name, action, ran, deadline] {
        // This is the modal window in front, so with nested dialogs an inner onModal() passes over
        // the outer window until its own one opens.
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->objectName() == name) {
            // Stopped before the action runs, because the action may spin the event loop (qWait, a
            // nested dialog) and a further tick would run it a second time. deleteLater() is
            // needed since the timer's own signal is still being delivered.
            timer->stop();
            timer->deleteLater();
            *ran = true;
            // Becomes null if the action destroys the window, so the delayed close below cannot
            // touch a freed widget.
            QPointer<QWidget> window = modal;
            // A failed check in the action returns from the action alone, though Qt Test still
            // records the failure. The flag was set before, so it tells that the window came up,
            // not that the checks passed.
            action(modal);
            // A window the action left open is closed, so no test waits in it.
            QTimer::singleShot(3000, [window] {
                if (window && window->isVisible()) window->close();
            });
        } else if (--*deadline <= 0) {
            // The flag stays false on this path, which is what makes the caller's QVERIFY(*ran)
            // fail.
            timer->stop();
            timer->deleteLater();
            if (modal) modal->close(); // never leave a test waiting in a dialog
        }
    });
    timer->start();
    return ran;
}

// The operator types `path` in the file dialog named `name` and confirms it.
std::shared_ptr<bool> typeInFileDialog(const QString& name, const QString& path) {
    return onModal(name, [path](QWidget* window) {
        // The dialog lists its folder first (and selects its proposed name then).
        QTest::qWait(600);
        // "fileNameEdit" is the name Qt gives the line edit of its own file dialog, so this works
        // on the Qt dialog and not on a native one.
        auto* edit = window->findChild<QLineEdit*>("fileNameEdit");
        QVERIFY(edit);
        edit->setText(path);
        // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call is
        // virtual, so the file dialog's own checks of the path still run.
        static_cast<QDialog*>(window)->accept();
        // accept() leaves the dialog open when it refuses the path. The failure text then shows
        // what the dialog took as the selection.
        QVERIFY2(!window->isVisible(),
                 qPrintable(static_cast<QFileDialog*>(window)->selectedFiles().join(",")));
    });
}

// Stops the whole run when the control is missing: QVERIFY cannot be used in a function that
// returns a value, and callers use the pointer without testing it.
template <typename T> T* child(QWidget* window, const char* name) {
    T* found = window->findChild<T*>(QString::fromLatin1(name));
    if (!found) qFatal("no control %s", name);
    return found;
}

// The editor a value cell has open (editors closed before are hidden until freed).
QWidget* cellEditor(QTableWidget* list) {
    // An open editor is a direct child of the table's viewport. The type test skips other visible
    // children, and the hidden test skips editors that are closed but not yet freed.
    for (QWidget* editor : list->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!editor->isHidden() && (qobject_cast<QComboBox*>(editor) || qobject_cast<QLineEdit*>(editor)))
            return editor;
    // Null means that no editor opened; the callers test for it.
    return nullptr;
}

// Column 0 holds the names. The result is -1 when the name is not listed, so it has to be tested
// where the attribute may be missing.
int rowOf(QTableWidget* list, const QString& name) {
    for (int row = 0; row < list->rowCount(); ++row)
        if (list->item(row, 0)->text() == name) return row;
    return -1;
}

// Renders the widget itself, so windows lying over it do not matter. The point is used directly as
// an image pixel, which matches widget coordinates at a device pixel ratio of 1.
QColor pixelAt(QWidget* widget, const QPoint& point) {
    return widget->grab().toImage().pixelColor(point);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with init() and cleanup() around
// each data row. The three pointers are therefore empty at the start of a test, while settings and
// database files carry over.
class TestSetupSettings : public QObject {
    Q_OBJECT
    QString folder_;
    // Declared before the console, which keeps a reference to the engine. Members are destroyed in
    // reverse order, so the engine goes last here too.
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<TFrmRavelin> console_;
    std::unique_ptr<TFrmSetup> dialog_;

    // For tests that need a working database. saveDataWhenTheDatabaseDidNotOpen() builds the
    // console by hand first, because this check would fail there.
    void showConsole() {
        engine_ = std::make_unique<Engine>();
        console_ = std::make_unique<TFrmRavelin>(*engine_);
        console_->show();
        QVERIFY(console_->databaseOpen());
    }
    void openSetup() {
        // Tests that reopen the set-up reset dialog_ first, since this assignment would build the
        // new dialog while the old one still exists. The dialog reads the stored settings as it
        // opens, so values to be tested are stored before this call.
        dialog_ = std::make_unique<TFrmSetup>(console_.get());
        dialog_->show();
    }
    template <typename T = QWidget> T* ctl(const char* name) const { return child<T>(dialog_.get(), name); }
    // Sends a real mouse click, which a disabled button ignores. For a button that opens a modal
    // window the call returns after that window has closed, so onModal() has to be armed before
    // it.
    void click(const char* name) { QTest::mouseClick(ctl<QAbstractButton>(name), Qt::LeftButton); }
    QString parameters() const { return ctl<QPlainTextEdit>("EdParCodec")->toPlainText(); }
    TDM& dm() { return *console_->dataModule(); }

    // Channel 1 on "Test Pattern 1" at 640x360, as the set-up saves it.
    void configureChannel1() {
        // A separate engine that lives for this function alone. Call this before showConsole(), so
        // the channel's files and settings are in place when the console starts.
        Engine engine;
        auto input = engine.createLiveInput();
        input->SelectDevice("video", "Test Pattern 1");
        input->SetVideoFormat(0, findVideoFormat(40)->record);
        input->SaveObjectState(0, applicationFolder() + "replay_card1.xml", "separate-files=true");
        // init() does not clear these three keys, so a test that calls configureChannel1() ends
        // with unconfigureChannel1(). Otherwise later consoles would start with the channel
        // configured.
        store("input_source1", "0");
        store("input_name1", "camera#1");
        store("canal_name1", "CH1");
    }
    void unconfigureChannel1() {
        // The card file sits in the application folder and outlasts the test just like the keys,
        // so both are removed together.
        QFile::remove(applicationFolder() + "replay_card1.xml");
        for (const char* name : {"input_source1", "input_name1", "canal_name1"})
            forget(QString::fromLatin1(name));
    }

    // The tags dataset holds exactly these tags (name, colour text), in this order.
    void catalogueHolds(const QList<QPair<QString, QString>>& tags) {
        // Row 0 is deleted until none is left, because the rows behind a deleted one move up.
        while (dm().tagCount() > 0)
            dm().deleteTag(0);
        // Appended in list order, so an entry's position in the list is its row number in the
        // dataset. The tests rely on this when they address tags by row; an empty colour text
        // means no colour.
        for (const auto& [name, color] : tags)
            dm().appendTag(name, color);
    }

    // The attribute editor of `button`, with `action` run on it while it is open.
    void withAttributes(const char* button, const std::function<void(TFRmAttributes*)>& action) {
        // The cast rests on the object name that onModal() has matched. A failed check in the
        // action still comes back here, so the window is closed either way.
        auto ran = onModal("FRmAttributes", [action](QWidget* window) {
            action(static_cast<TFRmAttributes*>(window));
            window->close();
        });
        // Blocks until the attribute window has closed, so local variables that the action
        // captured by reference are still alive while it runs.
        click(button);
        QVERIFY(*ran);
    }

private slots:
    void initTestCase() {
        // Comes before the first store(), so that the values written by the tests go to the
        // isolated settings.
        folder_ = testing::isolateSettings(QStringLiteral("setup_settings"));
        qputenv("RAVELIN_MESSAGES", "log");
        applyVisualStyle(*qApp);
        // Set once and not touched by init(): storageFolderChoice() and
        // saveDataWhenTheDatabaseDidNotOpen() compare against this very folder.
        store("storage", folder_ + "/store");
        store("format_videoOutPGM", "10");
    }

    void init() {
        // With these keys gone the set-up opens on its defaults and the console on its default
        // database file. Keys not named here, such as "database_password" or "SaveRecStorage", are
        // handled by the tests that use them.
        for (const char* name : {"formato", "video_codec", "audio_codec", "Parametros_Codec", "extensao",
                                 "database", "tag_padrao"})
            forget(QString::fromLatin1(name));
        // Some tests count the messages or expect none, so those of an earlier test must not
        // remain.
        clearShownMessages();
    }

    void cleanup() {
        // Qt Test calls this after a failed test too. The order matters: the dialog was built on
        // the console, and the console refers to the engine.
        dialog_.reset();
        console_.reset();
        engine_.reset();
    }

    // ---- recording format and codecs -------------------------------------------------

    void formatListLeavesNetworkFormatsOutAndStartsWithOurs() {
        showConsole();
        openSetup();
        auto* formats = ctl<QComboBox>("formats");
        WriterObject* writer = dialog_->writerObject();
        QVERIFY(writer);
        QCOMPARE(formats->itemText(0), QString("Matroska MJPEG (replay)"));
        QStringList network;
        for (int i = 0; i < writer->GetConfigCount("format"); ++i) {
            const QString name = writer->GetConfigOptionName("format", i);
            // A format's attributes come from selecting it, so this loop leaves the writer on the
            // last format. The checks that follow read the dialog's lists, not the writer's
            // selection.
            if (writer->SetConfigOption("format", name)->GetAttributeFlag("network", 1) != 0) network << name;
        }
        // Guards the loop below: with no network format found, it would pass without testing
        // anything.
        QVERIFY(network.contains("SRT stream"));
        for (const QString& name : network)
            QCOMPARE(formats->findText(name), -1);
        // Together with the loop above this shows that nothing but network formats is left out. If
        // the writer had 6 formats and 1 were a network one, the list would have 5.
        QCOMPARE(formats->count() + int(network.size()), writer->GetConfigCount("format"));
        // Nothing stored: our format, its codecs and the "mkv" extension.
        QCOMPARE(formats->currentIndex(), 0);
        QCOMPARE(ctl<QComboBox>("videocodec")->currentText(), QString("MJPEG"));
        QCOMPARE(ctl<QComboBox>("audiocodec")->currentText(), QString("PCM 16-bit"));
        QCOMPARE(ctl<QComboBox>("ComboExt")->currentText(), QString("mkv"));
        QVERIFY(parameters().isEmpty());
    }

    void aNetworkFormatBeforeTheStoredOneShiftsTheWriter() {
        showConsole();
        openSetup();
        WriterObject* writer = dialog_->writerObject();
        int network = -1;
        // Stops at the first network format, whose position in the writer's full list is what the
        // test stores later.
        for (int i = 0; i < writer->GetConfigCount("format") && network < 0; ++i)
            if (writer->SetConfigOption("format", writer->GetConfigOptionName("format", i))
                    ->GetAttributeFlag("network", 1) != 0)
                network = i;
        // Rejects both -1, when there is none, and 0, because the test needs at least one ordinary
        // format in front of it.
        QVERIFY(network > 0);
        // The list must still have an entry at that position, otherwise the stored number would
        // select nothing in it.
        if (ctl<QComboBox>("formats")->count() <= network) QSKIP("no format after the network one here");
        dialog_.reset();

        // The list position stored is read as a position in the writer's full list.
        store("formato", QString::number(network));
        openSetup();
        QString selected;
        dialog_->writerObject()->GetConfigOption("format", &selected, nullptr);
        // Take writer formats A, B, N, C with N the network one. The position 2 is stored, so the
        // writer selects N, while the list holds A, B, C and shows C at position 2.
        QCOMPARE(selected, dialog_->writerObject()->GetConfigOptionName("format", network));
        const QString shown = ctl<QComboBox>("formats")->currentText();
        QVERIFY2(shown != selected, qPrintable(shown));
        // The entry shown is the writer's next one: in the example C, at position 3 of the full
        // list.
        QCOMPARE(shown, dialog_->writerObject()->GetConfigOptionName("format", network + 1));
    }

    void theTabFlagFollowsTheSettingsTab() {
        showConsole();
        openSetup();
        auto* tabs = ctl<QTabWidget>("PageControl1");
        QCOMPARE(tabs->currentIndex(), 0);
        QCOMPARE(dialog_->settingsTabFlag(), 1);
        tabs->setCurrentIndex(2);
        QCOMPARE(dialog_->settingsTabFlag(), 0);
        // Without the flag the list handlers and "Salvar" do nothing.
        choose(ctl<QComboBox>("formats"), "AVI");
        // The format was picked while another tab was in front, so the configuration text must
        // still be empty as it was on opening.
        QVERIFY(parameters().isEmpty());
        click("BtSaveCodec");
        // init() removed the key, so "<absent>" proves that the button wrote nothing, not even a
        // default.
        QCOMPARE(stored("formato"), QString("<absent>"));
        tabs->setCurrentIndex(0);
        QCOMPARE(dialog_->settingsTabFlag(), 1);
    }

    void formatAndCodecChanges_data() {
        QTest::addColumn<QString>("format");
        // The extensions are listed in the order the dialog offers them; the first is the one
        // expected to be preselected.
        QTest::addColumn<QStringList>("extensions");
        QTest::addColumn<QString>("video");
        QTest::addColumn<QString>("audio");
        QTest::newRow("MP4") << "MP4" << QStringList{"mp4", "m4v"} << "H.264"
                             << "AAC";
        // Picks codecs that are not the first of this format, so the checks cannot pass on the
        // selection the format change makes by itself.
        QTest::newRow("QuickTime MOV, second codecs") << "QuickTime MOV" << QStringList{"mov"} << "MJPEG"
                                                      << "PCM 16-bit";
        QTest::newRow("our own") << "Matroska MJPEG (replay)" << QStringList{"mkv"} << "MJPEG"
                                 << "PCM 16-bit";
    }
    void formatAndCodecChanges() {
        QFETCH(QString, format);
        QFETCH(QStringList, extensions);
        QFETCH(QString, video);
        QFETCH(QString, audio);
        showConsole();
        openSetup();
        choose(ctl<QComboBox>("formats"), format);
        auto* ext = ctl<QComboBox>("ComboExt");
        QStringList offered;
        for (int i = 0; i < ext->count(); ++i)
            offered << ext->itemText(i);
        // Compares the whole list in order, so extensions left over from the format shown before
        // would be noticed.
        QCOMPARE(offered, extensions);
        QCOMPARE(ext->currentText(), extensions.first());
        // A change of format puts the codec list back on its first entry; a position kept from the
        // previous format could mean a different codec.
        QCOMPARE(ctl<QComboBox>("videocodec")->currentIndex(), 0);
        // The text carries the format's name in quotes, for example format="MP4".
        QVERIFY(parameters().contains(QStringLiteral("format=\"%1\"").arg(format)));
        choose(ctl<QComboBox>("videocodec"), video);
        choose(ctl<QComboBox>("audiocodec"), audio);
        // Checked after both picks, so choosing the audio codec must not drop the video codec from
        // the text.
        QVERIFY2(parameters().contains(QStringLiteral("video=\"%1\"").arg(video)) &&
                     parameters().contains(QStringLiteral("audio=\"%1\"").arg(audio)),
                 qPrintable(parameters()));
        QString writer_video;
        // Asks the writer itself, because a correct text would not show whether the codec was also
        // selected in the writer.
        dialog_->writerObject()->GetConfigOption("format::video", &writer_video, nullptr);
        QCOMPARE(writer_video, video);
    }

    void aHandEditedConfigurationIsSavedExactly() {
        showConsole();
        openSetup();
        choose(ctl<QComboBox>("formats"), "MP4");
        auto* edit = ctl<QPlainTextEdit>("EdParCodec");
        edit->setFocus();
        // Typing starts at the end, so the generated text stays in front and the new attribute is
        // added behind it.
        edit->moveCursor(QTextCursor::End);
        QTest::keyClicks(edit, " video.bitrate=\"4000\"  ");
        const QString typed = edit->toPlainText();
        // Makes sure that the keys reached the edit field, trailing spaces included. Without this
        // the comparisons below could pass on the unedited text.
        QVERIFY(typed.endsWith("video.bitrate=\"4000\"  "));
        click("BtSaveCodec");
        // The text must come back unchanged, blanks at its end included, so neither the dialog nor
        // the settings file may trim it.
        QCOMPARE(stored("Parametros_Codec"), typed);
        // The format is stored as its position in the dialog's list and not as a name. The codecs
        // below are stored the same way, and 0 is the first one.
        QCOMPARE(stored("formato"), QString::number(ctl<QComboBox>("formats")->findText("MP4")));
        QCOMPARE(stored("video_codec"), QString("0"));
        QCOMPARE(stored("audio_codec"), QString("0"));
        QCOMPARE(stored("extensao"), QString("mp4"));
        // The writer accepts what was typed.
        dialog_->writerObject()->SetWriterTarget(folder_ + "/typed.mp4", typed);
        dialog_.reset();

        openSetup();
        // On reopening, the stored text wins over a text built from the lists, which would lack
        // the hand-typed bitrate.
        QCOMPARE(parameters(), typed);
        QCOMPARE(ctl<QComboBox>("formats")->currentText(), QString("MP4"));
        QCOMPARE(ctl<QComboBox>("ComboExt")->currentText(), QString("mp4"));
    }

    // Each kind of attribute gets its kind of cell.
    void attributeEditorCells_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("attribute");
        QTest::addColumn<QString>("value");
        // "text" is a line edit, "pick" a list that also accepts typed text, and "fixed" a list
        // without typing.
        QTest::addColumn<QString>("editor"); // "text", "pick", "fixed"
        QTest::addColumn<QStringList>("choices");
        QTest::newRow("option_fixed")
            << "MP4"
            << "VideoCodecProps"
            << "speed-preset"
            << "ultrafast"
            << "fixed" << QStringList{"ultrafast", "superfast", "veryfast", "faster", "fast", "medium"};
        // Although labelled an option, this attribute has an empty value and no choices to offer,
        // and is expected to open as a plain text cell.
        QTest::newRow("option, empty value and fallback") << "MP4"
                                                          << "VideoCodecProps"
                                                          << "profile"
                                                          << ""
                                                          << "text" << QStringList{};
        QTest::newRow("option") << "MP4"
                                << "AudioCodecProps"
                                << "bitrate"
                                << "192"
                                << "pick" << QStringList{"128", "192", "256", "320"};
        QTest::newRow("bool") << "AVI"
                              << "FormatProps"
                              << "network"
                              << "false"
                              << "pick" << QStringList{"true", "false"};
        // A whole number gets a plain text cell, so the expected list of choices is empty.
        QTest::newRow("int") << "AVI"
                             << "VideoCodecProps"
                             << "quality"
                             << "85"
                             << "text" << QStringList{};
    }
    void attributeEditorCells() {
        QFETCH(QString, format);
        QFETCH(QString, button);
        QFETCH(QString, attribute);
        QFETCH(QString, value);
        QFETCH(QString, editor);
        QFETCH(QStringList, choices);
        showConsole();
        openSetup();
        choose(ctl<QComboBox>("formats"), format);
        QString option;
        // Maps the clicked button to the writer's name for that category; a button that is neither
        // of the first two counts as the audio one.
        const QString category = button == "FormatProps"       ? "format"
                                 : button == "VideoCodecProps" ? "format::video"
                                                               : "format::audio";
        // Read before the editor opens, since the window's title has to be the name of the option
        // being edited.
        dialog_->writerObject()->GetConfigOption(category, &option, nullptr);
        // The temporary behind constData() lives until this whole statement ends, and that is
        // after the attribute window has closed.
        withAttributes(button.toLatin1().constData(), [&](TFRmAttributes* window) {
            QCOMPARE(window->windowTitle(), option);
            QCOMPARE(window->size(), QSize(323, 451));
            auto* list = child<QTableWidget>(window, "propsEditorList");
            QCOMPARE(list->horizontalHeaderItem(0)->text(), QString("Name"));
            QCOMPARE(list->horizontalHeaderItem(1)->text(), QString("Value"));
            const int row = rowOf(list, attribute);
            QVERIFY(row >= 0);
            QCOMPARE(list->item(row, 1)->text(), value);
            // Making the cell current is what fills the description box tested next.
            list->setCurrentCell(row, 1);
            QVERIFY(!child<QPlainTextEdit>(window, "Memo1")->toPlainText().isEmpty());
            // Opens the cell's editor at once, so cellEditor() can find it without waiting for the
            // event loop.
            list->editItem(list->item(row, 1));
            QWidget* opened = cellEditor(list);
            QVERIFY(opened);
            if (editor == "text") {
                QVERIFY2(qobject_cast<QLineEdit*>(opened), opened->metaObject()->className());
            } else {
                auto* pick = qobject_cast<QComboBox*>(opened);
                QVERIFY(pick);
                // Both kinds are combo boxes; being editable is what tells "pick" from "fixed".
                QCOMPARE(pick->isEditable(), editor == "pick");
                QStringList offered;
                for (int i = 0; i < pick->count(); ++i)
                    offered << pick->itemText(i);
                QCOMPARE(offered, choices);
            }
        });
    }

    // Every change of a cell reaches the attribute at once; the text follows on close.
    void attributeEditsReachTheConfiguration() {
        showConsole();
        openSetup();
        choose(ctl<QComboBox>("formats"), "MP4");
        WriterAttributes* attributes = nullptr;
        // Fetched after MP4 was chosen, so the pointer refers to that format's video codec. It
        // belongs to the writer and is not freed here.
        dialog_->writerObject()->GetConfigOption("format::video", nullptr, &attributes);
        withAttributes("VideoCodecProps", [&](TFRmAttributes* window) {
            auto* list = child<QTableWidget>(window, "propsEditorList");
            list->setCurrentCell(rowOf(list, "speed-preset"), 1);
            list->editItem(list->item(rowOf(list, "speed-preset"), 1));
            auto* pick = qobject_cast<QComboBox*>(cellEditor(list));
            QVERIFY(pick);
            // The selection alone is changed, without closing the cell, and the attribute is
            // expected to follow immediately.
            pick->setCurrentIndex(pick->findText("fast"));
            QCOMPARE(attributes->GetAttributeText("speed-preset"), QString("fast"));
            list->setCurrentCell(rowOf(list, "bitrate"), 1);
            list->editItem(list->item(rowOf(list, "bitrate"), 1));
            auto* text = qobject_cast<QLineEdit*>(cellEditor(list));
            QVERIFY2(text, cellEditor(list) ? cellEditor(list)->metaObject()->className() : "no editor");
            // With the old value selected, the first key replaces it. The attribute reads "7"
            // after one key and "75" after two, so no Enter or change of focus is needed.
            text->selectAll();
            QTest::keyClicks(text, "7");
            QCOMPARE(attributes->GetAttributeText("bitrate"), QString("7"));
            QTest::keyClicks(text, "5");
            QCOMPARE(attributes->GetAttributeText("bitrate"), QString("75"));
        });
        // Read after withAttributes() has returned, when the window is closed and the dialog has
        // rebuilt its text.
        QVERIFY2(parameters().contains("video.speed-preset=\"fast\"") &&
                     parameters().contains("video.bitrate=\"75\""),
                 qPrintable(parameters()));
    }

    // ---- what a project records ----------------------------------------------------------

    void anotherFormatRecordsAndReplaysFromAMark() {
        configureChannel1();
        showConsole();
        // Shows that the console took over the stored channel; without it the project below would
        // record nothing.
        QVERIFY(console_->channels().active(1));
        openSetup();
        choose(ctl<QComboBox>("formats"), "AVI");
        click("BtSaveCodec");
        // The set-up is gone before the recording starts, so the channel has to work from what was
        // saved.
        dialog_.reset();

        auto* start = console_->control<QAbstractButton>("BtStart");
        start->click();
        const QString path = console_->events().recordingPath(1);
        // The extension comes from the saved format, and the 1 in the name matches the channel
        // number.
        QVERIFY2(path.endsWith("/video1.avi"), qPrintable(path));
        auto* writer1 = console_->channels().writerFrame(1);
        QTRY_COMPARE_WITH_TIMEOUT(writer1->statusLabel()->text(), QString("REC"), 5000);
        // Records some seconds before the mark and, further down, more after it, so that the mark
        // lies inside the recorded material.
        QTest::qWait(3500);
        console_->findChild<QAction*>("NewEvent")->trigger();
        QCOMPARE(dm().visibleCount(), 1);
        QTest::qWait(1500);
        start->click(); // Finish: the file is closed
        QTRY_COMPARE_WITH_TIMEOUT(writer1->statusLabel()->text(), QString("STOP"), 5000);
        // The mark keeps the full path of the channel's file; the replay needs it to find the
        // recording.
        QCOMPARE(dm().field("FILE_CH1").toString(), path);

        // The mark's replay opens the file through the generic player.
        console_->control<QAbstractButton>("BT7")->click();
        FileObject* player = console_->replayPlayer();
        QVERIFY(player->waitUntilOpen(8000));
        QVERIFY(player->currentPath().endsWith("/video1.avi"));
        // Opening the file is not enough: this waits until a decoded picture carries a readable
        // frame code.
        QTRY_VERIFY_WITH_TIMEOUT(testing::frameCodeOf(player->output()->latestVideo()) >= 0, 8000);
        QCOMPARE(dm().visibleCount(), 1); // the mark is still listed
        unconfigureChannel1();
    }

    void anUnusableConfigurationIsReportedAndTheProjectStarts() {
        configureChannel1();
        // Stored directly, past the dialog. AVI's "quality" takes a whole number, so the word
        // "loud" cannot be applied. It has to be stored before the console starts.
        store("Parametros_Codec", "format=\"AVI\" video.quality=\"loud\"");
        showConsole();
        auto* start = console_->control<QAbstractButton>("BtStart");
        start->click();
        // The project itself starts in spite of the failed channel; the button now offers to
        // finish it.
        QCOMPARE(start->text(), QString("Finish"));
        QVERIFY(console_->control<QAbstractButton>("BtLance")->isEnabled());
        const QStringList messages = shownMessages().filter("Não foi possível iniciar a gravação do canal 1");
        // One failing channel gives one message, which must also name the value that was refused.
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().contains("loud"), qPrintable(messages.first()));
        // Gives a late change of the status time to appear, so the two labels are not read too
        // early.
        QTest::qWait(700);
        QCOMPARE(console_->channels().writerFrame(1)->statusLabel()->text(), QString("STOP"));
        // The top bar never says REC over a project where no channel records.
        QCOMPARE(console_->control<QLabel>("LblRec")->text(), QString::fromUtf8("● SEM GRAVAÇÃO"));
        // The second click finishes the project, so it is no longer running when cleanup() frees
        // the console.
        start->click();
        unconfigureChannel1();
    }

    // ---- data settings ------------------------------------------------------------------

    void dadosCancelledSwitchesToTheDefaultFile() {
        const QString other = folder_ + "/other/replaydb.db";
        QDir().mkpath(folder_ + "/other");
        {
            // Opening a path that does not exist yet creates a valid event database there. The
            // block closes it again before the console opens the same file.
            TDM maker;
            maker.open(other);
        }
        store("database", other);
        showConsole();
        QCOMPARE(dm().databasePath(), other);
        openSetup();
        QCOMPARE(ctl<QLineEdit>("EdBanco")->text(), other);
        auto ran = onModal("OpenDialog", [](QWidget* window) {
            auto* dialog = static_cast<QFileDialog*>(window);
            // Canonical paths are compared because the same folder may be written with a link or a
            // trailing slash.
            QCOMPARE(dialog->directory().canonicalPath(), QDir(applicationFolder()).canonicalPath());
            QCOMPARE(dialog->defaultSuffix(), QString("db"));
            dialog->reject();
        });
        click("btdados");
        QVERIFY(*ran);
        const QString fallback = applicationFolder() + "replaydb.db";
        // Cancelling does not keep the file in use: both the field and the open database move to
        // "replaydb.db" in the application folder.
        QCOMPARE(ctl<QLineEdit>("EdBanco")->text(), fallback);
        QVERIFY(dm().isOpen());
        QCOMPARE(QFileInfo(dm().databasePath()).canonicalFilePath(), QFileInfo(fallback).canonicalFilePath());
        QCOMPARE(stored("database"), other); // stored only by "Salvar"
    }

    void dadosOnAFileThatIsNotAnEventDatabase_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("text") << QByteArray("match notes\n");
        // SQLite takes a file of zero bytes for a new, empty database, so this case needs its own
        // refusal; the text case already fails on its content.
        QTest::newRow("empty") << QByteArray();
    }
    void dadosOnAFileThatIsNotAnEventDatabase() {
        QFETCH(QByteArray, content);
        const QString path = folder_ + "/notes.db";
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(content);
        }
        // Taken before the attempt, so that the last checks can show the refused file was not
        // written to.
        const QDateTime modified = QFileInfo(path).lastModified();
        showConsole();
        const QString previous = dm().databasePath();
        QVERIFY(dm().isOpen());
        openSetup();
        auto ran = typeInFileDialog("OpenDialog", path);
        click("btdados");
        QVERIFY(*ran);
        // The message begins with a space, and contains() on a string list compares whole entries,
        // so the space is part of the check.
        QVERIFY2(shownMessages().contains(" Não foi possível conectar com o banco " + path),
                 qPrintable(shownMessages().join(" | ") + " / " + ctl<QLineEdit>("EdBanco")->text()));
        // The database in use stays open, and marks are still logged into it.
        QVERIFY(dm().isOpen());
        QCOMPARE(dm().databasePath(), previous);
        QCOMPARE(ctl<QLineEdit>("EdBanco")->text(), previous);
        // A result above zero means that the mark was accepted, so the previous database is usable
        // and not merely reported as open.
        QVERIFY(
            dm().appendEvent(
                {{"EVENT_NAME", "JOGO"}, {"TAG", "Gol"}, {"ETAPA", "1"}, {"CUE_IN", 1.0}, {"CUE_OUT", 8.0}}) >
            0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
        QCOMPARE(QFileInfo(path).lastModified(), modified);
        // SQLite puts "-wal" and "-shm" files beside a database it uses in write-ahead mode. Their
        // absence shows that the refused file left nothing behind.
        QVERIFY(!QFileInfo::exists(path + "-wal") && !QFileInfo::exists(path + "-shm"));
    }

    // A server address typed in "Banco de dados": "Dados" connects to it without a
    // file dialog, the password written in it is never shown, and "Salvar" keeps the
    // password apart in the owner-only settings file.
    void dadosOnAServerAddress() {
        testing::PostgresServer server;
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QString address = server.createDatabase("setup_dados");
        QVERIFY2(!address.isEmpty(), qPrintable(server.errorText()));
        // init() does not clear this key, so the test removes it here and again at its end.
        forget("database_password");
        showConsole();
        openSetup();
        QString typed = address;
        // Puts the password behind the user name, so "ravelin@" becomes "ravelin:", the password
        // and "@". The variable address keeps the form without it for the comparisons.
        typed.replace("ravelin@", "ravelin:" + server.password() + "@");
        ctl<QLineEdit>("EdBanco")->setText(typed);
        click("btdados");
        QVERIFY2(dm().isOpen(), qPrintable(shownMessages().join(" | ")));
        // The connection was made with the password, yet the path reported and the field show the
        // address without it.
        QCOMPARE(dm().databasePath(), address);
        QCOMPARE(ctl<QLineEdit>("EdBanco")->text(), address);
        QCOMPARE(ctl<QLabel>("LblBancoEstado")->text(), "PostgreSQL: " + address + " (conectado)");
        QCOMPARE(stored("database_password"), QString("<absent>")); // stored only by "Salvar"
        click("BtSaveData");
        // Saving splits what was typed: the address goes under one key and the password under
        // another.
        QCOMPARE(stored("database"), address);
        QCOMPARE(stored("database_password"), server.password());
        // Names the same settings as forget(), here to get the path of the file on disk.
        const QString file =
            QSettings(QSettings::IniFormat, QSettings::UserScope, "Brackwell", "RAVELIN-2021").fileName();
        // Masks out the two read bits for group and others; an empty result means that neither is
        // set.
        QCOMPARE(QFile::permissions(file) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());

        // A wrong password is refused with the address alone.
        store("database_password", "not-it");
        // The address is typed without a password, so the connection has to use the stored one.
        ctl<QLineEdit>("EdBanco")->setText(address);
        click("btdados");
        // Unlike a refused file, which leaves the previous database in use, this refusal leaves
        // the database closed.
        QVERIFY(!dm().isOpen());
        QCOMPARE(ctl<QLabel>("LblBancoEstado")->text(), QString("Banco de dados fechado"));
        QVERIFY2(shownMessages().contains(" Não foi possível conectar com o banco " + address),
                 qPrintable(shownMessages().join(" | ")));
        // Looks for the right password as well as the wrong one, since both were in use during
        // this test.
        for (const QString& message : shownMessages())
            QVERIFY(!message.contains(server.password()) && !message.contains("not-it"));
        forget("database_password");
    }

    // The data settings follow the server while they are shown: its state and the
    // marks waiting for it when it stops answering, and again when it is back.
    void dataSettingsFollowTheServer() {
        testing::PostgresServer server;
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        const QString address = server.createDatabase("setup_state");
        QVERIFY2(!address.isEmpty(), qPrintable(server.errorText()));
        // Stored in advance, so the plain address typed below is enough to connect.
        store("database_password", server.password());
        showConsole();
        openSetup();
        ctl<QLineEdit>("EdBanco")->setText(address);
        click("btdados");
        QVERIFY2(dm().isOpen(), qPrintable(shownMessages().join(" | ")));
        auto* state = ctl<QLabel>("LblBancoEstado");
        QCOMPARE(state->text(), "PostgreSQL: " + address + " (conectado)");

        // Stops the server while the connection is open, so the console has to notice the loss by
        // itself.
        QVERIFY2(server.stop(), qPrintable(server.errorText()));
        const QVariantMap mark{
            {"EVENT_NAME", "JOGO"}, {"TAG", "Gol"}, {"ETAPA", "1"}, {"CUE_IN", 1.0}, {"CUE_OUT", 8.0}};
        // Marks made while the server is away are kept waiting instead of being lost; two of them
        // give the count in the text below.
        dm().appendEvent(mark);
        dm().appendEvent(mark);
        // The label has to change without a click. The limit is generous because a lost connection
        // takes time to be noticed.
        QTRY_COMPARE_WITH_TIMEOUT(
            state->text(), "PostgreSQL: " + address + " (sem resposta)\n2 marcas aguardando o banco de dados",
            10000);

        QVERIFY2(server.start(), qPrintable(server.errorText()));
        QTRY_COMPARE_WITH_TIMEOUT(state->text(), "PostgreSQL: " + address + " (conectado)", 15000);
        // A count of zero shows that the two waiting marks were handed over, not only that the
        // connection is back.
        QCOMPARE(dm().waitingCount(), 0);
        forget("database_password");
    }

    void clearEventsDeletesEveryEventAndUnfilters() {
        showConsole();
        for (const char* project : {"JOGO A", "JOGO A", "JOGO B"})
            dm().appendEvent(
                {{"EVENT_NAME", project}, {"TAG", "Gol"}, {"ETAPA", "1"}, {"CUE_IN", 1.0}, {"CUE_OUT", 8.0}});
        // The filter leaves one of the three marks visible, so a delete that followed it would
        // leave the two of "JOGO A".
        dm().setFilter("event_name='JOGO B'");
        dm().setFiltered(true);
        QCOMPARE(dm().visibleCount(), 1);
        openSetup();
        click("BtClearEventos");
        QVERIFY(!dm().filtered());
        // Counts with the filter off, so a mark that had been hidden would show up here.
        QCOMPARE(dm().visibleCount(), 0);
        dm().refresh(); // nothing left in the file either
        QCOMPARE(dm().visibleCount(), 0);
    }

    void storageFolderChoice() {
        showConsole();
        openSetup();
        const QString shown = ctl<QLineEdit>("EdStorage")->text();
        QCOMPARE(shown, folder_ + "/store");
        const QString root = homeFolder() + "Storage";
        // Removed first, so the check for the folder further down proves that the button created
        // it, even though the choice was cancelled.
        QDir(root).removeRecursively();
        auto cancelled = onModal("SelectDirectory", [](QWidget* window) { window->close(); });
        click("BtStorage");
        QVERIFY(*cancelled);
        QCOMPARE(ctl<QLineEdit>("EdStorage")->text(), shown);
        QVERIFY(QFileInfo(root).isDir());
        // A typed folder that does not exist is created once the operator agrees.
        const QString fresh = root + "/Copa/Final";
        auto typed = typeInFileDialog("SelectDirectory", fresh);
        click("BtStorage");
        QVERIFY(*typed);
        QCOMPARE(ctl<QLineEdit>("EdStorage")->text(), fresh);
        QVERIFY(QFileInfo(fresh).isDir());
    }

    void saveDataWhenTheDatabaseDidNotOpen() {
        // A database to point at, and a broken one the console starts on.
        const QString good = folder_ + "/good/replaydb.db";
        QDir().mkpath(folder_ + "/good");
        {
            // Creates a valid database for the next start and closes it at the end of the block.
            TDM maker;
            maker.open(good);
        }
        const QString broken = folder_ + "/broken.db";
        {
            QFile file(broken);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("not a database");
        }
        store("database", broken);
        // Both options start opposite to what the dialog will set. They go from -1 to 0 and from 0
        // to -1, where -1 stands for ticked, so unchanged values would be noticed.
        store("SaveRecStorage", "-1");
        store("SavePVWProcess", "0");
        // Built in steps, because the handler has to be armed before show() and showConsole()
        // would insist on an open database.
        engine_ = std::make_unique<Engine>();
        console_ = std::make_unique<TFrmRavelin>(*engine_);
        auto ran = onModal("FrmSetup", [good](QWidget* window) {
            auto* setup = static_cast<TFrmSetup*>(window);
            // Without engine objects the codec lists stay empty.
            QCOMPARE(child<QComboBox>(setup, "formats")->count(), 0);
            QVERIFY(!child<QAbstractButton>(setup, "FormatProps")->isEnabled());
            auto* banco = child<QLineEdit>(setup, "EdBanco");
            banco->clear();
            QTest::keyClicks(banco, good); // typed by hand: stored without being tried
            child<QCheckBox>(setup, "CHKSavePVWProcess")->setChecked(true);
            child<QCheckBox>(setup, "CHKSaveRecStorage")->setChecked(false);
            QTest::mouseClick(child<QAbstractButton>(setup, "BtSaveData"), Qt::LeftButton);
            // Ends the modal set-up, which lets the show() call below return.
            setup->close();
        });
        // With the database refused, the console brings up the set-up by itself during this call.
        console_->show();
        QVERIFY(*ran);
        // Saving stores the new path but does not open it; the console in hand stays without a
        // database.
        QVERIFY(!console_->databaseOpen());
        QCOMPARE(stored("database"), good);
        QCOMPARE(stored("SavePVWProcess"), QString("-1"));
        QCOMPARE(stored("SaveRecStorage"), QString("0"));
        // The storage folder was not edited and must be saved as it was.
        QCOMPARE(stored("storage"), folder_ + "/store");
        console_.reset();
        engine_.reset();

        // The next start opens the file chosen.
        showConsole();
        QCOMPARE(dm().databasePath(), good);
        // init() does not reset these two keys, so the values from the start of the test are put
        // back for later tests.
        store("SaveRecStorage", "-1");
        store("SavePVWProcess", "0");
    }

    // ---- tag catalogue ---------------------------------------------------------------

    void colourTextRoundTrip_data() {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QString>("text");
        QTest::newRow("named") << QColor(0xFF, 0x00, 0x00) << "clRed";
        QTest::newRow("named, second table entry") << QColor(0xA6, 0xCA, 0xF0) << "clSkyBlue";
        // Colours without a name are written with blue first: red 12, green 34 and blue 56 give
        // $00563412.
        QTest::newRow("unnamed") << QColor(0x12, 0x34, 0x56) << "$00563412";
    }
    void colourTextRoundTrip() {
        QFETCH(QColor, colour);
        QFETCH(QString, text);
        QCOMPARE(formatTagColor(colour), text);
        // A text that cannot be parsed becomes an invalid QColor here, which equals none of the
        // expected colours.
        QCOMPARE(parseTagColor(text).value_or(QColor()), colour);

        // Through the catalogue: "Tag Color" writes the text, the grid paints it.
        showConsole();
        catalogueHolds({{"Gol", ""}});
        auto ran = onModal("FrmTag", [&](QWidget* window) {
            auto* tags = static_cast<TFrmTag*>(window);
            auto* dialog = child<QColorDialog>(tags, "ColorDialog");
            // Armed while the catalogue is the modal window in front, so this second watcher waits
            // until the colour dialog opens above it.
            auto picked = onModal("ColorDialog", [colour](QWidget* colours) {
                static_cast<QColorDialog*>(colours)->setCurrentColor(colour);
                static_cast<QColorDialog*>(colours)->accept();
            });
            QTest::mouseClick(child<QAbstractButton>(tags, "ButtonColor"), Qt::LeftButton);
            QVERIFY(*picked);
            QCOMPARE(dialog->currentColor(), colour);
            QCOMPARE(dm().tagColor(0), text);
            auto* swatch = child<QFrame>(tags, "ShapeColor");
            QCOMPARE(pixelAt(swatch, swatch->rect().center()), colour);
            auto* grid = child<QTableView>(tags, "DBGrid1");
            // Without selection and current cell no highlight is painted, so the pixel read below
            // shows the tag's own colour.
            grid->clearSelection();
            grid->setCurrentIndex(QModelIndex());
            const QRect cell = grid->visualRect(grid->model()->index(0, 0));
            // Reads near the top right corner of the cell, clear of its border and of the short
            // tag name.
            QCOMPARE(pixelAt(grid->viewport(), cell.topLeft() + QPoint(cell.width() - 4, 3)), colour);
            // "Cor padrão": no colour, grey swatch.
            QTest::mouseClick(child<QAbstractButton>(tags, "SpeedButton1"), Qt::LeftButton);
            // The standard colour is stored as an empty text, not as the text for grey.
            QCOMPARE(dm().tagColor(0), QString());
            QCOMPARE(pixelAt(swatch, swatch->rect().center()), QColor(0x80, 0x80, 0x80));
            window->close();
        });
        // Opens the catalogue and returns once it has closed, so the result can be checked on the
        // next line.
        console_->findChild<QAction*>("ags1")->trigger();
        QVERIFY(*ran);
    }

    void defaultTagsReplaceTheCatalogue() {
        showConsole();
        // The filter goes off first, because deleteVisible() leaves hidden marks alone. The
        // default database file is shared with earlier tests, so marks may still be in it.
        dm().setFiltered(false);
        dm().deleteVisible();
        catalogueHolds({{"Escanteio", "clNavy"}, {"Gol", "clAqua"}});
        // The order of these two marks gives the rows checked later: 0 is "Escanteio" and 1 is
        // "Gol".
        dm().appendEvent({{"EVENT_NAME", "JOGO"}, {"TAG", "Escanteio"}, {"ETAPA", "1"}});
        dm().appendEvent({{"EVENT_NAME", "JOGO"}, {"TAG", "Gol"}, {"ETAPA", "1"}});
        dm().setFiltered(false);
        auto ran = onModal("FrmTag", [this](QWidget* window) {
            QTest::mouseClick(child<QAbstractButton>(window, "SpeedButton7"), Qt::LeftButton);
            auto* tags = static_cast<TFrmTag*>(window);
            QCOMPARE(tags->currentTag(), 0);
            QCOMPARE(child<QLineEdit>(window, "DBEdit1")->text(), QString("Falta"));
            // A screenshot of the catalogue for the documentation.
            const QString shots = qEnvironmentVariable("RAVELIN_BUILD_DIR") + QStringLiteral("/screenshots");
            // The variable is tested first; if it were empty, the path would be "/screenshots" at
            // the root of the file system.
            if (!qEnvironmentVariableIsEmpty("RAVELIN_BUILD_DIR") && QDir().mkpath(shots))
                QVERIFY(window->grab().save(shots + QStringLiteral("/tag-catalogue.png")));
            window->close();
        });
        console_->findChild<QAction*>("ags1")->trigger();
        QVERIFY(*ran);
        QList<QPair<QString, QString>> now;
        for (int row = 0; row < dm().tagCount(); ++row)
            now.append({dm().tagName(row), dm().tagColor(row)});
        // The lists are compared with their order, so the default tags must also stand in the rows
        // given by the table.
        QCOMPARE(now, TFrmTag::defaultTags());
        // Fixes one entry as written text, because the comparison above would follow a change in
        // the default table itself.
        QCOMPARE(now.first(), qMakePair(QString("Falta"), QString("clred")));
        // Marks keep their tag texts; the removed tag's mark has lost its colour.
        dm().setFiltered(false);
        QCOMPARE(dm().fieldAt(0, "TAG").toString(), QString("Escanteio"));
        // A mark's colour is looked up by its tag in the catalogue. "Escanteio" is not among the
        // default tags, so it has none; "Gol" changes from "clAqua" to "clgreen".
        QCOMPARE(dm().fieldAt(0, "FONT_COLOR").toString(), QString());
        QCOMPARE(dm().fieldAt(1, "FONT_COLOR").toString(), QString("clgreen"));
        // The console rebuilt its tag tabs and tag box.
        auto* tabs = console_->control<QTabBar>("TabTipos");
        // Five tags and one further tab in front of them, which is why the first tag is found at
        // position 1.
        QCOMPARE(tabs->count(), 6);
        QCOMPARE(tabs->tabText(1), QString("Falta"));
        QCOMPARE(console_->control<QComboBox>("ComboTag")->count(), 5);
        // The catalogue was freed; the next opening makes a fresh one.
        QCOMPARE(console_->findChildren<TFrmTag*>().size(), 0);
    }

    void theDefaultTag() {
        showConsole();
        catalogueHolds({{"Falta", ""}, {"Gol", ""}, {"Torcida", "banana"}}); // not a colour text
        auto ran = onModal("FrmTag", [this](QWidget* window) {
            auto* grid = child<QTableView>(window, "DBGrid1");
            auto* check = child<QCheckBox>(window, "Chk_Tag");
            // "tag_padrao" missing: no tag is the default one.
            for (int row = 0; row < 3; ++row) {
                // Moving through the rows must not write the setting either, as the check after
                // the loop shows.
                grid->setCurrentIndex(grid->model()->index(row, 0));
                QVERIFY(!check->isChecked());
            }
            QCOMPARE(stored("tag_padrao"), QString("<absent>"));
            // A colour text that is not a colour shows as no colour.
            auto* swatch = child<QFrame>(window, "ShapeColor");
            // The loop ended on row 2, so this is the swatch of "Torcida" with its text "banana".
            QCOMPARE(pixelAt(swatch, swatch->rect().center()), QColor(0x80, 0x80, 0x80));
            grid->setCurrentIndex(grid->model()->index(1, 0));
            QTest::mouseClick(check, Qt::LeftButton);
            // The setting holds the tag's id and not its row, so it still fits when rows move.
            QCOMPARE(stored("tag_padrao"), QString::number(dm().tagId(1)));
            grid->setCurrentIndex(grid->model()->index(0, 0));
            // The box shows whether the current row is the default tag, so it changes with the
            // row.
            QVERIFY(!check->isChecked());
            grid->setCurrentIndex(grid->model()->index(1, 0));
            QVERIFY(check->isChecked());
            // Unticking leaves the old default.
            QTest::mouseClick(check, Qt::LeftButton);
            QCOMPARE(stored("tag_padrao"), QString::number(dm().tagId(1)));
            // Ticked while a name is edited, or while a new tag is inserted: the tag
            // becomes the default when its row is posted; a cancel forgets the tick.
            auto nav = [window](const char* button) {
                QTest::mouseClick(child<QToolButton>(window, button), Qt::LeftButton);
            };
            auto* name = child<QLineEdit>(window, "DBEdit1");
            grid->setCurrentIndex(grid->model()->index(0, 0));
            // The letter is added to "Falta", which gives "Faltas" and puts the catalogue in the
            // edit state. The tick that follows therefore has to wait for the post.
            QTest::keyClicks(name, "s");
            QCOMPARE(static_cast<TFrmTag*>(window)->state(), TFrmTag::State::Edit);
            QTest::mouseClick(check, Qt::LeftButton);
            QVERIFY(check->isChecked());
            nav("nbPost");
            QCOMPARE(dm().tagName(0), QString("Faltas"));
            QCOMPARE(stored("tag_padrao"), QString::number(dm().tagId(0)));
            nav("nbInsert");
            // The new row starts unticked, although the row shown before it is the default tag.
            QVERIFY(!check->isChecked());
            QTest::keyClicks(name, "Cartao");
            QTest::mouseClick(check, Qt::LeftButton);
            nav("nbCancel");
            // The cancelled insert must leave row 0 as the default.
            QCOMPARE(stored("tag_padrao"), QString::number(dm().tagId(0)));
            // The same steps again, now posted. The new tag follows the three existing ones in row
            // 3, and its id becomes the default.
            nav("nbInsert");
            QTest::keyClicks(name, "Cartao");
            QTest::mouseClick(check, Qt::LeftButton);
            nav("nbPost");
            QCOMPARE(dm().tagCount(), 4);
            QCOMPARE(stored("tag_padrao"), QString::number(dm().tagId(3)));
            QVERIFY(check->isChecked());
            window->close();
        });
        console_->findChild<QAction*>("ags1")->trigger();
        QVERIFY(*ran);
    }

    void navigatorEditsTheCatalogue() {
        showConsole();
        catalogueHolds({{"Falta", "clred"}, {"Gol", ""}});
        auto ran = onModal("FrmTag", [this](QWidget* window) {
            auto* tags = static_cast<TFrmTag*>(window);
            auto* name = child<QLineEdit>(window, "DBEdit1");
            auto* grid = child<QTableView>(window, "DBGrid1");
            auto nav = [window](const char* button) {
                QTest::mouseClick(child<QToolButton>(window, button), Qt::LeftButton);
            };
            // Insert and Post: the new tag stays last.
            nav("nbInsert");
            QCOMPARE(tags->state(), TFrmTag::State::Insert);
            QTest::keyClicks(name, "Cartao");
            nav("nbPost");
            QCOMPARE(dm().tagCount(), 3);
            QCOMPARE(dm().tagName(2), QString("Cartao"));
            QCOMPARE(tags->currentTag(), 2);
            // A rename posted by moving to another tag; a cancelled one is undone.
            grid->setCurrentIndex(grid->model()->index(0, 0));
            name->selectAll();
            QTest::keyClicks(name, "Falta grave");
            QCOMPARE(tags->state(), TFrmTag::State::Edit);
            // Moving to another row posts the pending rename without a click on Post.
            grid->setCurrentIndex(grid->model()->index(1, 0));
            QCOMPARE(dm().tagName(0), QString("Falta grave"));
            // A rename must leave the colour of the tag as it was.
            QCOMPARE(dm().tagColor(0), QString("clred"));
            name->selectAll();
            QTest::keyClicks(name, "Gool");
            nav("nbCancel");
            // Cancel has to restore both the edit field and the dataset row.
            QCOMPARE(name->text(), QString("Gol"));
            QCOMPARE(dm().tagName(1), QString("Gol"));
            // Delete asks nothing.
            nav("nbDelete");
            QCOMPARE(dm().tagCount(), 2);
            // "Gol" in row 1 was current and is gone, so "Cartao" moves up from row 2 to row 1.
            QCOMPARE(dm().tagName(1), QString("Cartao"));
            QVERIFY(shownMessages().isEmpty());
            window->close();
        });
        console_->findChild<QAction*>("ags1")->trigger();
        QVERIFY(*ran);
        // The first tag is at tab 1. The new name there shows that the console refreshed its tabs
        // after the catalogue closed.
        QCOMPARE(console_->control<QTabBar>("TabTipos")->tabText(1), QString("Falta grave"));
    }

    void settingsTabScreenshot() {
        showConsole();
        openSetup();
        choose(ctl<QComboBox>("formats"), "MP4");
        const QString shots = qEnvironmentVariable("RAVELIN_BUILD_DIR") + QStringLiteral("/screenshots");
        // The empty variable is ruled out before the folder is made, so no folder is created at
        // the file system's root.
        if (qEnvironmentVariableIsEmpty("RAVELIN_BUILD_DIR") || !QDir().mkpath(shots))
            QSKIP("no build folder");
        // Lets pending layout and paint events run, so the picture shows the finished dialog.
        QApplication::processEvents();
        QVERIFY(dialog_->grab().save(shots + QStringLiteral("/setup-settings.png")));
    }
};

// Supplies main() with a QApplication for the widgets. The moc output is included below because
// the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestSetupSettings)
#include "test_setup_settings.moc"
