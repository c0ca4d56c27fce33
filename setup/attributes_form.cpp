/*
 * Fills a two-column table from the attribute set in WriterProps and writes each edited value
 * straight back to it. UpdateList stores on each value cell, under two item roles, the kind of
 * editor it wants and its choices, and the delegate reads those roles when the cell is opened. An
 * edit travels from the editor's signal through commitData and setModelData into the table, whose
 * cellChanged signal then brings valueChanged to call SetAttribute. WriterProps has to be set
 * before UpdateList is called, and filling_ keeps the filling from being taken for edits.
 */
#include "setup/attributes_form.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>

#include "engine/record/writer_catalogue.h"

namespace ravelin {

TFRmAttributes::TFRmAttributes(QWidget* parent, QWidget* center_on)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("FRmAttributes"));
    setWindowTitle(QStringLiteral("Attributes"));
    setModal(true);
    setFixedSize(kClientWidth, kClientHeight);
    propsEditorList = new QTableWidget(0, 2, this);
    propsEditorList->setObjectName(QStringLiteral("propsEditorList"));
    propsEditorList->setGeometry(0, 0, kClientWidth, 331);
    propsEditorList->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value")});
    propsEditorList->setColumnWidth(0, 150);
    propsEditorList->setColumnWidth(1, 150);
    propsEditorList->verticalHeader()->hide();
    propsEditorList->setSelectionBehavior(QAbstractItemView::SelectRows);
    propsEditorList->setSelectionMode(QAbstractItemView::SingleSelection);
    // With every trigger on, a click or a keyboard move opens a value cell's editor at once. Name
    // cells stay closed because UpdateList leaves out their editable flag.
    propsEditorList->setEditTriggers(QAbstractItemView::AllEditTriggers);
    // A view does not take ownership of a column delegate, so the table is made its parent and
    // deletes it.
    propsEditorList->setItemDelegateForColumn(1, new AttributeValueDelegate(propsEditorList));
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setGeometry(0, 335, kClientWidth, kClientHeight - 335);
    connect(propsEditorList, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int, int) { rowSelected(row); });
    connect(propsEditorList, &QTableWidget::cellChanged, this, &TFRmAttributes::valueChanged);
    if (center_on) {
        // The fixed size makes width() and height() valid before the dialog is shown. 323 by 451
        // halves to 161 and 225, so a console centred at (960, 540) puts the corner at (799, 315).
        const QPoint centre = center_on->frameGeometry().center();
        move(centre - QPoint(width() / 2, height() / 2));
    }
}

void TFRmAttributes::UpdateList() {
    // setItem raises cellChanged. Without this flag valueChanged would write every listed value,
    // fallback texts included, back to the set while it is being read.
    filling_ = true;
    propsEditorList->setRowCount(0);
    if (WriterProps) {
        const int count = WriterProps->GetAttributeCount();
        propsEditorList->setRowCount(count);
        for (int position = 0; position < count; ++position) {
            const QString name = WriterProps->GetAttributeName(position);
            QString value = WriterProps->GetAttributeText(name);
            const QString kind = WriterProps->GetAttributeInfo(name, 1);
            // An attribute without text of its own shows this fallback. It is display only: the
            // set keeps its empty value until the operator changes the cell.
            if (value.isEmpty()) value = WriterProps->GetAttributeInfo(name, 2);
            auto* name_cell = new QTableWidgetItem(name);
            name_cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            auto* value_cell = new QTableWidgetItem(value);
            Editor editor = Editor::Text;
            QStringList choices;
            // The value is tested after the fallback, so an option gets its pick list when either
            // source gave a text.
            if ((kind == QLatin1String("option") || kind == QLatin1String("option_fixed")) &&
                !value.isEmpty()) {
                // Commas alone separate the choices; blanks belong to them.
                choices = WriterProps->GetAttributeInfo(name, 3).split(QLatin1Char(','));
                editor = kind == QLatin1String("option") ? Editor::PickList : Editor::PickListFixed;
            } else if (kind == QLatin1String("bool")) {
                choices = {QStringLiteral("true"), QStringLiteral("false")};
                editor = Editor::PickList;
            }
            value_cell->setData(EditorRole, static_cast<int>(editor));
            value_cell->setData(ChoicesRole, choices);
            propsEditorList->setItem(position, 0, name_cell);
            propsEditorList->setItem(position, 1, value_cell);
        }
    }
    filling_ = false;
}

void TFRmAttributes::rowSelected(int row) {
    // The row is -1 when the table has no current cell; the help text is then emptied.
    const QTableWidgetItem* name = row >= 0 ? propsEditorList->item(row, 0) : nullptr;
    Memo1->setPlainText(name && WriterProps ? WriterProps->GetAttributeInfo(name->text(), 0) : QString());
}

void TFRmAttributes::valueChanged(int row, int column) {
    if (filling_ || column != 1 || !WriterProps) return;
    const QTableWidgetItem* name = propsEditorList->item(row, 0);
    const QTableWidgetItem* value = propsEditorList->item(row, 1);
    if (name && value) WriterProps->SetAttribute(name->text(), value->text());
}

// ---- value editors ---------------------------------------------------------------

QWidget* AttributeValueDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                              const QModelIndex& index) const {
    const auto editor = static_cast<TFRmAttributes::Editor>(index.data(TFRmAttributes::EditorRole).toInt());
    // createEditor is const but commitData is a non-const signal, so the connections below need a
    // non-const pointer to this delegate.
    auto* self = const_cast<AttributeValueDelegate*>(this);
    if (editor == TFRmAttributes::Editor::Text) {
        auto* edit = new QLineEdit(parent);
        edit->setObjectName(QStringLiteral("ValueText"));
        // Each change reaches the attribute at once.
        connect(edit, &QLineEdit::textEdited, self, [self, edit] { emit self->commitData(edit); });
        return edit;
    }
    auto* list = new QComboBox(parent);
    list->setObjectName(QStringLiteral("ValuePickList"));
    list->addItems(index.data(TFRmAttributes::ChoicesRole).toStringList());
    list->setEditable(editor == TFRmAttributes::Editor::PickList);
    if (list->isEditable()) {
        // Typed text is used as the value without being added to the choices. Typing and picking
        // both change the edit text, so one signal covers both; the fixed list has no edit field
        // and reports through currentTextChanged instead.
        list->setInsertPolicy(QComboBox::NoInsert);
        connect(list, &QComboBox::editTextChanged, self, [self, list] { emit self->commitData(list); });
    } else {
        connect(list, &QComboBox::currentTextChanged, self, [self, list] { emit self->commitData(list); });
    }
    return list;
}

void AttributeValueDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const QString value = index.data(Qt::EditRole).toString();
    if (auto* list = qobject_cast<QComboBox*>(editor)) {
        // Loading the cell's value must not look like an operator's choice: unblocked, the calls
        // below would emit the signals that commit the editor.
        const QSignalBlocker block(list);
        const int found = list->findText(value);
        if (found >= 0) list->setCurrentIndex(found);
        if (list->isEditable()) list->setEditText(value);
    } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
        // Each keystroke is committed, and the changed cell makes the view call this method again.
        // Setting an equal text would throw the cursor to the end of the field while the operator
        // types in the middle.
        if (edit->text() != value) edit->setText(value);
    }
}

void AttributeValueDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                          const QModelIndex& index) const {
    QString text;
    if (auto* list = qobject_cast<QComboBox*>(editor))
        text = list->currentText();
    else if (auto* edit = qobject_cast<QLineEdit*>(editor))
        text = edit->text();
    // An unchanged text is not written, so leaving an untouched editor raises no cellChanged and
    // sets no attribute.
    if (model->data(index, Qt::EditRole).toString() != text) model->setData(index, text, Qt::EditRole);
}

} // namespace ravelin
