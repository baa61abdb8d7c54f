#pragma once
// For scripted runs that drive the program with real input events: where the
// named controls of a window are on screen. With QUORILO_WIDGET_MAP set to a
// folder, writeWidgetMap puts "<name> <x> <y> <width> <height>" lines, one per
// visible named child, into <folder>/<window name>.txt. Does nothing otherwise.
class QWidget;

namespace quorilo::app {

void writeWidgetMap(const QWidget* window);

}  // namespace quorilo::app
