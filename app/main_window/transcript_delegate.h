#pragma once
// Paints one transcript segment: its start time in amber at the left, the
// speaker's name above the text when it has one, the row tinted while playing.
// Rows are as high as their wrapped text; heights are kept per row for the
// current width, so a long transcript is measured once.
// The text of one row at a time can be selected and copied: its editor is a
// read-only, selectable label laid exactly over the painted text (which the
// row then leaves to it), clear so that the row's tint shows through; the
// time beside it stays a button.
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
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    bool eventFilter(QObject* editor, QEvent* event) override;

    // The width rows are laid out for; a change forgets the measured heights
    // and tells so (the view must lay its rows out again).
    bool setWidth(int width);
    void forgetHeights() { heights_.clear(); }

    // Where a row's time button is, in the row's rectangle.
    QRect timeRect(const QRect& row) const;

private:
    // Where the segment's text goes in its row, below the speaker's name if any.
    QRect textRect(const QRect& row, const QFont& font, const QModelIndex& index) const;
    int width_ = 400;
    mutable std::vector<int> heights_;
};

}  // namespace quorilo::app
