/*
 * Renders the panel's glyphs as vector shapes in a given colour. panelIcon() prepares a
 * transparent pixmap for each of two scales and sets the painter's scale, and drawGlyph() draws in
 * fixed 16-unit coordinates without knowing the real size. A new glyph needs an enum value and a
 * case here, with its shapes kept inside that grid.
 */
#include "app/panel_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace quorilo::app {

namespace {

// Draws on a 16 x 16 grid, scaled to the pixmap.
void drawGlyph(QPainter& p, PanelGlyph glyph, const QColor& c) {
    // The width is in grid units and scales with the painter: 1.5 pixels at size 16, 3 on the
    // doubled pixmap.
    QPen pen(c, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case PanelGlyph::mic:
        p.setBrush(c);
        p.drawRoundedRect(QRectF(5.5, 1.5, 5, 8), 2.5, 2.5);
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // Starting at 180 degrees and sweeping 180 gives the lower half, a cradle under the
        // capsule.
        p.drawArc(QRectF(3, 4, 10, 8.5), 180 * 16, 180 * 16);
        p.drawLine(QPointF(8, 12.5), QPointF(8, 14.5));
        p.drawLine(QPointF(5.5, 14.5), QPointF(10.5, 14.5));
        break;
    case PanelGlyph::speaker: {
        QPainterPath cone;
        cone.moveTo(1.5, 6);
        cone.lineTo(4.5, 6);
        cone.lineTo(8, 2.5);
        cone.lineTo(8, 13.5);
        cone.lineTo(4.5, 10);
        cone.lineTo(1.5, 10);
        cone.closeSubpath();
        p.setBrush(c);
        p.drawPath(cone);
        p.setBrush(Qt::NoBrush);
        // From -60 to +60 degrees, so both sound waves open to the right of the cone.
        p.drawArc(QRectF(6, 5, 5, 6), -60 * 16, 120 * 16);
        p.drawArc(QRectF(5, 2.5, 9, 11), -60 * 16, 120 * 16);
        break;
    }
    case PanelGlyph::import:
        p.drawLine(QPointF(8, 1.5), QPointF(8, 10));
        p.drawPolyline(QPolygonF({QPointF(4.5, 6.5), QPointF(8, 10), QPointF(11.5, 6.5)}));
        p.drawPolyline(QPolygonF({QPointF(2, 10), QPointF(2, 14), QPointF(14, 14), QPointF(14, 10)}));
        break;
    case PanelGlyph::eye:
    case PanelGlyph::eyeSlash: {
        QPainterPath eye;
        eye.moveTo(1, 8);
        // A quadratic curve reaches only halfway to its control point: the lid peaks at y = 4.5,
        // not 1, and the lower one at 11.5.
        eye.quadTo(8, 1, 15, 8);
        eye.quadTo(8, 15, 1, 8);
        p.drawPath(eye);
        p.setBrush(c);
        p.drawEllipse(QPointF(8, 8), 2, 2);
        // The two eyes share everything but this stroke.
        if (glyph == PanelGlyph::eyeSlash) p.drawLine(QPointF(2.5, 13.5), QPointF(13.5, 2.5));
        break;
    }
    case PanelGlyph::gear:
        // Eight teeth, 45 degrees apart, each running from the rim at radius 4.5 out to 6.5.
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            p.drawLine(QPointF(8 + 4.5 * std::cos(a), 8 + 4.5 * std::sin(a)),
                       QPointF(8 + 6.5 * std::cos(a), 8 + 6.5 * std::sin(a)));
        }
        p.drawEllipse(QPointF(8, 8), 4.5, 4.5);
        p.drawEllipse(QPointF(8, 8), 1.8, 1.8);
        break;
    case PanelGlyph::power:
        // Starts at 120 degrees and sweeps 300, ending at 60. The gap of 60 degrees at the top
        // leaves room for the vertical bar.
        p.drawArc(QRectF(2, 2.5, 12, 12), 120 * 16, 300 * 16);
        p.drawLine(QPointF(8, 1), QPointF(8, 7.5));
        break;
    case PanelGlyph::phone: {
        QPainterPath handset;
        handset.moveTo(3, 2);
        handset.lineTo(6, 2);
        handset.lineTo(7, 5.5);
        handset.lineTo(5.2, 6.8);
        handset.quadTo(6.5, 9.5, 9.2, 10.8);
        handset.lineTo(10.5, 9);
        handset.lineTo(14, 10);
        handset.lineTo(14, 13);
        handset.quadTo(3, 14, 3, 2);
        p.setBrush(c);
        p.drawPath(handset);
        break;
    }
    case PanelGlyph::record:
        // Drawn before the brush is set, so the outer ring stays hollow and only the inner disc is
        // filled.
        p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
        p.setBrush(c);
        p.drawEllipse(QPointF(8, 8), 3.5, 3.5);
        break;
    case PanelGlyph::stop:
        p.setBrush(c);
        p.drawRoundedRect(QRectF(3, 3, 10, 10), 1.5, 1.5);
        break;
    case PanelGlyph::warning: {
        QPainterPath triangle;
        triangle.moveTo(8, 1.5);
        triangle.lineTo(15, 14.5);
        triangle.lineTo(1, 14.5);
        triangle.closeSubpath();
        p.drawPath(triangle);
        p.drawLine(QPointF(8, 6), QPointF(8, 10));
        // A single point takes the pen's round cap and width, which makes it the dot of the
        // exclamation mark.
        p.drawPoint(QPointF(8, 12.5));
        break;
    }
    }
}

}  // namespace

QIcon panelIcon(PanelGlyph glyph, const QColor& colour, int size) {
    QIcon icon;
    // Two pixmaps, 16 and 32 pixels at the default size, let QIcon pick the sharper one for
    // high-density screens.
    for (int scale : {1, 2}) {
        QPixmap pixmap(size * scale, size * scale);
        // A new QPixmap has undefined content, so it is cleared before drawing.
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size * scale / 16.0, size * scale / 16.0);
        drawGlyph(p, glyph, colour);
        // Painting has to be finished before the pixmap is handed to the icon.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace quorilo::app
