#include "artwork.h"

#include <QPainter>
#include <QtMath>

namespace Artwork {

namespace {

// A cloud of overlapping puffs on a flat base, white on top and band-coloured
// underneath. A cloud resting on the horizon reaches down into the band, which
// is painted over its foot, so that it melts into it.
void paintCloud(QPainter &painter, const QPointF &base, qreal scale, int alpha, bool resting)
{
    struct Puff
    {
        qreal x, y, r;
    };
    const Puff puffs[] = {{-34, -10, 16}, {-14, -22, 22}, {12, -26, 25}, {36, -14, 17}, {0, -8, 20}};
    QPainterPath cloud;
    // The puffs overlap: fill their union, not their odd-even pattern.
    cloud.setFillRule(Qt::WindingFill);
    for (const Puff &puff : puffs)
        cloud.addEllipse(QPointF(base.x() + puff.x * scale, base.y() + puff.y * scale), puff.r * scale,
                         puff.r * scale);
    const qreal foot = resting ? 20 : 0;
    cloud.addRoundedRect(QRectF(base.x() - 48 * scale, base.y() - 14 * scale, 96 * scale, 14 * scale + foot),
                         7 * scale, 7 * scale);
    if (resting)
        paintShadow(painter, cloud, QPointF(0, 3 * scale), 3, 0.10);
    QLinearGradient fill(QPointF(0, base.y() - 50 * scale), QPointF(0, base.y()));
    fill.setColorAt(0, color(0xFFFFFF, alpha));
    fill.setColorAt(1, color(bandColor, alpha));
    painter.fillPath(cloud, fill);
}

// The rocket in its own coordinates: nose up at (0, -64), nozzle at y = 50.
void paintRocket(QPainter &painter)
{
    const QColor accentLight = color(0xFF6A45);
    const QColor accentDark = color(0xE0412A);

    // Flame first, so that the nozzle covers its root.
    QPainterPath flame;
    flame.moveTo(-11, 48);
    flame.cubicTo(-13, 70, -5, 88, 0, 108);
    flame.cubicTo(5, 88, 13, 70, 11, 48);
    flame.closeSubpath();
    QLinearGradient outer(QPointF(0, 48), QPointF(0, 108));
    outer.setColorAt(0, color(0xFFB02E));
    outer.setColorAt(0.55, color(0xFF7A1A, 200));
    outer.setColorAt(1, color(0xFF7A1A, 0));
    painter.fillPath(flame, outer);
    QPainterPath core;
    core.moveTo(-6, 48);
    core.cubicTo(-7, 62, -3, 74, 0, 86);
    core.cubicTo(3, 74, 7, 62, 6, 48);
    core.closeSubpath();
    QLinearGradient inner(QPointF(0, 48), QPointF(0, 86));
    inner.setColorAt(0, color(0xFFFBE0));
    inner.setColorAt(1, color(0xFFE27A, 0));
    painter.fillPath(core, inner);

    // Fins behind the body.
    QPainterPath leftFin;
    leftFin.moveTo(-17, 8);
    leftFin.cubicTo(-30, 16, -36, 30, -36, 50);
    leftFin.lineTo(-27, 46);
    leftFin.lineTo(-15, 38);
    leftFin.closeSubpath();
    QPainterPath rightFin;
    rightFin.moveTo(17, 8);
    rightFin.cubicTo(30, 16, 36, 30, 36, 50);
    rightFin.lineTo(27, 46);
    rightFin.lineTo(15, 38);
    rightFin.closeSubpath();
    QLinearGradient finFill(QPointF(-36, 0), QPointF(36, 0));
    finFill.setColorAt(0, accentLight);
    finFill.setColorAt(1, accentDark);
    painter.fillPath(leftFin, finFill);
    painter.fillPath(rightFin, finFill);

    // Nozzle.
    QPainterPath nozzle;
    nozzle.moveTo(-10, 40);
    nozzle.lineTo(10, 40);
    nozzle.lineTo(12, 51);
    nozzle.lineTo(-12, 51);
    nozzle.closeSubpath();
    QLinearGradient nozzleFill(QPointF(-12, 0), QPointF(12, 0));
    nozzleFill.setColorAt(0, color(0x9AA6B6));
    nozzleFill.setColorAt(1, color(0x5F6B7C));
    painter.fillPath(nozzle, nozzleFill);

    // Body, lit from the left.
    QPainterPath body;
    body.moveTo(0, -64);
    body.cubicTo(16, -50, 21, -24, 20, 0);
    body.cubicTo(19, 18, 16, 34, 13, 44);
    body.lineTo(-13, 44);
    body.cubicTo(-16, 34, -19, 18, -20, 0);
    body.cubicTo(-21, -24, -16, -50, 0, -64);
    body.closeSubpath();
    QLinearGradient bodyFill(QPointF(-20, 0), QPointF(20, 0));
    bodyFill.setColorAt(0, color(0xFFFFFF));
    bodyFill.setColorAt(0.55, color(0xF4F6FA));
    bodyFill.setColorAt(1, color(0xCBD3DE));
    painter.fillPath(body, bodyFill);

    // Nose cone and the band above the nozzle, in the accent colour.
    painter.save();
    painter.setClipPath(body);
    QLinearGradient accentFill(QPointF(-20, 0), QPointF(20, 0));
    accentFill.setColorAt(0, accentLight);
    accentFill.setColorAt(1, accentDark);
    QPainterPath nose;
    nose.moveTo(-30, -36);
    nose.quadTo(0, -44, 30, -36);
    nose.lineTo(30, -70);
    nose.lineTo(-30, -70);
    nose.closeSubpath();
    painter.fillPath(nose, accentFill);
    painter.fillRect(QRectF(-25, 34, 50, 12), accentFill);
    painter.restore();

    // Centre fin, seen edge-on.
    QPainterPath middleFin;
    middleFin.addRoundedRect(QRectF(-2.5, 20, 5, 32), 2.5, 2.5);
    painter.fillPath(middleFin, accentDark);

    // Porthole.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color(0xDCE3EC));
    painter.drawEllipse(QPointF(0, -12), 11.5, 11.5);
    QLinearGradient glass(QPointF(-8, -20), QPointF(8, -4));
    glass.setColorAt(0, color(0x7FD6FF));
    glass.setColorAt(1, color(0x2B72E0));
    painter.setBrush(glass);
    painter.drawEllipse(QPointF(0, -12), 8, 8);
    painter.setBrush(color(0xFFFFFF, 200));
    painter.drawEllipse(QPointF(-3, -15.5), 2.6, 2);
}

} // namespace

void paintRocketScene(QPainter &painter)
{
    // Clouds far away, faint.
    paintCloud(painter, QPointF(120, 118), 0.7, 90, false);
    paintCloud(painter, QPointF(300, 70), 0.5, 70, false);

    // The rocket climbs towards the upper right; its trail of smoke drifts
    // down to the clouds on the horizon.
    const QPointF centre(452, 176);
    const qreal angle = 38;
    const QPointF backwards(-qSin(qDegreesToRadians(angle)), qCos(qDegreesToRadians(angle)));

    // Speed lines.
    painter.setPen(QPen(color(0xFFFFFF, 120), 2, Qt::SolidLine, Qt::RoundCap));
    const QPointF side(backwards.y(), -backwards.x());
    painter.drawLine(centre + 30 * side + 40 * backwards, centre + 30 * side + 95 * backwards);
    painter.drawLine(centre - 34 * side + 30 * backwards, centre - 34 * side + 75 * backwards);
    painter.setPen(QPen(color(0xFFFFFF, 80), 1.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(centre + 48 * side + 10 * backwards, centre + 48 * side + 45 * backwards);

    // Smoke puffs, growing and thinning out away from the rocket.
    QPainterPath smoke;
    smoke.setFillRule(Qt::WindingFill);
    const int puffs = 12;
    for (int i = 0; i < puffs; ++i) {
        const qreal t = qreal(i) / (puffs - 1);
        const QPointF puff = centre + (106 + 168 * t) * backwards + QPointF(5 * qSin(i * 1.9), 0);
        smoke.addEllipse(puff, 6 + 19 * t, 6 + 19 * t);
    }
    QLinearGradient smokeFill(centre + 100 * backwards, centre + 290 * backwards);
    smokeFill.setColorAt(0, color(0xFFFFFF, 235));
    smokeFill.setColorAt(1, color(0xFFFFFF, 120));
    painter.fillPath(smoke, smokeFill);

    // The cloud bank on the horizon, resting on the band.
    paintCloud(painter, QPointF(316, 350), 1.15, 255, true);
    paintCloud(painter, QPointF(420, 352), 0.9, 255, true);
    paintCloud(painter, QPointF(520, 346), 1.25, 255, true);
    paintCloud(painter, QPointF(230, 352), 0.75, 230, true);

    QTransform place;
    place.translate(centre.x(), centre.y());
    place.rotate(angle);
    QPainterPath silhouette;
    silhouette.addRoundedRect(QRectF(-22, -62, 44, 112), 20, 20);
    paintShadow(painter, place.map(silhouette), QPointF(4, 6), 5, 0.16);
    painter.save();
    painter.setTransform(place, true);
    paintRocket(painter);
    painter.restore();

    paintSparkle(painter, QPointF(372, 96), 6, color(0xFFFFFF, 230));
    paintSparkle(painter, QPointF(545, 236), 5, color(0xFFFFFF, 210));
    paintSparkle(painter, QPointF(520, 70), 4, color(0xFFFFFF, 200));
    paintSparkle(painter, QPointF(345, 190), 3.5, color(0xFFFFFF, 180));
    painter.setPen(Qt::NoPen);
    painter.setBrush(color(0xFFFFFF, 150));
    painter.drawEllipse(QPointF(560, 150), 2, 2);
    painter.drawEllipse(QPointF(410, 58), 1.5, 1.5);
    painter.drawEllipse(QPointF(330, 140), 1.5, 1.5);
}

} // namespace Artwork
