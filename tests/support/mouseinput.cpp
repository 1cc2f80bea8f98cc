/*
 * Builds each event with local coordinates mapped from the given global point and delivers it
 * synchronously with QApplication::sendEvent, so the handlers have run when the call returns. A
 * press or release carries the changed button, a move carries the held buttons, and a release
 * reports no button held afterwards.
 */
#include "tests/support/mouseinput.h"

#include <QApplication>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QWidget>

namespace {

void sendMouse(QWidget *widget, QEvent::Type type, const QPoint &global, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QMouseEvent event(type, widget->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

} // namespace

namespace MouseInput {

void press(QWidget *widget, const QPoint &global, Qt::MouseButton button)
{
    sendMouse(widget, QEvent::MouseButtonPress, global, button, button);
}

void moveTo(QWidget *widget, const QPoint &global, Qt::MouseButtons buttons)
{
    sendMouse(widget, QEvent::MouseMove, global, Qt::NoButton, buttons);
}

void release(QWidget *widget, const QPoint &global, Qt::MouseButton button)
{
    sendMouse(widget, QEvent::MouseButtonRelease, global, button, Qt::NoButton);
}

void drag(QWidget *widget, const QPoint &from, const QList<QPoint> &path)
{
    press(widget, from);
    for (const QPoint &point : path)
        moveTo(widget, point);
    // With an empty path the release falls at from, a click without movement.
    release(widget, path.isEmpty() ? from : path.last());
}

void hover(QWidget *widget, const QPoint &global)
{
    const QPoint local = widget->mapFromGlobal(global);
    // Old and new positions are both the target, so the hover seems to begin there.
    QHoverEvent event(QEvent::HoverMove, local, local);
    QApplication::sendEvent(widget, &event);
}

void leave(QWidget *widget)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}

} // namespace MouseInput
