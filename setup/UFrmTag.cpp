/*
 * Edits the event tags, their colours and the default tag through a small state machine over dm_.
 * In Browse the controls show row current_, or -1 when there are no tags; typing moves to Edit,
 * "Insert" to Insert, and a post, a cancel or a move to another row returns to Browse. moveTo is
 * the common way back: it corrects the row, resets the state and reloads the controls, so text
 * worth keeping has to be posted before it is called. A DatabaseError inside guarded shows its
 * message and takes the same way back.
 */
#include "setup/UFrmTag.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>

#include "base/funcoes.h"
#include "base/messages.h"
#include "events/UDataModule.h"
#include "events/tag_color.h"

namespace ravelin {

namespace {
constexpr int kWidth = 430;
constexpr int kHeight = 420;
constexpr int kPanelHeight = 112;
// Swatch colour for a tag whose colour text does not parse; the grid cell of such a tag is left
// unpainted instead.
const QColor kNoColor(0x80, 0x80, 0x80);

// The tag cell painted with its tag's colour, then the name as usual.
class TagCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The fill comes before the base class draws the name, so the text ends up on top. Both
    // palette roles get the text colour, so it is the same whether or not the row is selected.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        // A colour text that is not a colour paints the cell without one.
        if (const auto color = parseTagColor(index.data(TagsModel::ColorRole).toString())) {
            painter->fillRect(option.rect, *color);
            // The name stays readable on light colours.
            const QColor text = tagTextColor(*color);
            opt.palette.setColor(QPalette::Text, text);
            opt.palette.setColor(QPalette::HighlightedText, text);
        }
        QStyledItemDelegate::paint(painter, opt, index);
    }
};
} // namespace

// Built on the first call and kept, so the returned reference stays valid. SpeedButton7Click
// appends in this order, which makes the first entry the current tag.
const QList<QPair<QString, QString>>& TFrmTag::defaultTags() {
    static const QList<QPair<QString, QString>> tags = {
        {QStringLiteral("Falta"), QStringLiteral("clred")},
        {QStringLiteral("Impedimento"), QStringLiteral("clyellow")},
        {QStringLiteral("Gol"), QStringLiteral("clgreen")},
        {QStringLiteral("Penalty"), QStringLiteral("clFuchsia")},
        {QStringLiteral("Torcida"), QStringLiteral("clblue")},
    };
    return tags;
}

TFrmTag::TFrmTag(QWidget* console, TDM& dm)
    : QDialog(console, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint),
      dm_(dm) {
    setObjectName(QStringLiteral("FrmTag"));
    setWindowTitle(QStringLiteral("Cadastro de tipos - modalidades"));
    setModal(true);
    buildLayout();
    if (console) move(console->frameGeometry().center() - QPoint(kWidth / 2, kHeight / 2));
    moveTo(dm_.tagCount() > 0 ? 0 : -1);
}

void TFrmTag::buildLayout() {
    setFixedSize(kWidth, kHeight);
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setGeometry(0, 0, kWidth, kPanelHeight);
    auto* navigator = new QWidget(panel);
    navigator->setObjectName(QStringLiteral("DBNavigator1"));
    navigator->setGeometry(8, 8, 4 * 56, 26);
    auto navButton = [navigator](const char* name, const char* caption, int position) {
        auto* b = new QToolButton(navigator);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(QString::fromLatin1(caption));
        b->setToolTip(QString::fromLatin1(caption));
        b->setGeometry(position * 56, 0, 54, 26);
        return b;
    };
    ui_.navInsert = navButton("nbInsert", "Insert", 0);
    ui_.navDelete = navButton("nbDelete", "Delete", 1);
    ui_.navPost = navButton("nbPost", "Post", 2);
    ui_.navCancel = navButton("nbCancel", "Cancel", 3);

    ui_.SpeedButton7 = new QPushButton(QStringLiteral("Cria tags padrão"), panel);
    ui_.SpeedButton7->setObjectName(QStringLiteral("SpeedButton7"));
    ui_.SpeedButton7->setGeometry(244, 8, 176, 26);

    auto* label = new QLabel(QStringLiteral("Tag"), panel);
    label->setGeometry(8, 42, 30, 24);
    ui_.DBEdit1 = new QLineEdit(panel);
    ui_.DBEdit1->setObjectName(QStringLiteral("DBEdit1"));
    ui_.DBEdit1->setGeometry(40, 42, 230, 24);
    ui_.DBEdit1->setMaxLength(40);
    label->setBuddy(ui_.DBEdit1);
    ui_.Chk_Tag = new QCheckBox(QStringLiteral("Default Tag"), panel);
    ui_.Chk_Tag->setObjectName(QStringLiteral("Chk_Tag"));
    ui_.Chk_Tag->setGeometry(282, 42, 140, 24);

    ui_.SpeedButton1 = new QPushButton(QStringLiteral("Cor padrão"), panel);
    ui_.SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    ui_.SpeedButton1->setGeometry(8, 76, 110, 28);
    ui_.ShapeColor = new QFrame(panel);
    ui_.ShapeColor->setObjectName(QStringLiteral("ShapeColor"));
    ui_.ShapeColor->setGeometry(128, 76, 60, 28);
    ui_.ShapeColor->setFrameShape(QFrame::Box);
    ui_.ShapeColor->setAutoFillBackground(true);
    // Holds only until the constructor's moveTo paints the current tag's colour or kNoColor.
    paintSwatch(Qt::green);
    ui_.ButtonColor = new QPushButton(QStringLiteral("Tag Color"), panel);
    ui_.ButtonColor->setObjectName(QStringLiteral("ButtonColor"));
    ui_.ButtonColor->setGeometry(198, 76, 110, 28);

    ui_.DBGrid1 = new QTableView(this);
    ui_.DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    ui_.DBGrid1->setGeometry(0, kPanelHeight, kWidth, kHeight - kPanelHeight);
    // setModel gives the view a new selection model, so it has to come before the connection to
    // selectionModel() further down. Setting another model later would leave that connection on
    // the old one.
    ui_.DBGrid1->setModel(dm_.tagsModel());
    ui_.DBGrid1->setItemDelegate(new TagCellDelegate(ui_.DBGrid1));
    ui_.DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui_.DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui_.DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    ui_.DBGrid1->setFocusPolicy(Qt::ClickFocus); // the Tab key skips the grid
    ui_.DBGrid1->horizontalHeader()->setStretchLastSection(true);
    ui_.DBGrid1->verticalHeader()->setDefaultSectionSize(22);

    ui_.ColorDialog = new QColorDialog(this);
    ui_.ColorDialog->setObjectName(QStringLiteral("ColorDialog"));
    ui_.ColorDialog->setOption(QColorDialog::DontUseNativeDialog);

    connect(ui_.navInsert, &QToolButton::clicked, this, [this] { guarded([this] { navInsertClick(); }); });
    connect(ui_.navDelete, &QToolButton::clicked, this, [this] { guarded([this] { navDeleteClick(); }); });
    connect(ui_.navPost, &QToolButton::clicked, this, [this] { guarded([this] { navPostClick(); }); });
    connect(ui_.navCancel, &QToolButton::clicked, this, [this] { navCancelClick(); });
    connect(ui_.SpeedButton7, &QPushButton::clicked, this,
            [this] { guarded([this] { SpeedButton7Click(); }); });
    connect(ui_.SpeedButton1, &QPushButton::clicked, this,
            [this] { guarded([this] { SpeedButton1Click(); }); });
    connect(ui_.ButtonColor, &QPushButton::clicked, this,
            [this] { guarded([this] { ButtonColorClick(); }); });
    connect(ui_.Chk_Tag, &QCheckBox::toggled, this, &TFrmTag::Chk_TagClick);
    // Typing in the name edits the current tag; any change of the name runs DBEdit1Change.
    connect(ui_.DBEdit1, &QLineEdit::textEdited, this, [this] {
        // textEdited comes from typing, not from setText or clear, so showing a tag does not start
        // an edit. With no current tag the state stays Browse and there is nothing to post.
        if (state_ == State::Browse && current_ >= 0) state_ = State::Edit;
        updateNavigator();
    });
    connect(ui_.DBEdit1, &QLineEdit::textChanged, this, &TFrmTag::DBEdit1Change);
    // Moving to another tag posts the one being edited.
    connect(ui_.DBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& index) {
                // showing_ marks a selection made by moveTo itself, which must not post or move
                // again.
                if (showing_ || !index.isValid() || index.row() == current_) return;
                // Kept as a number because posting may change the model and outdate the index.
                // With five tags and an insert pending, a click on row 2 first appends row 5, then
                // moves to 2. If the post fails, the move is skipped and guarded goes back to
                // current_.
                const int row = index.row();
                guarded([this, row] {
                    postPending();
                    moveTo(row);
                });
            });
}

void TFrmTag::guarded(const std::function<void()>& action) {
    try {
        action();
    } catch (const DatabaseError& e) {
        showMessage(this, QString::fromUtf8(e.what()));
        // The window shows what the database holds.
        state_ = State::Browse;
        // current_ may lie past the end by now: 4 with three tags left becomes 2, and with none
        // left -1. Reloading discards the text that could not be saved.
        moveTo(std::min(current_, dm_.tagCount() - 1));
    }
}

void TFrmTag::moveTo(int row) {
    // A row out of range becomes the first tag, or -1 for an empty list.
    current_ = row >= 0 && row < dm_.tagCount() ? row : (dm_.tagCount() > 0 ? 0 : -1);
    state_ = State::Browse;
    default_pending_ = false;
    showing_ = true;
    if (current_ >= 0)
        ui_.DBGrid1->setCurrentIndex(dm_.tagsModel()->index(current_, 0));
    else
        ui_.DBGrid1->setCurrentIndex(QModelIndex());
    showing_ = false;
    showCurrent();
}

// The current tag's name in DBEdit1; DBEdit1Change runs even when the text is the same.
void TFrmTag::showCurrent() {
    const QString name = current_ >= 0 ? dm_.tagName(current_) : QString();
    {
        const QSignalBlocker block(ui_.DBEdit1);
        ui_.DBEdit1->setText(name);
    }
    DBEdit1Change();
    updateNavigator();
}

void TFrmTag::updateNavigator() {
    const bool changing = state_ != State::Browse;
    ui_.navInsert->setEnabled(true);
    // Delete stays available during an insert into an empty list, where navDeleteClick acts as a
    // cancel. Insert is always on because navInsertClick posts pending work first.
    ui_.navDelete->setEnabled(changing || current_ >= 0);
    ui_.navPost->setEnabled(changing);
    ui_.navCancel->setEnabled(changing);
}

// Writes the row being edited or inserted; in Browse no tag is touched. An edit keeps the stored
// colour. After an insert current_ has to reach the new row, 5 when there were five tags, before
// its id is read for tag_padrao.
void TFrmTag::postPending() {
    const bool posting = state_ != State::Browse;
    if (state_ == State::Edit)
        dm_.editTag(current_, ui_.DBEdit1->text(), dm_.tagColor(current_));
    else if (state_ == State::Insert) {
        dm_.appendTag(ui_.DBEdit1->text(), QString());
        current_ = dm_.tagCount() - 1; // a new tag stays last until the dataset is reopened
    }
    state_ = State::Browse;
    // "Default Tag" ticked while the name was edited or inserted: the posted tag is it.
    if (posting && default_pending_ && current_ >= 0)
        acessaConfig(QStringLiteral("escrever"), QStringLiteral("tag_padrao"),
                     QString::number(dm_.tagId(current_)));
    default_pending_ = false;
}

void TFrmTag::DBEdit1Change() {
    // While a name is edited or inserted the tick keeps what the operator has chosen, so typing
    // does not reset it.
    if (state_ != State::Browse) return;
    const qint64 default_id = configInt(QStringLiteral("tag_padrao"), 0);
    // A changed tick fires toggled and so runs Chk_TagClick, which writes back the id already
    // stored, or nothing when the tick goes off.
    ui_.Chk_Tag->setChecked(current_ >= 0 && dm_.tagId(current_) == default_id);
    const auto color = current_ >= 0 ? parseTagColor(dm_.tagColor(current_)) : std::nullopt;
    paintSwatch(color.value_or(kNoColor));
}

void TFrmTag::Chk_TagClick() {
    // While a name is edited or inserted the choice waits for the row's post.
    if (state_ != State::Browse) {
        // During an insert current_ still points at the tag selected before, so its id would be
        // the wrong one to store.
        default_pending_ = ui_.Chk_Tag->isChecked();
        return;
    }
    // Unticking writes nothing: the old default stays.
    if (ui_.Chk_Tag->isChecked() && current_ >= 0)
        acessaConfig(QStringLiteral("escrever"), QStringLiteral("tag_padrao"),
                     QString::number(dm_.tagId(current_)));
}

void TFrmTag::navInsertClick() {
    // A second Insert in a row therefore saves the first new tag. current_ is left alone
    // afterwards, so a cancel returns to the tag shown before.
    postPending();
    state_ = State::Insert;
    {
        const QSignalBlocker block(ui_.DBEdit1);
        ui_.DBEdit1->clear();
    }
    {
        // A new tag is not the default until the operator ticks it.
        const QSignalBlocker block(ui_.Chk_Tag);
        ui_.Chk_Tag->setChecked(false);
    }
    default_pending_ = false;
    ui_.DBEdit1->setFocus();
    updateNavigator();
}

void TFrmTag::navDeleteClick() {
    // The new row is not in the table yet, so there is nothing to delete and the tag at current_
    // must stay.
    if (state_ == State::Insert) {
        navCancelClick();
        return;
    }
    if (current_ < 0) return;
    const int row = current_;
    state_ = State::Browse;
    dm_.deleteTag(row);
    // The next tag moves up into the row: deleting row 1 of five leaves row 1, deleting row 4
    // gives 3, and deleting the only tag gives -1.
    moveTo(std::min(row, dm_.tagCount() - 1));
}

void TFrmTag::navPostClick() {
    postPending();
    // Selects a newly appended row in the grid, which postPending alone does not do.
    moveTo(current_);
}

void TFrmTag::navCancelClick() {
    state_ = State::Browse;
    default_pending_ = false;
    moveTo(current_);
}

// Writes name and colour in one call. In Browse DBEdit1 holds the stored name, so only the colour
// changes; in Insert the new tag is created with its colour at once.
void TFrmTag::postColor(const QString& color_text) {
    if (state_ == State::Insert) {
        dm_.appendTag(ui_.DBEdit1->text(), color_text);
        current_ = dm_.tagCount() - 1;
    } else if (current_ >= 0) {
        // A name being edited is posted with the colour.
        dm_.editTag(current_, ui_.DBEdit1->text(), color_text);
    }
    state_ = State::Browse;
    moveTo(current_);
}

void TFrmTag::SpeedButton1Click() {
    if (current_ < 0 && state_ != State::Insert) return;
    postColor(QString());
    paintSwatch(kNoColor);
}

// "Tag Color": the colour dialog starts at the swatch's colour; a confirmed colour
// paints the swatch and becomes the tag's colour text.
void TFrmTag::ButtonColorClick() {
    if (current_ < 0 && state_ != State::Insert) return;
    ui_.ColorDialog->setCurrentColor(swatchColor());
    if (ui_.ColorDialog->exec() != QDialog::Accepted) return;
    const QColor chosen = ui_.ColorDialog->currentColor();
    // If the post fails, guarded repaints the swatch from the stored colour.
    paintSwatch(chosen);
    postColor(formatTagColor(chosen));
}

// "Cria tags padrão": every tag deleted, the five default tags appended in order.
void TFrmTag::SpeedButton7Click() {
    state_ = State::Browse;
    // Rows shift up after each deletion, so row 0 is deleted until none is left; the loop relies
    // on deleteTag lowering the count or throwing.
    while (dm_.tagCount() > 0)
        dm_.deleteTag(0);
    for (const auto& [name, color] : defaultTags())
        dm_.appendTag(name, color);
    moveTo(0);
}

// The colour is set twice: the style sheet draws it with the border, and the palette keeps it for
// swatchColor to read. The selector matches the object name given in buildLayout, so the two have
// to change together.
void TFrmTag::paintSwatch(const QColor& color) {
    QPalette palette = ui_.ShapeColor->palette();
    palette.setColor(QPalette::Window, color);
    ui_.ShapeColor->setPalette(palette);
    ui_.ShapeColor->setStyleSheet(
        QStringLiteral("QFrame#ShapeColor { background: %1; border: 1px solid black; }").arg(color.name()));
}

QColor TFrmTag::swatchColor() const {
    return ui_.ShapeColor->palette().color(QPalette::Window);
}

} // namespace ravelin
