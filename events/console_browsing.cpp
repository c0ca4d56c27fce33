// Event browsing: tag tabs and stage filter, the event grid's drawing and editing,
// the thumbnails of the current mark, and the wiring of the event-log controls.

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTableView>
#include <QValidator>

#include "app/UFrmRavelin.h"
#include "app/messages.h"
#include "events/UDataModule.h"
#include "events/tag_color.h"

namespace ravelin {

namespace {

// Typing in the grid goes in upper case: each typed character is replaced by its
// upper-case form before the cell editor sees it; what the cell held stays as it is.
class UpperCaseTyping : public QObject {
public:
    using QObject::QObject;
    // The event sent again passes through this same filter; its text is already upper case then,
    // so it goes on to the editor instead of looping. Keys without text, such as the arrows, pass
    // untouched.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const QString upper = QLocale().toUpper(key->text());
        if (key->text().isEmpty() || upper == key->text()) return false;
        // Key code, modifiers, repeat flag and count are carried over, so only the text differs.
        // sendEvent delivers before it returns, which lets the event live on the stack.
        QKeyEvent typed(QEvent::KeyPress, key->key(), key->modifiers(), upper, key->isAutoRepeat(),
                        ushort(key->count()));
        QCoreApplication::sendEvent(watched, &typed);
        // Swallows the original key press; otherwise the lower-case character would be typed as
        // well.
        return true;
    }
};

// The project list's text is all capitals.
class UpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    // Changes the text in place and never refuses it, so the validator serves purely as a
    // converter.
    State validate(QString& input, int&) const override {
        input = QLocale().toUpper(input);
        return Acceptable;
    }
};

// Rows alternate white and silver; the tag column takes its tag's colour; the
// current row is navy with bold yellow text.
class EventGridDelegate : public QStyledItemDelegate {
public:
    // The grid is the delegate's parent and deletes it; the data module is only referenced and
    // must outlive it.
    EventGridDelegate(TDM& dm, QTableView* grid) : QStyledItemDelegate(grid), dm_(dm), grid_(grid) {}

    // Draws background and text itself instead of calling the base class, so the style's own
    // selection colours do not cover the ones chosen here.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // Row 0 is white, row 1 silver, row 2 white again.
        QColor background = (index.row() + 1) % 2 == 1 ? QColor(Qt::white) : QColor(0xC0, 0xC0, 0xC0);
        QColor text = Qt::black;
        // The colour comes from the row being painted, not from the current mark.
        if (dm_.eventsModel()->fieldOf(index.column()) == QLatin1String("TAG")) {
            // A colour text that is not a colour paints the cell without one.
            const QString color = dm_.fieldAt(index.row(), QStringLiteral("FONT_COLOR")).toString();
            if (auto parsed = parseTagColor(color)) background = *parsed;
        }
        const bool current = index.row() == dm_.currentRow() || (option.state & QStyle::State_Selected) ||
                             (option.state & QStyle::State_HasFocus);
        // Has to follow the tag colour, because the navy of the current row replaces it too.
        if (current) {
            background = QColor(0x00, 0x00, 0x80);
            text = QColor(0xFF, 0xFF, 0x00);
            opt.font.setBold(true);
        }
        painter->fillRect(opt.rect, background);
        painter->setPen(text);
        painter->setFont(opt.font);
        // The 3 pixels left free on each side are the 6 taken off the width: a 100-pixel cell
        // elides its text to 94.
        painter->drawText(opt.rect.adjusted(3, 0, -3, 0), Qt::AlignVCenter | Qt::AlignLeft,
                          opt.fontMetrics.elidedText(opt.text, Qt::ElideRight, opt.rect.width() - 6));
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        // The base class may return no editor. The filter is the editor's child and goes away with
        // it.
        if (editor) editor->installEventFilter(new UpperCaseTyping(editor));
        return editor;
    }

private:
    TDM& dm_;
    QTableView* grid_;
};

} // namespace

// Controls are found by object name, so they must exist before this runs, and one that is absent
// is skipped without an error. Call it once: a second call would connect every slot again and each
// click would act twice.
void TFrmRavelin::wireEventControls() {
    auto action = [this](const char* name, auto slot) {
        if (QAction* a = findChild<QAction*>(QString::fromLatin1(name)))
            connect(a, &QAction::triggered, this, slot);
    };
    action("Quit1", &TFrmRavelin::Quit1Click);
    action("H1", &TFrmRavelin::H1Click);
    action("ags1", &TFrmRavelin::TagsMenuClick);
    action("NewEvent", &TFrmRavelin::NewEventExecute);
    action("TagUp", &TFrmRavelin::TagUpExecute);
    action("TagDown", &TFrmRavelin::TagDownExecute);
    auto button = [this](const char* name, auto slot) {
        if (auto* b = control<QAbstractButton>(QString::fromLatin1(name)))
            connect(b, &QAbstractButton::clicked, this, slot);
    };
    button("BtStart", &TFrmRavelin::BtStartClick);
    button("BtClearClip", &TFrmRavelin::BtClearClipClick);
    button("BtLance", &TFrmRavelin::BtLanceClick);
    if (auto* list = control<QComboBox>(QStringLiteral("lookupEvento"))) {
        // activated comes only from the user's choice, not from code that changes the index, so
        // filling the list does not trigger the project filter.
        connect(list, &QComboBox::activated, this, [this] { lookupEventoClick(); });
        // lineEdit() is null when the combo box is not editable.
        if (QLineEdit* edit = list->lineEdit()) edit->setValidator(new UpperCaseValidator(edit));
    }
    if (auto* tabs = control<QTabBar>(QStringLiteral("TabTipos"))) {
        connect(tabs, &QTabBar::currentChanged, this, [this] { TabTiposClick(); });
        // A click on the tab already selected applies tag and stage again (after a
        // project pick showed the whole project).
        connect(tabs, &QTabBar::tabBarClicked, this, [this, tabs](int index) {
            // The index is -1 for a click beside the tabs. A click on a different tab is left to
            // currentChanged, so the filter is not set twice.
            if (index >= 0 && index == tabs->currentIndex()) TabTiposClick();
        });
    }
    // clicked is used rather than toggled, which would also fire for the button being switched
    // off.
    for (int k = 1; k <= 4; ++k)
        if (auto* stage = control<QRadioButton>(QStringLiteral("RgTempo%1").arg(k)))
            connect(stage, &QRadioButton::clicked, this, &TFrmRavelin::TabTiposClick);
    if (auto* grid = control<QTableView>(QStringLiteral("DBGridClipList"))) {
        // Must come before selectionModel() is used below, since setModel gives the grid a new
        // selection model.
        grid->setModel(DM->eventsModel());
        grid->setItemDelegate(new EventGridDelegate(*DM, grid));
        // A design width of 0 keeps the grid's default width for that column.
        for (int c = 0; c < DM->eventsModel()->columnCount(); ++c)
            if (const int width = DM->eventsModel()->designWidth(c)) grid->setColumnWidth(c, width);
        // Ctrl+Delete deletes the current mark at once, also from an open cell editor.
        auto* remove = new QAction(QStringLiteral("Delete event"), grid);
        remove->setObjectName(QStringLiteral("DeleteEvent"));
        remove->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
        // A cell editor is a child of the grid, so this context covers it, while the key does
        // nothing when the focus is elsewhere in the window.
        remove->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        grid->addAction(remove);
        connect(remove, &QAction::triggered, this, &TFrmRavelin::deleteCurrentEvent);
        // The grid's current row is the data module's current mark, both ways.
        connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                [this](const QModelIndex& current) {
                    // Acting only when the rows differ stops the two handlers from calling each
                    // other endlessly.
                    if (current.isValid() && current.row() != DM->currentRow())
                        DM->setCurrentRow(current.row());
                });
        connect(DM, &TDM::afterScroll, this, [this, grid] {
            const int row = DM->currentRow();
            // A negative row means there is no current mark. The column is kept; with no current
            // cell it is -1 and becomes 0.
            if (row >= 0 && grid->currentIndex().row() != row)
                grid->setCurrentIndex(grid->model()->index(row, std::max(0, grid->currentIndex().column())));
            // The delegate reads the current row itself, so the old and new rows need repainting
            // even when the grid's own index did not change.
            grid->viewport()->update();
        });
    }
    connect(DM, &TDM::afterScroll, this, &TFrmRavelin::CarregaThums);
}

void TFrmRavelin::montaFiltro() {
    auto* tabs = control<QTabBar>(QStringLiteral("TabTipos"));
    auto* tags = control<QComboBox>(QStringLiteral("ComboTag"));
    if (!tabs || !tags) return;
    {
        // Without the block, removing and adding tabs would move the current index and set a
        // filter for half-built tabs.
        const QSignalBlocker block(tabs);
        while (tabs->count() > 0)
            tabs->removeTab(0);
        tabs->addTab(QStringLiteral("TODOS"));
        tags->clear();
        for (int row = 0; row < DM->tagCount(); ++row) {
            tabs->addTab(DM->tagName(row));
            tags->addItem(DM->tagName(row));
        }
        tabs->setCurrentIndex(0);
    }
    // Called by hand because the index was set while the signals were blocked.
    TabTiposClick(); // selecting the first tab is a tab click
    if (tags->count() > 0) tags->setCurrentIndex(0);
}

// Builds the whole filter anew from project, tab and stage. Project A1, tab GOL and stage 2 ask
// for event_name A1, tag GOL and etapa 2.
void TFrmRavelin::TabTiposClick() {
    if (!DM->isOpen()) return;
    auto* tabs = control<QTabBar>(QStringLiteral("TabTipos"));
    // Stage 1 applies when no stage button is checked.
    QString stage = QStringLiteral("1");
    for (int k = 1; k <= 4; ++k)
        if (auto* b = control<QRadioButton>(QStringLiteral("RgTempo%1").arg(k)))
            if (b->isChecked()) stage = QString::number(k);
    QString filter = QStringLiteral("event_name=") + quoteFilterValue(projectName());
    if (tabs && tabs->currentIndex() > 0)
        filter += QStringLiteral(" and tag=") + quoteFilterValue(tabs->tabText(tabs->currentIndex()));
    filter += QStringLiteral(" and etapa=") + quoteFilterValue(stage);
    DM->setFilter(filter);
    DM->setFiltered(true);
}

// Besides showing pictures, this points storage_ingest and dir_jpg at the selected project, and
// BtLanceClick writes its thumbnails to dir_jpg.
void TFrmRavelin::CarregaThums() {
    storage_ingest = projectFolderFor(projectName());
    DM->dir_jpg = storage_ingest + QStringLiteral("/JPG/");
    for (int k = 1; k <= 4; ++k) {
        auto* image = control<QLabel>(QStringLiteral("Image%1").arg(k));
        if (!image) continue;
        // The paths come from the mark's own fields, not from dir_jpg; without a current mark they
        // are empty.
        const QString path =
            DM->hasCurrent() ? DM->field(QStringLiteral("THUMB%1").arg(k)).toString() : QString();
        QPixmap picture;
        if (!path.isEmpty() && QFileInfo(path).isFile()) picture.load(path);
        // A missing or unreadable file leaves the pixmap null, and clearing the label keeps the
        // previous mark's picture from staying on view.
        if (picture.isNull())
            image->clear();
        else
            image->setPixmap(picture);
    }
}

void TFrmRavelin::deleteCurrentEvent() {
    if (!DM->hasCurrent()) return;
    // The error is caught here because an exception must not leave a slot called by Qt.
    try {
        DM->deleteCurrent(); // its thumbnails stay on disk
    } catch (const DatabaseError& e) {
        showMessage(this, QString::fromUtf8(e.what()));
    }
}

} // namespace ravelin
