#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>

// Drawing helpers for the updater's window pictures. Every picture is drawn
// from code, so that it can be regenerated and tuned instead of edited by hand.
namespace Artwork {

// The window picture: the card fills columns 20 to 569 and rows 20 to 419 of
// a 590 x 440 image; the 20-pixel margin around it only holds its shadow.
constexpr int imageWidth = 590;
constexpr int imageHeight = 440;
const QRectF cardRect(20, 20, 550, 400);
constexpr qreal cardRadius = 4;

// The off-white band at the card's bottom, under the status line and the
// progress bar. Its upper edge is a wave that stays between 70 and 87 pixels
// above the card's bottom edge.
constexpr QRgb bandColor = 0xFFF8F1;

inline QColor color(QRgb rgb, int alpha = 255)
{
    QColor c(rgb);
    c.setAlpha(alpha);
    return c;
}

// A 590 x 440 picture with the shadowed card, its orange gradient and the
// wave band; `scene` is painted onto the orange area before the band.
QImage windowPicture(void (*scene)(QPainter &));

// The progress bar's empty track, 502 x 6.
QImage progressTrack();

// Draws the shadow of `shape`: the shape in black, moved by `offset`, blurred
// by roughly `radius` pixels and faded to `opacity`.
void paintShadow(QPainter &painter, const QPainterPath &shape, const QPointF &offset, int radius,
                 qreal opacity);

// A four-pointed sparkle centred on `centre`.
void paintSparkle(QPainter &painter, const QPointF &centre, qreal size, const QColor &colour);

// An open box from which small application icons rise.
void paintBoxScene(QPainter &painter);

// White clouds and a rising rocket.
void paintRocketScene(QPainter &painter);

} // namespace Artwork
