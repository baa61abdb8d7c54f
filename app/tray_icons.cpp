// The tray's four icons, drawn so that they stay sharp at every panel size.
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPainterPath>
#include <QPixmap>

#include "app/mac_app.h"
#include "app/menu_bar_label.h"

namespace quorilo::app {

namespace {

// Five bars of a sound wave across the square, on an outline of `halo`
// (transparent: none) drawn first, so that it never covers the bars.
void drawWave(QPainter& p, qreal size, const QColor& colour, qreal scale = 1.0, const QColor& halo = Qt::transparent) {
    static constexpr qreal heights[] = {0.35, 0.7, 1.0, 0.6, 0.3};
    const qreal bar = size * scale / 11;
    auto bars = [&] {
        for (int i = 0; i < 5; ++i) {
            const qreal h = heights[i] * size * scale * 0.8;
            const qreal x = bar * (1 + 2 * i);
            p.drawRoundedRect(QRectF(x, (size * scale - h) / 2, bar, h), bar / 2, bar / 2);
        }
    };
    if (halo.alpha()) {
        p.setPen(QPen(halo, std::max<qreal>(1.5, size / 8), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(halo);
        bars();
    }
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    bars();
}

QPixmap draw(MenuBarLabel::State state, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    switch (state) {
    case MenuBarLabel::State::idle: {
        // The panel's colour is not known (a dark panel over light windows is
        // common): the theme's text colour, outlined in its opposite, reads on
        // a light panel and on a dark one alike.
        const QColor ink = QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
        const QColor halo = ink.lightnessF() < 0.5 ? QColor(255, 255, 255, 220) : QColor(0, 0, 0, 220);
        drawWave(p, s, ink, 1.0, halo);
        break;
    }
    case MenuBarLabel::State::recording:
        p.setPen(QPen(Qt::white, s / 16));
        p.setBrush(MacApp::recordRed());
        p.drawEllipse(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
        break;
    case MenuBarLabel::State::saving: {
        // A page with an arrow pointing down into it.
        p.setPen(QPen(MacApp::amber(), s / 12));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(s * 0.2, s * 0.1, s * 0.6, s * 0.8), s * 0.06, s * 0.06);
        QPainterPath arrow;
        arrow.moveTo(s * 0.5, s * 0.25);
        arrow.lineTo(s * 0.5, s * 0.7);
        arrow.moveTo(s * 0.33, s * 0.53);
        arrow.lineTo(s * 0.5, s * 0.7);
        arrow.lineTo(s * 0.67, s * 0.53);
        p.drawPath(arrow);
        break;
    }
    case MenuBarLabel::State::call:
        drawWave(p, s, MacApp::amber(), 0.8);
        // The badge: a filled dot in the corner.
        p.setBrush(MacApp::recordRed());
        p.setPen(QPen(Qt::white, s / 20));
        p.drawEllipse(QRectF(s * 0.58, s * 0.58, s * 0.38, s * 0.38));
        break;
    }
    return pixmap;
}

}  // namespace

QIcon trayIcon(MenuBarLabel::State state) {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(draw(state, size));
    return icon;
}

}  // namespace quorilo::app
