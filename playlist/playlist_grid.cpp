/*
 * Paints each cell of the playlist grid itself, with colours from cellColours and text from the
 * model, and does not call the base delegate's painting.
 */
#include "playlist/playlist_grid.h"

#include <QPainter>

namespace ravelin {

CellColours PlaylistGridDelegate::cellColours(int row, bool selected) {
    if (row == 0) return {QColor(0, 255, 0), Qt::black};
    if (selected) return {Qt::black, QColor(255, 255, 0)};
    return {Qt::black, row % 2 == 1 ? QColor(128, 128, 128) : QColor(192, 192, 192)};
}

void PlaylistGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const CellColours colours = cellColours(index.row(), option.state.testFlag(QStyle::State_Selected));
    // The view's cells share one painter, so save and restore keep this cell's clip, pen and font
    // from reaching the next.
    painter->save();
    painter->fillRect(option.rect, colours.background);
    painter->setClipRect(option.rect);
    painter->setPen(colours.text);
    painter->setFont(option.font);
    painter->drawText(option.rect.adjusted(3, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
}

} // namespace ravelin
