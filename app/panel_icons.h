#pragma once
// The small line icons of the tray panel, drawn so that they need no icon theme
// or symbol font.
#include <QColor>
#include <QIcon>

namespace quorilo::app {

enum class PanelGlyph { mic, speaker, import, eye, eyeSlash, gear, power, phone, record, stop, warning };

QIcon panelIcon(PanelGlyph glyph, const QColor& colour, int size = 16);

}  // namespace quorilo::app
