/*
 * Paints each model row and finds the button under the mouse from one shared layout. geometry()
 * places the controls for both paint() and editorEvent(), so a button is clickable exactly where
 * it is drawn, provided both pass the same rectangle and font. A left press is remembered in
 * pressed_, and a release on the same button emits triggered(); carrying out the action is left to
 * the receiver.
 */
#include "app/settings/model_row_delegate.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include "app/settings/model_list.h"
#include "app/settings/settings_colors.h"
#include "library/localization.h"

namespace quorilo::app {

namespace {
constexpr int kPadding = 8;
constexpr int kSpacing = 6;
constexpr int kProgressWidth = 90;

// The cast is unchecked: the index must come straight from a ModelList, not from a proxy model.
// The reference holds only until the list's next setRows().
const ModelRow& rowOf(const QModelIndex& index) {
    return static_cast<const ModelList*>(index.model())->row(index.row());
}

QFont scaled(QFont font, double factor, bool bold = false) {
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

// The desktop theme's download arrow, else the style's own.
QIcon downloadIcon(const QStyle* style) {
    return QIcon::fromTheme(QStringLiteral("download"),
                            QIcon::fromTheme(QStringLiteral("go-down"), style->standardIcon(QStyle::SP_ArrowDown)));
}
}  // namespace

ModelRowDelegate::ModelRowDelegate(const SettingsContext& context, QObject* parent)
    : QStyledItemDelegate(parent), c_(context) {}

QString ModelRowDelegate::label(ModelAction action) const {
    switch (action) {
        case ModelAction::use:
            return c_.text("use_model");
        case ModelAction::download:
            return c_.text("download");
        case ModelAction::cancel:
            return c_.text("cancel");
        case ModelAction::remove:
            return c_.text("remove");
    }
    return {};
}

ModelRowDelegate::Geometry ModelRowDelegate::geometry(const ModelRow& row, const QRect& rect,
                                                      const QFont& font) const {
    Geometry g;
    const QFontMetrics fm(font);
    // The controls are at least 26 pixels high: a font height of 14 gives 26, one of 20 gives 30.
    const int height = std::max(fm.height() + 10, 26);
    const int top = rect.top() + (rect.height() - height) / 2;
    int right = rect.right() - kPadding;
    // Laid out from the right edge: the last control is the rightmost.
    auto take = [&](int width) {
        // QRect::right() is the last pixel inside, hence the + 1. With right at 391, a width of 90
        // covers 302 to 391, and the next control ends at 295, leaving a gap of 6.
        QRect r(right - width + 1, top, width, height);
        right -= width + kSpacing;
        return r;
    };
    const auto actions = row.actions();
    // The actions are walked backwards because space is taken from the right. Inserting at the
    // front puts the buttons back in drawing order.
    for (auto it = actions.rbegin(); it != actions.rend(); ++it) {
        int width = fm.horizontalAdvance(label(it->first)) + 24;
        // Room for the 16-pixel icon that paint() gives this button.
        if (it->first == ModelAction::download) width += 20;
        g.buttons.insert(g.buttons.begin(), {it->first, it->second, take(width)});
    }
    const QFont caption = scaled(font, 0.85);
    if (row.fraction) {
        const QFontMetrics cm(caption);
        // Measured with 100, not the current value, so the bar and the texts do not shift as the
        // number gains digits.
        g.percent = take(cm.horizontalAdvance(c_.localizer.format("downloading", {int64_t{100}}).c_str()) + 4);
        g.progress = take(kProgressWidth);
        // Trims the bar to a thin strip in the middle: a height of 26 loses 9 pixels above and
        // below, which leaves 8.
        g.progress.adjust(0, height / 2 - 4, 0, -(height / 2 - 4));
    }
    // Only a built-in row has its mark among the controls on the right; a downloadable one gets a
    // badge after its name in paint().
    if (row.builtIn && row.inUse) {
        const QFontMetrics cm(caption);
        g.inUse = take(cm.horizontalAdvance(c_.text("in_use")) + 4);
    }
    return g;
}

QSize ModelRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const QFontMetrics fm(option.font);
    // Two lines of text, the padding and the gap of 4 between the lines: a font height of 16 gives
    // 52. Below a font height of 14 the minimum of 48 applies.
    return {400, std::max(2 * fm.height() + 2 * kPadding + 4, 48)};
}

void ModelRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const ModelRow& row = rowOf(index);
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    opt.text.clear();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);

    painter->save();
    // Set after the background is drawn, so a dimmed row fades its texts and controls but not the
    // selection behind them.
    painter->setOpacity(row.opacity());
    const Geometry g = geometry(row, opt.rect, opt.font);
    // The texts end where the leftmost control begins.
    int textRight = opt.rect.right() - kPadding;
    for (const auto& b : g.buttons) textRight = std::min(textRight, b.rect.left() - kSpacing);
    // Parts that geometry() did not place are still default rectangles, which are not valid and
    // must not limit the texts.
    for (const QRect& r : {g.progress, g.percent, g.inUse})
        if (r.isValid()) textRight = std::min(textRight, r.left() - kSpacing);
    const QFont name = row.builtIn ? opt.font : scaled(opt.font, 1.05, true);
    const QFont caption = scaled(opt.font, 0.85);
    const QFont badge = scaled(opt.font, 0.78, true);
    const QFontMetrics nm(name), cm(caption), bm(badge);
    const int line1 = opt.rect.top() + kPadding;
    const int line2 = line1 + nm.height() + 4;
    int x = opt.rect.left() + kPadding;

    painter->setFont(name);
    painter->setPen(opt.palette.color(QPalette::Text));
    // In a narrow row the controls may leave less than no room, so the width is held at zero.
    const QString shown = nm.elidedText(row.name, Qt::ElideRight, std::max(0, textRight - x));
    painter->drawText(QRect(x, line1, textRight - x, nm.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    x += nm.horizontalAdvance(shown) + kSpacing;
    auto drawBadge = [&](const QString& text, const QColor& color) {
        painter->setFont(badge);
        painter->setPen(color);
        painter->drawText(QRect(x, line1, bm.horizontalAdvance(text) + 2, nm.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, text);
        x += bm.horizontalAdvance(text) + kSpacing;
    };
    if (!row.builtIn && row.recommended) drawBadge(c_.text("recommended"), colors::amber());
    if (!row.builtIn && row.inUse) drawBadge(c_.text("in_use"), colors::green());

    painter->setFont(caption);
    painter->setPen(opt.palette.color(QPalette::PlaceholderText));
    const int left = opt.rect.left() + kPadding;
    painter->drawText(QRect(left, line2, textRight - left, cm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      cm.elidedText(row.detail, Qt::ElideRight, std::max(0, textRight - left)));

    if (g.inUse.isValid()) {
        painter->setPen(colors::green());
        painter->drawText(g.inUse, Qt::AlignRight | Qt::AlignVCenter, c_.text("in_use"));
    }
    if (g.progress.isValid()) {
        QStyleOptionProgressBar bar;
        bar.rect = g.progress;
        bar.minimum = 0;
        bar.maximum = 1000;
        // A range of 1000 lets the bar move in tenths of a percent: a fraction of 0.425 gives 425.
        // The fraction can be read here because geometry() sets the progress rectangle only when
        // there is one.
        bar.progress = static_cast<int>(*row.fraction * 1000.0);
        bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
        bar.palette = opt.palette;
        bar.palette.setColor(QPalette::Highlight, colors::amber());
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, opt.widget);
        painter->setFont(caption);
        painter->setPen(opt.palette.color(QPalette::PlaceholderText));
        painter->drawText(g.percent, Qt::AlignRight | Qt::AlignVCenter,
                          QString::fromStdString(c_.localizer.format("downloading", {int64_t{row.percent()}})));
    }
    for (const auto& b : g.buttons) {
        QStyleOptionButton button;
        button.rect = b.rect;
        button.text = label(b.action);
        button.fontMetrics = QFontMetrics(opt.font);
        button.palette = opt.palette;
        button.state = QStyle::State_Raised;
        if (b.enabled) button.state |= QStyle::State_Enabled;
        if (pressed_ && pressed_->first == index && pressed_->second == b.action)
            button.state = (button.state & ~QStyle::State_Raised) | QStyle::State_Sunken;
        if (b.action == ModelAction::remove) button.palette.setColor(QPalette::ButtonText, QColor(220, 38, 38));
        if (b.action == ModelAction::download) {
            button.icon = downloadIcon(style);
            button.iconSize = QSize(16, 16);
        }
        painter->setFont(opt.font);
        style->drawControl(QStyle::CE_PushButton, &button, painter, opt.widget);
    }
    painter->restore();
}

bool ModelRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    const auto type = event->type();
    // Qt reports the second press of a double click as MouseButtonDblClick, so it has to count as
    // a press or quick second clicks would be lost.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const ModelRow& row = rowOf(index);
    std::optional<ModelAction> hit;
    // A disabled button is never hit, so it can be neither pressed nor triggered.
    for (const auto& b : geometry(row, option.rect, option.font).buttons)
        if (b.enabled && b.rect.contains(mouse->position().toPoint())) hit = b.action;
    if (type != QEvent::MouseButtonRelease) {
        if (!hit) return false;
        // The persistent index follows its row through updates in place. If the list is reset
        // before the release, it becomes invalid and the release matches nothing.
        pressed_ = std::make_pair(QPersistentModelIndex(index), *hit);
        return true;
    }
    // A click is a press and a release on the same button.
    const bool clicked = hit && pressed_ && pressed_->first == index && pressed_->second == *hit;
    // Forgotten on a release beside the button too, and before the signal goes out, so a receiver
    // that changes the rows finds no press pending. The id is copied into a QString first and does
    // not depend on the row surviving.
    pressed_.reset();
    if (clicked) emit triggered(QString::fromStdString(row.model.id()), *hit);
    return hit.has_value();
}

}  // namespace quorilo::app
