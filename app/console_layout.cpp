/*
 * Builds the console's widgets, menus, shortcut actions and timers inside a given main window and
 * hands back pointers to them. buildConsoleLayout runs a short-lived ConsoleBuilder, whose steps
 * place panels at fixed pixel positions in one client widget and record the controls in a shared
 * ConsoleControls value, which is copied out at the end. Qt parents own the objects, so they
 * outlive the builder. The client widget has to exist before the panels, and the message strip
 * before the actions. ConsoleControls::sourceButton later maps a program source code back to the
 * button built for it.
 */
#include "app/console_layout_builder.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include "base/message_strip.h"
#include "base/scrub_bar.h"
#include "base/video_widget.h"
#include "capture/MFWriter.h"
#include "capture/MPreview.h"

namespace ravelin {

namespace {

// The console's look on top of the application's dark style. Selectors name our
// own controls or the role property we give them, so nothing leaks into the
// inner widgets of grids, lists or the recorder frames.
const char* const kConsoleStyle = R"(
QFrame#PanelHeader { background: #181b1f; border-bottom: 1px solid #3a4148; }
QFrame[panel="true"] { background: #22262b; border: 1px solid #3a4148; border-radius: 4px; }
QLabel[caption="true"] { color: #8d97a1; font-size: 11px; font-weight: bold; letter-spacing: 2px; }
QLabel#LblTitle { color: #e8ecef; font-size: 18px; font-weight: bold; letter-spacing: 6px; }
QLabel#VrLocalTime, QLabel#VrDecorrido {
    color: #00ff00; background: black; border: 1px solid #3a4148; border-radius: 3px;
    font-family: monospace; font-size: 20px; font-weight: bold; }
QLineEdit[counter="elapsed"], QLineEdit[counter="remaining"] {
    background: black; border: 1px solid #3a4148; font-family: monospace; font-size: 14px; font-weight: bold; }
QLineEdit[counter="elapsed"] { color: aqua; }
QLineEdit[counter="remaining"] { color: lime; }
QLabel[thumb="true"] { background: black; border: 1px solid #3a4148; }
QLabel[channel="true"] { color: #e2e6ea; font-size: 13px; font-weight: bold; }
QTabBar#TabTipos { background: #404040; }
QTabBar#TabTipos::tab { background: silver; color: black; padding: 3px 14px; margin-right: 1px;
    border: 1px solid #404040; }
QTabBar#TabTipos::tab:selected { background: grey; color: white; }
QToolButton[role] { background: #333940; color: #e2e6ea; border: 1px solid #4a525a; border-radius: 3px;
    font-weight: bold; }
QToolButton[role]:hover { background: #3c434b; }
QToolButton[role="source"] { font-size: 15px; }
QToolButton[role="source"]:checked { background: #c81414; color: white; border-color: #ff5a5a; }
QToolButton[role="split"] { font-size: 12px; }
QToolButton[role="split"]:checked { background: #c81414; color: white; border-color: #ff5a5a; }
QToolButton[role="speed"]:checked { background: #e0a000; color: black; border-color: #ffd050; }
QToolButton[role="playlist"]:checked, QToolButton[role="audio"]:checked {
    background: #3d8ec9; color: white; border-color: #5aa8e0; }
QPushButton#BtLance { background: #b01818; color: white; font-size: 15px; font-weight: bold;
    border-color: #ff5050; }
QPushButton#BtLance:disabled { background: #3d2a2a; color: #8a7a7a; border-color: #5a4444; }
QPushButton#BtStart { background: #1f6b35; color: white; font-weight: bold; }
QPushButton#BtPlayPGM { font-size: 14px; font-weight: bold; }
QPushButton[role="transport"] { font-size: 16px; font-weight: bold; }
QLabel#LblRec { background: #d00000; color: white; border: 1px solid #ff4040; border-radius: 4px;
    font-size: 24px; font-weight: bold; font-family: monospace; }
QLabel#LblSpeed { color: #ffd050; background: black; border: 1px solid #3a4148; border-radius: 3px;
    font-size: 18px; font-weight: bold; font-family: monospace; }
QListWidget#MessageStrip { background: #181b1f; border: 1px solid #3a4148; color: #ffd0a0; font-size: 12px; }
QListWidget#MessageStrip[waiting="true"] { border-color: #ff8040; }
QListWidget#MessageStrip::item { background: #4a1d12; border-bottom: 1px solid #181b1f; padding: 1px 4px; }
QListWidget#MessageStrip::item:hover { background: #5e2618; }
)";

// Position and size in pixels, counted from the parent's corner. The same number therefore means
// different places: x 4 inside a panel is 4 pixels from that panel's edge, while x 1104 on the
// client area is counted from the left of the console.
QRect r(int x, int y, int w, int h) {
    return QRect(x, y, w, h);
}

// Holds the state of one build and owns no widget: window_, client_ and the pointers in c_ all
// refer to objects kept alive by their Qt parents. Destroying the builder leaves the console
// intact.
class ConsoleBuilder {
public:
    // The window must not be null, because build() uses it without a check.
    explicit ConsoleBuilder(QMainWindow* window) : window_(window) {}

    // Meant to run once per builder. The order matters in three places: client_ comes first
    // because the panels are its children, buildEventList comes before buildActions because the
    // latter uses the message strip, and buildMenus comes before the final resize, which measures
    // the menu bar. Among overlapping siblings, a widget created later is drawn above an earlier
    // one.
    void build() {
        client_ = new QWidget;
        client_->setObjectName(QStringLiteral("ConsoleClient"));
        // A sheet set here reaches the descendants of client_ but not the menu bar, which belongs
        // to the window. Rules such as [panel="true"] are matched when a widget is polished; the
        // factories set their properties before the window is shown, and a property changed later
        // needs the style applied again.
        client_->setStyleSheet(QString::fromLatin1(kConsoleStyle));
        // client_ was created without a parent; from here the window owns it and deletes it.
        window_->setCentralWidget(client_);
        window_->setWindowTitle(QStringLiteral("6 Channel Replay system"));

        buildHeader();
        buildMarking();
        buildEventList();
        buildRecorders();
        buildProgramMonitor();
        buildReplay();
        buildThumbnails();
        buildProgramSources();
        buildAudio();
        buildPlaylist();
        buildCounters();
        buildFileLists();
        buildMenus();
        buildActions();
        buildTimers();

        client_->resize(kConsoleDesignWidth, kConsoleDesignHeight);
        // No layout manages the controls, so the client area needs its full design size. The menu
        // bar's height is added on top, or it would be taken from the client area. The size hint
        // is used because the bar has not been laid out yet, and it depends on the entries
        // buildMenus added.
        window_->resize(kConsoleDesignWidth, kConsoleDesignHeight + window_->menuBar()->sizeHint().height());
    }

private:
    // ---- small factories ------------------------------------------------------------
    template <typename T> T* place(T* widget, const QString& name, const QRect& geometry) {
        // The object name is what the sheet's # selectors match, so renaming a control can
        // silently drop its look. An empty name is skipped. The widget comes back with its own
        // type, which lets callers create, place and store it in one expression.
        if (!name.isEmpty()) widget->setObjectName(name);
        widget->setGeometry(geometry);
        return widget;
    }

    QFrame* panel(QWidget* parent, const QString& name, const QRect& geometry) {
        auto* frame = place(new QFrame(parent), name, geometry);
        // The sheet compares a property as text, so the boolean true matches [panel="true"].
        frame->setProperty("panel", true);
        return frame;
    }

    QLabel* label(QWidget* parent, const QString& name, const QString& text, const QRect& geometry,
                  Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
        auto* l = place(new QLabel(text, parent), name, geometry);
        l->setAlignment(align);
        return l;
    }

    QLabel* caption(QWidget* parent, const QString& name, const QString& text, const QRect& geometry,
                    Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
        auto* l = label(parent, name, text, geometry, align);
        // Gives the text the small, letter-spaced look of the caption rule; a plain label() keeps
        // the general style.
        l->setProperty("caption", true);
        return l;
    }

    QPushButton* button(QWidget* parent, const QString& name, const QString& text, const QRect& geometry) {
        auto* b = place(new QPushButton(text, parent), name, geometry);
        // A click leaves keyboard focus where it was. With focus, the button last clicked would
        // take Space as another press.
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    }

    // The console's speed buttons: flat tool buttons, optionally latching.
    QToolButton* speedButton(QWidget* parent, const QString& name, const QString& text, const QRect& geometry,
                             const char* role, bool checkable) {
        auto* b = place(new QToolButton(parent), name, geometry);
        b->setText(text);
        b->setCheckable(checkable);
        b->setFocusPolicy(Qt::NoFocus);
        // Selects the style rule. "source", "split", "speed", "playlist" and "audio" have their
        // own checked colours, while "cue" gets just the general QToolButton[role] look. The value
        // must match the sheet's spelling exactly.
        b->setProperty("role", QString::fromLatin1(role));
        return b;
    }

    // The group manages checked state and ids; it neither owns nor draws its buttons, and client_
    // deletes it. While a group is exclusive, its checked button cannot be released by a click or
    // by setChecked(false), only by checking another member. Code that wants none pressed has to
    // switch exclusivity off first.
    QButtonGroup* group(const QString& name, bool exclusive) {
        auto* g = new QButtonGroup(client_);
        g->setObjectName(name);
        g->setExclusive(exclusive);
        return g;
    }

    QLineEdit* counter(QWidget* parent, const QString& name, const QRect& geometry, bool remaining) {
        auto* edit = place(new QLineEdit(QStringLiteral("00:00:00:00"), parent), name, geometry);
        edit->setReadOnly(true);
        edit->setAlignment(Qt::AlignCenter);
        edit->setFocusPolicy(Qt::NoFocus);
        // Picks the text colour through the sheet: lime for "remaining", aqua for "elapsed".
        // Duration fields pass false as well, so they share the aqua of the elapsed ones.
        edit->setProperty("counter", remaining ? QStringLiteral("remaining") : QStringLiteral("elapsed"));
        return edit;
    }

    QLabel* clock(QWidget* parent, const QString& name, const QRect& geometry) {
        // Sets no style property: the green digits come from the object names listed in the sheet,
        // so another clock needs its name added there.
        return label(parent, name, QStringLiteral("00:00:00"), geometry, Qt::AlignCenter);
    }

    QProgressBar* gauge(QWidget* parent, const QString& name, const QRect& geometry) {
        auto* bar = place(new QProgressBar(parent), name, geometry);
        bar->setRange(0, 100);
        // A new progress bar starts below its minimum, in the reset state; setting 0 makes it a
        // real reading of zero.
        bar->setValue(0);
        bar->setTextVisible(false);
        return bar;
    }

    ScrubBar* scrubBar(QWidget* parent, const QString& name, const QRect& geometry) {
        auto* slider = place(new ScrubBar(parent), name, geometry);
        // The range starts at 0 to 1000 whatever the length of the material, so a position is a
        // share of the whole. A single step of 10 is 1 percent and a page step of 100 is 10
        // percent; halfway is 500.
        slider->setRange(0, 1000);
        slider->setSingleStep(10);
        slider->setPageStep(100);
        slider->setFocusPolicy(Qt::NoFocus);
        return slider;
    }

    // ---- header: project, title, clocks ----------------------------------------------
    void buildHeader() {
        auto* header = place(new QFrame(client_), QStringLiteral("PanelHeader"), r(0, 0, 1594, 48));

        label(header, QStringLiteral("LblEvento"), QStringLiteral("Evento"), r(10, 14, 52, 20));
        auto* projects = c_.lookupEvento =
            place(new QComboBox(header), QStringLiteral("lookupEvento"), r(64, 10, 230, 28));
        projects->setEditable(true);
        // Typed text stays in the edit field and Return does not add it to the list, so the
        // entries remain those the program put there.
        projects->setInsertPolicy(QComboBox::NoInsert);
        projects->setToolTip(QStringLiteral("espaço após duplo clique, insere nome automaticamentente"));
        c_.BtStart = button(header, QStringLiteral("BtStart"), QStringLiteral("Start"), r(302, 8, 96, 32));
        c_.BtClearClip =
            button(header, QStringLiteral("BtClearClip"), QStringLiteral("Delete"), r(404, 8, 96, 32));

        auto* rec = c_.LblRec = label(header, QStringLiteral("LblRec"), QStringLiteral("● REC 00:00:00"),
                                      r(512, 5, 236, 38), Qt::AlignCenter);
        // An explicit hide survives the showing of the parent, so the label stays out of sight
        // until code shows it.
        rec->setVisible(false);
        label(header, QStringLiteral("LblTitle"), QStringLiteral("RAVELIN"), r(760, 8, 280, 32),
              Qt::AlignCenter);

        label(header, QStringLiteral("LblHoraLocal"), QStringLiteral("Hora Local"), r(1050, 14, 90, 20),
              Qt::AlignRight | Qt::AlignVCenter);
        c_.VrLocalTime = clock(header, QStringLiteral("VrLocalTime"), r(1144, 7, 108, 34));
        label(header, QStringLiteral("LblTempoDecorrido"), QStringLiteral("Tempo decorrido"),
              r(1258, 14, 120, 20), Qt::AlignRight | Qt::AlignVCenter);
        c_.VrDecorrido = clock(header, QStringLiteral("VrDecorrido"), r(1382, 7, 108, 34));
        c_.VrZero =
            button(header, QStringLiteral("VrZero"), QStringLiteral("Reset Time"), r(1498, 8, 88, 32));
    }

    // ---- marking: tag, Add Mark, stage ----------------------------------------------------
    void buildMarking() {
        auto* mark = panel(client_, QStringLiteral("PanelMark"), r(4, 52, 628, 52));
        label(mark, QStringLiteral("LblTag"), QStringLiteral("Tag"), r(8, 16, 32, 20));
        auto* tags = c_.ComboTag = place(new QComboBox(mark), QStringLiteral("ComboTag"), r(42, 12, 196, 28));
        // The catalogue's tags only: typed letters are the replay's keys, never a tag.
        tags->setEditable(false);

        auto* add_mark = c_.BtLance =
            button(mark, QStringLiteral("BtLance"), QStringLiteral("Add Mark"), r(246, 6, 124, 40));
        add_mark->setEnabled(false); // enabled while a project records

        auto* stage = c_.RgTempo =
            place(new QGroupBox(QStringLiteral("Set"), mark), QStringLiteral("RgTempo"), r(378, 0, 244, 50));
        // Radio buttons with the same parent already exclude each other; the group is there to
        // give them numeric ids.
        auto* stages = new QButtonGroup(stage);
        stages->setObjectName(QStringLiteral("RgTempoGroup"));
        // For i = 2 this makes "RgTempo3", labelled "3", at x 14 + 2 * 58 = 130 with id 2. The
        // object name and text count from 1, the array index and id from 0.
        for (int i = 0; i < 4; ++i) {
            const QString n = QString::number(i + 1);
            auto* choice =
                place(new QRadioButton(n, stage), QStringLiteral("RgTempo") + n, r(14 + i * 58, 22, 50, 22));
            choice->setFocusPolicy(Qt::NoFocus);
            c_.RgTempoItems[i] = choice;
            stages->addButton(choice, i); // id = stage position; the stage text is id + 1
            // One stage is checked from the start, so the group has a valid checkedId() before the
            // operator touches it.
            if (i == 0) choice->setChecked(true);
        }
    }

    // ---- event list: tag tabs and grid ------------------------------------------------------
    void buildEventList() {
        auto* tabs = c_.TabTipos =
            place(new QTabBar(client_), QStringLiteral("TabTipos"), r(4, 108, 628, 26));
        tabs->setDrawBase(false);
        tabs->setExpanding(false);
        tabs->setUsesScrollButtons(true);
        // Takes index 0 because it is added first; tabs appended afterwards count from 1.
        tabs->addTab(QStringLiteral("TODOS"));
        tabs->setAutoFillBackground(true);
        // Autofill paints the part of the bar not covered by tabs in the palette's Window colour.
        // 0x40 three times is the #404040 that the sheet gives TabTipos, so the two have to be
        // changed together.
        QPalette dark = tabs->palette();
        dark.setColor(QPalette::Window, QColor(0x40, 0x40, 0x40));
        tabs->setPalette(dark);

        // The view has no model yet. Column widths and the selection model depend on one, so that
        // setup has to wait until a model is attached.
        auto* grid = c_.DBGridClipList =
            place(new QTableView(client_), QStringLiteral("DBGridClipList"), r(4, 134, 628, 246));
        grid->setToolTip(QStringLiteral("CTRL+DEL delete event"));
        grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
        // A cell is edited only when the operator asks (a double click; F2 is "Camera 2
        // Live"): a click on a row, or a letter, never opens an editor that takes the
        // replay's keys.
        grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
        grid->setShowGrid(true);
        grid->horizontalHeader()->setSectionsClickable(true);
        grid->horizontalHeader()->setHighlightSections(true);
        grid->verticalHeader()->setDefaultSectionSize(20);
        grid->verticalHeader()->setMinimumWidth(11);
        // With this policy the grid shows no menu of its own and emits customContextMenuRequested;
        // a menu appears only if something handles that signal.
        grid->setContextMenuPolicy(Qt::CustomContextMenu); // the export actions

        c_.MessageStrip =
            place(new BackgroundMessageStrip(client_), QStringLiteral("MessageStrip"), r(4, 382, 628, 60));

        c_.LblExport = label(client_, QStringLiteral("LblExport"), QString(), r(4, 444, 420, 20));
        c_.PGExport = gauge(client_, QStringLiteral("PGExport"), r(428, 447, 204, 14));
        // Hidden on its own, while the text label beside it stays visible and simply starts empty.
        c_.PGExport->setVisible(false);
    }

    // ---- recorder channels -------------------------------------------------------------------
    void buildRecorders() {
        auto* recorders = panel(client_, QStringLiteral("PanelRecorders"), r(4, 468, 628, 380));
        // Corners inside the panel, in reading order: Writer1 and Writer2 on top, Writer3 and
        // Writer4 below. Columns are 316 pixels apart and rows 192, so a recorder frame larger
        // than 316 by 192 would overlap its neighbour.
        const QPoint origins[4] = {{2, 2}, {318, 2}, {2, 194}, {318, 194}};
        for (int i = 0; i < 4; ++i) {
            auto* writer = c_.Writer[i] = new TWriter(recorders);
            writer->setObjectName(QStringLiteral("Writer") + QString::number(i + 1));
            writer->setGeometry(QRect(origins[i], QSize(TWriter::kDesignWidth, TWriter::kDesignHeight)));
        }
    }

    // ---- program monitor ---------------------------------------------------------------------
    void buildProgramMonitor() {
        auto* frame = panel(client_, QStringLiteral("PanelPGM"), r(636, 52, 460, 312));
        auto* monitor = c_.Preview1 = new TPreview(frame);
        monitor->setObjectName(QStringLiteral("Preview1"));
        // Leaves a 4 pixel margin at the top left. For the same margin on the other sides of the
        // 460 by 312 panel, the monitor may measure at most 452 by 304.
        monitor->setGeometry(4, 4, TPreview::kDesignWidth, TPreview::kDesignHeight);
    }

    // ---- replay player: rate, presets, play/pause, scrub with cue jumps ---------------------
    void buildReplay() {
        auto* replay = panel(client_, QStringLiteral("PanelReplay"), r(636, 368, 460, 96));
        c_.slowbar = gauge(replay, QStringLiteral("slowbar"), r(8, 6, 444, 12));

        // In an exclusive group a pressed preset could not be released, so no rate between the
        // presets could be shown with all five up.
        auto* presets = group(QStringLiteral("GroupSpeed"), false); // the console keeps at most one pressed
        const char* names[5] = {"bt25", "bt33", "bt50", "bt75", "bt100"};
        const char* captions[5] = {"25%", "33%", "50%", "75%", "100%"};
        for (int i = 0; i < 5; ++i) {
            c_.presetButtons[i] =
                speedButton(replay, QString::fromLatin1(names[i]), QString::fromLatin1(captions[i]),
                            r(8 + i * 62, 22, 58, 30), "speed", true);
            // The id is the position counted from 1, not the percentage: "bt25" has id 1 and
            // "bt100" id 5. The last button starts at 8 + 4 * 62 = 256 and ends at 314, just short
            // of the speed label at 318.
            presets->addButton(c_.presetButtons[i], i + 1);
        }
        c_.LblSpeed = label(replay, QStringLiteral("LblSpeed"), QStringLiteral("100%"), r(318, 22, 62, 30),
                            Qt::AlignCenter);
        c_.LblSpeed->setToolTip(QStringLiteral("Velocidade do replay"));
        c_.BtPlayPGM =
            button(replay, QStringLiteral("BtPlayPGM"), QStringLiteral("STOP"), r(384, 22, 68, 30));

        // The cue buttons do not latch: each press is a single jump and leaves no checked state to
        // clear.
        auto* cue_in = c_.BtCueIn2 = speedButton(replay, QStringLiteral("BtCueIn2"), QStringLiteral("|◄"),
                                                 r(8, 60, 34, 28), "cue", false);
        cue_in->setToolTip(QStringLiteral("Cue In"));
        auto* scrub = c_.TrackFile = scrubBar(replay, QStringLiteral("TrackFile"), r(46, 62, 368, 24));
        scrub->setToolTip(QStringLiteral("Replay"));
        auto* cue_out = c_.BtCueOut2 = speedButton(replay, QStringLiteral("BtCueOut2"), QStringLiteral("►|"),
                                                   r(418, 60, 34, 28), "cue", false);
        cue_out->setToolTip(QStringLiteral("Cue Out"));
    }

    // ---- thumbnails of the current mark -------------------------------------------------------
    void buildThumbnails() {
        auto* strip = panel(client_, QStringLiteral("PanelThumbs"), r(636, 468, 460, 380));
        // The object names follow no common pattern, so they are listed instead of being built
        // from the number. The index ties them together: at i = 2 the thumbnail "Image3" goes with
        // "LBLch3" and "SpeedButton4". Code that looks a widget up by name has to use these exact
        // spellings.
        const char* channel_labels[4] = {"LblCh1", "LbLCh2", "LBLch3", "LBLCh4"};
        const char* to_playlist[4] = {"BtPl1", "BtPl2", "SpeedButton4", "BtPl4"};
        // Exclusive over the four rows, so at most one channel's playlist button is lit at a time.
        auto* playlist_group = group(QStringLiteral("GroupPlayList"), true);
        for (int i = 0; i < 4; ++i) {
            // Rows are 93 pixels apart: the last one starts at 4 + 3 * 93 = 283, and its 85 pixel
            // picture ends at 368 inside the 380 pixel panel.
            const int y = 4 + i * 93;
            const QString n = QString::number(i + 1);
            auto* image = c_.Image[i] =
                place(new PictureLabel(strip), QStringLiteral("Image") + n, r(6, y, 127, 85));
            image->setProperty("thumb", true);
            image->setCursor(Qt::PointingHandCursor);
            auto* name = c_.channelLabels[i] = label(strip, QString::fromLatin1(channel_labels[i]),
                                                     QStringLiteral("Camera #") + n, r(141, y + 30, 150, 24));
            name->setProperty("channel", true);
            c_.playlistButtons[i] =
                speedButton(strip, QString::fromLatin1(to_playlist[i]), QStringLiteral(" →  Play List"),
                            r(299, y + 27, 154, 30), "playlist", true);
            // Ids run from 1 to 4 like the camera numbers, whereas the arrays in c_ count from 0.
            playlist_group->addButton(c_.playlistButtons[i], i + 1);
        }
    }

    // ---- program source buttons -------------------------------------------------------------
    void buildProgramSources() {
        auto* program = panel(client_, QStringLiteral("PanelProgram"), r(1100, 52, 490, 84));
        caption(program, QStringLiteral("LblProgram"), QStringLiteral("PROGRAM"), r(8, 6, 186, 18));
        // One exclusive group holds the plain sources and the split replays together, so pressing
        // any of them releases the one that was lit.
        auto* sources = group(QStringLiteral("GroupProgram"), true);
        const char* names[10] = {"BT1", "BT2", "BT3", "BT4", "BT7", "BT8", "BT9", "BT10", "BTPL", "BTBG"};
        const char* captions[10] = {"1", "2", "3", "4", "R1", "R2", "R3", "R4", "PL", "BG"};
        // These become the group ids, so a clicked id is already a source code and needs no
        // translation. They are not consecutive: the button captioned "R1" is at index 4 but has
        // code 7. sourceButton() repeats the same pairs and must be kept in step.
        const int codes[10] = {1, 2, 3, 4, 7, 8, 9, 10, 13, 14}; // the program source codes
        // Addresses of the named fields, so the loop can fill them by index. The four arrays run
        // in parallel; a source added to one needs an entry at the same index in the others.
        QToolButton** members[10] = {&c_.BT1, &c_.BT2, &c_.BT3,  &c_.BT4,  &c_.BT7,
                                     &c_.BT8, &c_.BT9, &c_.BT10, &c_.BTPL, &c_.BTBG};
        // Names and captions pass through fromLatin1, so the tables may hold plain ASCII text
        // only; an accent or an arrow in UTF-8 would come out as several wrong characters.
        for (int i = 0; i < 10; ++i) {
            *members[i] =
                speedButton(program, QString::fromLatin1(names[i]), QString::fromLatin1(captions[i]),
                            r(7 + i * 48, 30, 44, 44), "source", true);
            sources->addButton(*members[i], codes[i]);
        }
        // The split replays sit over the replay buttons they combine: "R1+R2" over R1
        // and R2, "QUAD" over R3 and R4.
        c_.BT15 = speedButton(program, QStringLiteral("BT15"), QStringLiteral("R1+R2"), r(199, 4, 92, 24),
                              "split", true);
        // The widths follow from the row below. R3 starts at 7 + 6 * 48 = 295 and R4 ends at 343 +
        // 44 = 387, which gives x 295 and width 92; R1 and R2 give 199 and 92 in the same way. A
        // change of the 48 pixel pitch moves these too.
        c_.BT16 = speedButton(program, QStringLiteral("BT16"), QStringLiteral("QUAD"), r(295, 4, 92, 24),
                              "split", true);
        // Joining the same group is what makes a split replay and a plain source exclude each
        // other.
        sources->addButton(c_.BT15, 15);
        sources->addButton(c_.BT16, 16);
        // Neither checkable nor a member of the group, so pressing it does not by itself change
        // which source is lit.
        c_.BtAngleRoll = speedButton(program, QStringLiteral("BtAngleRoll"), QStringLiteral("ANGLE ROLL"),
                                     r(391, 4, 92, 24), "split", false);
        c_.BtAngleRoll->setToolTip(QStringLiteral("Roda a marca por todas as câmeras (tecla R)"));
    }

    // ---- audio over and program monitor sound --------------------------------------------------
    void buildAudio() {
        auto* audio = panel(client_, QStringLiteral("PanelAudio"), r(1100, 140, 490, 36));
        c_.CHKAudioOver = place(new QCheckBox(QStringLiteral("Audio Over"), audio),
                                QStringLiteral("CHKAudioOver"), r(10, 8, 120, 20));
        // An exclusive group with a single member: once the button is down, another click does not
        // raise it, and setChecked(false) is ignored until exclusivity is switched off.
        auto* own_group = group(QStringLiteral("GroupAudioOver"), true);
        c_.BtAudioOver = speedButton(audio, QStringLiteral("BtAudioOver"), QStringLiteral("Audo Over"),
                                     r(140, 4, 120, 28), "audio", true);
        // Added without an id, so Qt assigns a negative one; code should compare the button itself
        // and not a number.
        own_group->addButton(c_.BtAudioOver);
        c_.ChkAudPVW = place(new QCheckBox(QStringLiteral("Audio PVW"), audio), QStringLiteral("ChkAudPVW"),
                             r(278, 8, 120, 20));
    }

    // ---- playlist: preview, transport, in/out, scrub, grid ------------------------------------
    void buildPlaylist() {
        auto* playlist = panel(client_, QStringLiteral("PanelPlaylist"), r(1100, 180, 490, 176));
        c_.BtPlay = button(playlist, QStringLiteral("BtPlay"), QStringLiteral("►"), r(268, 4, 70, 44));
        // The larger type comes from the sheet's QPushButton[role="transport"] rule; the
        // QToolButton[role] rules do not apply to a push button.
        c_.BtPlay->setProperty("role", QStringLiteral("transport"));
        c_.BtStop = button(playlist, QStringLiteral("BtStop"), QStringLiteral("██"), r(342, 4, 70, 44));
        c_.BtStop->setProperty("role", QStringLiteral("transport"));
        c_.BtCueIn = button(playlist, QStringLiteral("BtCueIn"), QStringLiteral("◄│"), r(268, 52, 70, 36));
        c_.BtCueOut = button(playlist, QStringLiteral("BtCueOut"), QStringLiteral("►│"), r(342, 52, 70, 36));
        caption(playlist, QStringLiteral("LblPlaylist"), QStringLiteral("PLAYLIST"), r(268, 100, 218, 20));
        c_.track = scrubBar(playlist, QStringLiteral("track"), r(4, 152, 482, 20));

        // Over the playlist panel, but a direct child of the client area (see the header).
        auto* preview = c_.panelPreview =
            place(new VideoWidget(client_), QStringLiteral("panelPreview"), r(1104, 184, 256, 144));
        // The preview and the playlist panel are siblings that overlap, so the preview has to be
        // the upper one. Its position is the panel's corner plus 4 in each direction, 1100 + 4 and
        // 180 + 4, and does not follow if the panel moves. It ends at y 328, above the scrub bar
        // at 180 + 152 = 332.
        preview->raise();

        auto* grid = c_.dataGridViewFiles = place(
            new QTableWidget(0, 5, client_), QStringLiteral("dataGridViewFiles"), r(1100, 360, 490, 196));
        // Row 0 carries the headings as an ordinary row (the playlist panel writes them);
        // above it a thin bar without text lets the operator drag the columns' widths.
        QHeaderView* columns = grid->horizontalHeader();
        columns->setVisible(true);
        columns->setFixedHeight(6);
        columns->setSectionResizeMode(QHeaderView::Interactive);
        // The narrowest a drag can make a column; it stays below the 16 pixels of the first one.
        columns->setMinimumSectionSize(8);
        columns->setToolTip(QStringLiteral("Arraste para ajustar a largura das colunas"));
        // Without labels of its own a table widget shows the column numbers; five empty strings
        // keep the thin bar blank.
        grid->setHorizontalHeaderLabels(QStringList(5, QString()));
        // Together 366 of the grid's 490 pixels, which leaves room to widen columns before a
        // horizontal scroll bar is needed.
        const int widths[5] = {16, 220, 40, 40, 50};
        for (int c = 0; c < 5; ++c)
            grid->setColumnWidth(c, widths[c]);
        grid->verticalHeader()->setVisible(false);
        // The vertical header sets the row heights even while hidden. The minimum of 1 permits
        // rows far lower than the default 22.
        grid->verticalHeader()->setMinimumSectionSize(1);
        grid->verticalHeader()->setDefaultSectionSize(22);
        // Dragging a column changes its visual place only. Items are still addressed by logical
        // column, so code must not take the order on screen for the column index.
        grid->horizontalHeader()->setSectionsMovable(true);
        grid->setShowGrid(true);
        grid->setSelectionBehavior(QAbstractItemView::SelectRows);
        // Nothing here sets row 0 apart: the selection rules cover the heading row like the
        // others, so code reading the current row has to allow for it.
        grid->setSelectionMode(QAbstractItemView::SingleSelection);
        grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    }

    // ---- clip and list counters ---------------------------------------------------------------
    void buildCounters() {
        auto* counters = panel(client_, QStringLiteral("PanelCounters"), r(1100, 560, 490, 92));
        caption(counters, QStringLiteral("LblDuracao"), QStringLiteral("Duração"), r(40, 4, 106, 16),
                Qt::AlignCenter);
        caption(counters, QStringLiteral("LblProgressivo"), QStringLiteral("Progressivo"), r(150, 4, 106, 16),
                Qt::AlignCenter);
        caption(counters, QStringLiteral("LblRegressivo"), QStringLiteral("Regressivo"), r(260, 4, 106, 16),
                Qt::AlignCenter);

        // Describes one line of counters: object names as text, plus the addresses of the fields
        // in c_ that receive the widgets. This lets both lines share one loop although their names
        // are irregular.
        struct Row {
            const char* label_name;
            const char* label_text;
            const char* duration;
            const char* elapsed;
            const char* remaining;
            const char* gauge;
            QLineEdit** duration_member;
            QLineEdit** elapsed_member;
            QLineEdit** remaining_member;
            QProgressBar** gauge_member;
        };
        // The initialisers are positional, so text and address must stay in the order of the
        // struct. Swapping two addresses of the same type would still compile and put a counter in
        // the wrong field.
        const Row rows[2] = {{"LblCP", "CP", "LblDurClip", "LblProgClip", "LblRegClip", "PGClip",
                              &c_.LblDurClip, &c_.LblProgClip, &c_.LblRegClip, &c_.PGClip},
                             {"LblBL", "BL", "LbLDur_break", "LblPrgBreak", "LblRegBreak", "PGBreak",
                              &c_.LbLDur_break, &c_.LblPrgBreak, &c_.LblRegBreak, &c_.PGBreak}};
        for (int i = 0; i < 2; ++i) {
            // The lines start at y 24 and y 58, below the 16 pixel captions. The x values 40, 150
            // and 260 repeat those of the captions, which keeps each heading over its column.
            const int y = 24 + i * 34;
            const Row& row = rows[i];
            label(counters, QString::fromLatin1(row.label_name), QString::fromLatin1(row.label_text),
                  r(6, y, 30, 28), Qt::AlignCenter)
                ->setProperty("channel", true);
            *row.duration_member =
                counter(counters, QString::fromLatin1(row.duration), r(40, y, 106, 28), false);
            *row.elapsed_member =
                counter(counters, QString::fromLatin1(row.elapsed), r(150, y, 106, 28), false);
            *row.remaining_member =
                counter(counters, QString::fromLatin1(row.remaining), r(260, y, 106, 28), true);
            *row.gauge_member = gauge(counters, QString::fromLatin1(row.gauge), r(372, y + 4, 110, 20));
        }
    }

    // ---- ingest files and saved playlists -------------------------------------------------------
    void buildFileLists() {
        auto* files = panel(client_, QStringLiteral("PanelFiles"), r(1100, 656, 490, 192));
        auto* ingest = c_.ListBox1 =
            place(new QListWidget(files), QStringLiteral("ListBox1"), r(4, 4, 238, 148));
        // Several files can be picked together with Ctrl or Shift, so code acting on this list has
        // to go through the whole selection. The saved playlists beside it allow one at a time.
        ingest->setSelectionMode(QAbstractItemView::ExtendedSelection);
        c_.BtSelectFolder = button(files, QStringLiteral("BtSelectFolder"), QStringLiteral("Select Folder"),
                                   r(4, 156, 94, 32));
        c_.BtAddFiles =
            button(files, QStringLiteral("BtAddFiles"), QStringLiteral("Add File"), r(100, 156, 70, 32));
        c_.BtDelete =
            button(files, QStringLiteral("BtDelete"), QStringLiteral("Delete"), r(172, 156, 70, 32));

        auto* saved = c_.PlayListBox =
            place(new QListWidget(files), QStringLiteral("PlayListBox"), r(248, 4, 238, 148));
        saved->setSelectionMode(QAbstractItemView::SingleSelection);
        saved->setToolTip(QStringLiteral("Duplo clique carrega o roteiro"));
        // The three buttons fill the width of the list above: 248 to 326, 328 to 406 and 408 to
        // 486, where the list ends.
        c_.BtSave = button(files, QStringLiteral("BtSave"), QStringLiteral("Save"), r(248, 156, 78, 32));
        c_.BtExcluir =
            button(files, QStringLiteral("BtExcluir"), QStringLiteral("Delete PL"), r(328, 156, 78, 32));
        c_.BtClean =
            button(files, QStringLiteral("BtClean"), QStringLiteral("Clean PL"), r(408, 156, 78, 32));
    }

    // ---- menu bar -------------------------------------------------------------------------------
    void buildMenus() {
        // The first call creates the bar, which the window then owns.
        QMenuBar* bar = window_->menuBar();
        QMenu* registers = c_.Cadastros1 = bar->addMenu(QStringLiteral("Cadastros"));
        registers->setObjectName(QStringLiteral("Cadastros1"));
        c_.ags1 = registers->addAction(QStringLiteral("Tags"));
        c_.ags1->setObjectName(QStringLiteral("ags1"));
        // Added straight to the bar and not to a menu, so a click triggers the action at once.
        // "Cadastros" is different: it opens a menu, and its entry is the action to connect.
        c_.Setup1 = bar->addAction(QStringLiteral("Setup"));
        c_.Setup1->setObjectName(QStringLiteral("Setup1"));
        c_.H1 = bar->addAction(QStringLiteral("Help"));
        c_.H1->setObjectName(QStringLiteral("H1"));
        c_.Quit1 = bar->addAction(QStringLiteral("Sair"));
        c_.Quit1->setObjectName(QStringLiteral("Quit1"));
    }

    // ---- action list: console-wide keys -------------------------------------------------------
    QAction* action(const QString& name, const QString& text, const QList<QKeySequence>& keys) {
        // The window is both the parent, which deletes the action, and the widget it is attached
        // to below. The second part is needed for the keys: a shortcut works only while its action
        // belongs to some widget. WindowShortcut makes it fire whichever child has the focus, as
        // long as the window is active, though a text field being edited may claim a key first.
        auto* a = new QAction(text, window_);
        a->setObjectName(name);
        a->setShortcuts(keys);
        a->setShortcutContext(Qt::WindowShortcut);
        window_->addAction(a);
        return a;
    }

    void buildActions() {
        // Qt numbers the function keys consecutively, so adding i walks from F1 to F6: Cam[5] is
        // "Cam6" on F6.
        for (int i = 0; i < 6; ++i) {
            const QString n = QString::number(i + 1);
            c_.Cam[i] = action(QStringLiteral("Cam") + n, QStringLiteral("Camera %1 Live").arg(n),
                               {QKeySequence(Qt::Key_F1 + i)});
        }
        // Continues where the live keys stop: R[0] is on F7 and R[5] on F12.
        for (int i = 0; i < 6; ++i) {
            const QString n = QString::number(i + 1);
            c_.R[i] = action(QStringLiteral("R") + n, QStringLiteral("Camera %1 Replay").arg(n),
                             {QKeySequence(Qt::Key_F7 + i)});
        }
        // The replay commands take Ctrl with an arrow because plain Up and Down step through the
        // tags; without the modifier the shortcuts would be ambiguous and neither would trigger
        // normally.
        c_.Rew = action(QStringLiteral("Rew"), QStringLiteral("Rewind replay"),
                        {QKeySequence(Qt::CTRL | Qt::Key_Left)});
        c_.Fwd = action(QStringLiteral("Fwd"), QStringLiteral("Forward replay"),
                        {QKeySequence(Qt::CTRL | Qt::Key_Right)});
        c_.Slowdown = action(QStringLiteral("Slowdown"), QStringLiteral("Slow Down"),
                             {QKeySequence(Qt::CTRL | Qt::Key_Down)});
        c_.SlowUp = action(QStringLiteral("SlowUp"), QStringLiteral("Slow Up"),
                           {QKeySequence(Qt::CTRL | Qt::Key_Up)});
        c_.PlayPause = action(QStringLiteral("PlayPause"), QStringLiteral("Play/Pause"),
                              {QKeySequence(Qt::CTRL | Qt::Key_Space)});
        // Qt treats the main Return key and the keypad's Enter as different keys, so both are
        // listed. The action is a separate object from BtLance, and enabling or disabling one does
        // not carry over to the other.
        c_.NewEvent = action(QStringLiteral("NewEvent"), QStringLiteral("Add Mark"),
                             {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
        c_.TagUp = action(QStringLiteral("TagUp"), QStringLiteral("Next tag"), {QKeySequence(Qt::Key_Up)});
        c_.TagDown =
            action(QStringLiteral("TagDown"), QStringLiteral("Previous tag"), {QKeySequence(Qt::Key_Down)});
        c_.AckMessage = action(QStringLiteral("AckMessage"), QStringLiteral("Acknowledge message"),
                               {QKeySequence(Qt::Key_Escape)});
        // Needs the strip that buildEventList stored in c_, which is why the actions are built
        // after it.
        c_.MessageStrip->setAcknowledgeAction(c_.AckMessage);
    }

    // ---- timers (created stopped) ---------------------------------------------------------------
    void buildTimers() {
        // Owned by the window and given an interval only; no timeout arrives until code calls
        // start(). This one then ticks five times a second, the clock timer once a second.
        auto* display = c_.Timer1 = new QTimer(window_);
        display->setObjectName(QStringLiteral("Timer1"));
        display->setInterval(200);
        auto* clock_tick = c_.TimerHora = new QTimer(window_);
        clock_tick->setObjectName(QStringLiteral("TimerHora"));
        clock_tick->setInterval(1000);
    }

    QMainWindow* window_;
    QWidget* client_ = nullptr;
    // Filled step by step during build(); a field may be read only after the step that sets it.
    ConsoleControls c_;

public:
    // Copies the pointers, not the widgets, so a call before build() has finished would return an
    // incomplete set.
    ConsoleControls controls() const { return c_; }
};

} // namespace

// The reverse of the ids given in buildProgramSources: code 9 yields BT9, the button captioned
// "R3". The numbers are source codes and not positions in the row, so a source added there needs a
// case here too.
QToolButton* ConsoleControls::sourceButton(int code) const {
    switch (code) {
    case 1:
        return BT1;
    case 2:
        return BT2;
    case 3:
        return BT3;
    case 4:
        return BT4;
    case 7:
        return BT7;
    case 8:
        return BT8;
    case 9:
        return BT9;
    case 10:
        return BT10;
    case 13:
        return BTPL;
    case 15:
        return BT15;
    case 16:
        return BT16;
    case 14:
        return BTBG;
    default:
        // Codes without a button, such as 5, 6, 11 or 12, give null, so callers have to test the
        // result before using it.
        return nullptr;
    }
}

// The window must exist and be non-null. The returned pointers stay usable while the window and
// its widgets live, and the caller must not delete them separately. Calling it again on the same
// window would replace the central widget, invalidating the earlier pointers into it, and add a
// second set of menu entries, actions and timers.
ConsoleControls buildConsoleLayout(QMainWindow* window) {
    ConsoleBuilder builder(window);
    builder.build();
    return builder.controls();
}

} // namespace ravelin
