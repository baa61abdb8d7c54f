#pragma once
// The colours the settings panes draw with: the program's amber accent and the
// green of the "in use" mark.
#include <QColor>

#include "app/mac_app.h"

namespace quorilo::app::colors {

inline QColor amber() { return MacApp::amber(); }
inline QColor green() { return QColor(22, 163, 74); }

}  // namespace quorilo::app::colors
