#pragma once
// Draws a speech-model row (name, badges, size and rating, and its state
// controls: progress and cancel, remove and use, or download) and turns clicks
// on its buttons into actions. Rows are painted, not made of widgets.
#include <QStyledItemDelegate>

#include <optional>
#include <vector>

#include "app/settings/model_rows.h"
#include "app/settings/settings_context.h"

namespace quorilo::app {

class ModelRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ModelRowDelegate(const SettingsContext& context, QObject* parent = nullptr);

    // Where the row's parts go within the row's rectangle.
    struct Geometry {
        struct Button {
            ModelAction action;
            bool enabled;
            QRect rect;
        };
        std::vector<Button> buttons;
        QRect progress, percent, inUse;
    };
    Geometry geometry(const ModelRow& row, const QRect& rect, const QFont& font) const;
    QString label(ModelAction action) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

signals:
    void triggered(const QString& modelId, quorilo::app::ModelAction action);

private:
    const SettingsContext& c_;
    // The button under a press that has not been released yet.
    std::optional<std::pair<QPersistentModelIndex, ModelAction>> pressed_;
};

}  // namespace quorilo::app
