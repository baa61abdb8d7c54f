#pragma once
// WCAG's contrast ratio of two opaque colours, by which the tests judge
// whether something can be seen on what it is drawn on.
#include <QColor>

#include <algorithm>
#include <cmath>

namespace quorilo::app::testing {

inline double contrast(QColor a, QColor b) {
    auto luminance = [](QColor c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace quorilo::app::testing
