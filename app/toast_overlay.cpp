/*
 * Draws the router's toast over a window and fades it through an opacity effect. follow() reads
 * the text afresh on each change: a text is set, placed and shown as its fade-in begins, while its
 * loss starts a fade-out that hides the label at the end. The window's resize events run place()
 * again through the event filter.
 */
#include "app/toast_overlay.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>

#include <algorithm>

#include "app/router.h"

namespace quorilo::app {

namespace {
constexpr int kPadding = 14;
constexpr int kBottomMargin = 20;
}  // namespace

ToastOverlay::ToastOverlay(Router& router, QWidget* window) : QLabel(window), router_(router) {
    setObjectName("toast");
    setTextFormat(Qt::PlainText);  // toasts carry titles, file names and error texts
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setStyleSheet(QStringLiteral("#toast { background: rgba(40, 40, 40, 215); color: white; "
                                 "border-radius: 14px; padding: 8px %1px; }")
                      .arg(kPadding));
    setGraphicsEffect(new QGraphicsOpacityEffect(this));
    hide();
    window->installEventFilter(this);
    connect(&router_, &Router::toastTextChanged, this, &ToastOverlay::follow);
    // Without a text, follow() would run a fade-out on a label that is already hidden.
    if (router_.toastText()) follow();
}

// isVisibleTo() disregards whether the window itself is shown, and during a fade-out the old text
// still counts as shown.
QString ToastOverlay::shown() const { return isVisibleTo(parentWidget()) ? text() : QString(); }

void ToastOverlay::follow() {
    const auto& text = router_.toastText();
    auto* effect = static_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    auto* fade = new QPropertyAnimation(effect, "opacity", this);
    fade->setDuration(200);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    if (text) {
        setText(QString::fromStdString(*text));
        // A toast that arrives while the label is partly faded, say at 0.4, starts from that
        // opacity instead of dropping to 0; a hidden or fully opaque label starts at 0.
        fade->setStartValue(effect->opacity() < 1.0 && isVisible() ? effect->opacity() : 0.0);
        fade->setEndValue(1.0);
        place();
        show();
        raise();
    } else {
        fade->setStartValue(effect->opacity());
        fade->setEndValue(0.0);
        connect(fade, &QPropertyAnimation::finished, this, [this] {
            // A new text may have come during the 200 ms fade; the label then stays.
            if (!router_.toastText()) hide();
        });
    }
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void ToastOverlay::place() {
    const QWidget* window = parentWidget();
    // As wide as the text needs, within the window, wrapping beyond that.
    const int wanted = fontMetrics().horizontalAdvance(text()) + 2 * kPadding + 4;
    const int width = std::clamp(wanted, 200, std::max(200, window->width() - 40));
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    setGeometry((window->width() - width) / 2, window->height() - height - kBottomMargin, width, height);
}

bool ToastOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) place();
    return QLabel::eventFilter(watched, event);
}

}  // namespace quorilo::app
