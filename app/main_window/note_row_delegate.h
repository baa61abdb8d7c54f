#pragma once
// Paints one note of the sidebar: its title, date and length with the status
// glyph, and up to two lines of preview; or a file being imported. Every row has the same height, so the
// list lays out a hundred thousand notes without measuring each.
#include <QStyledItemDelegate>

namespace quorilo::app {

class NoteListModel;

class NoteRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit NoteRowDelegate(const NoteListModel& model, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void paintImport(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;

    const NoteListModel& model_;
};

}  // namespace quorilo::app
