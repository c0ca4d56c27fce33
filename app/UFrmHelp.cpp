/*
 * Builds the modal help dialog from a fixed list of shortcut texts. The constructor sizes the
 * table from helpRows(), fills one row per text and lets the OK button end the dialog. The texts
 * are only displayed: no key is bound here, so a shortcut changed elsewhere needs its text changed
 * here too.
 */
#include "app/UFrmHelp.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace ravelin {

// The list is built on the first call and kept until the program ends, so callers may hold the
// returned reference. Its order is the order on screen.
const QStringList& TFrmHelp::helpRows() {
    static const QStringList rows = {
        QStringLiteral("F1= Camera 1 Live"),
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
        QStringLiteral("L= Play forwards (again: twice as fast)"),
    };
    return rows;
}

TFrmHelp::TFrmHelp(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FrmHelp"));
    setWindowTitle(QStringLiteral("Help"));
    setModal(true);
    resize(460, 520);

    // The row count and the fill loop both come from helpRows(), so a text added there needs no
    // other change.
    list_ = new QTableWidget(helpRows().size(), 2, this);
    list_->setObjectName(QStringLiteral("ListHelp"));
    list_->setHorizontalHeaderLabels({QStringLiteral("Tecla"), QStringLiteral("Função")});
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->verticalHeader()->setVisible(false);
    list_->verticalHeader()->setDefaultSectionSize(22);
    list_->horizontalHeader()->setStretchLastSection(true);
    list_->setColumnWidth(0, 200);
    // Each row is shown exactly as written, "=" and blanks included: splitting at
    // "=" would drop the "=" and leave the function with a leading blank (or none),
    // so the whole text sits in "Tecla" and reads across both columns.
    for (int row = 0; row < helpRows().size(); ++row) {
        auto* item = new QTableWidgetItem(helpRows().at(row));
        // Without Qt::ItemIsEditable an item stays read-only even if the table's edit triggers are
        // changed later.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        list_->setItem(row, 0, item);
        // Column 1 never gets an item of its own: item(row, 1) returns null, and the full text is
        // read from column 0.
        list_->setSpan(row, 0, 1, 2);
    }

    auto* close_button = new QPushButton(QStringLiteral("OK"), this);
    close_button->setObjectName(QStringLiteral("BtOk"));
    // accept() hides the dialog and sets its result to Accepted; it does not by itself delete an
    // object made with new.
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addWidget(close_button, 0, Qt::AlignRight);
}

TFrmHelp::~TFrmHelp() = default;

} // namespace ravelin
