#pragma once
// TFRmAttributes: the attribute editor of a recording format or codec.
//
// A modal name/value list ("Name", "Value") over one attribute set of the
// set-up's writer, with the selected attribute's help text below it. A value
// cell of kind "option" or "option_fixed" with a value offers the attribute's
// choices (typed text too for "option"), one of kind "bool" offers "true" and
// "false" (typed text too), any other a plain text field. Every change of a
// value is set on the attribute set at once; there is no cancel. UI thread only.

#include <QDialog>
#include <QStyledItemDelegate>

class QPlainTextEdit;
class QTableWidget;

namespace ravelin::engine {
class WriterAttributes;
}

namespace ravelin {

class TFRmAttributes : public QDialog {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 323;
    static constexpr int kClientHeight = 451;
    // Roles of a value cell: its kind of editor and the choices of its pick list.
    enum Role { EditorRole = Qt::UserRole, ChoicesRole };
    enum class Editor { Text, PickList, PickListFixed };

    // Centred on `center_on` (the console) when given.
    explicit TFRmAttributes(QWidget* parent, QWidget* center_on = nullptr);

    // The attribute set being edited; UpdateList shows it.
    engine::WriterAttributes* WriterProps = nullptr;
    void UpdateList();

    QTableWidget* propsEditorList = nullptr;
    QPlainTextEdit* Memo1 = nullptr;

private:
    void rowSelected(int row);
    void valueChanged(int row, int column);
    bool filling_ = false;
};

// Editors of the value cells as their roles ask.
class AttributeValueDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};

} // namespace ravelin
