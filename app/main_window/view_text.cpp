/*
 * Turns library strings into QString and builds the labels and the empty state that views put in
 * their layouts. Each builder gives its widget to the parent passed in, which then owns it; with a
 * null parent the caller does.
 */
#include "app/main_window/view_text.h"

#include <QVBoxLayout>

#include "library/localization.h"

namespace quorilo::app {

QString qs(const std::string& s) { return QString::fromStdString(s); }

QString tr_(const char* key) { return qs(library::L::raw(key)); }

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    QPalette p = l->palette();
    // Taken from the palette once, when the label is built, and stored as the label's own colour
    // at 60 percent opacity.
    QColor c = p.color(QPalette::WindowText);
    c.setAlphaF(0.6f);
    p.setColor(QPalette::WindowText, c);
    l->setPalette(p);
    return l;
}

QLabel* redLine(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: #dc2626;"));
    return l;
}

QWidget* emptyState(const QString& title, const QString& description, QWidget* parent, const QString& symbol) {
    auto* box = new QWidget(parent);
    box->setObjectName("emptyState");
    auto* v = new QVBoxLayout(box);
    // This stretch and the one at the end share the spare height, which keeps the content in the
    // middle.
    v->addStretch();
    auto* icon = secondaryLabel(symbol, box);
    QFont big = icon->font();
    big.setPointSizeF(big.pointSizeF() * 2.6);
    icon->setFont(big);
    icon->setAlignment(Qt::AlignCenter);
    auto* head = new QLabel(title, box);
    head->setObjectName("emptyTitle");
    head->setTextFormat(Qt::PlainText);
    QFont bold = head->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    head->setFont(bold);
    head->setAlignment(Qt::AlignCenter);
    auto* body = secondaryLabel(description, box);
    body->setObjectName("emptyDescription");
    body->setAlignment(Qt::AlignCenter);
    body->setWordWrap(true);
    // A hidden label takes no room in the layout, so an empty description leaves no gap.
    body->setVisible(!description.isEmpty());
    v->addWidget(icon);
    v->addWidget(head);
    v->addWidget(body);
    v->addStretch();
    return box;
}

}  // namespace quorilo::app
