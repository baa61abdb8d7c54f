#pragma once
// The pieces of a grouped settings form: sections and secondary hint texts.
#include <QGroupBox>
#include <QLabel>
#include <QString>
#include <QVBoxLayout>

namespace quorilo::app::form {

// A section of the form with an optional header; rows go into its layout.
QGroupBox* section(QWidget* parent, const QString& header = {});
// A caption-sized, secondary-coloured text that wraps.
QLabel* hint(const QString& text, QWidget* parent);
// Makes a label caption-sized and secondary-coloured.
void makeCaption(QWidget* label);
// Shows a message box's texts as plain text (they carry model names from the catalogue).
void plainTexts(QWidget* messageBox);

}  // namespace quorilo::app::form
