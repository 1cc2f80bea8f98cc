#pragma once

#include "ui/edgehit.h"

#include <QPoint>
#include <QtGlobal>

#include <memory>

class QEvent;
class QRubberBand;
class QWidget;
struct FramelessHelperOptions;

// What NcFramelessHelper tracks for one attached widget. Creating the state
// makes the widget frameless, tracked and hover-aware; destroying it gives the
// widget back what it had.
class FramelessWidgetState
{
public:
    FramelessWidgetState(const FramelessHelperOptions *options, QWidget *widget);
    ~FramelessWidgetState();

    // Creates or deletes the rubber band to match the rubber-band options.
    void updateRubberBand();

    // Handles a mouse press, release or move, a leave or a hover move.
    void handleEvent(QEvent *event);

    // The widget is being destroyed: there is nothing left to restore.
    void forgetWidget() { m_widget = nullptr; }

private:
    Q_DISABLE_COPY(FramelessWidgetState)

    void moveTo(const QPoint &globalPos);
    void resizeTo(const QPoint &globalPos);
    void updateCursor(const QPoint &globalPos);

    const FramelessHelperOptions *m_options;
    std::unique_ptr<QRubberBand> m_rubberBand;
    bool m_leftButtonDown = false;
    QWidget *m_widget;
    QPoint m_dragOffset;
    EdgeHit m_pressHit;
    EdgeHit m_hoverHit;
    bool m_cursorChanged = false;
    Qt::WindowFlags m_savedWindowFlags;
};
