// The playlist through the real console: the grid rebuilt from the playlist object,
// the transport, scrubbing and the in/out edit, clips from marks and from the
// ingest folder, playlist files, the playout counters, and "PL" on the program
// switch, checked by the frame codes at the program mixer's output.

#include <QAbstractButton>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QSlider>
#include <QTableWidget>
#include <QtTest>

#include "app/UFrmRavelin.h"
#include "base/funcoes.h"
#include "base/messages.h"
#include "base/style.h"
#include "events/UDataModule.h"
#include "events/events_panel.h"
#include "playlist/playlist_panel.h"
#include "playlist/playout_counters.h"
#include "support/media_fixtures.h"
#include "support/test_support.h"

using namespace ravelin;
using namespace ravelin::engine;

// Drives one real console through its named widgets and reads each result back from the playlist
// object, the grid, the message log or the mixer's output. initTestCase() writes the settings and
// media, then builds the engine and the console on top of it; the cases share both, along with the
// files they leave in the folder. init() stops and empties the list before each case, so a case
// starts by adding its own items. The small helpers turn widget clicks and engine calls into list
// indexes, grid rows and file names, where grid row 0 is the headings and item i sits in row i +
// 1. Where the display matters, a case calls tick() itself or waits for the console's own event
// loop.
class TestPlaylistConsole : public QObject {
    Q_OBJECT
    QString folder_;
    // Declared before console_, which is built on a reference to it: members are destroyed in
    // reverse order, so the console goes first even if cleanupTestCase() never runs.
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<TFrmRavelin> console_;

    // Valid only between initTestCase() and cleanupTestCase(); outside that span the pointer is
    // null.
    TFrmRavelin& console() { return *console_; }
    PlaylistPanel& panel() { return console().playlistPanel(); }
    PlaylistObject& list() { return *console().playlist(); }
    QTableWidget* grid() { return console().control<QTableWidget>("dataGridViewFiles"); }
    QAbstractButton* button(const QString& name) { return console().control<QAbstractButton>(name); }
    QListWidget* ingest() { return console().control<QListWidget>("ListBox1"); }
    QListWidget* saved() { return console().control<QListWidget>("PlayListBox"); }
    QString ingestPath(const QString& name) { return folder_ + "/ingest/" + name; }
    QString playlistFolder() { return folder_ + "/store/Playlists"; }
    // A cell without an item reads the same as a cell with empty text, so callers can ask about
    // blank rows without a null check.
    QString cell(int row, int column) {
        auto* item = grid()->item(row, column);
        return item ? item->text() : QString();
    }
    int count() {
        int n = 0;
        list().GetPlaylistCount(&n, nullptr);
        return n;
    }
    // Starts at -1, so a call that writes no index is not mistaken for the first item.
    int currentIndex() {
        int index = -1;
        list().GetPlaylistPosition(&index, nullptr, nullptr, nullptr);
        return index;
    }
    // A grid row, not a list index: row 2 is item 1. Gives -1 when nothing is selected.
    int selectedRow() {
        const auto rows = grid()->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    }
    // Null if the call finds nothing. The callers dereference the result unchecked, so the index
    // must be below count().
    PlaylistItem* item(int index) {
        PlaylistItem* found = nullptr;
        list().GetPlaylistItem(index, nullptr, nullptr, &found);
        return found;
    }
    // File names in list order, without their folders, so cases can compare the order of items
    // whatever folder the test runs in.
    QStringList names() {
        QStringList result;
        for (int i = 0; i < count(); ++i) {
            QString path;
            list().GetPlaylistItem(i, nullptr, &path, nullptr);
            result << QFileInfo(path).fileName();
        }
        return result;
    }
    // Adds ingest files through the file list and "Add File"; waits until every
    // item's length is known (the grid's "Out" cells show it).
    void addFiles(const QStringList& files) {
        // A selection left by an earlier case would be added along with the first file, since "Add
        // File" takes what is selected.
        ingest()->clearSelection();
        // One click per file, so the playlist follows the order of the argument and not that of
        // the file list. This relies on "Add File" deselecting what it added, which
        // addFilesStopsAtAFailureWithAMessage() checks; otherwise the first file would be added
        // again with the second.
        for (const QString& name : files) {
            const auto found = ingest()->findItems(name, Qt::MatchExactly);
            // A failed check returns from this helper only. The test is marked as failed, but the
            // calling case runs on.
            QVERIFY2(!found.isEmpty(), qPrintable(name));
            found.first()->setSelected(true);
            button("BtAddFiles")->click();
        }
        waitForLengths();
    }
    void waitForLengths() {
        for (int i = 0; i < count(); ++i) {
            double length = 0;
            // The comma expression asks the item again on each poll and then tests the length, as
            // the length becomes known only after the item was added.
            QTRY_VERIFY_WITH_TIMEOUT((item(i)->GetInOut(nullptr, nullptr, &length), length > 0), 5000);
            // The length is stored before its "item_ready" is posted: wait for the
            // grid's rebuild, whose "Out" cell then shows it.
            QTRY_VERIFY_WITH_TIMEOUT(cell(i + 1, 3) != QLatin1String("0"), 5000);
        }
    }
    // In and out through the engine, as a test's starting point.
    void trim(int index, double in, double out) {
        // SetInOut() goes past the console's buttons, so the grid is rebuilt by hand to show the
        // new points. An out of 0 stands for the end of the media.
        item(index)->SetInOut(in, out);
        panel().UpdateList();
    }
    // Runs one display tick at once, so a case need not wait for the timer before reading the
    // counters, the bar or the buttons.
    void tick() { console().Timer1Timer(); }
    // A whole drag of the bar: press, move, release. The bar is first put to 0 outside the drag
    // because QSlider signals a change only when the value differs; without that, dragging to
    // where the bar already stands would signal nothing. The bar's far end is 1000.
    void scrubTo(int value) {
        auto* track = console().control<QSlider>("track");
        track->setValue(0);
        panel().trackMouseDown();
        track->setValue(value);
        panel().trackMouseUp();
    }
    // A file that cannot be opened reads as empty, so two missing files would compare equal.
    // Callers make sure that one side has content.
    QByteArray fileBytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase() {
        // Has to come first: the clips, the store and the settings written below all hang on the
        // folder it returns.
        folder_ = testing::isolateSettings("playlist-console");
        qputenv("RAVELIN_MESSAGES", "log");
        // The screenshot shows the console as the operator sees it, in its own style.
        if (!qEnvironmentVariableIsEmpty("RAVELIN_PLAYLIST_SCREENSHOT")) QVERIFY(applyVisualStyle(*qApp));
        QDir(folder_).mkpath("ingest");
        QDir(folder_).mkpath("store/JOGO");
        // Three 15 s clips whose pictures carry their frame numbers.
        for (const char* name : {"a.mkv", "b.mkv", "c.mkv"})
            QCOMPARE(testing::writeTestClip(ingestPath(QString::fromLatin1(name)), 320, 180, 450, 30,
                                            testing::ClipCodec::MjpegMkv, false),
                     QString());
        // The recording of camera 1 for the event appended below. No video3.mkv is made, which
        // gives a camera without a file.
        QVERIFY(QFile::copy(ingestPath("a.mkv"), folder_ + "/store/JOGO/video1.mkv"));
        // A name that begins like b.mkv, so a lookup has to match the whole name to find the right
        // one.
        QVERIFY(QFile::copy(ingestPath("a.mkv"), ingestPath("b2.mkv")));
        QFile notes(ingestPath("notes.txt")); // not media: not listed
        QVERIFY(notes.open(QIODevice::WriteOnly));
        // The settings are written before the console is built: the ingest count is checked right
        // after construction, with nothing in between to reload the list.
        acessaConfig("escrever", "storage", folder_ + "/store");
        acessaConfig("escrever", "IngestFolder", folder_ + "/ingest");
        acessaConfig("escrever", "background", "Blue");
        acessaConfig("escrever", "format_videoOutPGM", "10"); // 640x360: light for a test machine
        engine_ = std::make_unique<Engine>();
        console_ = std::make_unique<TFrmRavelin>(*engine_);
        // The cases that grab the grid, click at positions in it or drag its column edge need a
        // console that is really laid out and visible.
        console().show();
        QVERIFY(console().databaseOpen());
        QCOMPARE(ingest()->count(), 4); // a, b, b2, c
        auto* projects = console().control<QComboBox>("lookupEvento");
        projects->addItem("JOGO");
        projects->setCurrentIndex(projects->findText("JOGO"));
        console().events().lookupEventoClick();
        // Leaves this event as the current one for the rest of the run.
        // playListButtonsAddTheMarksClip() takes its cue points, 3.0 and 7.0, and its camera files
        // from here.
        console().dataModule()->appendEvent(
            {{"EVENT_NAME", "JOGO"},
             {"MEMO", "Gol"},
             {"CUE_IN", 3.0},
             {"CUE_OUT", 7.0},
             {"TAG", "Gol"},
             {"ETAPA", "1"},
             {"DECORRIDO", "00:00:12"},
             {"FILE_CH1", folder_ + "/store/JOGO/video1.mkv"},
             {"FILE_CH3", folder_ + "/store/JOGO/video3.mkv"}}); // camera 3 recorded nothing
        QVERIFY(console().dataModule()->hasCurrent());
    }
    void init() {
        // Every case starts from a stopped, empty list.
        button("BtStop")->setEnabled(true);
        // click() does nothing on a disabled button, hence the enabling above. The stop has to
        // come before the clean, because "BtClean" is disabled while the list is paused, as the
        // program switch case leaves it at one point.
        button("BtStop")->click();
        button("BtClean")->click();
        tick();
        // Cleared last, so that messages raised by the previous case or by the stop and clean do
        // not count in cases that expect exactly one message or none.
        clearShownMessages();
        QCOMPARE(count(), 0);
    }
    void cleanupTestCase() {
        // The console goes before the engine it refers to.
        console_.reset();
        engine_.reset();
    }

    // ---- the list and its grid ----

    void threeItemsGiveNumberedRowsWithBareNames() {
        // An empty list still has two rows: the headings and one blank row below them.
        QCOMPARE(grid()->rowCount(), 2);
        QCOMPARE(cell(0, 0), QString("#"));
        QCOMPARE(cell(1, 1), QString());
        addFiles({"a.mkv", "b.mkv", "c.mkv"});
        QCOMPARE(grid()->rowCount(), 4);
        QCOMPARE(cell(0, 1), QString("File"));
        for (int row = 1; row <= 3; ++row) {
            QCOMPARE(cell(row, 0), QString::number(row));
            // Picks the letter for the row: row 2 takes "b" and expects "b.mkv", with no folder in
            // front.
            QCOMPARE(cell(row, 1), QString("abc").mid(row - 1, 1) + ".mkv");
            QCOMPARE(cell(row, 2), QString("0"));
            QCOMPARE(cell(row, 3), QString("15")); // the media's whole length
        }
        // Drawn: headings lime on black, the selected row yellow, the others gray and silver.
        grid()->selectRow(2);
        const QImage shot = grid()->viewport()->grab().toImage();
        // Reads one pixel 200 to the right of the file column's left edge, clear of the short
        // names, and 11 down, half of the 22 pixel row height checked below. Moving the point onto
        // a letter would give the text's colour instead.
        auto background = [&](int row) {
            return QColor(
                shot.pixel(grid()->columnViewportPosition(1) + 200, grid()->rowViewportPosition(row) + 11));
        };
        QCOMPARE(grid()->rowHeight(1), 22);
        QCOMPARE(background(0), QColor(Qt::black));
        QCOMPARE(background(1), QColor(128, 128, 128));
        QCOMPARE(background(2), QColor(255, 255, 0));
        QCOMPARE(background(3), QColor(128, 128, 128));
        const QString screenshot = qEnvironmentVariable("RAVELIN_PLAYLIST_SCREENSHOT");
        if (!screenshot.isEmpty()) QVERIFY(console().grab().save(screenshot));
        // "Delete" removes the item of the selected row.
        button("BtDelete")->click();
        // Row 2 is item 1, so b.mkv goes. The item behind it moves up and is numbered anew, as the
        // next two checks show.
        QCOMPARE(names(), QStringList({"a.mkv", "c.mkv"}));
        QCOMPARE(cell(2, 1), QString("c.mkv"));
        QCOMPARE(cell(2, 0), QString("2"));
    }

    void markingInAndOut_data() {
        // The bar's span ends half a second before the out point, so a clip of 0 to 10.5 s spreads
        // 10 s over 1000 steps, and scrub / 100 is the position in seconds.
        QTest::addColumn<int>("scrub");    // on an item trimmed 0 to 10.5 s: 8.0 s at 800
        QTest::addColumn<double>("in");    // the item's in and out when the mark is made
        QTest::addColumn<double>("out");   //   (out 0: the whole media)
        QTest::addColumn<QString>("mark"); // "In" or "Out"
        QTest::addColumn<QString>("expectedIn");
        QTest::addColumn<QString>("expectedOut");
        // The mark at 8 s lies past the out point of 6, so the out point is pushed to one second
        // after the new in: 9.
        QTest::newRow("In after the out point") << 800 << 0.0 << 6.0 << "In"
                                                << "8"
                                                << "9";
        // With out at 0 there is no earlier out point to respect; the mark at 8 s simply becomes
        // the out.
        QTest::newRow("Out on the whole media") << 800 << 2.0 << 0.0 << "Out"
                                                << "2"
                                                << "8";
        // The mark is at 1.0 s, before the in point of 2. The in point stays and the out becomes
        // one second after it, 3, not the marked 1.
        QTest::newRow("Out before the in point") << 100 << 2.0 << 12.0 << "Out"
                                                 << "2"
                                                 << "3";
        // The plain case: 2.5 s lies between 0 and 12, so only the in point changes.
        QTest::newRow("In inside the clip") << 250 << 0.0 << 12.0 << "In"
                                            << "2.5"
                                            << "12";
    }
    void markingInAndOut() {
        QFETCH(int, scrub);
        QFETCH(double, in);
        QFETCH(double, out);
        QFETCH(QString, mark);
        QFETCH(QString, expectedIn);
        QFETCH(QString, expectedOut);
        addFiles({"a.mkv"});
        // A fixed range just for the scrub, so each data row has the same scale. The row's own in
        // and out are set only after the position has been taken.
        trim(0, 0.0, 10.5);
        tick();
        scrubTo(scrub);
        QCOMPARE(panel().filePosition(), scrub / 100.0);
        // Changes the points under the mark: the panel keeps the scrubbed position, and the button
        // then has to fit it to these new points.
        trim(0, in, out);
        button(mark == "In" ? "BtCueIn" : "BtCueOut")->click();
        QCOMPARE(cell(1, 2), expectedIn);
        QCOMPARE(cell(1, 3), expectedOut);
        QCOMPARE(cell(1, 4), QString("1.0"));
        double set_in = 0, set_out = 0;
        item(0)->GetInOut(&set_in, &set_out, nullptr);
        // Checks the item itself, in the grid's own number format, so a button that changed only
        // the display would fail here.
        QCOMPARE(FormatDecimal(set_in), expectedIn);
        QCOMPARE(FormatDecimal(set_out), expectedOut);
        QCOMPARE(item(0)->GetProperty("transition_in::time"), QString("1.0"));
    }

    // The bar's end is half a second short of the clip's end; its middle the middle of that span.
    void scrubbingPositionsTheCurrentItem_data() {
        QTest::addColumn<double>("in");
        QTest::addColumn<double>("out");
        QTest::addColumn<int>("scrub");
        QTest::addColumn<double>("expected");
        QTest::addColumn<int>("bar"); // where the display tick puts the bar afterwards
        // The end of the bar is 10 - 0.5 = 9.5 s. That is 9.5 of the clip's 10 s, so the tick puts
        // the bar at 950 and not back at 1000.
        QTest::newRow("end of 0..10") << 0.0 << 10.0 << 1000 << 9.5 << 950;
        // An out of 0 is not after the in of 5, so the clip runs to the media's end at 15 s. The
        // bar's end is 14.5, and 9.5 of the 10 s from the in point give 950.
        QTest::newRow("end, out not after in") << 5.0 << 0.0 << 1000 << 14.5 << 950;
        // Half of the 9.5 s span is 4.75, and with the in point of 2 that makes 6.75. The bar
        // lands at 477 rather than 475 because the list stands on whole frames: 4.75 s is 142.5
        // frames at 30 a second, and 143 frames are 4.767 s.
        QTest::newRow("middle of 2..12") << 2.0 << 12.0 << 500 << 6.75 << 477;
    }
    void scrubbingPositionsTheCurrentItem() {
        QFETCH(double, in);
        QFETCH(double, out);
        QFETCH(int, scrub);
        QFETCH(double, expected);
        QFETCH(int, bar);
        addFiles({"a.mkv"});
        trim(0, in, out);
        tick();
        scrubTo(scrub);
        QCOMPARE(panel().filePosition(), expected);
        double in_item = 0;
        list().GetPlaylistPosition(nullptr, nullptr, &in_item, nullptr);
        // The list reports the position from the item's in point, so the in point is added back.
        // The tolerance is a little more than one frame, 1/30 s, since the list stands on a frame
        // and the scrubbed value need not.
        QVERIFY2(std::abs(in + in_item - expected) < 0.04, qPrintable(QString::number(in_item)));
        // Released, the bar follows the list again.
        tick();
        QCOMPARE(console().control<QSlider>("track")->value(), bar);
    }

    void doubleClickJumpsWithoutPlayingOrPausing_data() {
        QTest::addColumn<bool>("playing");
        QTest::newRow("stopped") << false;
        QTest::newRow("playing") << true;
    }
    void doubleClickJumpsWithoutPlayingOrPausing() {
        QFETCH(bool, playing);
        addFiles({"a.mkv", "b.mkv", "c.mkv"});
        tick();
        if (playing) {
            button("BtPlay")->click();
            QCOMPARE(list().GetObjectState(), int(StateRunning));
        }
        // Taken before the double clicks, so the same checks serve both data rows: whichever state
        // the list was in has to survive the jump.
        const int state = list().GetObjectState();
        auto doubleClick = [&](int row) {
            const QRect rect = grid()->visualItemRect(grid()->item(row, 1));
            // As the window system delivers a double click: press, release, double click, release.
            QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, rect.center());
            QTest::mouseDClick(grid()->viewport(), Qt::LeftButton, {}, rect.center());
            QTest::mouseRelease(grid()->viewport(), Qt::LeftButton, {}, rect.center());
        };
        // Row 3 is item 2. The clips last 15 s, so a playing list does not get there by itself in
        // this short time.
        doubleClick(3);
        QCOMPARE(currentIndex(), 2);
        QCOMPARE(list().GetObjectState(), state);
        // Row 0 holds the headings and has no item behind it, so the double click must leave the
        // index and the state alone.
        doubleClick(0);
        QCOMPARE(currentIndex(), 2);
        QCOMPARE(list().GetObjectState(), state);
    }

    void gridSelectionFollowsThePlayingItem() {
        addFiles({"a.mkv", "b.mkv"});
        // Cut to one second so that the list moves on to the second item well within the wait.
        trim(0, 0.0, 1.0);
        tick();
        grid()->selectRow(1);
        button("BtPlay")->click();
        QCOMPARE(list().GetObjectState(), int(StateRunning));
        QTRY_COMPARE_WITH_TIMEOUT(currentIndex(), 1, 5000);
        // Nothing here calls tick() after the play, so the selection has to be moved by the
        // console itself while the wait runs the event loop.
        QTRY_COMPARE(selectedRow(), 2);
    }

    // An item that cannot be opened (a damaged file): the operator is told once,
    // with the file and the reason, and the list goes on with the next item.
    void aDamagedItemIsReportedOnceAndPassedOver() {
        const QString damaged = folder_ + "/damaged.mkv";
        {
            QFile file(damaged);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray(64 * 1024, '\x5a'));
        }
        addFiles({"a.mkv"});
        trim(0, 0.0, 1.0);
        // Added straight to the list and not through addFiles(), which looks in the ingest list
        // and waits until each item has a length.
        list().AddToPlaylist(0, damaged, QString(), nullptr, nullptr);
        list().AddToPlaylist(0, ingestPath("c.mkv"), QString(), nullptr, nullptr);
        panel().UpdateList();
        tick();
        grid()->selectRow(1);
        button("BtPlay")->click();
        QCOMPARE(list().GetObjectState(), int(StateRunning));
        // The order is a, the damaged file, c, so index 2 means that the damaged item was passed
        // over. The limit covers the one second of a.mkv as well.
        QTRY_COMPARE_WITH_TIMEOUT(currentIndex(), 2, 8000);
        QCOMPARE(list().GetObjectState(), int(StateRunning));
        // Time for a second report of the same file to turn up; without it the count of one could
        // be read too early.
        QTest::qWait(500);
        const QStringList told = shownMessages().filter("damaged.mkv");
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().startsWith("Não foi possível reproduzir um item da playlist:\r\n") &&
                     told.first().contains(damaged + ":"),
                 qPrintable(told.first()));
        QCOMPARE(shownMessages().size(), 1);
    }

    // The operator can widen a column of the grid by dragging its edge on the thin
    // bar above the headings row.
    void gridColumnsResizeByDragging() {
        QHeaderView* columns = grid()->horizontalHeader();
        QVERIFY(columns->isVisible());
        const int before = grid()->columnWidth(1);
        // The last pixel of the file column's section, where QHeaderView takes a press as the
        // start of a resize and not as a click on the section.
        const int edge = columns->sectionViewportPosition(1) + columns->sectionSize(1) - 1;
        const QPoint from(edge, columns->height() / 2);
        const QPoint to = from + QPoint(40, 0);
        QWidget* handle = columns->viewport();
        // Sends the events by hand because the move in the middle of the drag has to carry the
        // held left button; a move without it is only hovering.
        auto send = [&](QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, handle->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(handle, &event);
        };
        send(QEvent::MouseMove, from, Qt::NoButton);
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
        QCOMPARE(grid()->columnWidth(1), before + 40);
        // The console is shared, and other cases sample and click the grid by its column
        // positions.
        grid()->setColumnWidth(1, before);
    }

    // ---- playlist files ----

    // The saved list's name is day, month and four-digit year whatever the
    // workstation's short date: 1/12/24 and 11/2/24 under month/day/year no longer
    // share a name, so a save never replaces another day's list.
    void savedListNameIsOneFormPerDay_data() {
        QTest::addColumn<QString>("locale");
        QTest::newRow("month/day/year") << "en_US";
        QTest::newRow("day/month/year") << "pt_BR";
        QTest::newRow("day.month.year") << "de_DE";
    }
    void savedListNameIsOneFormPerDay() {
        QFETCH(QString, locale);
        // A default QLocale is a copy of the current default, kept here to be put back.
        const QLocale previous;
        QLocale::setDefault(QLocale(locale));
        const QString january = PlaylistPanel::savedListName(QDate(2024, 1, 12));
        const QString november = PlaylistPanel::savedListName(QDate(2024, 11, 2));
        // Restored before the comparisons, because a failing QCOMPARE leaves the function at once
        // and would pass the foreign locale on to later cases.
        QLocale::setDefault(previous);
        // Day and month are padded to two digits each: 12 January gives 12 01 2024 and 2 November
        // gives 02 11 2024.
        QCOMPARE(january, QString("12012024.xml"));
        QCOMPARE(november, QString("02112024.xml"));
    }

    void savingTwiceADayKeepsTheSecondList() {
        const QString dated = PlaylistPanel::savedListName(QDate::currentDate());
        addFiles({"a.mkv", "b.mkv"});
        button("BtSave")->click();
        // The list now holds all three files, so the second save differs from the first and the
        // load below can tell which one was kept.
        addFiles({"c.mkv"});
        button("BtSave")->click();
        // The same day gives the same name, so the second save replaces the file and the box must
        // not list it twice.
        QCOMPARE(saved()->findItems(dated, Qt::MatchExactly).size(), 1);
        QCOMPARE(saved()->findItems("AutoSave.xml", Qt::MatchExactly).size(), 1);
        button("BtClean")->click();
        saved()->findItems(dated, Qt::MatchExactly).first()->setSelected(true);
        panel().PlayListBoxDblClick();
        QCOMPARE(names(), QStringList({"a.mkv", "b.mkv", "c.mkv"}));
    }

    void loadingAppendsAfterTheListAndJumpsToItsStart() {
        addFiles({"a.mkv", "b.mkv", "c.mkv"});
        trim(1, 2.0, 4.0);
        const QString saved_list = playlistFolder() + "/three.xml";
        list().SaveObjectState(0, saved_list, "separate-files=true");
        button("BtClean")->click();
        addFiles({"c.mkv", "a.mkv"});
        // Moves off the first item, row 2 being index 1, so that the jump to the start after
        // loading can be seen.
        panel().dataGridViewFilesDblClick(2);
        QCOMPARE(currentIndex(), 1);
        panel().carrega_lista(saved_list);
        QCOMPARE(names(), QStringList({"c.mkv", "a.mkv", "a.mkv", "b.mkv", "c.mkv"}));
        QCOMPARE(currentIndex(), 0);
        QCOMPARE(grid()->rowCount(), 6);
        // Row 4 is the fourth item, the loaded b.mkv. Its trim of 2 to 4 s has to come back from
        // the file, not just its path.
        QCOMPARE(cell(4, 2), QString("2"));
        QCOMPARE(cell(4, 3), QString("4"));
        // Loading a name that is not there changes nothing.
        panel().carrega_lista(playlistFolder() + "/none.xml");
        QCOMPARE(count(), 5);
    }

    // Each row breaks the file in a different way. In the last two, "A" is filled in with a real
    // clip's path by the test, so the named problem is the only thing wrong.
    void damagedListLeavesTheListUnchanged_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("problem");
        const QByteArray head = "<?xml version=\"1.0\"?>\n<ravelin-state version=\"1\" kind=\"playlist\">\n";
        QTest::newRow("cut short") << head + "<item path=\""
                                   << "damaged";
        QTest::newRow("in not a number")
            << head + "<item path=\"A\" in=\"abc\" out=\"2\" rate=\"1\"/></ravelin-state>\n"
            << "not a number";
        // The first item is good and only the second is missing. The good one must not be added
        // either: a list loads as a whole or not at all.
        QTest::newRow("missing media")
            << head + "<item path=\"A\"/><item path=\"/nowhere/x.mkv\"/></ravelin-state>\n"
            << "missing media";
    }
    void damagedListLeavesTheListUnchanged() {
        QFETCH(QByteArray, content);
        QFETCH(QString, problem);
        addFiles({"a.mkv", "b.mkv"});
        const QString path = playlistFolder() + "/bad.xml";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The quotes are part of the search, so only the path attribute's value is replaced and no
        // other letter A in the file.
        file.write(QByteArray(content).replace("\"A\"", "\"" + ingestPath("c.mkv").toUtf8() + "\""));
        file.close();
        panel().carrega_lista(path);
        QCOMPARE(names(), QStringList({"a.mkv", "b.mkv"}));
        QCOMPARE(grid()->rowCount(), 3);
        QCOMPARE(shownMessages().size(), 1);
        const QString message = shownMessages().first();
        QVERIFY2(message.startsWith("Error occured when loading playlist\r\n") && message.contains(path) &&
                     message.contains(problem),
                 qPrintable(message));
        QFile::remove(path);
    }

    void cleanKeepsTheAutomaticCopy() {
        const QString autosave = playlistFolder() + "/AutoSave.xml";
        addFiles({"a.mkv", "b.mkv"});
        const QByteArray before = fileBytes(autosave);
        // Shows that adding wrote the automatic copy, and that the comparison at the end is not
        // between two empty reads.
        QVERIFY(before.contains("b.mkv"));
        button("BtClean")->click();
        QCOMPARE(count(), 0);
        QCOMPARE(grid()->rowCount(), 2);
        QCOMPARE(cell(1, 1), QString());
        QCOMPARE(fileBytes(autosave), before);
    }

    void deletePlMovesTheListToTheBackup() {
        addFiles({"a.mkv"});
        const QString name = PlaylistPanel::savedListName(QDate::currentDate());
        button("BtSave")->click();
        const QString backup = folder_ + "/playlists/BACKUP/" + name;
        QDir().mkpath(folder_ + "/playlists/BACKUP");
        // An older backup under the same name, which the move has to replace; a plain
        // QFile::rename() refuses when the target exists.
        QFile old(backup);
        QVERIFY(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        old.write("an older copy");
        old.close();
        // Read before the click, as the source file is gone afterwards.
        const QByteArray saved_bytes = fileBytes(playlistFolder() + "/" + name);
        saved()->findItems(name, Qt::MatchExactly).first()->setSelected(true);
        QVERIFY(button("BtExcluir")->isEnabled());
        button("BtExcluir")->click();
        QCOMPARE(fileBytes(backup), saved_bytes);
        QVERIFY(!QFileInfo::exists(playlistFolder() + "/" + name));
        QVERIFY(saved()->findItems(name, Qt::MatchExactly).isEmpty());
        saved()->clearSelection();
        // The button follows the selection in the box: enabled with a list selected, disabled
        // without one.
        QVERIFY(!button("BtExcluir")->isEnabled());
    }

    // ---- adding ----

    void playListButtonsAddTheMarksClip() {
        // The new item takes over the list's rate at the time of adding, which the item's own rate
        // of 0.5 shows below.
        list().SetRate(0.5);
        button("BtPl1")->click();
        button("SpeedButton4")->click(); // camera 3: no recording, nothing added
        // Back to normal speed before the first check, so a failure here cannot slow down the
        // cases that follow.
        list().SetRate(1.0);
        QCOMPARE(names(), QStringList({"video1.mkv"}));
        double in = 0, out = 0;
        item(0)->GetInOut(&in, &out, nullptr);
        QCOMPARE(in, 3.0);
        QCOMPARE(out, 7.0);
        QCOMPARE(item(0)->GetRate(), 0.5);
        // Column 4 is the transition time, not the rate, and so reads 1.0 although the item runs
        // at half speed.
        QCOMPARE(cell(1, 4), QString("1.0"));
    }

    void addFilesStopsAtAFailureWithAMessage() {
        // "Select Folder" shows the chosen folder and stores it.
        panel().setFolderPicker([this](QWidget*, const QString& title, const QString&) {
            return title == "Select Media File folder" ? folder_ + "/ingest" : QString();
        });
        // Stores a different folder first, so the value read back after the click must come from
        // the button.
        acessaConfig("escrever", "IngestFolder", folder_);
        button("BtSelectFolder")->click();
        QCOMPARE(acessaConfig("ler", "IngestFolder", ""), folder_ + "/ingest");
        QCOMPARE(ingest()->count(), 4);
        QVERIFY(QFile::copy(ingestPath("b.mkv"), ingestPath("b3.mkv")));
        button("BtSelectFolder")->click();
        QVERIFY(QFile::remove(ingestPath("b3.mkv"))); // gone between listing and adding
        for (const char* name : {"a.mkv", "b3.mkv", "c.mkv"})
            ingest()->findItems(QString::fromLatin1(name), Qt::MatchExactly).first()->setSelected(true);
        button("BtAddFiles")->click();
        // The three files are taken in list order: a.mkv is added, b3.mkv fails, and c.mkv is not
        // tried.
        QCOMPARE(names(), QStringList({"a.mkv"}));
        QCOMPARE(grid()->rowCount(), 2);
        QCOMPARE(cell(1, 1), QString("a.mkv"));
        QCOMPARE(shownMessages().size(), 1);
        QVERIFY(shownMessages().first().startsWith("Error occured when adding file\r\n"));
        QVERIFY(shownMessages().first().contains("b3.mkv"));
        // What was added loses its selection and what was not tried keeps it, so the operator can
        // see where the adding stopped.
        QVERIFY(!ingest()->findItems("a.mkv", Qt::MatchExactly).first()->isSelected());
        QVERIFY(ingest()->findItems("c.mkv", Qt::MatchExactly).first()->isSelected()); // skipped
        // Lists the folder again without b3.mkv and drops the selection, since the ingest list is
        // not reset by init().
        button("BtSelectFolder")->click();
        ingest()->clearSelection();
    }

    // ---- counters ----

    void countersFromPositions_data() {
        QTest::addColumn<QList<double>>("values"); // p_item, p_list, in, out, length, total
        QTest::addColumn<QStringList>("texts");    // CP duration, elapsed, remaining, BL the same
        QTest::addColumn<int>("clipGauge");
        QTest::addColumn<int>("listGauge");
        // The clip is 12 - 2 = 10 s with 4 gone and 6 left; the list has 14 of 30 s gone. The
        // gauges are 40 and 46.67, rounded to 47.
        QTest::newRow("second item, 4 s in")
            << QList<double>{4, 14, 2, 12, 15, 30} << QStringList{"00:00:10:00", "00:00:04:00", "00:00:06:00",
                                                                  "00:00:30:00", "00:00:14:00", "00:00:16:00"}
            << 40 << 47;
        // Out equals in, so the clip counts as the media's full 20 s. The half second in 2.5 s is
        // frame 15 of 30, and 2.5 / 20 is 12.5 percent, which the gauge rounds to the even 12.
        QTest::newRow("out not after in: the whole length")
            << QList<double>{2.5, 2.5, 5, 5, 20, 20}
            << QStringList{"00:00:20:00", "00:00:02:15", "00:00:17:15",
                           "00:00:20:00", "00:00:02:15", "00:00:17:15"}
            << 12 << 12;
        // A quarter second is 7.5 frames and shows as 08; the 19.75 s left end in 22.5 frames and
        // show as 23. Both gauges stand at 1.25 percent and show 1.
        QTest::newRow("half to even") << QList<double>{0.25, 1.25, 0, 20, 20, 100}
                                      << QStringList{"00:00:20:00", "00:00:00:08", "00:00:19:23",
                                                     "00:01:40:00", "00:00:01:08", "00:01:38:23"}
                                      << 1 << 1;
        // With no length to divide by, the fractions must come out as 0 and not as an invalid
        // number.
        QTest::newRow("zero length") << QList<double>{0, 0, 0, 0, 0, 0}
                                     << QStringList{"00:00:00:00", "00:00:00:00", "00:00:00:00",
                                                    "00:00:00:00", "00:00:00:00", "00:00:00:00"}
                                     << 0 << 0;
    }
    void countersFromPositions() {
        QFETCH(QList<double>, values);
        QFETCH(QStringList, texts);
        QFETCH(int, clipGauge);
        QFETCH(int, listGauge);
        // The values go in by position, so their order in the data rows has to match the
        // parameters of compute().
        const auto c =
            PlayoutCounters::compute(values[0], values[1], values[2], values[3], values[4], values[5]);
        const QStringList shown{SecondsToTimeCode(c.clip_duration),  SecondsToTimeCode(c.clip_elapsed),
                                SecondsToTimeCode(c.clip_remaining), SecondsToTimeCode(c.list_duration),
                                SecondsToTimeCode(c.list_elapsed),   SecondsToTimeCode(c.list_remaining)};
        QCOMPARE(shown, texts);
        QCOMPARE(PlayoutCounters::scaled(c.clip_fraction, 0, 100), clipGauge);
        QCOMPARE(PlayoutCounters::scaled(c.list_fraction, 0, 100), listGauge);
    }

    // The display tick on a list of three 10 s clips, 4 s into the second (in 2, out 12).
    void displayTickShowsTheCounters() {
        addFiles({"a.mkv", "b.mkv", "c.mkv"});
        trim(0, 0.0, 10.0);
        trim(1, 2.0, 12.0);
        trim(2, 5.0, 15.0);
        // The list is stopped, so the position holds still and the texts can be compared exactly.
        // In the list it is the 10 s of the first item plus 4, or 14 s.
        list().JumpToItem(1, 4.0);
        tick();
        QCOMPARE(panel().currentItem(), 1);
        QCOMPARE(panel().pState(), int(StateStopped));
        auto text = [&](const char* name) { return console().control<QLineEdit>(name)->text(); };
        const QStringList shown{text("LblDurClip"),   text("LblProgClip"), text("LblRegClip"),
                                text("LbLDur_break"), text("LblPrgBreak"), text("LblRegBreak")};
        QCOMPARE(shown, QStringList({"00:00:10:00", "00:00:04:00", "00:00:06:00", "00:00:30:00",
                                     "00:00:14:00", "00:00:16:00"}));
        QCOMPARE(console().control<QProgressBar>("PGClip")->value(), 40);
        QCOMPARE(console().control<QProgressBar>("PGBreak")->value(), 47);
        // The bar counts in thousandths of the clip: 4 of 10 s is 400, where the gauge for the
        // same position shows 40.
        QCOMPARE(console().control<QSlider>("track")->value(), 400);
        // An empty list leaves the counters as they were.
        button("BtClean")->click();
        tick();
        // The tick finds no item to measure and writes nothing, so the last values stay on
        // display.
        QCOMPARE(text("LblProgClip"), QString("00:00:04:00"));
        QCOMPARE(console().control<QProgressBar>("PGBreak")->value(), 47);
    }

    // ---- on air ----

    void plOnTheSwitchPlaysTheListOnTheProgram() {
        // An empty list: the list's background goes on air, without an error.
        button("BTPL")->click();
        // The program's source is the playlist itself, even while it is empty and stopped.
        QCOMPARE(console().programMixer()->GetStreamSource("vid000"), QString("mp://playlist"));
        QCOMPARE(list().GetObjectState(), int(StateStopped));
        QVERIFY(shownMessages().isEmpty());
        addFiles({"a.mkv", "b.mkv"});
        trim(1, 5.0, 0.0); // b from frame 150
        tick();
        // Row 2 is b.mkv. "PL" starts at the selected row, so the index must be 1 and not 0.
        grid()->selectRow(2);
        button("BTPL")->click();
        QCOMPARE(console().programMixer()->GetStreamSource("vid000"), QString("mp://playlist"));
        QCOMPARE(list().GetObjectState(), int(StateRunning));
        QCOMPARE(currentIndex(), 1);
        QVERIFY(button("BtStop")->isEnabled());
        // Reads the frame number out of the newest picture at the program output, so the checks
        // see what goes on air and not only what the list reports.
        auto code = [&] { return testing::frameCodeOf(console().programMixer()->output()->latestVideo()); };
        // The mixer's output follows the switch with a delay and may still hold an earlier
        // picture, so the first frame of b.mkv is waited for.
        QTRY_VERIFY_WITH_TIMEOUT(code() >= 150, 5000);
        QVERIFY(engine_->waitTicks(5));
        // Above 150 shows that the clip is moving and not standing on its first frame; at most 60
        // frames more, 2 s at 30 a second, shows that it began at its in point.
        QVERIFY2(code() > 150 && code() <= 150 + 60, qPrintable(QString::number(code())));
        // "PL" again pauses the list at the start of the selected row's item.
        tick();
        button("BTPL")->click();
        QCOMPARE(list().GetObjectState(), int(StatePaused));
        QCOMPARE(panel().pState(), int(StatePaused));
        // The list cannot be cleaned while it is paused on air, which is why init() stops it
        // first.
        QVERIFY(!button("BtClean")->isEnabled());
        // Back on exactly the first frame of b.mkv, its in point of 5 s. The wait covers the time
        // until the paused picture reaches the output.
        QTRY_COMPARE_WITH_TIMEOUT(code(), 150, 3000);
        // Any other source stops the list and leaves it at its start.
        button("BT1")->click();
        QCOMPARE(list().GetObjectState(), int(StateStopped));
        QCOMPARE(currentIndex(), 0);
        QVERIFY(!button("BtStop")->isEnabled());
        QVERIFY(button("BtClean")->isEnabled());
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestPlaylistConsole)
#include "test_playlist_console.moc"
