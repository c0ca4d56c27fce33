#pragma once
// TFrmTag: the tag catalogue ("Cadastro de tipos - modalidades").
//
// A fixed-size modal window over the data module's tags dataset: a navigator
// (Insert, Delete, Post, Cancel; Delete asks nothing), "Cria tags padrão" which
// replaces the catalogue with the five default tags, the current tag's name
// (DBEdit1), "Default Tag" (the setting "tag_padrao" holds the default tag's ID),
// "Cor padrão" (no colour), the colour swatch and "Tag Color" (a colour dialog),
// and the grid of tags, each painted with its colour. Changes are posted to the
// database as they are made: navigator Post, moving to another tag, and the
// colour and default-tag buttons. A database error is shown to the operator and
// the catalogue stays as the database has it. UI thread only.

#include <QDialog>
#include <QString>
#include <functional>

class QCheckBox;
class QColorDialog;
class QFrame;
class QLineEdit;
class QPushButton;
class QTableView;
class QToolButton;

namespace ravelin {

class TDM;

class TFrmTag : public QDialog {
    Q_OBJECT
public:
    // The default tags "Cria tags padrão" creates, in order, with their colours.
    static const QList<QPair<QString, QString>>& defaultTags();

    // Centred on `console`, over the data module `dm`.
    TFrmTag(QWidget* console, TDM& dm);

    // What the current tag is doing: shown, its name being edited, or a new tag.
    enum class State { Browse, Edit, Insert };
    State state() const { return state_; }
    int currentTag() const { return current_; }

    struct Controls {
        QToolButton* navInsert = nullptr;
        QToolButton* navDelete = nullptr;
        QToolButton* navPost = nullptr;
        QToolButton* navCancel = nullptr;
        QPushButton* SpeedButton7 = nullptr; // "Cria tags padrão"
        QLineEdit* DBEdit1 = nullptr;
        QCheckBox* Chk_Tag = nullptr;
        QPushButton* SpeedButton1 = nullptr; // "Cor padrão"
        QFrame* ShapeColor = nullptr;
        QPushButton* ButtonColor = nullptr;
        QTableView* DBGrid1 = nullptr;
        QColorDialog* ColorDialog = nullptr;
    };
    const Controls& controls() const { return ui_; }

private:
    void buildLayout();
    void guarded(const std::function<void()>& action);
    void moveTo(int row);
    void showCurrent();
    void postPending();
    void updateNavigator();
    void paintSwatch(const QColor& color);
    QColor swatchColor() const;
    // Sets the current tag's colour text and posts the tag (a new one is appended).
    void postColor(const QString& color_text);

    void DBEdit1Change();
    void Chk_TagClick();
    void navInsertClick();
    void navDeleteClick();
    void navPostClick();
    void navCancelClick();
    void SpeedButton1Click();
    void ButtonColorClick();
    void SpeedButton7Click();

    TDM& dm_;
    Controls ui_;
    State state_ = State::Browse;
    bool default_pending_ = false; // "Default Tag" ticked while editing: applied at the post
    int current_ = -1;
    bool showing_ = false; // the window sets the name field itself
};

} // namespace ravelin
