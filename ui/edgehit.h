#pragma once

#include <QPoint>
#include <QRect>

// Where a point lies relative to the edge zones of a window frame.
struct EdgeHit
{
    bool onEdges = false;
    bool onLeftEdge = false;
    bool onRightEdge = false;
    bool onTopEdge = false;
    bool onBottomEdge = false;
    bool onTopLeftEdge = false;
    bool onBottomLeftEdge = false;
    bool onTopRightEdge = false;
    bool onBottomRightEdge = false;

    void clear() { *this = EdgeHit(); }

    // Tests the global point `point` against the frame `frame`. Each edge zone
    // reaches `borderWidth` pixels inwards and includes both its ends, so the
    // right and bottom zones also take the first column and row outside the
    // frame (x + width and y + height).
    static EdgeHit test(const QRect &frame, const QPoint &point, int borderWidth);
};
