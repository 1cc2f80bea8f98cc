#include "artwork.h"

#include <QPainter>
#include <QtMath>

#include <vector>

namespace Artwork {

namespace {

// One pass of a box blur along a line of `count` values spaced `stride` apart;
// values beyond the ends count as transparent.
void boxBlurLine(std::vector<int> &values, int start, int count, int stride, int radius)
{
    std::vector<int> line(count);
    for (int i = 0; i < count; ++i)
        line[i] = values[start + i * stride];
    const int window = 2 * radius + 1;
    int sum = 0;
    for (int i = 0; i < radius && i < count; ++i)
        sum += line[i];
    for (int i = 0; i < count; ++i) {
        if (i + radius < count)
            sum += line[i + radius];
        if (i - radius - 1 >= 0)
            sum -= line[i - radius - 1];
        values[start + i * stride] = (sum + window / 2) / window;
    }
}

// Three box blurs in both directions come close to a Gaussian blur.
void blurAlpha(QImage &image, int radius)
{
    const int width = image.width();
    const int height = image.height();
    std::vector<int> alpha(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < width; ++x)
            alpha[static_cast<size_t>(y) * width + x] = qAlpha(row[x]);
    }
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < height; ++y)
            boxBlurLine(alpha, y * width, width, 1, radius);
        for (int x = 0; x < width; ++x)
            boxBlurLine(alpha, x, height, width, radius);
    }
    for (int y = 0; y < height; ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = qPremultiply(qRgba(0, 0, 0, alpha[static_cast<size_t>(y) * width + x]));
    }
}

QPainterPath cardPath()
{
    QPainterPath path;
    path.addRoundedRect(cardRect, cardRadius, cardRadius);
    return path;
}

// The band's upper edge: two slow waves whose sum stays within 8 pixels of
// the middle line, 341.5 pixels down, i.e. between rows 333.5 and 349.5.
QPainterPath waveBand(qreal middle, qreal amplitude, qreal phase, qreal bottom)
{
    QPainterPath path;
    const qreal left = cardRect.left();
    const qreal right = cardRect.right();
    auto edge = [&](qreal x) {
        const qreal t = (x - left) / cardRect.width();
        return middle + amplitude * (0.75 * qSin(2 * M_PI * (1.1 * t + phase))
                                     + 0.25 * qSin(2 * M_PI * (2.3 * t + 2 * phase)));
    };
    path.moveTo(left, bottom);
    for (qreal x = left; x <= right; x += 2)
        path.lineTo(x, edge(x));
    path.lineTo(right, edge(right));
    path.lineTo(right, bottom);
    path.closeSubpath();
    return path;
}

void paintOrangeArea(QPainter &painter)
{
    // The gradient runs from the card's top-left to its top-right corner, so
    // that the two reference pixels (25, 25) and (560, 30) carry its end colours.
    QLinearGradient orange(QPointF(25.5, 25.5), QPointF(560.5, 30.5));
    orange.setColorAt(0, color(0xFFC533));
    orange.setColorAt(1, color(0xFF9A0E));
    painter.fillRect(cardRect, orange);

    // Soft light from above the middle, and a warmer tone towards the bottom,
    // both kept clear of the corners.
    QRadialGradient light(QPointF(290, 150), 230);
    light.setColorAt(0, color(0xFFFFFF, 40));
    light.setColorAt(1, color(0xFFFFFF, 0));
    painter.fillRect(cardRect, light);
    QLinearGradient warmth(QPointF(0, 200), QPointF(0, 350));
    warmth.setColorAt(0, color(0xFF8A00, 0));
    warmth.setColorAt(1, color(0xFF8A00, 28));
    painter.fillRect(QRectF(20, 200, 550, 220), warmth);

    // Large, soft discs of light for depth.
    const struct
    {
        QPointF centre;
        qreal radius;
        int alpha;
    } discs[] = {{QPointF(95, 300), 125, 26}, {QPointF(235, 62), 72, 22}, {QPointF(40, 170), 58, 16}};
    painter.setPen(Qt::NoPen);
    for (const auto &disc : discs) {
        QRadialGradient glow(disc.centre, disc.radius);
        glow.setColorAt(0, color(0xFFFFFF, disc.alpha));
        glow.setColorAt(0.85, color(0xFFFFFF, disc.alpha / 2));
        glow.setColorAt(1, color(0xFFFFFF, 0));
        painter.setBrush(glow);
        painter.drawEllipse(disc.centre, disc.radius, disc.radius);
    }
}

} // namespace

void paintShadow(QPainter &painter, const QPainterPath &shape, const QPointF &offset, int radius,
                 qreal opacity)
{
    const QRect area = shape.boundingRect().translated(offset).toAlignedRect().adjusted(
        -3 * radius - 2, -3 * radius - 2, 3 * radius + 2, 3 * radius + 2);
    QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter layerPainter(&layer);
        layerPainter.setRenderHint(QPainter::Antialiasing);
        layerPainter.translate(offset - QPointF(area.topLeft()));
        layerPainter.fillPath(shape, Qt::black);
    }
    blurAlpha(layer, radius);
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    painter.drawImage(area.topLeft(), layer);
    painter.restore();
}

void paintSparkle(QPainter &painter, const QPointF &centre, qreal size, const QColor &colour)
{
    const qreal waist = size * 0.22;
    QPainterPath star;
    star.moveTo(centre.x(), centre.y() - size);
    star.quadTo(centre.x() + waist, centre.y() - waist, centre.x() + size, centre.y());
    star.quadTo(centre.x() + waist, centre.y() + waist, centre.x(), centre.y() + size);
    star.quadTo(centre.x() - waist, centre.y() + waist, centre.x() - size, centre.y());
    star.quadTo(centre.x() - waist, centre.y() - waist, centre.x(), centre.y() - size);
    painter.fillPath(star, colour);
}

QImage windowPicture(void (*scene)(QPainter &))
{
    QImage image(imageWidth, imageHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const QPainterPath card = cardPath();
    paintShadow(painter, card, QPointF(0, 3), 4, 0.28);
    // Fill the card opaque first, so that antialiased scene edges never let
    // the shadow through.
    painter.fillPath(card, color(0xFFC533));

    painter.save();
    painter.setClipPath(card);
    paintOrangeArea(painter);
    scene(painter);
    // A lighter, translucent wave runs just above the band and gives it depth.
    painter.fillPath(waveBand(327, 6, 0.58, cardRect.bottom()), color(0xFFFFFF, 56));
    painter.fillPath(waveBand(341.5, 8, 0.12, cardRect.bottom()), color(bandColor));
    painter.restore();
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QImage progressTrack()
{
    QImage image(502, 6, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(0, 0, 502, 6), 3, 3);
    painter.fillPath(track, color(0xFFDCB4));
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

} // namespace Artwork
