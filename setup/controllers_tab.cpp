/*
 * Builds a tab that lists the hub's devices, shows the controls of the selected one and binds a
 * learned control to a command. The hub's signals drive the display: devicesChanged rebuilds the
 * device table, controlMoved updates a value, and learned stores the path and control that
 * AtribuirClick later hands to the hub's assign. A device is identified by the path in column 1 of
 * its row, so a selection survives a rebuild while that path is still listed. Binding runs in the
 * order AprenderClick, learned, AtribuirClick, and assign_ is enabled only between the last two.
 */
#include "setup/controllers_tab.h"

#include <QComboBox>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include "base/funcoes.h"
#include "controllers/controller_hub.h"
#include "replay/speed_lever.h"
#include "setup/setup_layout.h"

namespace ravelin {

using setup_layout::button;
using setup_layout::label;
using setup_layout::place;

namespace {

// Makes an empty table that the operator can select in but not edit. Single selection of whole
// rows lets currentRow() stand for one device.
QTableWidget* grid(QWidget* parent, const QString& name, const QStringList& headers, const QRect& geometry) {
    auto* g = place(new QTableWidget(0, static_cast<int>(headers.size()), parent), name, geometry);
    g->setHorizontalHeaderLabels(headers);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->verticalHeader()->setVisible(false);
    g->horizontalHeader()->setStretchLastSection(true);
    return g;
}

// Taking "command" out of the copy leaves just the extra fields, shown after the name as compact
// JSON. A jog with frames -1 reads jog {"frames":-1}, and a jog without fields reads jog.
QString settingsText(const QJsonObject& settings) {
    QJsonObject shown = settings;
    const QString name = shown.take(QStringLiteral("command")).toString();
    return shown.isEmpty() ? name
                           : name + QLatin1Char(' ') +
                                 QString::fromUtf8(QJsonDocument(shown).toJson(QJsonDocument::Compact));
}

} // namespace

ControllersTab::ControllersTab(controllers::ControllerHub& hub, const QStringList& command_names,
                               QWidget* parent)
    : QWidget(parent), hub_(hub) {
    setObjectName(QStringLiteral("TSControles"));
    label(this, QStringLiteral("Controladores encontrados"), QRect(8, 4, 420, 20));
    devices_ = grid(this, QStringLiteral("GridControladores"),
                    {QStringLiteral("Dispositivo"), QStringLiteral("Caminho"), QStringLiteral("Estado")},
                    QRect(8, 26, 430, 290));
    label(this, QStringLiteral("Controles"), QRect(450, 4, 420, 20));
    controls_ = grid(this, QStringLiteral("GridControles"),
                     {QStringLiteral("Controle"), QStringLiteral("Valor"), QStringLiteral("Comando")},
                     QRect(450, 26, 442, 220));
    learn_ = button(this, QStringLiteral("BtAprender"), QStringLiteral("Aprender"), QRect(450, 254, 100, 26));
    learn_->setCheckable(true);
    learn_state_ = label(this, QString(), QRect(558, 254, 334, 26));
    learn_state_->setObjectName(QStringLiteral("LblAprender"));
    command_ = place(new QComboBox(this), QStringLiteral("ComboComando"), QRect(450, 288, 300, 26));
    // The settings object rides along as the entry's data, and AtribuirClick reads it back from
    // there, so the visible text is never parsed.
    for (const auto& [text, settings] : commandChoices(command_names))
        command_->addItem(text, settings);
    assign_ =
        button(this, QStringLiteral("BtAtribuir"), QStringLiteral("Atribuir"), QRect(758, 288, 134, 26));
    assign_->setEnabled(false);
    label(this, QStringLiteral("Curva da alavanca"), QRect(8, 324, 130, 26));
    curve_ = place(new QComboBox(this), QStringLiteral("ComboCurvaAlavanca"), QRect(140, 324, 160, 26));
    curve_->addItem(QStringLiteral("Linear"), QStringLiteral("linear"));
    curve_->addItem(QStringLiteral("Fina nas velocidades lentas"), QStringLiteral("fina"));
    // The result of the comparison is used as the index, false for 0 and true for 1, so the linear
    // entry must stay first and the fine one second. This comes before the connection below so
    // that showing the stored curve does not write it again.
    curve_->setCurrentIndex(
        SpeedLever::curveFromText(acessaConfig(QStringLiteral("ler"), QStringLiteral("lever_curve"),
                                               QStringLiteral("linear"))) == SpeedLever::Curve::Fine);
    // Stored at once; the console applies it when the set-up closes.
    connect(curve_, &QComboBox::currentIndexChanged, this, [this] {
        acessaConfig(QStringLiteral("escrever"), QStringLiteral("lever_curve"),
                     curve_->currentData().toString());
    });

    connect(devices_, &QTableWidget::itemSelectionChanged, this, &ControllersTab::refreshControls);
    connect(learn_, &QPushButton::clicked, this, &ControllersTab::AprenderClick);
    connect(assign_, &QPushButton::clicked, this, &ControllersTab::AtribuirClick);
    connect(&hub_, &controllers::ControllerHub::devicesChanged, this, &ControllersTab::refreshDevices);
    connect(&hub_, &controllers::ControllerHub::learned, this, &ControllersTab::learned);
    connect(&hub_, &controllers::ControllerHub::controlMoved, this, &ControllersTab::moved);
    // Comes last because it fills both tables, through refreshControls as well, and so needs them
    // built.
    refreshDevices();
}

// Expands each command name into the entries an operator can bind, keeping the order of the names.
// A name without a case of its own gives one entry with no extra fields. For example jog, speed
// and one such name give 4 + 5 + 1 = 10 entries.
QList<QPair<QString, QJsonObject>> ControllersTab::commandChoices(const QStringList& command_names) {
    QList<QPair<QString, QJsonObject>> choices;
    auto add = [&](const QString& text, const QJsonObject& settings) { choices.append({text, settings}); };
    auto named = [](const QString& name) { return QJsonObject{{QStringLiteral("command"), name}}; };
    for (const QString& name : command_names) {
        if (name == QLatin1String("jog")) {
            add(QStringLiteral("jog (roda: um quadro por passo)"), named(name));
            add(QStringLiteral("jog -1 quadro"),
                QJsonObject{{QStringLiteral("command"), name}, {QStringLiteral("frames"), -1}});
            add(QStringLiteral("jog +1 quadro"),
                QJsonObject{{QStringLiteral("command"), name}, {QStringLiteral("frames"), 1}});
            add(QStringLiteral("jog (codificador MIDI)"),
                QJsonObject{{QStringLiteral("command"), name},
                            {QStringLiteral("encoding"), QStringLiteral("twos")}});
        } else if (name == QLatin1String("shuttle")) {
            add(QStringLiteral("shuttle (anel)"),
                QJsonObject{{QStringLiteral("command"), name}, {QStringLiteral("range"), 7}});
        } else if (name == QLatin1String("speed")) {
            for (int k = 1; k <= 5; ++k)
                add(QStringLiteral("speed %1").arg(k),
                    QJsonObject{{QStringLiteral("command"), name}, {QStringLiteral("value"), k}});
        } else if (name == QLatin1String("source")) {
            // These values are strings, even "1" to "4", unlike the integers carried by speed and
            // playlist_add.
            for (const char* source : {"1", "2", "3", "4", "R1", "R2", "R3", "R4", "PL", "BG"})
                add(QStringLiteral("source %1").arg(QLatin1String(source)),
                    QJsonObject{{QStringLiteral("command"), name},
                                {QStringLiteral("value"), QLatin1String(source)}});
        } else if (name == QLatin1String("playlist_add")) {
            for (int camera = 1; camera <= 4; ++camera)
                add(QStringLiteral("playlist_add %1").arg(camera),
                    QJsonObject{{QStringLiteral("command"), name}, {QStringLiteral("value"), camera}});
        } else if (name == QLatin1String("speed_step")) {
            add(QStringLiteral("speed_step -1"),
                QJsonObject{{QStringLiteral("command"), name}, {QStringLiteral("value"), -1}});
            add(QStringLiteral("speed_step +1"),
                QJsonObject{{QStringLiteral("command"), name}, {QStringLiteral("value"), 1}});
        } else if (name == QLatin1String("scrub") || name == QLatin1String("export")) {
            continue; // they need values a control does not give
        } else {
            add(name, named(name));
        }
    }
    return choices;
}

// Gives the path of the chosen device, or an empty string when no row is current or its cell has
// not been filled yet, as can happen while refreshDevices is adding rows.
QString ControllersTab::currentPath() const {
    const int row = devices_->currentRow();
    const QTableWidgetItem* item = row >= 0 ? devices_->item(row, 1) : nullptr;
    return item ? item->text() : QString();
}

void ControllersTab::refreshDevices() {
    // Read before the rows are rewritten, since the same row number may belong to another device
    // afterwards.
    const QString chosen = currentPath();
    const auto devices = hub_.devices();
    devices_->setRowCount(static_cast<int>(devices.size()));
    // A chosen path that has gone falls back to row 0, and -1 selects nothing when there are no
    // devices. With A, B and C listed and B chosen, losing A moves the selection to row 0, where B
    // now is; losing B selects A.
    int row = 0, chosen_row = devices.empty() ? -1 : 0;
    for (const auto& d : devices) {
        // The hub's message wins when the device is not being read or has something to report;
        // otherwise the text tells whether the mapping is its own or the generic one.
        const QString state = !d.reading || !d.message.isEmpty() ? d.message
                              : d.own_mapping
                                  ? QStringLiteral("Lendo; mapeamento próprio (%1.json)").arg(d.key)
                                  : QStringLiteral("Lendo; mapeamento genérico");
        devices_->setItem(row, 0, new QTableWidgetItem(d.name));
        devices_->setItem(row, 1, new QTableWidgetItem(d.path));
        devices_->setItem(row, 2, new QTableWidgetItem(state));
        devices_->item(row, 2)->setToolTip(state);
        if (d.path == chosen) chosen_row = row;
        ++row;
    }
    if (chosen_row >= 0) devices_->selectRow(chosen_row);
    // Called even though selectRow may already have led here: an unchanged selection raises no
    // signal, yet the row may now hold another device or mapping, and with no devices left the
    // control table has to be emptied.
    refreshControls();
}

void ControllersTab::refreshControls() {
    const QString path = currentPath();
    const controllers::ControllerMapping* mapping = hub_.mapping(path);
    // A local copy, extended below with the mapped controls. Being a std::map, it holds each
    // control once and gives the rows in order of control name.
    std::map<QString, double> values = hub_.values(path);
    // Every mapped control, and every control seen moving.
    if (mapping)
        for (const auto& entry : mapping->entries())
            values.emplace(entry.control, qQNaN());
    // emplace leaves an existing key alone, so a control with a known value keeps it and one not
    // yet seen gets NaN. If the values hold a at 0.5 and the mapping names a and b, there are two
    // rows: a showing 0.5 and b with an empty value.
    controls_->setRowCount(static_cast<int>(values.size()));
    int row = 0;
    for (const auto& [control, value] : values) {
        const auto* entry = mapping ? mapping->find(control) : nullptr;
        controls_->setItem(row, 0, new QTableWidgetItem(control));
        // Four significant digits: 0.123456 is shown as 0.1235 and 12345.6 as 1.235e+04.
        controls_->setItem(row, 1,
                           new QTableWidgetItem(qIsNaN(value) ? QString() : QString::number(value, 'g', 4)));
        controls_->setItem(row, 2, new QTableWidgetItem(entry ? settingsText(entry->settings) : QString()));
        ++row;
    }
}

// Rewrites one cell instead of rebuilding the table for each movement. Movements of other devices
// are ignored here, since refreshControls takes their values from the hub once they are selected.
void ControllersTab::moved(const QString& path, const QString& control, double value) {
    if (path != currentPath()) return;
    for (int row = 0; row < controls_->rowCount(); ++row) {
        if (controls_->item(row, 0)->text() != control) continue;
        controls_->item(row, 1)->setText(QString::number(value, 'g', 4));
        return;
    }
    refreshControls(); // a control not listed yet
}

// The button has already toggled when this runs, so isChecked() is the new state: the first click
// starts learning and a second one cancels it. Either way the control learned before is dropped,
// so it cannot be assigned by mistake.
void ControllersTab::AprenderClick() {
    hub_.setLearning(learn_->isChecked());
    learned_path_.clear();
    learned_control_.clear();
    assign_->setEnabled(false);
    learn_state_->setText(learn_->isChecked() ? QStringLiteral("Mova ou pressione o controle...")
                                              : QString());
}

void ControllersTab::learned(const QString& path, const QString& control) {
    learned_path_ = path;
    learned_control_ = control;
    // setChecked raises toggled but not clicked, so AprenderClick does not run and the path and
    // control just stored are kept.
    learn_->setChecked(false);
    learn_state_->setText(QStringLiteral("%1: escolha o comando e clique em Atribuir").arg(control));
    assign_->setEnabled(true);
    // The control may belong to a device other than the one shown; selecting its row brings up the
    // controls the assignment will change.
    for (int row = 0; row < devices_->rowCount(); ++row)
        if (devices_->item(row, 1)->text() == path) devices_->selectRow(row);
}

void ControllersTab::AtribuirClick() {
    if (learned_control_.isEmpty()) return;
    QString error;
    // On failure the learned control is kept and the button stays enabled, so the operator can
    // choose another command and try again.
    if (!hub_.assign(learned_path_, learned_control_, command_->currentData().toJsonObject(), &error)) {
        learn_state_->setText(error);
        return;
    }
    learn_state_->setText(QStringLiteral("%1: %2 (gravado)").arg(learned_control_, command_->currentText()));
    // Cleared only after the message above has used it. The next assignment needs a new learning
    // pass.
    learned_control_.clear();
    assign_->setEnabled(false);
    refreshControls();
}

} // namespace ravelin
