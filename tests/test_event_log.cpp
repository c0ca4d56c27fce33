// The event log through the real console: recording projects on a live test
// camera, marks with thumbnails, marks on a storage that fills, browsing filters,
// the database opening, and the console's closing.

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabBar>
#include <QTableView>
#include <QtTest>

#include "app/UFrmRavelin.h"
#include "base/funcoes.h"
#include "base/messages.h"
#include "capture/MFWriter.h"
#include "capture/channels_panel.h"
#include "engine/capture/live_input.h"
#include "engine/core/load_shedding.h"
#include "engine/engine.h"
#include "events/UDataModule.h"
#include "events/events_panel.h"
#include "events/tag_color.h"
#include "support/small_storage.h"
#include "support/test_support.h"

using namespace ravelin;
using namespace ravelin::engine;

// Drives the console window the way an operator does: presses its named controls, sends keys to
// the event grid, then checks the outcome in the data module, on disk and in the shown messages. A
// console test builds its own Engine first and the TFrmRavelin on top of it, so the console is
// destroyed before the engine it uses. initTestCase isolates the settings and sets up channel 1,
// and the settings and the project list file live on between tests. A test that changes the
// storage, the database or the default locale therefore sets it again at its end. Recording and
// thumbnail writing go on in the background, so their results are polled with a time limit, while
// marks are expected at once.
class TestEventLog : public QObject {
    Q_OBJECT
    QString folder_;

    // Channel 1 on "Test Pattern 1", as the set-up saves it.
    void configureChannel1() {
        // This engine lives only for this function. What later consoles get from it is the XML
        // file written by SaveObjectState, so the device and format have to be chosen before that
        // call.
        Engine engine;
        auto input = engine.createLiveInput();
        input->SelectDevice("video", "Test Pattern 1");
        input->SetVideoFormat(0, findVideoFormat(40)->record); // 640x360
        input->SaveObjectState(0, applicationFolder() + "replay_card1.xml", "separate-files=true");
        // The 1 at the end of these keys is the channel number. CH1 comes back in the recording
        // failure message that marksGoOnWhenTheDiskFills looks for.
        acessaConfig("escrever", "input_source1", "0");
        acessaConfig("escrever", "input_name1", "camera#1");
        acessaConfig("escrever", "canal_name1", "CH1");
    }

    void addTags(TDM& dm) {
        if (dm.tagCount() > 0) return;
        dm.appendTag("Gol", "clRed");
        // The apostrophe is there to exercise the quoting of filter values. The colour reads as
        // blue 00, green FF, red 00, which is pure green.
        dm.appendTag("Fal'ta", "$0000FF00");
        // Appended last, yet it is the tag of the first mark in projectMarksAndDelete, so tests
        // must not rely on the order of these calls to find a tag.
        dm.appendTag("Cartao", "not a colour");
        dm.reopenTags();
    }

private slots:
    void initTestCase() {
        // Has to come before the first acessaConfig call, or the test settings would be written
        // outside the isolated folder.
        folder_ = testing::isolateSettings("event-log");
        // Set before the first console is built: the tests read messages through shownMessages()
        // and have no step that closes a message box.
        qputenv("RAVELIN_MESSAGES", "log");
        acessaConfig("escrever", "storage", folder_ + "/store");
        acessaConfig("escrever", "format_videoOutPGM", "10");
        configureChannel1();
    }

    // Follows one project through its whole life: start, a mark, a mark while thumbnails are held
    // back, finish, delete. The steps build on each other, so an early failure makes the later
    // ones meaningless.
    void projectMarksAndDelete() {
        Engine engine;
        TFrmRavelin console(engine);
        console.show();
        QVERIFY(console.databaseOpen());
        // The recording, position and thumbnail checks below all need channel 1 running on the
        // test camera.
        QVERIFY(console.channels().active(1));
        addTags(*console.dataModule());
        // The tags were appended after the console was built, so the filter controls are built
        // again before they are used.
        console.events().montaFiltro();
        auto* start = console.control<QAbstractButton>("BtStart");
        auto* mark = console.control<QAbstractButton>("BtLance");
        QVERIFY(!mark->isEnabled());
        console.findChild<QAction*>("NewEvent")->trigger(); // nothing while idle
        QCOMPARE(console.dataModule()->visibleCount(), 0);

        // Start: project folder, JPG folder, a growing recording and the list file.
        start->click();
        // One button both starts and finishes; its text tells which of the two the next click will
        // do.
        QCOMPARE(start->text(), QString("Finish"));
        QVERIFY(mark->isEnabled());
        const QString project = console.events().projectName();
        QVERIFY(!project.isEmpty());
        // The folder name is the project name without its spaces, while the list file below keeps
        // the name as it is.
        const QString project_folder = folder_ + "/store/" + QString(project).remove(' ');
        QVERIFY(QFileInfo(project_folder + "/JPG").isDir());
        QVERIFY(console.events().recordingPath(1).endsWith("/video1.mkv"));
        QFile list(applicationFolder() + "projetos.txt");
        QVERIFY(list.open(QIODevice::ReadOnly));
        QVERIFY(list.readAll().contains((project + "\r\n").toUtf8()));
        // A size above 10000 bytes shows that pictures reach the disk, not merely that the file
        // was created.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(console.events().recordingPath(1)).size() > 10000, 5000);
        auto* writer1 = console.channels().writerFrame(1);
        QTRY_COMPARE_WITH_TIMEOUT(writer1->statusLabel()->text(), QString("REC"), 3000);

        // About three seconds in, Enter (with the focus in the grid) marks the moment.
        QTest::qWait(3000);
        console.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&console));
        auto* grid = console.control<QTableView>("DBGridClipList");
        grid->setFocus();
        // Read immediately before the key press, because the position keeps running and the mark
        // is compared with it.
        const double position = ParseDecimalText(writer1->GetPosition());
        QTest::keyClick(grid, Qt::Key_Return);
        QCOMPARE(console.dataModule()->visibleCount(), 1);
        const double cue_in = console.dataModule()->field("CUE_IN").toDouble();
        // A mark starts two seconds before the key press. With a position of 3.20 the cue-in
        // should be 1.20, and 0.86 to 1.54 is accepted, since the recording moves on between
        // reading the position and handling the key.
        QVERIFY2(std::abs(cue_in - (position - 2.0)) <= 0.34,
                 qPrintable(QString("%1 vs %2").arg(cue_in).arg(position)));
        // The mark is seven seconds long, so a cue-in of 1.20 gives a cue-out of 8.20, five
        // seconds after the key press.
        QCOMPARE(console.dataModule()->field("CUE_OUT").toDouble() - cue_in, 7.0);
        QCOMPARE(console.dataModule()->field("DURACAO").toString(), QString("00:00:07:00"));
        const QString memo = console.dataModule()->field("MEMO").toString();
        // The fixed 00:00:0 leaves one digit for the seconds, so this holds only while the time in
        // the memo is below ten seconds.
        QVERIFY2(memo.startsWith("Cartao aos 00:00:0") && memo.endsWith(" da etapa 1"), qPrintable(memo));
        QCOMPARE(console.dataModule()->field("FILE_CH1").toString(), console.events().recordingPath(1));
        const qint64 id = console.dataModule()->field("ID").toLongLong();
        // Counts the files named after the mark's ID and a channel number, for example 12_1.jpg to
        // 12_4.jpg. Four are expected although only channel 1 was set up. The parameter hides the
        // button of the same name.
        auto thumbnailsOf = [&](qint64 mark) {
            int found = 0;
            for (int k = 1; k <= 4; ++k)
                found += QFileInfo::exists(
                    QStringLiteral("%1/JPG/%2_%3.jpg").arg(project_folder).arg(mark).arg(k));
            return found;
        };
        // The mark is posted before its thumbnails are on disk, hence the polling.
        QTRY_COMPARE_WITH_TIMEOUT(thumbnailsOf(id), 4, 3000);
        // Camera 1's thumbnail is its picture, not black; the unopened channels' are empty panels.
        QImage thumb(QStringLiteral("%1/JPG/%2_1.jpg").arg(project_folder).arg(id));
        QVERIFY(!thumb.isNull());
        double sum = 0;
        // Averages the grey value of every fourth pixel in both directions. A black picture gives
        // 0, so a mean above 20 on the 0 to 255 scale tells the camera picture from an empty
        // panel.
        for (int y = 0; y < thumb.height(); y += 4)
            for (int x = 0; x < thumb.width(); x += 4)
                sum += qGray(thumb.pixel(x, y));
        QVERIFY2(sum / ((thumb.height() / 4) * (thumb.width() / 4)) > 20, "camera picture in the thumbnail");
        QTRY_VERIFY(!console.control<QLabel>("Image1")->pixmap().isNull());

        // While the recorders are behind, a mark is posted at once and its thumbnails
        // (the pictures of that moment) wait until the recorders have caught up.
        LoadShedding& shedding = engine.loadShedding();
        // The first argument is the level being left and the second the level being entered; the
        // later call with the two swapped takes this one back.
        shedding.changeWriterLevel(LoadShedding::ShedNothing, LoadShedding::ShedThumbnails);
        QTest::keyClick(grid, Qt::Key_Return);
        QCOMPARE(console.dataModule()->visibleCount(), 2);
        const qint64 late = console.dataModule()->field("ID").toLongLong();
        QVERIFY(late != id);
        // That something does not happen cannot be polled for, so the test gives the thumbnails
        // half a second in which they could wrongly appear.
        QTest::qWait(500);
        QCOMPARE(thumbnailsOf(late), 0);
        shedding.changeWriterLevel(LoadShedding::ShedThumbnails, LoadShedding::ShedNothing);
        // The same mark gets its four thumbnails once the level is back, so they were postponed
        // and not dropped.
        QTRY_COMPARE_WITH_TIMEOUT(thumbnailsOf(late), 4, 3000);

        // Finish stops the writers.
        start->click();
        QCOMPARE(start->text(), QString("Start"));
        QVERIFY(!mark->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(writer1->statusLabel()->text(), QString("STOP"), 3000);

        // Delete: marks, files and folder go.
        console.control<QAbstractButton>("BtClearClip")->click();
        QCOMPARE(console.dataModule()->visibleCount(), 0);
        QVERIFY(!QFileInfo::exists(console.events().recordingPath(1)));
        // This path was put together before the delete, so the check does not depend on what the
        // panel still remembers of the project.
        QVERIFY(!QFileInfo::exists(project_folder));
        // Closed and opened again because the first readAll left the position at the end and the
        // list has been rewritten since.
        list.close();
        QVERIFY(list.open(QIODevice::ReadOnly)); // the list file stays, without the project
        QVERIFY(!list.readAll().contains(project.toUtf8()));
    }

    // Deleting a project removes files named in its marks, so a mark that names files elsewhere
    // must not take those with it.
    void deleteNeverLeavesTheProjectFolder() {
        Engine engine;
        TFrmRavelin console(engine);
        console.show();
        // A project whose mark was tampered with to name a file elsewhere.
        const QString outside = folder_ + "/precious";
        QDir(outside).mkpath(".");
        QFile keep(outside + "/video1.mkv");
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.write("keep me");
        keep.close();
        auto* list = console.control<QComboBox>("lookupEvento");
        list->addItem("TAMPERED");
        list->setCurrentIndex(list->findText("TAMPERED"));
        // Filters on the picked project, so that the counts below see only the mark appended here.
        console.events().lookupEventoClick();
        // One path lies beside the storage folder and one in a system folder. The last check needs
        // /etc/hostname to exist on the machine that runs the test.
        QVariantMap row{{"EVENT_NAME", "TAMPERED"},
                        {"CUE_IN", 1.0},
                        {"CUE_OUT", 2.0},
                        {"ETAPA", "1"},
                        {"FILE_CH1", outside + "/video1.mkv"},
                        {"FILE_CH2", "/etc/hostname"}};
        console.dataModule()->appendEvent(row);
        QCOMPARE(console.dataModule()->visibleCount(), 1);
        console.control<QAbstractButton>("BtClearClip")->click();
        QCOMPARE(console.dataModule()->visibleCount(), 0);   // the mark goes
        QVERIFY(QFileInfo::exists(outside + "/video1.mkv")); // what lies elsewhere stays
        QVERIFY(QFileInfo::exists("/etc/hostname"));
    }

    // A Start never writes over recordings: a project folder that already holds
    // them (another station, a list edited by hand) makes Start take the day's next
    // free number, and a channel told to record onto an existing file refuses it.
    void startNeverWritesOverRecordings() {
        // With the list gone, only the folders on disk can tell Start that a number is taken.
        QFile::remove(applicationFolder() + "projetos.txt");
        const QString store = folder_ + "/taken-store";
        acessaConfig("escrever", "storage", store);
        // Builds the day part as the console does: the short date of the default locale without
        // slashes. A date written 4/3/25 becomes 4325, and the project expected below is then
        // 4325-617.
        QString day = QLocale().toString(QDate::currentDate(), QLocale::ShortFormat);
        day.remove('/');
        // Lies well inside the range 0 to 998, so Start has to pass 617 taken numbers and cannot
        // succeed on its first or last try.
        const int free_number = 617;
        for (int n = 0; n < 999; ++n) {
            if (n == free_number) continue;
            // Spaces are taken out here as well, because the folder has to match the one Start
            // would use under a locale whose date contains them.
            const QString folder = QStringLiteral("%1/%2-%3").arg(store, day).arg(n).remove(' ');
            QDir().mkpath(folder);
            QFile file(folder + "/video1.mkv");
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("earlier recording");
        }
        const QString earlier = QStringLiteral("%1/%2-0/video1.mkv").arg(store, day).remove(' ');
        {
            Engine engine;
            TFrmRavelin console(engine);
            console.show();
            QVERIFY(console.databaseOpen());
            auto* start = console.control<QAbstractButton>("BtStart");
            start->click();
            QCOMPARE(start->text(), QString("Finish"));
            // Project names are in capitals, which matters when the date contains letters.
            QCOMPARE(console.events().projectName(),
                     QStringLiteral("%1-%2").arg(day).arg(free_number).toUpper());
            auto* writer1 = console.channels().writerFrame(1);
            QTRY_COMPARE_WITH_TIMEOUT(writer1->statusLabel()->text(), QString("REC"), 5000);
            start->click();
            QTRY_COMPARE_WITH_TIMEOUT(writer1->statusLabel()->text(), QString("STOP"), 3000);

            // Straight onto an existing recording: the channel fails, the file stays.
            writer1->Nomeia_Arquivo(earlier);
            writer1->RecStart(QString());
            QTRY_COMPARE_WITH_TIMEOUT(writer1->statusLabel()->text(), QString("ERROR"), 5000);
            writer1->RecStop();
        }
        // Read only after the block above has destroyed the console and engine, when nothing can
        // write to the file any more.
        QFile file(earlier);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("earlier recording"));
        // Seventeen is the length of the text "earlier recording". Folder 1 is checked too, as it
        // is one that Start passed over on its way to the free number.
        QCOMPARE(QFileInfo(QStringLiteral("%1/%2-1/video1.mkv").arg(store, day).remove(' ')).size(),
                 qint64(17));
        acessaConfig("escrever", "storage", folder_ + "/store");
    }

    // Under a short date with letters the generated name is in mixed case while the
    // list holds capitals: the comparison ignores case, so a name of the list is
    // refused with the console's message and nothing records.
    void aListedNameInAnotherCaseIsRefused() {
        const QDate today = QDate::currentDate();
        QLocale lettered;
        bool found = false;
        // Takes the first locale whose short date changes when put in capitals, which means that
        // it contains small letters.
        for (const QLocale& locale :
             QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory)) {
            const QString text = locale.toString(today, QLocale::ShortFormat);
            if (text != text.toUpper()) {
                lettered = locale;
                found = true;
                break;
            }
        }
        // Skips before the default locale or the list file is touched, so nothing has to be put
        // back.
        if (!found) QSKIP("no locale writes its short date with letters");
        // A default-constructed QLocale holds the current default, so this must be taken before
        // setDefault.
        const QLocale previous;
        QLocale::setDefault(lettered);
        QString day = lettered.toString(today, QLocale::ShortFormat);
        day.remove('/');
        {
            QFile list(applicationFolder() + "projetos.txt");
            QVERIFY(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Lists the numbers 0 to 998 in capitals and with the console's own line ends. No
            // number is left free, so Start has nothing to fall back on.
            for (int n = 0; n < 999; ++n)
                list.write(QStringLiteral("%1-%2\r\n").arg(day).arg(n).toUpper().toLocal8Bit());
        }
        {
            Engine engine;
            TFrmRavelin console(engine);
            console.show();
            // The test expects exactly one message, so those of earlier tests and of opening the
            // console are dropped first.
            clearShownMessages();
            auto* start = console.control<QAbstractButton>("BtStart");
            start->click();
            QCOMPARE(start->text(), QString("Start"));
            QCOMPARE(console.channels().writerFrame(1)->statusLabel()->text(), QString("STOP"));
            QCOMPARE(shownMessages().size(), 1);
            QVERIFY2(shownMessages().first().endsWith(" é um projeto Já existente!"),
                     qPrintable(shownMessages().first()));
        }
        QLocale::setDefault(previous);
        // Otherwise the day's names would stay taken, and a later Start under a locale with the
        // same date text would be refused.
        QFile::remove(applicationFolder() + "projetos.txt");
    }

    // The project list filters again on a typed name, a click and the operator's
    // entry into it (dropping any tag or stage condition); a double click empties it.
    void projectListFiltersOnEveryEntry_data() {
        // The three rows are the ways into the list; the test picks its branch by this word.
        QTest::addColumn<QString>("how");
        QTest::newRow("typing a name") << "type";
        QTest::newRow("a click") << "click";
        QTest::newRow("Tab into the list") << "tab";
    }
    void projectListFiltersOnEveryEntry() {
        QFETCH(QString, how);
        Engine engine;
        TFrmRavelin console(engine);
        console.show();
        console.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&console));
        auto* list = console.control<QComboBox>("lookupEvento");
        list->addItem("JOGO B");
        list->setCurrentIndex(list->findText("JOGO B"));
        TDM& dm = *console.dataModule();
        auto* grid = console.control<QTableView>("DBGridClipList");
        // Puts the focus outside the list, so that the Tab row really enters it.
        grid->setFocus();
        // Plants a tag condition that the entry has to replace. The checks compare the whole
        // filter text, so a leftover TAG part would fail them.
        dm.setFilter("TAG='Gol'");
        dm.setFiltered(true);
        if (how == "type") {
            list->lineEdit()->setFocus();
            // With the old text selected, typing replaces JOGO B instead of adding to it.
            list->lineEdit()->selectAll();
            QTest::keyClicks(list->lineEdit(), "JOGO C");
            QCOMPARE(dm.filter(), "event_name=" + quoteFilterValue("JOGO C"));
        } else if (how == "click") {
            QTest::mouseClick(list->lineEdit(), Qt::LeftButton);
            QCOMPARE(dm.filter(), "event_name=" + quoteFilterValue("JOGO B"));
        } else {
            // Gives the focus with the reason a Tab key would carry, so the result does not depend
            // on the tab order of the window.
            list->setFocus(Qt::TabFocusReason);
            QCOMPARE(dm.filter(), "event_name=" + quoteFilterValue("JOGO B"));
        }
        QVERIFY(dm.filtered());
        QTest::mouseDClick(list->lineEdit(), Qt::LeftButton);
        QCOMPARE(list->currentText(), QString());
    }

    void filtersByTagAndStage() {
        Engine engine;
        TFrmRavelin console(engine);
        console.show();
        addTags(*console.dataModule());
        auto* list = console.control<QComboBox>("lookupEvento");
        list->addItem("FINAL");
        list->setCurrentIndex(list->findText("FINAL"));
        console.events().lookupEventoClick();
        // One mark per stage, each with its own tag, so a wrong stage or tag condition changes
        // which mark is seen: Gol belongs to stage 1, Fal'ta to stage 2.
        console.dataModule()->appendEvent(
            {{"EVENT_NAME", "FINAL"}, {"TAG", "Gol"}, {"ETAPA", "1"}, {"CUE_IN", 0.0}, {"CUE_OUT", 7.0}});
        console.dataModule()->appendEvent(
            {{"EVENT_NAME", "FINAL"}, {"TAG", "Fal'ta"}, {"ETAPA", "2"}, {"CUE_IN", 0.0}, {"CUE_OUT", 7.0}});
        console.events().montaFiltro();
        auto* tabs = console.control<QTabBar>("TabTipos");
        QCOMPARE(tabs->tabText(0), QString("TODOS"));
        QCOMPARE(tabs->count(), 4);
        QCOMPARE(console.dataModule()->visibleCount(), 1); // TODOS, stage 1
        console.control<QRadioButton>("RgTempo2")->click();
        QCOMPARE(console.dataModule()->visibleCount(), 1);
        QCOMPARE(console.dataModule()->field("TAG").toString(),
                 QString("Fal'ta")); // the stage 1 mark is hidden
        tabs->setCurrentIndex(tabs->count() - 1 - 0);
        // Tabs are found by their text because their order is not that of addTags.
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == "Fal'ta") tabs->setCurrentIndex(i);
        QCOMPARE(console.dataModule()->visibleCount(), 1);
        // The quote inside the value is doubled, as in SQL; a single one would end the text after
        // Fal.
        QVERIFY(console.dataModule()->filter().contains("tag='Fal''ta'"));
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == "Gol") tabs->setCurrentIndex(i);
        // The Gol mark is in stage 1 and stage 2 is still chosen, so tag and stage together leave
        // nothing.
        QCOMPARE(console.dataModule()->visibleCount(), 0);
        // The grid paints every row, an unreadable tag colour included, without an error.
        console.control<QRadioButton>("RgTempo1")->click();
        // grab() renders the grid at once, so the painting code has run before the messages are
        // looked at.
        console.control<QTableView>("DBGridClipList")->grab();
        QVERIFY(shownMessages().filter("colour", Qt::CaseInsensitive).isEmpty());
    }

    // The event grid at design size: its columns' widths and titles.
    void gridColumnsAtDesignSize() {
        // The console is not shown in this test, so the columns still have the widths they were
        // built with.
        Engine engine;
        TFrmRavelin console(engine);
        auto* grid = console.control<QTableView>("DBGridClipList");
        // The -1 stands for a column whose width is not checked, only its title.
        const int widths[7] = {48, 89, 354, -1, 94, 52, 85};
        const char* titles[7] = {"ID", "Evento", "Memo", "Duração", "Tag", "Etapa", "Tempo decorrido"};
        for (int c = 0; c < 7; ++c) {
            QCOMPARE(grid->model()->headerData(c, Qt::Horizontal).toString(), QString::fromUtf8(titles[c]));
            if (widths[c] > 0) QCOMPARE(grid->columnWidth(c), widths[c]);
        }
    }

    // Editing a grid cell: only the typed characters go in capitals; Ctrl+Delete
    // reaches the grid from an open cell editor; a click on the tag tab already
    // selected applies tag and stage again after a project pick.
    void gridEditingKeysAndTabs() {
        Engine engine;
        TFrmRavelin console(engine);
        console.show();
        addTags(*console.dataModule());
        auto* list = console.control<QComboBox>("lookupEvento");
        list->addItem("CLASSICO");
        list->setCurrentIndex(list->findText("CLASSICO"));
        console.events().lookupEventoClick();
        // Two marks that differ only in their tag: the project alone shows both, the project with
        // a tag shows one.
        for (const char* tag : {"Gol", "Cartao"})
            console.dataModule()->appendEvent({{"EVENT_NAME", "CLASSICO"},
                                               {"TAG", tag},
                                               {"ETAPA", "1"},
                                               {"MEMO", "Gol aos 10"},
                                               {"CUE_IN", 0.0},
                                               {"CUE_OUT", 7.0}});
        console.events().montaFiltro();
        auto* tabs = console.control<QTabBar>("TabTipos");
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == "Gol") tabs->setCurrentIndex(i);
        QCOMPARE(console.dataModule()->visibleCount(), 1);
        console.events().lookupEventoClick(); // the project alone: both marks
        QCOMPARE(console.dataModule()->visibleCount(), 2);
        // QTabBar does not signal a change when the current tab is chosen again, so
        // setCurrentIndex would do nothing here and a real click is needed.
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(tabs->currentIndex()).center());
        QCOMPARE(console.dataModule()->visibleCount(), 1);
        QVERIFY(console.dataModule()->filter().contains("tag='Gol'"));

        console.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&console));
        auto* grid = console.control<QTableView>("DBGridClipList");
        const QModelIndex memo = grid->model()->index(0, 2);
        grid->setFocus();
        grid->setCurrentIndex(memo);
        grid->edit(memo);
        // Opening the cell editor moves the focus into it, which is how the test gets hold of it.
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        // Clears any selection and goes to the end, so the typed text is added rather than
        // replacing the cell.
        QTest::keyClick(editor, Qt::Key_End);
        QTest::keyClicks(editor, "x1");
        // The typed x1 arrives as X1 while the small letters already in the cell stay, so capitals
        // are applied to the input and not to the whole text.
        QCOMPARE(editor->text(), QString("Gol aos 10X1"));
        QTest::keyClick(editor, Qt::Key_Tab); // the cell takes the text
        QCOMPARE(console.dataModule()->fieldAt(0, "MEMO").toString(), QString("Gol aos 10X1"));

        const QModelIndex stage = grid->model()->index(0, 5);
        grid->setCurrentIndex(stage);
        grid->edit(stage);
        editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        // Sent to the open editor, where a line edit would normally take the key as a text
        // command; here the current mark has to go instead.
        QTest::keyClick(editor, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(console.dataModule()->visibleCount(), 0);
        console.events().lookupEventoClick();
        QCOMPARE(console.dataModule()->visibleCount(), 1); // only the "Cartao" mark is left
    }

    // A mark posted by another console on the same database file appears in the
    // grid when this console posts its own; this console's mark stays current.
    void marksPostedElsewhereAppear() {
        Engine engine;
        TFrmRavelin console(engine);
        console.show();
        auto* list = console.control<QComboBox>("lookupEvento");
        list->addItem("DERBY");
        list->setCurrentIndex(list->findText("DERBY"));
        console.events().lookupEventoClick();
        QCOMPARE(console.dataModule()->visibleCount(), 0);
        // A second data module on the same file plays the other console. Its insert does not pass
        // through this console's data module.
        TDM other;
        other.open(console.dataModule()->databasePath());
        const qint64 elsewhere =
            other.appendEvent({{"EVENT_NAME", "DERBY"}, {"ETAPA", "1"}, {"CUE_IN", 1.0}, {"CUE_OUT", 8.0}});
        // Calls the handler directly, since nothing is recording and the button is disabled while
        // idle.
        console.events().BtLanceClick();
        QCOMPARE(console.dataModule()->visibleCount(), 2);
        // The count goes from 0 to 2 with one post of its own. The other mark has the lower ID and
        // takes row 0, so this console's mark is current in row 1.
        QCOMPARE(console.dataModule()->fieldAt(0, "ID").toLongLong(), elsewhere);
        QVERIFY(console.dataModule()->field("ID").toLongLong() > elsewhere);
        QCOMPARE(console.dataModule()->currentRow(), 1);
    }

    void tagColours_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("identifier") << "clRed"
                                    << "#ff0000";
        QTest::newRow("any case") << "CLFUCHSIA"
                                  << "#ff00ff";
        QTest::newRow("hex is blue-green-red") << "$00FF0000"
                                               << "#0000ff";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("not a colour") << "banana"
                                      << "";
        QTest::newRow("bad hex") << "$zz"
                                 << "";
    }
    void tagColours() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const auto colour = parseTagColor(text);
        // Text that gives no colour is compared as a null QString, which equals the empty text
        // expected in those rows.
        QCOMPARE(colour ? colour->name() : QString(), expected);
    }

    void tagKeysStopAtTheEnds() {
        Engine engine;
        TFrmRavelin console(engine);
        console.show();
        addTags(*console.dataModule());
        console.events().montaFiltro();
        auto* tags = console.control<QComboBox>("ComboTag");
        QCOMPARE(tags->currentIndex(), 0);
        // The arrow keys step the tag even with the focus in the event grid.
        console.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&console));
        auto* grid = console.control<QTableView>("DBGridClipList");
        grid->setFocus();
        // Up goes to the next tag, from index 0 to 1, and Down comes back, although in the grid
        // these keys would normally move the row.
        QTest::keyClick(grid, Qt::Key_Up);
        QCOMPARE(tags->currentIndex(), 1);
        QTest::keyClick(grid, Qt::Key_Down);
        QCOMPARE(tags->currentIndex(), 0);
        // Already at the first tag, so another step down must neither wrap to the last one nor
        // clear the choice.
        console.events().TagDownExecute();
        QCOMPARE(tags->currentIndex(), 0);
        // Ten steps are far more than the tags that addTags adds, so the index has to stop at the
        // last one.
        for (int i = 0; i < 10; ++i)
            console.events().TagUpExecute();
        QCOMPARE(tags->currentIndex(), tags->count() - 1);
    }

    void screenCheck_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("passes");
        QTest::newRow("1366x768") << 1366 << 768 << false;
        // Only 600 lines high and still accepted, whereas 768 lines with a width of 1366 are
        // refused: these rows tell a width check from a height check.
        QTest::newRow("1600x600") << 1600 << 600 << true;
        QTest::newRow("1920x1080") << 1920 << 1080 << true;
    }
    void screenCheck() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, passes);
        // Called without a console, so sizes other than the real screen's can be tried.
        const QString message = TFrmRavelin::screenCheckMessage(width, height);
        QCOMPARE(message.isEmpty(), passes);
        if (!passes) QVERIFY(message.startsWith("  A resolução de video atual é: 1366 X 768\r"));
    }

    void closingRunsOnceEitherWay() {
        const QString saved = applicationFolder() + "RAVELIN.xml";
        for (bool by_menu : {false, true}) {
            // With the file of an earlier round gone, finding it below proves that this closing
            // wrote it.
            QFile::remove(saved);
            Engine engine;
            TFrmRavelin console(engine);
            console.show();
            // A speed other than normal, so that the return to 1.0 can be seen.
            console.replayPlayer()->SetRate(0.5);
            if (by_menu)
                console.findChild<QAction*>("Quit1")->trigger();
            else
                console.close();
            QVERIFY(console.engineObjectsClosed());
            QCOMPARE(console.replayPlayer()->GetRate(), 1.0); // the replay is back at normal speed
            QVERIFY(QFileInfo::exists(saved));
            QCOMPARE(console.programMixer()->GetObjectState(), int(StateClosed));
            // The file is now the tell-tale: if closing ran again through either of the two calls
            // below, it would be back.
            QFile::remove(saved);
            console.CloseEngineObjects();
            console.close();
            QVERIFY(!QFileInfo::exists(saved)); // nothing ran a second time
        }
    }

    void aDatabaseWithoutAColumnIsRefused() {
        const QString path = folder_ + "/broken.db";
        {
            // The inner block ends the life of the connection object and the query before
            // removeDatabase, which Qt requires of the caller. The separate name keeps this
            // connection apart from the others.
            auto db = QSqlDatabase::addDatabase("QSQLITE", "broken");
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            // Has only two of the columns that marks use; CUE_IN, CUE_OUT, MEMO and the rest are
            // absent.
            QVERIFY(q.exec("create table eventos (ID integer primary key, EVENT_NAME text)"));
            QVERIFY(q.exec("create table tags (ID integer primary key, TAG text, COLOR text)"));
            db.close();
        }
        QSqlDatabase::removeDatabase("broken");
        acessaConfig("escrever", "database", path);
        clearShownMessages();
        Engine engine;
        TFrmRavelin console(engine);
        // The set-up opens modally; close it as the operator would.
        QTimer::singleShot(500, [] {
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        });
        console.show();
        QVERIFY(!console.databaseOpen());
        const QStringList messages = shownMessages();
        // The expected text contains the path, so the operator can see which database was refused.
        QVERIFY2(!messages
                      .filter(" Não foi possível conectar com o banco \n" + path +
                              "\n configure o caminho do banco de dados ")
                      .isEmpty(),
                 qPrintable(messages.join(" | ")));
        // Takes the broken file out of the settings, or the consoles of later tests would try to
        // open it.
        acessaConfig("escrever", "database", "");
    }

    // The storage fills during a project: channel 1 shows "ERROR" and the operator is
    // told why, and marks are still posted (thumbnails that cannot be written are
    // reported once for the mark).
    void marksGoOnWhenTheDiskFills() {
        const QString small = folder_ + "/small-store";
        // Three MiB, enough for the recording to start and little enough to fill within the time
        // allowed below. Declared outside the inner block, so it outlives the console that records
        // onto it.
        testing::SmallStorage storage(small, 3 * 1024 * 1024);
        acessaConfig("escrever", "storage", small);
        {
            Engine engine;
            TFrmRavelin console(engine);
            console.show();
            QVERIFY(console.databaseOpen());
            addTags(*console.dataModule());
            console.events().montaFiltro();
            clearShownMessages();
            console.control<QAbstractButton>("BtStart")->click();
            // Makes sure the recording went to the small storage; anywhere else the channel would
            // not run out of room.
            QVERIFY(console.events().recordingPath(1).startsWith(small));
            auto* writer1 = console.channels().writerFrame(1);
            QTRY_COMPARE_WITH_TIMEOUT(writer1->statusLabel()->text(), QString("ERROR"), 15000);
            // Counts the messages about channel 1 stopping. It must give 1 both after the failure
            // and after the later mark, so the operator is not told again.
            auto failures = [] {
                return shownMessages().filter(QStringLiteral("A gravação do canal 1 (CH1) parou.")).size();
            };
            QTRY_COMPARE(failures(), 1);
            // Not even a thumbnail fits any more.
            QFile filler(small + "/filler");
            QVERIFY(filler.open(QIODevice::WriteOnly));
            // Fills the rest in two passes, 16 KiB blocks first and single bytes after that. With
            // 20 KiB free, one block fits and the second fails, and the byte pass uses what is
            // left. The flush is needed because QFile buffers, so write() alone may not notice the
            // full disk.
            for (const int size : {16 * 1024, 1}) {
                const QByteArray block(size, 'x');
                while (filler.write(block) == block.size() && filler.flush()) {
                }
                // Clears the failure that ended the pass.
                filler.unsetError();
            }
            filler.close();
            const int marks = console.dataModule()->visibleCount();
            // Taken after the recording failure has been reported, so only what the mark itself
            // causes is counted.
            const int messages = shownMessages().size();
            console.control<QAbstractButton>("BtLance")->click();
            QCOMPARE(console.dataModule()->visibleCount(), marks + 1);
            // The thumbnail message is checked only where the storage is a file system. There one
            // message has to name the four files, instead of one message per file.
            if (storage.isFileSystem()) {
                QTRY_COMPARE(shownMessages().size(), messages + 1);
                QVERIFY2(shownMessages().last().startsWith("Cannot write ") &&
                             shownMessages().last().count(".jpg") == 4,
                         qPrintable(shownMessages().last()));
            }
            QCOMPARE(failures(), 1);
            console.control<QAbstractButton>("BtStart")->click(); // finish
        }
        acessaConfig("escrever", "storage", folder_ + "/store");
    }
};

// Supplies main() with the application object the widgets need and runs the private slots in the
// order of their declaration. The moc file is included below because the Q_OBJECT class is
// declared in this source file and not in a header.
QTEST_MAIN(TestEventLog)
#include "test_event_log.moc"
