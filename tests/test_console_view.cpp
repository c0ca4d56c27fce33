// What the operator sees in a live match, through the real console: Delete asks
// first and then removes the whole project; monitors keep the picture's shape;
// failures in the background go to the message strip and leave the keys working;
// the REC sign, the replay's real speed and the camera on air; radio buttons and
// check boxes readable on the dark style; grid headings that fit the screen.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTableView>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include "app/UFrmRavelin.h"
#include "base/funcoes.h"
#include "base/message_strip.h"
#include "base/messages.h"
#include "base/style.h"
#include "base/video_widget.h"
#include "capture/MFWriter.h"
#include "capture/channels_panel.h"
#include "engine/capture/live_input.h"
#include "engine/engine.h"
#include "engine/record/writer_object.h"
#include "events/UDataModule.h"
#include "events/events_panel.h"
#include "events/tag_color.h"
#include "replay/replay_panel.h"
#include "support/test_support.h"

using namespace ravelin;
using namespace ravelin::engine;

namespace {

// Answers the next modal question like an operator at the keyboard: Enter takes
// the box's default button, or `click` names the button to press. Records the
// question's text.
class Answer : public QObject {
public:
    enum Kind { Enter, ClickYes };
    explicit Answer(Kind kind) : kind_(kind) {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            text = box->text();
            default_no = box->defaultButton() == box->button(QMessageBox::No);
            if (kind_ == Enter)
                QTest::keyClick(box, Qt::Key_Return);
            else
                box->button(QMessageBox::Yes)->click();
        });
        timer->start(50);
    }
    QString text;
    bool default_no = false;

private:
    Kind kind_;
};

// Modal boxes are shown for real while it lives (so a box would block), then log mode again.
struct InteractiveMessages {
    InteractiveMessages() { qunsetenv("RAVELIN_MESSAGES"); }
    ~InteractiveMessages() { qputenv("RAVELIN_MESSAGES", "log"); }
};

// Marks in the database file, whatever the console's filter shows.
int marksOf(const QString& database, const QString& project) {
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "count");
        db.setDatabaseName(database);
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare("SELECT COUNT(*) FROM eventos WHERE EVENT_NAME = ?");
            query.addBindValue(project);
            if (query.exec() && query.next()) count = query.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase("count");
    return count;
}

int brightPixels(const QImage& image, const QRect& area, const QColor& background, double ratio) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (contrastRatio(QColor(image.pixel(x, y)), background) >= ratio) ++count;
    return count;
}

} // namespace

class TestConsoleView : public QObject {
    Q_OBJECT
    QString folder_;

    // Channel 1 on "Test Pattern 1" at 640 x 360, as the set-up saves it.
    void configureChannel1() {
        Engine engine;
        auto input = engine.createLiveInput();
        input->SelectDevice("video", "Test Pattern 1");
        input->SetVideoFormat(0, findVideoFormat(40)->record);
        input->SaveObjectState(0, applicationFolder() + "replay_card1.xml", "separate-files=true");
        acessaConfig("escrever", "input_source1", "0");
        acessaConfig("escrever", "input_name1", "camera#1");
        acessaConfig("escrever", "canal_name1", "CH1");
    }

private slots:
    void initTestCase() {
        folder_ = testing::isolateSettings("console-view");
        qputenv("RAVELIN_MESSAGES", "log");
        acessaConfig("escrever", "storage", folder_ + "/store");
        acessaConfig("escrever", "remote_port", "0");
        QVERIFY(applyVisualStyle(*qApp)); // the console as the operator sees it
    }

    // Delete asks first, naming the project, its marks and recordings, with "No"
    // taking Enter: No keeps everything; Yes, with a tag filter on, removes every
    // mark of the project (not only those shown), its files, folder and list entry.
    void deleteAsksAndRemovesTheWholeProject() {
        Engine engine;
        TFrmRavelin console(engine);
        console.show();
        QVERIFY(console.databaseOpen());
        TDM& dm = *console.dataModule();
        dm.appendTag("Gol", "clYellow");
        dm.appendTag("Falta", "");
        dm.reopenTags();
        const QString project_folder = folder_ + "/store/CLASSICO";
        QDir().mkpath(project_folder + "/JPG");
        for (const char* name : {"video1.mkv", "video2.mkv"}) {
            QFile file(project_folder + "/" + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("recorded");
        }
        auto* list = console.control<QComboBox>("lookupEvento");
        list->addItem("CLASSICO");
        list->setCurrentIndex(list->findText("CLASSICO"));
        for (const char* tag : {"Gol", "Falta", "Falta"})
            dm.appendEvent({{"EVENT_NAME", "CLASSICO"},
                            {"TAG", tag},
                            {"ETAPA", "1"},
                            {"CUE_IN", 1.0},
                            {"CUE_OUT", 8.0},
                            {"FILE_CH1", project_folder + "/video1.mkv"},
                            {"FILE_CH2", project_folder + "/video2.mkv"}});
        console.events().montaFiltro();
        auto* tabs = console.control<QTabBar>("TabTipos");
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == "Gol") tabs->setCurrentIndex(i);
        QCOMPARE(dm.visibleCount(), 1); // only the goal is shown
        const QString filter = dm.filter();
        auto* remove = console.control<QAbstractButton>("BtClearClip");

        {
            InteractiveMessages interactive;
            Answer answer(Answer::Enter);
            remove->click();
            QVERIFY(answer.default_no);
            QVERIFY2(answer.text.contains("CLASSICO") && answer.text.contains("3 lances") &&
                         answer.text.contains("video1.mkv") && answer.text.contains("video2.mkv"),
                     qPrintable(answer.text));
            QVERIFY(!answer.text.contains("gravação em andamento"));
        }
        QVERIFY(QFileInfo::exists(project_folder + "/video1.mkv"));
        QCOMPARE(marksOf(dm.databasePath(), "CLASSICO"), 3);
        QCOMPARE(list->findText("CLASSICO") >= 0, true);
        QCOMPARE(dm.filter(), filter); // the grid shows what it showed
        QCOMPARE(dm.visibleCount(), 1);

        {
            InteractiveMessages interactive;
            Answer answer(Answer::ClickYes);
            remove->click();
            QVERIFY(!answer.text.isEmpty());
        }
        QCOMPARE(marksOf(dm.databasePath(), "CLASSICO"), 0);
        QVERIFY(!QFileInfo::exists(project_folder));
        QCOMPARE(list->findText("CLASSICO"), -1);
        QCOMPARE(dm.filter(), filter);
    }

    // While a project records, the question says the recording stops; the REC sign
    // in the top bar shows the recording's time until then.
    void recordingSignAndDeleteWhileRecording() {
        configureChannel1();
        Engine engine;
        TFrmRavelin console(engine);
        console.show();
        auto* sign = console.control<QLabel>("LblRec");
        QVERIFY(!sign->isVisible());
        console.control<QAbstractButton>("BtStart")->click();
        QVERIFY(console.events().recording());
        QVERIFY(sign->isVisible());
        QVERIFY2(sign->text().startsWith(QString::fromUtf8("● REC 00:00:0")), qPrintable(sign->text()));
        QVERIFY(sign->font().pixelSize() >= 24 || sign->fontInfo().pixelSize() >= 24);
        // Solid red behind white capitals.
        const QImage shot = sign->grab().toImage();
        const QColor corner(shot.pixel(shot.width() / 2, 3));
        QVERIFY2(corner.red() > 180 && corner.green() < 40 && corner.blue() < 40, qPrintable(corner.name()));
        QTest::qWait(2100); // two clock ticks
        QVERIFY2(sign->text() >= QString::fromUtf8("● REC 00:00:01"), qPrintable(sign->text()));

        clearShownMessages();
        console.control<QAbstractButton>("BtClearClip")->click(); // answered Yes in log mode
        QCOMPARE(shownMessages().size(), 1);
        QVERIFY2(shownMessages().first().contains("A gravação em andamento será interrompida"),
                 qPrintable(shownMessages().first()));
        QVERIFY(!console.events().recording());
        QVERIFY(!sign->isVisible());
    }

    // "Sair" and the window's close button while a project records ask first, naming the
    // project, with "No" taking Enter: No keeps the recording and the console. Once the
    // project is finished, "Sair" closes at once.
    void quittingWhileRecordingAsks_data() {
        QTest::addColumn<bool>("by_menu");
        QTest::newRow("Sair") << true;
        QTest::newRow("close button") << false;
    }
    void quittingWhileRecordingAsks() {
        QFETCH(bool, by_menu);
        configureChannel1();
        Engine engine;
        TFrmRavelin console(engine);
        console.show();
        auto* start = console.control<QAbstractButton>("BtStart");
        start->click();
        QVERIFY(console.events().recording());
        auto quit = [&] {
            if (by_menu)
                console.findChild<QAction*>("Quit1")->trigger();
            else
                console.close();
        };
        {
            InteractiveMessages interactive;
            Answer answer(Answer::Enter);
            quit();
            QVERIFY(answer.default_no);
            QVERIFY2(answer.text.contains(console.events().projectName()), qPrintable(answer.text));
        }
        QVERIFY(console.events().recording());
        QVERIFY(!console.engineObjectsClosed());
        QVERIFY(console.isVisible());
        QCOMPARE(console.channels().writerFrame(1)->writer()->GetObjectState(), int(StateRunning));

        start->click(); // Finish
        clearShownMessages();
        quit();
        QVERIFY(shownMessages().isEmpty()); // nothing asked
        QVERIFY(console.engineObjectsClosed());
    }

    // The program monitor and a camera tile show a 16:9 picture at 16:9 within a
    // pixel, centred, with bars of the monitor's background colour.
    void monitorsKeepThePictureShape() {
        configureChannel1();
        Engine engine;
        TFrmRavelin console(engine);
        console.show();
        for (const char* name : {"PanelPreview", "Writer1"}) {
            VideoWidget* monitor = QString(name) == "Writer1" ? console.channels().writerFrame(1)->preview()
                                                              : console.findChild<VideoWidget*>(name);
            QVERIFY(monitor);
            QTRY_VERIFY_WITH_TIMEOUT(monitor->framesShown() > 2, 8000);
            const QRect picture = monitor->pictureRect();
            QVERIFY2(std::abs(picture.height() * 16.0 / 9.0 - picture.width()) <= 16.0 / 9.0,
                     qPrintable(QString("%1: %2x%3").arg(name).arg(picture.width()).arg(picture.height())));
            // It fills the monitor one way and is centred the other.
            QVERIFY(picture.width() == monitor->width() || picture.height() == monitor->height());
            QVERIFY(std::abs(picture.center().x() - monitor->rect().center().x()) <= 1);
            QVERIFY(std::abs(picture.center().y() - monitor->rect().center().y()) <= 1);
            // The picture the engine sent is already of that shape, so nothing is stretched.
            const QImage frame = monitor->currentImage();
            QVERIFY(std::abs(frame.height() * 16.0 / 9.0 - frame.width()) <= 4.0); // even sizes
            // Bars drawn in the monitor's background colour.
            const QImage shown = monitor->grab().toImage();
            const QColor bars = monitor->palette().color(QPalette::Window);
            const QPoint bar = picture.top() > 1 ? QPoint(monitor->width() / 2, picture.top() / 2)
                                                 : QPoint(picture.left() / 2, monitor->height() / 2);
            QVERIFY2(picture.top() > 1 || picture.left() > 1, name); // neither monitor is 16:9 itself
            QCOMPARE(QColor(shown.pixel(bar)).name(), bars.name());
        }
        // The camera on air (camera 1 at the first showing) is marked on its tile.
        QVERIFY(console.channels().writerFrame(1)->onAir());
        QVERIFY(console.channels().writerFrame(1)->onAirLabel()->isVisible());
        QVERIFY(!console.channels().writerFrame(2)->onAir());
        console.findChild<QAction*>("Cam2")->trigger();
        QVERIFY(!console.channels().writerFrame(1)->onAir());
        QVERIFY(console.channels().writerFrame(2)->onAir());
        console.control<QAbstractButton>("BTBG")->click();
        for (int n = 1; n <= 4; ++n)
            QVERIFY(!console.channels().writerFrame(n)->onAir());
    }

    // A camera that stops while a project records: no box takes the keyboard, the
    // strip lists the message (time, channel, reason), Enter still adds a mark, and
    // Esc or a click acknowledges a message.
    void backgroundMessagesLeaveTheKeysWorking() {
        configureChannel1();
        Engine engine;
        TFrmRavelin console(engine);
        console.show();
        console.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&console));
        auto* strip = console.findChild<BackgroundMessageStrip*>("MessageStrip");
        QVERIFY(strip);
        QCOMPARE(strip->count(), 0);
        QVERIFY(!console.findChild<QAction*>("AckMessage")->isEnabled()); // Esc is free while none waits
        console.control<QAbstractButton>("BtStart")->click();
        QTRY_COMPARE_WITH_TIMEOUT(console.channels().writerFrame(1)->statusLabel()->text(), QString("REC"),
                                  5000);

        int boxes = 0;
        {
            InteractiveMessages interactive;
            QTimer closer; // a box would block: count and close any that opens
            connect(&closer, &QTimer::timeout, [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    ++boxes;
                    box->close();
                }
            });
            closer.start(20);
            engine.generatedDevices().unplug("Test Pattern 1");
            QTRY_COMPARE_WITH_TIMEOUT(strip->count(), 1, 5000);
            const QString line = strip->item(0)->text();
            QVERIFY2(QRegularExpression(
                         "^\\d\\d:\\d\\d:\\d\\d   Canal 1 \\(CH1\\)   Sem sinal no canal 1 \\(CH1\\)\\.$")
                         .match(line)
                         .hasMatch(),
                     qPrintable(line));
            // Enter right after it marks the moment, with the keyboard where it was.
            auto* grid = console.control<QTableView>("DBGridClipList");
            grid->setFocus();
            const int marks = console.dataModule()->visibleCount();
            QTest::keyClick(grid, Qt::Key_Return);
            QCOMPARE(console.dataModule()->visibleCount(), marks + 1);
            QTest::keyClick(grid, Qt::Key_Escape);
            QCOMPARE(strip->count(), 0);
            // The newest first; a click acknowledges the one clicked.
            reportInBackground("Saída NDI", "first");
            reportInBackground("Disco", "second");
            QCOMPARE(strip->count(), 2);
            QVERIFY(strip->item(0)->text().endsWith("Disco   second"));
            QVERIFY(strip->item(1)->text().endsWith("Saída NDI   first"));
            const QRect row = strip->visualItemRect(strip->item(1));
            QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, row.center());
            QCOMPARE(strip->count(), 1);
            QVERIFY(strip->item(0)->text().endsWith("second"));
        }
        QCOMPARE(boxes, 0);
        engine.generatedDevices().plugIn("Test Pattern 1");
        console.control<QAbstractButton>("BtStart")->click();
    }

    // The remote control's port held by another program: the console says so on the
    // strip and reports that state (what the set-up shows), not the port it wanted.
    void remoteControlPortTaken() {
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::Any, 0));
        acessaConfig("escrever", "remote_port", QString::number(other.serverPort()));
        Engine engine;
        TFrmRavelin console(engine);
        auto* strip = console.findChild<BackgroundMessageStrip*>("MessageStrip");
        QCOMPARE(strip->count(), 1);
        const QString expected = QString("Controle remoto: porta %1 indisponível").arg(other.serverPort());
        QVERIFY2(strip->item(0)->text().contains("Controle remoto   " + expected),
                 qPrintable(strip->item(0)->text()));
        QVERIFY2(console.remoteControlState().startsWith(expected), qPrintable(console.remoteControlState()));
        acessaConfig("escrever", "remote_port", "0");
        console.leconfig();
        QCOMPARE(console.remoteControlState(), QString("Controle remoto: desligado"));
    }

    // The replay's real speed beside the presets: after fine steps from 50 % the
    // preset stays lit and the number says 47 %.
    void realSpeedBesidePresets() {
        Engine engine;
        TFrmRavelin console(engine);
        console.show();
        ReplayPanel& replay = console.replay();
        replay.presetClick(3);
        for (int i = 0; i < 3; ++i)
            console.findChild<QAction*>("Slowdown")->trigger();
        replay.poll();
        QVERIFY(replay.presetButton(3)->isChecked());
        QCOMPARE(console.control<QLabel>("LblSpeed")->text(), QString("47%"));
        QCOMPARE(ReplayPanel::speedText(-0.12), QString("-12%"));
        QCOMPARE(ReplayPanel::speedText(-0.001), QString("0%"));
    }

    // Radio buttons and check boxes of the console's style, drawn: in both states
    // a good part of the indicator stands at least 3:1 against the panel.
    void indicatorsContrast_data() {
        QTest::addColumn<bool>("radio");
        QTest::addColumn<bool>("checked");
        QTest::newRow("radio button") << true << false;
        QTest::newRow("radio button chosen") << true << true;
        QTest::newRow("check box") << false << false;
        QTest::newRow("check box ticked") << false << true;
    }
    void indicatorsContrast() {
        QFETCH(bool, radio);
        QFETCH(bool, checked);
        for (QRgb colour : {style::kIndicatorBorder, style::kIndicatorChecked})
            for (QRgb behind : {style::kPanel, style::kWindow})
                QVERIFY(contrastRatio(QColor::fromRgb(colour), QColor::fromRgb(behind)) >= 3.0);
        QWidget panel;
        panel.setStyleSheet("QWidget#panel { background: #22262b; }");
        panel.setObjectName("panel");
        panel.setAttribute(Qt::WA_StyledBackground);
        panel.resize(120, 40);
        QAbstractButton* button = radio ? static_cast<QAbstractButton*>(new QRadioButton("1", &panel))
                                        : static_cast<QAbstractButton*>(new QCheckBox("Audio", &panel));
        button->setGeometry(10, 10, 100, 22);
        button->setChecked(checked);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QStyleOptionButton option;
        option.initFrom(button);
        const QRect indicator = button->style()->subElementRect(
            radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, button);
        QVERIFY(indicator.width() >= 12);
        const QImage shot = button->grab().toImage();
        const int readable = brightPixels(shot, indicator, QColor::fromRgb(style::kPanel), 3.0);
        const int area = indicator.width() * indicator.height();
        QVERIFY2(readable >= area / 5, qPrintable(QString("%1 of %2 pixels at 3:1").arg(readable).arg(area)));
    }

    // A tag's name on its colour: black on light colours, white on dark ones.
    void tagTextByContrast_data() {
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("text");
        QTest::newRow("yellow") << "clYellow"
                                << "#000000";
        QTest::newRow("aqua") << "clAqua"
                              << "#000000";
        QTest::newRow("lime") << "clLime"
                              << "#000000";
        QTest::newRow("red") << "clRed"
                             << "#000000";
        QTest::newRow("navy") << "clNavy"
                              << "#ffffff";
        QTest::newRow("blue") << "clBlue"
                              << "#ffffff";
        QTest::newRow("maroon") << "clMaroon"
                                << "#ffffff";
    }
    void tagTextByContrast() {
        QFETCH(QString, colour);
        QFETCH(QString, text);
        const QColor background = *parseTagColor(colour);
        QCOMPARE(tagTextColor(background).name(), text);
        QVERIFY(contrastRatio(tagTextColor(background), background) >= 4.5);
    }

    // At the screen's size (1920 x 1080, and 1600 x 900 in its own run) every grid
    // heading is as wide as its text and the columns fit the grid without scrolling.
    void gridHeadingsFitTheScreen() {
        Engine engine;
        TFrmRavelin console(engine);
        console.show();
        QVERIFY(QTest::qWaitForWindowExposed(&console));
        auto* grid = console.control<QTableView>("DBGridClipList");
        QHeaderView* header = grid->horizontalHeader();
        const QSize screen = console.screen()->size();
        int sum = 0;
        for (int c = 0; c < grid->model()->columnCount(); ++c) {
            const QString title = grid->model()->headerData(c, Qt::Horizontal).toString();
            const int needed = header->fontMetrics().horizontalAdvance(title) + 8;
            QVERIFY2(grid->columnWidth(c) >= needed, qPrintable(QString("%1 at %2x%3: %4 < %5")
                                                                    .arg(title)
                                                                    .arg(screen.width())
                                                                    .arg(screen.height())
                                                                    .arg(grid->columnWidth(c))
                                                                    .arg(needed)));
            sum += grid->columnWidth(c);
        }
        QVERIFY2(sum <= grid->viewport()->width(),
                 qPrintable(QString("%1 > %2").arg(sum).arg(grid->viewport()->width())));
        QVERIFY(!grid->horizontalScrollBar()->isVisible());
    }
};

QTEST_MAIN(TestConsoleView)
#include "test_console_view.moc"
