#pragma once
// Paints one transcript segment: its start time in amber at the left, the
// speaker's name above the text when it has one, the row tinted while playing.
// Rows are as high as their wrapped text; heights are kept per row for the
// current width, so a long transcript is measured once.
#include <QStyledItemDelegate>

#include <vector>

namespace quorilo::app {

class TranscriptDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kTimeWidth = 56;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // The width rows are laid out for; a change forgets the measured heights.
    void setWidth(int width);
    void forgetHeights() { heights_.clear(); }

signals:
    // The time of a row was clicked.
    void timeClicked(int row);

private:
    QRect timeRect(const QRect& row) const;
    int width_ = 400;
    mutable std::vector<int> heights_;
};

}  // namespace quorilo::app
