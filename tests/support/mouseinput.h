#pragma once

#include <QList>
#include <QPoint>
#include <Qt>

class QWidget;

// Mouse and hover events sent straight to a widget, through its event
// filters, at exact global positions, as the window system delivers them to
// a window under the mouse.
namespace MouseInput {

void press(QWidget *widget, const QPoint &global, Qt::MouseButton button = Qt::LeftButton);
void moveTo(QWidget *widget, const QPoint &global, Qt::MouseButtons buttons = Qt::LeftButton);
void release(QWidget *widget, const QPoint &global, Qt::MouseButton button = Qt::LeftButton);
// A left-button press at from, moves along path and a release at its end.
void drag(QWidget *widget, const QPoint &from, const QList<QPoint> &path);
// The mouse hovers at global without a button down.
void hover(QWidget *widget, const QPoint &global);
void leave(QWidget *widget);

} // namespace MouseInput
