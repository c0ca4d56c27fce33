#pragma once
// How the playlist grid `dataGridViewFiles` draws its cells: row 0 carries the
// headings, lime on black; the selected row black on yellow; the other rows black
// on gray (odd rows) or silver (even rows). Text clipped to its cell, 3 px from the
// left edge and 2 px from the top. UI thread only.

#include <QColor>
#include <QStyledItemDelegate>

namespace ravelin {

struct CellColours {
    QColor text;
    QColor background;
};

class PlaylistGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The colours of a cell of `row`; the heading row wins over the selection.
    static CellColours cellColours(int row, bool selected);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

} // namespace ravelin
