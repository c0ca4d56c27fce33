/*
 * Keeps the waiting messages as the rows of the list itself, row 0 being the newest. New ones go
 * in at the top and the surplus leaves at the bottom. A click and the acknowledge action both end
 * in acknowledgeRow(), which removes the row and then emits its full text. Adding and
 * acknowledging both finish with updateAction(), so the action follows the row count.
 */
#include "base/message_strip.h"

#include <QAction>

namespace ravelin {

namespace {
// Messages kept at most; the oldest beyond this go (they are in the log).
constexpr int kMaxMessages = 50;
} // namespace

BackgroundMessageStrip::BackgroundMessageStrip(QWidget* parent) : QListWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setSelectionMode(QAbstractItemView::NoSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideRight);
    setUniformItemSizes(true);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Clique na mensagem ou tecle Esc para confirmar a leitura"));
    connect(this, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { acknowledgeRow(row(item)); });
}

void BackgroundMessageStrip::setAcknowledgeAction(QAction* acknowledge) {
    acknowledge_ = acknowledge;
    connect(acknowledge_, &QAction::triggered, this, [this] { acknowledgeNewest(); });
    updateAction();
}

QString BackgroundMessageStrip::lineOf(const BackgroundMessage& message) {
    QString reason = message.text.simplified(); // line breaks of a box's text become blanks
    QString line = message.time.toString(QStringLiteral("HH:mm:ss"));
    if (!message.source.isEmpty()) line += QStringLiteral("   ") + message.source;
    return line + QStringLiteral("   ") + reason;
}

void BackgroundMessageStrip::add(const BackgroundMessage& message) {
    auto* item = new QListWidgetItem(lineOf(message));
    item->setToolTip(message.text);
    // The row shows the one-line form; the text as reported is kept here for acknowledged().
    item->setData(Qt::UserRole, message.text);
    insertItem(0, item);
    // The 51st message pushes out the oldest, without acknowledged(). takeItem() gives up
    // ownership, hence the delete.
    while (count() > kMaxMessages)
        delete takeItem(count() - 1);
    scrollToTop();
    updateAction();
}

bool BackgroundMessageStrip::acknowledgeNewest() {
    if (count() == 0) return false;
    acknowledgeRow(0);
    return true;
}

void BackgroundMessageStrip::acknowledgeRow(int row) {
    // takeItem() gives null for a row outside the list.
    QListWidgetItem* item = takeItem(row);
    if (!item) return;
    const QString text = item->data(Qt::UserRole).toString();
    delete item;
    updateAction();
    emit acknowledged(text);
}

void BackgroundMessageStrip::updateAction() {
    setProperty("waiting", count() > 0);
    if (acknowledge_) acknowledge_->setEnabled(count() > 0);
}

} // namespace ravelin
