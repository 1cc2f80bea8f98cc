/*
 * Classifies a point against four inclusive edge zones, then derives each corner as a pair of
 * edges. Example: for frame x=100, width=200 and border 5, x from 100 to 105 is left and x from
 * 295 to 300 is right.
 */
#include "ui/edgehit.h"

EdgeHit EdgeHit::test(const QRect &frame, const QPoint &point, int borderWidth)
{
    const int x = frame.x();
    const int y = frame.y();
    const int width = frame.width();
    const int height = frame.height();

    EdgeHit hit;
    hit.onLeftEdge = point.x() >= x && point.x() <= x + borderWidth;
    hit.onRightEdge = point.x() >= x + width - borderWidth && point.x() <= x + width;
    hit.onTopEdge = point.y() >= y && point.y() <= y + borderWidth;
    hit.onBottomEdge = point.y() >= y + height - borderWidth && point.y() <= y + height;
    hit.onTopLeftEdge = hit.onTopEdge && hit.onLeftEdge;
    hit.onBottomLeftEdge = hit.onBottomEdge && hit.onLeftEdge;
    hit.onTopRightEdge = hit.onTopEdge && hit.onRightEdge;
    hit.onBottomRightEdge = hit.onBottomEdge && hit.onRightEdge;
    // Any single edge sets this, so every corner does too.
    hit.onEdges = hit.onLeftEdge || hit.onRightEdge || hit.onTopEdge || hit.onBottomEdge;
    return hit;
}
