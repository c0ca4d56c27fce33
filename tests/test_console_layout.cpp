// The console's controls as the rest of the console finds them: by name, with the
// kind, caption and settings each part relies on; plus the help list and the splash.

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QSet>
#include <QTableWidget>
#include <QTest>

#include <memory>

#include "app/UFrmHelp.h"
#include "app/UFrmSplash.h"
#include "app/console_layout_builder.h"
#include "base/video_widget.h"
#include "capture/MFWriter.h"
#include "capture/MPreview.h"
#include "support/test_support.h"

using namespace ravelin;

namespace {

// "Writer1/LblStatus" finds LblStatus inside Writer1; an empty path is the window.
QObject* findByPath(QObject* root, const QString& path) {
    // With no path there is no name to search for, so the starting object itself is the answer;
    // the windowTitle row of controls_data relies on this to reach the window.
    if (path.isEmpty()) return root;
    QObject* current = root;
    // Each part is searched for below the previous match at any depth, so a path may leave out
    // levels: "Writer1/LblStatus" works although the label sits under PanelWriter. A direct child
    // wins over a deeper object of the same name.
    for (const QString& part : path.split(QLatin1Char('/'))) {
        current = current->findChild<QObject*>(part);
        // Stopping here keeps the next round from searching a null object, and lets controls()
        // report the path that was not found.
        if (!current) return nullptr;
    }
    return current;
}

// A few facts that are not plain properties.
QVariant pseudoProperty(QObject* object, const QString& name) {
    // All keys of an action become one string joined by "; ", so a row can check two at once, as
    // in "Return; Enter". Portable text keeps the key names independent of the system and its
    // language. An object that is no action gives an invalid value.
    if (name == QLatin1String("shortcuts")) {
        auto* action = qobject_cast<QAction*>(object);
        return action ? QKeySequence::listToString(action->shortcuts(), QKeySequence::PortableText)
                      : QVariant();
    }
    // Null for anything that is not a button. The three group facts below test for that and for a
    // button without a group, and answer with an invalid value in both cases.
    auto* button = qobject_cast<QAbstractButton*>(object);
    if (name == QLatin1String("exclusiveGroup"))
        return button && button->group() ? QVariant(button->group()->exclusive()) : QVariant();
    if (name == QLatin1String("groupSize"))
        return button && button->group() ? QVariant(int(button->group()->buttons().size())) : QVariant();
    // The id belongs to the group, not to the button. Ids that Qt assigns by itself are negative,
    // so an expected 0 to 3 holds only if the layout set the ids explicitly.
    if (name == QLatin1String("groupId"))
        return button && button->group() ? QVariant(button->group()->id(button)) : QVariant();
    // The caption of the first tab, which QTabBar offers through a call with an index and not as a
    // property. An empty bar gives an invalid value, not an empty caption.
    if (name == QLatin1String("tab0")) {
        auto* tabs = qobject_cast<QTabBar*>(object);
        return tabs && tabs->count() > 0 ? QVariant(tabs->tabText(0)) : QVariant();
    }
    // Any other name is read as a Qt property. An unknown name yields an invalid value, so a
    // misspelt property fails the comparison with a row's expected value.
    return object->property(name.toLatin1().constData());
}

// Qt names some of its own helper widgets with the prefix "qt_", for instance the viewport of a
// scroll area, and leaves others unnamed. They may repeat freely, so the name and placement checks
// pass over them.
bool isQtInternal(const QString& name) {
    return name.isEmpty() || name.startsWith(QLatin1String("qt_"));
}

// Names within one naming scope; a recorder or monitor frame opens a scope of its own.
void collectNames(QObject* scope_root, QHash<QString, int>& counts, QList<QObject*>& frames) {
    // The root's own name is not counted, only what lies below it; recursion adds deeper levels to
    // the same counts and the same frame list.
    for (QObject* child : scope_root->children()) {
        if (!isQtInternal(child->objectName())) ++counts[child->objectName()];
        // The frame's own name has already been counted for the outer scope, but its contents have
        // not. Skipping the descent lets four recorders each own a LblStatus without a clash; the
        // caller then checks each collected frame separately.
        if (qobject_cast<TWriter*>(child) || qobject_cast<TPreview*>(child)) {
            frames << child;
            continue;
        }
        collectNames(child, counts, frames);
    }
}

// Lists each name counted more than once with its count, so a BtPlay found twice reads "BtPlay
// x2". An empty list means that all names are unique.
QStringList duplicates(const QHash<QString, int>& counts) {
    QStringList result;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > 1) result << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
    // QHash iterates in no fixed order; sorting gives the same failure message on each run.
    result.sort();
    return result;
}

} // namespace

// Qt Test runs the private slots as tests, with initTestCase first and a slot ending in _data
// before the test it feeds. The layout tests share one window and only read from it, so their
// order does not matter; the help and splash tests create their own dialogs.
class TestConsoleLayout : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void controls_data();
    void controls();
    void namesUniqueAndControlsPlaced();
    void helpListShowsEveryRowAsWritten();
    void splash_data();
    void splash();

private:
    // Built once and never shown, which is why the placement test asks isVisibleTo and not
    // isVisible. It goes with the test object, before the QApplication that QTEST_MAIN sets up.
    std::unique_ptr<QMainWindow> window_;
};

void TestConsoleLayout::initTestCase() {
    window_ = std::make_unique<QMainWindow>();
    buildConsoleLayout(window_.get());
}

// Each row states one fact about one control, so a wrong caption fails alone and the remaining
// facts are still checked. The rows are built without touching the window; controls() does the
// lookup.
void TestConsoleLayout::controls_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("property"); // empty: only kind and presence
    QTest::addColumn<QVariant>("expected");

    // The tag joins path and property, so several facts about one control stay distinguishable:
    // "BtLance text" and "BtLance enabled". An omitted property leaves an invalid expected value
    // that controls() never compares.
    auto row = [](const QString& path, const char* cls, const char* prop = "", QVariant value = {}) {
        const QString tag = path.isEmpty() ? QStringLiteral("window") : path;
        QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(tag, QLatin1String(prop))))
            << path << QString::fromLatin1(cls) << QString::fromLatin1(prop) << value;
    };
    const QSize design(1594, 851);

    row({}, "QMainWindow", "windowTitle", QStringLiteral("6 Channel Replay system"));
    row(QStringLiteral("ConsoleClient"), "QWidget", "size", design);

    // Recorder channels and the program monitor, with their own parts.
    for (int i = 1; i <= 4; ++i) {
        const QString w = QStringLiteral("Writer%1").arg(i);
        // The class name must carry its namespace, since it is compared with the name in Qt's
        // meta-object.
        row(w, "ravelin::TWriter", "size", QSize(308, 184));
        row(w + QStringLiteral("/panelPreview"), "ravelin::VideoWidget");
        row(w + QStringLiteral("/PanelWriter/LblStatus"), "QLabel", "text", QStringLiteral("STOP"));
        row(w + QStringLiteral("/PanelWriter/LbLCanal"), "QLabel");
        row(w + QStringLiteral("/PanelWriter/labelStatus"), "QLabel", "text", QStringLiteral("00:00:00:00"));
    }
    row(QStringLiteral("Writer1/Timer"), "QTimer", "interval", 330);
    row(QStringLiteral("Writer1/Timer"), "QTimer", "active", false);
    row(QStringLiteral("Preview1"), "ravelin::TPreview", "size", QSize(451, 304));
    row(QStringLiteral("Preview1/PanelPreview"), "ravelin::VideoWidget", "size", QSize(451, 304));
    // The recorders' monitors have the same name and kind, so this row alone cannot tell which
    // widget was found. namesUniqueAndControlsPlaced settles that by checking the parent.
    row(QStringLiteral("panelPreview"), "ravelin::VideoWidget");

    // Project, marking, event list.
    row(QStringLiteral("lookupEvento"), "QComboBox", "editable", true);
    row(QStringLiteral("BtStart"), "QAbstractButton", "text", QStringLiteral("Start"));
    row(QStringLiteral("BtClearClip"), "QAbstractButton", "text", QStringLiteral("Delete"));
    row(QStringLiteral("BtLance"), "QAbstractButton", "text", QStringLiteral("Add Mark"));
    row(QStringLiteral("BtLance"), "QAbstractButton", "enabled", false);
    row(QStringLiteral("ComboTag"), "QComboBox", "editable", false);
    row(QStringLiteral("RgTempo"), "QGroupBox", "title", QStringLiteral("Set"));
    for (int i = 1; i <= 4; ++i) {
        row(QStringLiteral("RgTempo/RgTempo%1").arg(i), "QRadioButton", "text", QString::number(i));
        // Captions run from 1 to 4 but ids from 0 to 3: RgTempo3 shows "3" and has id 2. Code that
        // takes the checked id for the caption would be off by one.
        row(QStringLiteral("RgTempo/RgTempo%1").arg(i), "QRadioButton", "groupId", i - 1);
    }
    row(QStringLiteral("RgTempo1"), "QRadioButton", "checked", true);
    row(QStringLiteral("RgTempo2"), "QRadioButton", "checked", false);
    row(QStringLiteral("BtCueIn2"), "QAbstractButton");
    row(QStringLiteral("BtCueOut2"), "QAbstractButton");
    row(QStringLiteral("TabTipos"), "QTabBar", "tab0", QStringLiteral("TODOS"));
    row(QStringLiteral("DBGridClipList"), "QTableView", "toolTip", QStringLiteral("CTRL+DEL delete event"));

    // Thumbnails of the current mark.
    const char* channel_labels[4] = {"LblCh1", "LbLCh2", "LBLch3", "LBLCh4"};
    const char* to_playlist[4] = {"BtPl1", "BtPl2", "SpeedButton4", "BtPl4"};
    // The index counts from 0 while names and captions count from 1. The label and button names
    // follow no common pattern and findChild respects case, so they come from the tables above,
    // letter for letter.
    for (int i = 0; i < 4; ++i) {
        // A thumbnail keeps its picture's shape inside the 127 x 85 image (not stretched).
        row(QStringLiteral("Image%1").arg(i + 1), "ravelin::PictureLabel", "size", QSize(127, 85));
        row(QString::fromLatin1(channel_labels[i]), "QLabel", "text",
            QStringLiteral("Camera #%1").arg(i + 1));
        row(QString::fromLatin1(to_playlist[i]), "QAbstractButton", "text", QStringLiteral(" →  Play List"));
    }

    // Program source buttons: one exclusive group of twelve, the split replays included.
    const char* sources[12] = {"BT1", "BT2",  "BT3",  "BT4",  "BT7",  "BT8",
                               "BT9", "BT10", "BT15", "BT16", "BTPL", "BTBG"};
    const char* source_captions[12] = {"1",  "2",  "3",     "4",    "R1", "R2",
                                       "R3", "R4", "R1+R2", "QUAD", "PL", "BG"};
    // The two tables are paired by position: entry 4 is BT7 with the caption "R1", entry 8 is BT15
    // with "R1+R2". A new source needs an entry in both, and the bounds and group size here raised
    // with it.
    for (int i = 0; i < 12; ++i) {
        row(QString::fromLatin1(sources[i]), "QAbstractButton", "text",
            QString::fromLatin1(source_captions[i]));
        row(QString::fromLatin1(sources[i]), "QAbstractButton", "checkable", true);
        row(QString::fromLatin1(sources[i]), "QAbstractButton", "groupSize", 12);
    }
    // Exclusiveness is a setting of the group, so asking through one member answers for the
    // buttons that share it. It makes Qt release the previous source when another is checked.
    row(QStringLiteral("BT1"), "QAbstractButton", "exclusiveGroup", true);

    // Replay speed, play/pause and scrub.
    const char* presets[5] = {"bt25", "bt33", "bt50", "bt75", "bt100"};
    const char* preset_captions[5] = {"25%", "33%", "50%", "75%", "100%"};
    for (int i = 0; i < 5; ++i) {
        row(QString::fromLatin1(presets[i]), "QAbstractButton", "text",
            QString::fromLatin1(preset_captions[i]));
        row(QString::fromLatin1(presets[i]), "QAbstractButton", "checkable", true);
        row(QString::fromLatin1(presets[i]), "QAbstractButton", "groupSize", 5);
    }
    // Unlike the sources, the presets may all be released at once. A speed reached in fine steps,
    // such as 51% after one SlowUp from 50%, matches none of the five.
    row(QStringLiteral("bt25"), "QAbstractButton", "exclusiveGroup", false);
    row(QStringLiteral("slowbar"), "QProgressBar", "maximum", 100);
    row(QStringLiteral("slowbar"), "QProgressBar", "minimum", 0);
    row(QStringLiteral("BtPlayPGM"), "QAbstractButton", "text", QStringLiteral("STOP"));
    row(QStringLiteral("TrackFile"), "QSlider", "minimum", 0);
    // The slider counts thousandths of the marked clip, not time. For a mark from 2 to 9 s the
    // value 500 stands for 2 + 7 x 0.5 = 5.5 s, and one step is 7 ms.
    row(QStringLiteral("TrackFile"), "QSlider", "maximum", 1000);
    // fromValue keeps the enum type in the variant, the type that the property returns as well,
    // where a plain conversion would leave an integer.
    row(QStringLiteral("TrackFile"), "QSlider", "orientation", QVariant::fromValue(Qt::Horizontal));
    row(QStringLiteral("track"), "QSlider", "maximum", 1000);

    // Playlist, its files and the saved lists.
    row(QStringLiteral("dataGridViewFiles"), "QTableWidget", "columnCount", 5);
    row(QStringLiteral("BtPlay"), "QAbstractButton", "text", QStringLiteral("►"));
    row(QStringLiteral("BtStop"), "QAbstractButton", "text", QStringLiteral("██"));
    row(QStringLiteral("BtCueIn"), "QAbstractButton", "text", QStringLiteral("◄│"));
    row(QStringLiteral("BtCueOut"), "QAbstractButton", "text", QStringLiteral("►│"));
    row(QStringLiteral("ListBox1"), "QListWidget");
    row(QStringLiteral("BtAddFiles"), "QAbstractButton", "text", QStringLiteral("Add File"));
    row(QStringLiteral("BtSelectFolder"), "QAbstractButton", "text", QStringLiteral("Select Folder"));
    row(QStringLiteral("BtDelete"), "QAbstractButton", "text", QStringLiteral("Delete"));
    row(QStringLiteral("PlayListBox"), "QListWidget", "toolTip",
        QStringLiteral("Duplo clique carrega o roteiro"));
    row(QStringLiteral("BtSave"), "QAbstractButton", "text", QStringLiteral("Save"));
    row(QStringLiteral("BtExcluir"), "QAbstractButton", "text", QStringLiteral("Delete PL"));
    row(QStringLiteral("BtClean"), "QAbstractButton", "text", QStringLiteral("Clean PL"));

    // Audio.
    row(QStringLiteral("CHKAudioOver"), "QCheckBox", "text", QStringLiteral("Audio Over"));
    row(QStringLiteral("CHKAudioOver"), "QCheckBox", "checked", false);
    row(QStringLiteral("BtAudioOver"), "QAbstractButton", "text", QStringLiteral("Audo Over"));
    row(QStringLiteral("ChkAudPVW"), "QCheckBox", "text", QStringLiteral("Audio PVW"));
    row(QStringLiteral("ChkAudPVW"), "QCheckBox", "checked", false);

    // Counters, gauges and clocks.
    const char* elapsed_kind[4] = {"LblDurClip", "LblProgClip", "LbLDur_break", "LblPrgBreak"};
    for (const char* name : elapsed_kind)
        row(QString::fromLatin1(name), "QLineEdit", "text", QStringLiteral("00:00:00:00"));
    row(QStringLiteral("LblRegClip"), "QLineEdit", "text", QStringLiteral("00:00:00:00"));
    row(QStringLiteral("LblRegBreak"), "QLineEdit", "text", QStringLiteral("00:00:00:00"));
    row(QStringLiteral("LblRegBreak"), "QLineEdit", "readOnly", true);
    row(QStringLiteral("LblCP"), "QLabel", "text", QStringLiteral("CP"));
    row(QStringLiteral("LblBL"), "QLabel", "text", QStringLiteral("BL"));
    row(QStringLiteral("LblDuracao"), "QLabel", "text", QStringLiteral("Duração"));
    row(QStringLiteral("LblProgressivo"), "QLabel", "text", QStringLiteral("Progressivo"));
    row(QStringLiteral("LblRegressivo"), "QLabel", "text", QStringLiteral("Regressivo"));
    row(QStringLiteral("PGClip"), "QProgressBar", "maximum", 100);
    row(QStringLiteral("PGBreak"), "QProgressBar", "maximum", 100);
    row(QStringLiteral("VrLocalTime"), "QLabel", "text", QStringLiteral("00:00:00"));
    row(QStringLiteral("VrDecorrido"), "QLabel", "text", QStringLiteral("00:00:00"));
    row(QStringLiteral("LblHoraLocal"), "QLabel", "text", QStringLiteral("Hora Local"));
    row(QStringLiteral("LblTempoDecorrido"), "QLabel", "text", QStringLiteral("Tempo decorrido"));
    row(QStringLiteral("VrZero"), "QAbstractButton", "text", QStringLiteral("Reset Time"));

    // Timers, created stopped.
    row(QStringLiteral("Timer1"), "QTimer", "interval", 200);
    row(QStringLiteral("Timer1"), "QTimer", "active", false);
    row(QStringLiteral("TimerHora"), "QTimer", "interval", 1000);
    row(QStringLiteral("TimerHora"), "QTimer", "active", false);

    // Menus.
    row(QStringLiteral("Cadastros1"), "QMenu", "title", QStringLiteral("Cadastros"));
    // The search follows object ownership, not menu entries: the action must be a child of the
    // menu object. One merely added to the menu but owned by the window would not be found by this
    // path.
    row(QStringLiteral("Cadastros1/ags1"), "QAction", "text", QStringLiteral("Tags"));
    row(QStringLiteral("Setup1"), "QAction", "text", QStringLiteral("Setup"));
    row(QStringLiteral("H1"), "QAction", "text", QStringLiteral("Help"));
    row(QStringLiteral("Quit1"), "QAction", "text", QStringLiteral("Sair"));

    // The action list and its keys.
    const QString keys[] = {QStringLiteral("F1"),  QStringLiteral("F2"),  QStringLiteral("F3"),
                            QStringLiteral("F4"),  QStringLiteral("F5"),  QStringLiteral("F6"),
                            QStringLiteral("F7"),  QStringLiteral("F8"),  QStringLiteral("F9"),
                            QStringLiteral("F10"), QStringLiteral("F11"), QStringLiteral("F12")};
    // The twelve function keys split into halves: the first six go to the Cam actions, the rest to
    // the R actions. For i = 2, Cam3 gets F3 and R3 gets F9.
    for (int i = 0; i < 6; ++i) {
        row(QStringLiteral("Cam%1").arg(i + 1), "QAction", "shortcuts", keys[i]);
        row(QStringLiteral("R%1").arg(i + 1), "QAction", "shortcuts", keys[i + 6]);
    }
    row(QStringLiteral("Rew"), "QAction", "shortcuts", QStringLiteral("Ctrl+Left"));
    row(QStringLiteral("Fwd"), "QAction", "shortcuts", QStringLiteral("Ctrl+Right"));
    row(QStringLiteral("Slowdown"), "QAction", "shortcuts", QStringLiteral("Ctrl+Down"));
    row(QStringLiteral("SlowUp"), "QAction", "shortcuts", QStringLiteral("Ctrl+Up"));
    row(QStringLiteral("PlayPause"), "QAction", "shortcuts", QStringLiteral("Ctrl+Space"));
    // Qt treats the main key, Return, and the keypad's Enter as different keys, so the action
    // needs both. Their order counts too, because the list is compared as one string.
    row(QStringLiteral("NewEvent"), "QAction", "shortcuts", QStringLiteral("Return; Enter"));
    row(QStringLiteral("TagUp"), "QAction", "shortcuts", QStringLiteral("Up"));
    row(QStringLiteral("TagDown"), "QAction", "shortcuts", QStringLiteral("Down"));
    // With this context the key works wherever the focus is in the window, unless the focused
    // widget claims it first. A narrower widget context would tie it to the focus.
    row(QStringLiteral("TagUp"), "QAction", "shortcutContext", QVariant::fromValue(Qt::WindowShortcut));
    row(QStringLiteral("NewEvent"), "QAction", "shortcutContext", QVariant::fromValue(Qt::WindowShortcut));
}

// Runs once for each row of controls_data: find the object, check its kind, then compare the one
// property if the row names one.
void TestConsoleLayout::controls() {
    QFETCH(QString, path);
    QFETCH(QString, className);
    QFETCH(QString, property);
    QFETCH(QVariant, expected);

    QObject* object = findByPath(window_.get(), path);
    QVERIFY2(object, qPrintable(QStringLiteral("no control named %1").arg(path)));
    // inherits accepts subclasses, so a row asking for QAbstractButton leaves the layout free to
    // use any kind of button. The failure message gives the actual class.
    QVERIFY2(
        object->inherits(className.toLatin1().constData()),
        qPrintable(QStringLiteral("%1 is a %2").arg(path, QLatin1String(object->metaObject()->className()))));
    if (!property.isEmpty()) QCOMPARE(pseudoProperty(object, property), expected);
}

void TestConsoleLayout::namesUniqueAndControlsPlaced() {
    // No two things of one naming scope share a name: the console, and each frame by itself.
    QHash<QString, int> console_names;
    QList<QObject*> frames;
    collectNames(window_.get(), console_names, frames);
    QVERIFY2(duplicates(console_names).isEmpty(),
             qPrintable(duplicates(console_names).join(QStringLiteral(", "))));
    // Guards the loop below: were a frame missing or of another class, its contents would be
    // checked in the wrong scope or not at all.
    QCOMPARE(frames.size(), 5); // Writer1..4 and Preview1
    for (QObject* frame : frames) {
        QHash<QString, int> frame_names;
        QList<QObject*> nested;
        // The same walk, now with the frame as root, so the counts start afresh and cover that
        // frame's parts alone.
        collectNames(frame, frame_names, nested);
        QVERIFY2(duplicates(frame_names).isEmpty(),
                 qPrintable(frame->objectName() + QStringLiteral(": ") +
                            duplicates(frame_names).join(QStringLiteral(", "))));
        // The walk stops at an inner frame, so a frame inside a frame would leave its names
        // unchecked.
        QVERIFY(nested.isEmpty());
    }

    // A search by name from the window gets the playlist preview, not a recorder's monitor.
    auto* playlist_preview = window_->findChild<VideoWidget*>(QStringLiteral("panelPreview"));
    QVERIFY(playlist_preview);
    // The recorders' monitors share this name but lie inside their frames; being a direct child of
    // the central widget identifies the playlist preview.
    QCOMPARE(playlist_preview->parentWidget(), window_->centralWidget());

    // Every named control lies inside its parent, and named siblings do not cover each
    // other (the playlist preview sits on its panel on purpose).
    const QSet<QString> stacked = {QStringLiteral("panelPreview"), QStringLiteral("PanelPlaylist")};
    const auto widgets = window_->centralWidget()->findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        // As the window is never shown, isVisible would be false throughout and the loop would
        // check nothing. isVisibleTo tells whether a widget would appear once the window does, so
        // deliberately hidden controls are still left out.
        if (isQtInternal(widget->objectName()) || !widget->isVisibleTo(window_.get())) continue;
        // A widget's geometry is given in its parent's coordinates, and so is the parent's rect,
        // which starts at 0,0; the two compare without mapping.
        const QRect area = widget->parentWidget()->rect();
        QVERIFY2(area.contains(widget->geometry()), qPrintable(widget->objectName()));
        // Only direct children of the same parent share a coordinate system, so overlaps are
        // looked for among them and not across levels.
        for (QWidget* sibling : widget->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (sibling == widget || isQtInternal(sibling->objectName()) ||
                !sibling->isVisibleTo(window_.get()))
                continue;
            // The exception needs both names in the set: the preview may cover its panel, but a
            // third control covering either one still fails.
            if (stacked.contains(widget->objectName()) && stacked.contains(sibling->objectName())) continue;
            // Touching edges do not count as an overlap: a control 10 pixels wide at x = 0 ends at
            // pixel 9, so a neighbour at x = 10 passes.
            QVERIFY2(!widget->geometry().intersects(sibling->geometry()),
                     qPrintable(widget->objectName() + QStringLiteral(" covers ") + sibling->objectName()));
        }
    }
}

void TestConsoleLayout::helpListShowsEveryRowAsWritten() {
    // Compared character by character, including the uneven spacing after "=", so a change to the
    // help text has to be made here as well.
    const QStringList rows = {QStringLiteral("F1= Camera 1 Live"),
                              QStringLiteral("F2= Camera 2 Live"),
                              QStringLiteral("F3= Camera 3 Live"),
                              QStringLiteral("F4= Camera 4 Live"),
                              QStringLiteral("F5= Camera 5 Live"),
                              QStringLiteral("F6= Camera 6 Live"),
                              QStringLiteral("F7= Camera 1 Replay"),
                              QStringLiteral("F8= Camera 2 Replay"),
                              QStringLiteral("F9= Camera 3 Replay"),
                              QStringLiteral("F10= Camera 4 Replay"),
                              QStringLiteral("F11= Camera 5 Replay"),
                              QStringLiteral("F12= Camera 6 Replay"),
                              QStringLiteral("CTRL + Space= Play/Pause"),
                              QStringLiteral("CTRL + LEFT ARROW= Rewind replay"),
                              QStringLiteral("CTRL + RIGHT ARROW= Forward replay"),
                              QStringLiteral("CTRL + UP ARROW=Slow Down"),
                              QStringLiteral("CTRL + DOWN ARROW=Slow Up"),
                              QStringLiteral("UP ARROW=Change event mark UP"),
                              QStringLiteral("DOWN ARROW=Change event mark down"),
                              QStringLiteral("LEFT ARROW= One frame back"),
                              QStringLiteral("RIGHT ARROW= One frame forward"),
                              QStringLiteral("J= Play backwards (again: twice as fast)"),
                              QStringLiteral("K= Pause (held, with J / L: one frame)"),
                              QStringLiteral("L= Play forwards (again: twice as fast)")};
    TFrmHelp help;
    QVERIFY(help.isModal());
    auto* list = help.findChild<QTableWidget*>(QStringLiteral("ListHelp"));
    QVERIFY(list);
    QCOMPARE(list->columnCount(), 2);
    QCOMPARE(list->horizontalHeaderItem(0)->text(), QStringLiteral("Tecla"));
    QCOMPARE(list->horizontalHeaderItem(1)->text(), QStringLiteral("Função"));
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    // Comparing the counts first catches surplus rows, which the loop over the expected texts
    // would never reach.
    QCOMPARE(list->rowCount(), rows.size());
    for (int row = 0; row < rows.size(); ++row) {
        QTableWidgetItem* item = list->item(row, 0);
        QVERIFY(item);
        QCOMPARE(item->text(), rows.at(row));
        QVERIFY(!(item->flags() & Qt::ItemIsEditable));
        // Key and function stand together in the first column; the second has a heading but no
        // text. A missing cell and an empty one both pass.
        QVERIFY(!list->item(row, 1) || list->item(row, 1)->text().isEmpty());
    }
}

void TestConsoleLayout::splash_data() {
    QTest::addColumn<bool>("withLogo");
    QTest::newRow("logo.bmp present") << true;
    QTest::newRow("logo.bmp missing") << false;
}

void TestConsoleLayout::splash() {
    QFETCH(bool, withLogo);
    // The trailing slash matters here because file names are appended directly to the folder, as
    // for the logo below.
    const QString folder = ravelin::testing::freshTestFolder(QStringLiteral("splash")) + QLatin1Char('/');
    QImage logo(40, 30, QImage::Format_RGB32);
    logo.fill(QColor(200, 10, 10));
    // The test writes the logo before creating the splash, so the file is already there when the
    // constructor receives the folder.
    if (withLogo) QVERIFY(logo.save(folder + QStringLiteral("logo.bmp"), "BMP"));

    TFrmSplash splash(folder);
    QCOMPARE(splash.usesLogoFile(), withLogo);
    const QImage shown = splash.picture()->pixmap().toImage();
    if (withLogo) {
        QCOMPARE(shown.size(), logo.size());
        // The flat colour makes any inner pixel representative, and BMP stores it without loss, so
        // an exact match is fair. Together with the size it shows that the file's picture appears
        // unscaled.
        QCOMPARE(shown.pixelColor(5, 5), QColor(200, 10, 10));
    } else {
        QCOMPARE(shown.size(), TFrmSplash::builtInPicture().size());
    }
    QCOMPARE(splash.productLabel()->text(), QStringLiteral("RAVELIN"));
    QCOMPARE(splash.versionLabel()->text(), QStringLiteral("release  Vs. 10.1.12.15"));
    QVERIFY(splash.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(splash.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(splash.palette().color(QPalette::Window), QColor(Qt::black));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // One pixel of slack allows for integer rounding: on a 1920-pixel screen with centre 959, a
    // 400-pixel window placed at 959 - 200 = 759 has its own centre at 958.
    QVERIFY(qAbs(splash.geometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(splash.geometry().center().y() - screen.center().y()) <= 1);

    splash.show();
    QVERIFY(QTest::qWaitForWindowExposed(&splash));
    // The version label must be clicked first, while the splash is open; after the click on the
    // picture it is hidden and this check would mean nothing.
    QTest::mouseClick(splash.versionLabel(), Qt::LeftButton);
    QVERIFY(splash.isVisible()); // only the picture closes it
    QTest::mouseClick(splash.picture(), Qt::LeftButton);
    QVERIFY(!splash.isVisible());
}

// Supplies main with a QApplication, which the widgets need. The moc include after it is required
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestConsoleLayout)
#include "test_console_layout.moc"
