#pragma once
// Small pieces the views share: localised texts as QString, the secondary and
// red text lines, and the content-unavailable state. Their labels show plain
// text: what they carry may come from a note, a transcript or a model.
#include <QLabel>
#include <QString>

#include <string>

namespace quorilo::app {

QString qs(const std::string& s);
// The interface text of a localisation key.
QString tr_(const char* key);

QLabel* secondaryLabel(const QString& text, QWidget* parent);
QLabel* redLine(const QString& text, QWidget* parent);
// A centred title with a symbol above it and a description below (may be empty).
QWidget* emptyState(const QString& title, const QString& description, QWidget* parent,
                    const QString& symbol = QStringLiteral("\u2726"));

}  // namespace quorilo::app
