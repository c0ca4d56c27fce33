#pragma once
// TFrmHelp: the console's keyboard help, a modal window with a read-only list of
// the shortcut keys ("Tecla") and what they do ("Função"). UI thread only.

#include <QDialog>
#include <QStringList>

class QTableWidget;

namespace ravelin {

class TFrmHelp : public QDialog {
    Q_OBJECT
public:
    explicit TFrmHelp(QWidget* parent = nullptr);
    ~TFrmHelp() override;

    // The rows of the list, each exactly as the operator reads it.
    static const QStringList& helpRows();
    QTableWidget* list() const { return list_; }

private:
    QTableWidget* list_ = nullptr;
};

} // namespace ravelin
