/*
 * Makes and restyles the small widgets the settings panes share. The box from section() carries a
 * QVBoxLayout, which callers cast to, so its layout type must stay.
 */
#include "app/settings/form.h"

#include <QPalette>

namespace quorilo::app::form {

QGroupBox* section(QWidget* parent, const QString& header) {
    auto* box = new QGroupBox(header, parent);
    auto* rows = new QVBoxLayout(box);
    rows->setSpacing(8);
    return box;
}

void makeCaption(QWidget* label) {
    QFont font = label->font();
    // A 10 pt label becomes 8.5 pt; a second call would shrink it again.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
}

// Finds the labels by Qt's internal names. The informative label exists only once its text is set,
// so call this afterwards.
void plainTexts(QWidget* messageBox) {
    for (auto* label : messageBox->findChildren<QLabel*>())
        if (label->objectName().startsWith(QLatin1String("qt_msgbox_"))) label->setTextFormat(Qt::PlainText);
}

QLabel* hint(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    makeCaption(label);
    return label;
}

}  // namespace quorilo::app::form
