#pragma once
// The accent colours the settings panes draw with.
#include <QColor>

namespace quorilo::app::colors {

inline QColor amber() { return QColor(245, 158, 11); }
// The "in use" mark.
inline QColor green() { return QColor(22, 163, 74); }

}  // namespace quorilo::app::colors
