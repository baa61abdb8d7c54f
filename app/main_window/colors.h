#pragma once
// The program's two accent colours (amber for accents, red for recording).
#include <QColor>

namespace quorilo::app::colors {

inline QColor amber(qreal alpha = 1.0) {
    QColor c(245, 158, 11);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}
inline QColor recordRed(qreal alpha = 1.0) {
    QColor c(234, 88, 12);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

}  // namespace quorilo::app::colors
