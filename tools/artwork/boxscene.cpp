/*
 * Paints the box scene: an open box with light rising from its opening and rotated icon tiles
 * climbing out of it along dotted trails. paintBoxScene uses the 590 x 440 image's coordinates
 * around the column cx and paints back to front, so each later shape covers earlier ones: ground
 * shadow, glow, trails, tiles, box parts, badge, then sparkles. Each Tile holds its placement, two
 * gradient colours and a glyph function. paintTile turns the placement into a transform, lays the
 * shadow in scene coordinates, then draws the body, the gloss and the glyph in tile coordinates.
 */
#include "artwork.h"

#include <QPainter>
#include <QtMath>

namespace Artwork {

namespace {

struct Tile
{
    // Centre of the tile in scene coordinates; it becomes the origin of the tile's own
    // coordinates.
    QPointF centre;
    // Side length of the rounded square; glyph, gloss, corner radius and shadow all scale with it.
    qreal size;
    // Rotation in degrees, applied after the translation so the tile turns about its own centre.
    qreal angle;
    // Gradient colour at the tile's top edge; dark is the colour at its bottom edge, both in tile
    // coordinates.
    QRgb light;
    QRgb dark;
    // Called with the painter already rotated and translated to the tile, so the glyph only has to
    // draw around the origin.
    void (*glyph)(QPainter &, qreal);
};

// Glyphs are drawn in white around the origin of a tile of side `s`.
void playGlyph(QPainter &painter, qreal s)
{
    QPainterPath triangle;
    triangle.moveTo(-0.14 * s, -0.2 * s);
    triangle.lineTo(0.22 * s, 0);
    triangle.lineTo(-0.14 * s, 0.2 * s);
    triangle.closeSubpath();
    // Pen and brush are both white, so the round joins soften the triangle's corners without
    // changing its colour.
    painter.setPen(QPen(Qt::white, 0.06 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::white);
    painter.drawPath(triangle);
}

void chatGlyph(QPainter &painter, qreal s)
{
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(-0.27 * s, -0.22 * s, 0.54 * s, 0.38 * s), 0.1 * s, 0.1 * s);
    QPainterPath tail;
    tail.moveTo(-0.14 * s, 0.1 * s);
    tail.lineTo(-0.18 * s, 0.28 * s);
    tail.lineTo(0.02 * s, 0.12 * s);
    tail.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // Bubble and tail are filled as one united path rather than as two overlapping fills.
    painter.drawPath(bubble.united(tail));
}

void noteGlyph(QPainter &painter, qreal s)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(-0.1 * s, 0.17 * s), 0.1 * s, 0.08 * s);
    painter.drawEllipse(QPointF(0.16 * s, 0.11 * s), 0.1 * s, 0.08 * s);
    painter.setPen(QPen(Qt::white, 0.06 * s, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    QPainterPath stems;
    // One open stroke runs from the left note head up its stem, across the beam and down to the
    // right head; FlatCap keeps the ends from poking out past the heads.
    stems.moveTo(-0.01 * s, 0.17 * s);
    stems.lineTo(-0.01 * s, -0.18 * s);
    stems.lineTo(0.25 * s, -0.24 * s);
    stems.lineTo(0.25 * s, 0.11 * s);
    painter.drawPath(stems);
}

void pictureGlyph(QPainter &painter, qreal s)
{
    painter.setPen(QPen(Qt::white, 0.06 * s));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(-0.26 * s, -0.22 * s, 0.52 * s, 0.44 * s), 0.06 * s, 0.06 * s);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    QPainterPath hills;
    hills.moveTo(-0.2 * s, 0.16 * s);
    hills.lineTo(-0.06 * s, -0.02 * s);
    hills.lineTo(0.04 * s, 0.08 * s);
    hills.lineTo(0.1 * s, 0.02 * s);
    hills.lineTo(0.2 * s, 0.16 * s);
    hills.closeSubpath();
    painter.drawPath(hills);
    painter.drawEllipse(QPointF(0.1 * s, -0.1 * s), 0.05 * s, 0.05 * s);
}

void starGlyph(QPainter &painter, qreal s)
{
    QPainterPath star;
    for (int i = 0; i < 10; ++i) {
        // Even points lie on the outer radius and odd points on the inner one, stepping 36 degrees
        // from straight up, which gives a five-pointed star nudged down by 0.02 * s.
        const qreal radius = (i % 2 == 0 ? 0.27 : 0.12) * s;
        const qreal angle = -M_PI / 2 + i * M_PI / 5;
        const QPointF point(radius * qCos(angle), radius * qSin(angle) + 0.02 * s);
        if (i == 0)
            star.moveTo(point);
        else
            star.lineTo(point);
    }
    star.closeSubpath();
    painter.setPen(QPen(Qt::white, 0.04 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::white);
    painter.drawPath(star);
}

void paintTile(QPainter &painter, const Tile &tile)
{
    QTransform place;
    place.translate(tile.centre.x(), tile.centre.y());
    place.rotate(tile.angle);
    const qreal s = tile.size;
    QPainterPath body;
    body.addRoundedRect(QRectF(-s / 2, -s / 2, s, s), 0.24 * s, 0.24 * s);
    // The shadow is painted before the save and in scene coordinates, because paintShadow blurs an
    // unrotated image; place.map hands it the already rotated outline. For s = 44 the offset is
    // 3.52 and the blur radius rounds to 4; for s = 24 it rounds to 2, and qMax keeps it there as
    // a floor.
    paintShadow(painter, place.map(body), QPointF(0, 0.08 * s), qMax(2, qRound(0.08 * s)), 0.22);

    painter.save();
    // Passing true combines the tile transform with whatever transform the painter already has
    // instead of replacing it.
    painter.setTransform(place, true);
    QLinearGradient fill(QPointF(0, -s / 2), QPointF(0, s / 2));
    fill.setColorAt(0, color(tile.light));
    fill.setColorAt(1, color(tile.dark));
    painter.fillPath(body, fill);
    // A glossy upper half.
    QPainterPath gloss;
    // Inset by one pixel on three sides so the highlight stays inside the body's antialiased edge.
    gloss.addRoundedRect(QRectF(-s / 2 + 1, -s / 2 + 1, s - 2, s * 0.48), 0.22 * s, 0.22 * s);
    QLinearGradient shine(QPointF(0, -s / 2), QPointF(0, 0));
    shine.setColorAt(0, color(0xFFFFFF, 70));
    shine.setColorAt(1, color(0xFFFFFF, 0));
    painter.fillPath(gloss, shine);
    tile.glyph(painter, s);
    painter.restore();
}

// A dotted arc from the box's opening to a tile, fading as it rises.
void paintTrail(QPainter &painter, const QPointF &from, const QPointF &to, qreal bend)
{
    // Control point of a quadratic Bezier: the midpoint, pushed sideways by bend, so a negative
    // bend bows the arc left and a positive one bows it right.
    const QPointF control((from.x() + to.x()) / 2 + bend, (from.y() + to.y()) / 2);
    painter.setPen(Qt::NoPen);
    const int dots = 7;
    // Only t = 1/7 to 6/7 are drawn, so no dot sits on either end. At t = 1/7 a dot has alpha 159
    // and radius about 1.69; at t = 6/7 it has alpha 51 and radius about 1.11.
    for (int i = 1; i < dots; ++i) {
        const qreal t = qreal(i) / dots;
        const QPointF point = (1 - t) * (1 - t) * from + 2 * (1 - t) * t * control + t * t * to;
        painter.setBrush(color(0xFFFFFF, qRound(150 * (1 - t) + 30)));
        painter.drawEllipse(point, 1.8 - 0.8 * t, 1.8 - 0.8 * t);
    }
}

} // namespace

void paintBoxScene(QPainter &painter)
{
    const qreal cx = 445;

    // Shadow on the ground.
    QPainterPath ground;
    // Centred on row 333, the box front's bottom edge, so the box appears to stand on it.
    ground.addEllipse(QPointF(cx, 333), 74, 7);
    paintShadow(painter, ground, QPointF(0, 0), 4, 0.22);

    // Light rising out of the box.
    QRadialGradient glow(QPointF(cx, 236), 110);
    glow.setColorAt(0, color(0xFFF6D8, 150));
    glow.setColorAt(0.45, color(0xFFF1C8, 60));
    glow.setColorAt(1, color(0xFFF1C8, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(QPointF(cx, 236), 110, 110);

    const Tile tiles[] = {
        {QPointF(418, 108), 44, -11, 0x5C9DFF, 0x2F6BF0, playGlyph},
        {QPointF(505, 150), 38, 13, 0x4FD98E, 0x1FAE63, chatGlyph},
        {QPointF(377, 188), 34, 9, 0xA88BFF, 0x7052E8, noteGlyph},
        {QPointF(465, 206), 30, -7, 0xFF7A8A, 0xEE4560, pictureGlyph},
        {QPointF(528, 82), 24, 16, 0x3FD6D0, 0x14A9B8, starGlyph},
    };
    const QPointF opening(cx, 238);
    // Trails are painted before the tiles, and each ends just past its tile's half-size below the
    // centre (24 for the 44-pixel tile), so the tile covers the arc's end. The fourth tile gets no
    // trail.
    paintTrail(painter, opening, tiles[0].centre + QPointF(0, 24), -30);
    paintTrail(painter, opening, tiles[1].centre + QPointF(-6, 20), 10);
    paintTrail(painter, opening, tiles[2].centre + QPointF(8, 18), -8);
    paintTrail(painter, opening, tiles[4].centre + QPointF(-4, 14), 30);
    // Tiles come before the box, so a box part painted later covers any tile edge that reaches
    // down to it.
    for (const Tile &tile : tiles)
        paintTile(painter, tile);

    // The box: back flap, inside, side flaps, front.
    const QPointF backLeft(cx - 47, 246), backRight(cx + 47, 246);
    // The front edge is 112 wide and 16 rows below the 94-wide back edge, which gives the opening
    // its perspective.
    const QPointF frontLeft(cx - 56, 262), frontRight(cx + 56, 262);
    QPainterPath backFlap;
    backFlap.moveTo(backLeft);
    backFlap.lineTo(backRight);
    // The back flap rises 26 rows to row 220 and splays 6 pixels outward on each side.
    backFlap.lineTo(backRight + QPointF(6, -26));
    backFlap.lineTo(backLeft + QPointF(-6, -26));
    backFlap.closeSubpath();
    QLinearGradient backFill(QPointF(0, 220), QPointF(0, 246));
    backFill.setColorAt(0, color(0xFFE2C2));
    backFill.setColorAt(1, color(0xF6C18D));
    painter.fillPath(backFlap, backFill);

    QPainterPath inside;
    inside.moveTo(backLeft);
    inside.lineTo(backRight);
    inside.lineTo(frontRight);
    inside.lineTo(frontLeft);
    inside.closeSubpath();
    QLinearGradient insideFill(QPointF(0, 246), QPointF(0, 262));
    insideFill.setColorAt(0, color(0xD9772A));
    insideFill.setColorAt(1, color(0xEE9845));
    painter.fillPath(inside, insideFill);

    QPainterPath leftFlap;
    leftFlap.moveTo(backLeft);
    leftFlap.lineTo(frontLeft);
    // Side flaps fold outward and downward from the opening's corners, 40 pixels past the front
    // corners and 32 past the back ones.
    leftFlap.lineTo(frontLeft + QPointF(-40, -8));
    leftFlap.lineTo(backLeft + QPointF(-32, -20));
    leftFlap.closeSubpath();
    QPainterPath rightFlap;
    rightFlap.moveTo(backRight);
    rightFlap.lineTo(frontRight);
    rightFlap.lineTo(frontRight + QPointF(40, -8));
    rightFlap.lineTo(backRight + QPointF(32, -20));
    rightFlap.closeSubpath();
    // One horizontal gradient across both flaps makes the left flap lighter than the right.
    QLinearGradient flapFill(QPointF(cx - 100, 0), QPointF(cx + 100, 0));
    flapFill.setColorAt(0, color(0xFFF4E8));
    flapFill.setColorAt(0.5, color(0xFFE6CC));
    flapFill.setColorAt(1, color(0xFFD9B3));
    painter.fillPath(leftFlap, flapFill);
    painter.fillPath(rightFlap, flapFill);

    QPainterPath front;
    front.moveTo(frontLeft);
    front.lineTo(frontRight);
    // The front narrows from 112 at row 262 to 104 at row 333; quadTo rounds the two bottom
    // corners with a 3-pixel curve.
    front.lineTo(cx + 52, 330);
    front.quadTo(cx + 52, 333, cx + 49, 333);
    front.lineTo(cx - 49, 333);
    front.quadTo(cx - 52, 333, cx - 52, 330);
    front.closeSubpath();
    QLinearGradient frontFill(QPointF(cx - 56, 262), QPointF(cx + 56, 333));
    frontFill.setColorAt(0, color(0xFFFFFF));
    frontFill.setColorAt(1, color(0xFFE4C8));
    painter.fillPath(front, frontFill);
    // The rim catches the light.
    painter.setPen(QPen(color(0xFFFFFF, 220), 1.5, Qt::SolidLine, Qt::RoundCap));
    // Moved half a pixel down and one pixel in from each end, so the highlight stays on the front
    // face.
    painter.drawLine(frontLeft + QPointF(1, 0.5), frontRight + QPointF(-1, 0.5));

    // The update badge on the front.
    const QPointF badge(cx, 298);
    QPainterPath badgeShape;
    // Radius 17 around row 298 puts the badge between rows 281 and 315, inside the front face.
    badgeShape.addEllipse(badge, 17, 17);
    paintShadow(painter, badgeShape, QPointF(0, 2), 2, 0.18);
    QLinearGradient badgeFill(badge + QPointF(0, -17), badge + QPointF(0, 17));
    badgeFill.setColorAt(0, color(0xFFB53D));
    badgeFill.setColorAt(1, color(0xFF7D0F));
    painter.fillPath(badgeShape, badgeFill);
    painter.setPen(QPen(Qt::white, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // Arrow shaft from 8 below to 8 above the centre; the head's chevron meets it at the top
    // point.
    painter.drawLine(badge + QPointF(0, 8), badge + QPointF(0, -8));
    QPainterPath arrowHead;
    arrowHead.moveTo(badge + QPointF(-7, -1));
    arrowHead.lineTo(badge + QPointF(0, -8));
    arrowHead.lineTo(badge + QPointF(7, -1));
    painter.drawPath(arrowHead);

    // Sparkles are painted last, so no later fill covers them.
    paintSparkle(painter, QPointF(352, 132), 6, color(0xFFFFFF, 230));
    paintSparkle(painter, QPointF(548, 198), 5, color(0xFFFFFF, 210));
    paintSparkle(painter, QPointF(470, 62), 4, color(0xFFFFFF, 200));
    paintSparkle(painter, QPointF(340, 230), 3.5, color(0xFFFFFF, 180));
    painter.setPen(Qt::NoPen);
    painter.setBrush(color(0xFFFFFF, 150));
    painter.drawEllipse(QPointF(455, 160), 2, 2);
    painter.drawEllipse(QPointF(395, 62), 1.5, 1.5);
    painter.drawEllipse(QPointF(540, 248), 2, 2);
}

} // namespace Artwork
