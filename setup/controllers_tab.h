#pragma once
// ControllersTab: the set-up's "Controles" tab.
//
// Lists the controllers found (name, path, whether they are read, their mapping
// or why they cannot be read), shows each control of the chosen one with its live
// value and command, and learns: "Aprender", then move or press the control,
// choose the command and "Atribuir", which saves the device's mapping file. The
// lever's curve ("lever_curve") is chosen here too. Acts only on the controller
// hub and the settings store; the command choices come from the command table's names.

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace ravelin::controllers {
class ControllerHub;
}

namespace ravelin {

class ControllersTab : public QWidget {
    Q_OBJECT
public:
    ControllersTab(controllers::ControllerHub& hub, const QStringList& command_names,
                   QWidget* parent = nullptr);

    // The choices of the command list: each is a command with its fields.
    static QList<QPair<QString, QJsonObject>> commandChoices(const QStringList& command_names);

    void refreshDevices();
    void refreshControls();
    void AprenderClick();
    void AtribuirClick();

private:
    QString currentPath() const;
    void learned(const QString& path, const QString& control);
    void moved(const QString& path, const QString& control, double value);

    controllers::ControllerHub& hub_;
    QTableWidget* devices_ = nullptr;  // "GridControladores"
    QTableWidget* controls_ = nullptr; // "GridControles"
    QPushButton* learn_ = nullptr;     // "BtAprender"
    QLabel* learn_state_ = nullptr;    // "LblAprender"
    QComboBox* command_ = nullptr;     // "ComboComando"
    QPushButton* assign_ = nullptr;    // "BtAtribuir"
    QComboBox* curve_ = nullptr;       // "ComboCurvaAlavanca"
    QString learned_path_, learned_control_;
};

} // namespace ravelin
