/*
 * Shows the router's toast text as a label laid over a window. Each change of the text runs
 * follow(), which shows or hides the label, sets the words and has place() work out the geometry;
 * an event filter on the window runs place() again when it is resized with the label visible.
 */
#include "app/settings/toast_overlay.h"

#include <QEvent>

#include <algorithm>

#include "app/router.h"

namespace quorilo::app {

ToastOverlay::ToastOverlay(Router& router, QWidget* window) : QLabel(window), router_(router) {
    setObjectName("toast");
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setStyleSheet(QStringLiteral("QLabel { background: rgba(30, 30, 30, 225); color: white; "
                                 "border-radius: 10px; padding: 8px 14px; }"));
    window->installEventFilter(this);
    connect(&router_, &Router::toastTextChanged, this, &ToastOverlay::follow);
    // A text the router already holds sends no signal, so it is picked up here.
    follow();
}

void ToastOverlay::follow() {
    const auto& text = router_.toastText();
    setVisible(text.has_value());
    if (!text) return;
    setText(QString::fromStdString(*text));
    place();
    raise();
}

void ToastOverlay::place() {
    const QWidget* window = parentWidget();
    // As wide as the text needs, within the window, wrapping beyond that.
    const int wanted = fontMetrics().horizontalAdvance(text()) + 2 * 14 + 4;
    // std::clamp needs ordered bounds: at a window width of 220, the upper one is max(200, 180) =
    // 200.
    const int width = std::clamp(wanted, 200, std::max(200, window->width() - 40));
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    setGeometry((window->width() - width) / 2, window->height() - height - 16, width, height);
}

bool ToastOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) place();
    return QLabel::eventFilter(watched, event);
}

}  // namespace quorilo::app
