/*
 * Carries one attached widget through press, drag and release. A press records the edge zone it
 * hit and its offset from the frame's corner. Moves then resize or move the widget or its rubber
 * band, and a release gives the widget the band's geometry. Hovering with no button down only
 * updates the resize cursor. Options are read through a pointer on every event, so they must
 * outlive the state. The band exists only while an option asks for it.
 */
#include "ui/framelesswidgetstate.h"

#include "ui/framelesshelperoptions.h"
#include "ui/ncframelesshelper.h"

#include <QHoverEvent>
#include <QMouseEvent>
#include <QRubberBand>
#include <QWidget>

FramelessWidgetState::FramelessWidgetState(const FramelessHelperOptions *options, QWidget *widget)
    : m_options(options)
    , m_widget(widget)
    , m_savedWindowFlags(widget->windowFlags())
{
    const bool wasVisible = widget->isVisible();
    widget->setMouseTracking(true);
    widget->setWindowFlags(widget->windowFlags() | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint
                           | Qt::WindowMinimizeButtonHint);
    widget->setAttribute(Qt::WA_Hover);
    // Creates the band at once if an option already asks for one; handleEvent uses the band
    // without a null check whenever a band option is on.
    updateRubberBand();
    // Changing the window flags hides a shown window.
    if (wasVisible)
        widget->setVisible(true);
}

FramelessWidgetState::~FramelessWidgetState()
{
    // After forgetWidget the widget is being destroyed, and touching it would use a dying object.
    if (!m_widget)
        return;
    const bool wasVisible = m_widget->isVisible();
    m_widget->setMouseTracking(false);
    m_widget->setWindowFlags(m_savedWindowFlags);
    m_widget->setAttribute(Qt::WA_Hover, false);
    if (wasVisible)
        m_widget->setVisible(true);
}

void FramelessWidgetState::updateRubberBand()
{
    if (!m_options->rubberBandOnMove && !m_options->rubberBandOnResize)
        m_rubberBand.reset();
    else if (!m_rubberBand)
        m_rubberBand = std::make_unique<QRubberBand>(QRubberBand::Rectangle);
}

void FramelessWidgetState::handleEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return;
        m_leftButtonDown = true;
        const QRect frame = m_widget->frameGeometry();
        // The press hit stays fixed for the whole drag, so a drag that leaves the border zone
        // keeps resizing the same edge.
        m_pressHit = EdgeHit::test(frame, mouse->globalPos(), NcFramelessHelper::borderWidth());
        // Example: a press at (150,120) on a frame at (100,100) gives an offset of (50,20).
        m_dragOffset = mouse->globalPos() - frame.topLeft();
        // An edge press uses the resize option and an inner press uses the move option, mirroring
        // how MouseMove chooses between resizing and moving.
        const bool bandShown = m_pressHit.onEdges ? m_options->rubberBandOnResize : m_options->rubberBandOnMove;
        if (bandShown) {
            m_rubberBand->setGeometry(frame);
            m_rubberBand->show();
        }
        return;
    }
    case QEvent::MouseButtonRelease: {
        if (static_cast<QMouseEvent *>(event)->button() != Qt::LeftButton)
            return;
        m_leftButtonDown = false;
        m_pressHit.clear();
        // The band is visible only if the press showed it; the widget then jumps to the band's
        // final geometry.
        if (m_rubberBand && m_rubberBand->isVisible()) {
            m_rubberBand->hide();
            m_widget->setGeometry(m_rubberBand->geometry());
        }
        return;
    }
    case QEvent::MouseMove: {
        const QPoint globalPos = static_cast<QMouseEvent *>(event)->globalPos();
        if (m_leftButtonDown) {
            // An edge press with resizing off falls through to moving, provided the widget is
            // movable.
            if (m_options->resizable && m_pressHit.onEdges)
                resizeTo(globalPos);
            else if (m_options->movable)
                moveTo(globalPos);
        } else if (m_options->resizable) {
            updateCursor(globalPos);
        }
        return;
    }
    case QEvent::Leave:
        // During a drag the resize cursor stays even when the pointer leaves the widget.
        if (!m_leftButtonDown)
            m_widget->unsetCursor();
        return;
    case QEvent::HoverMove:
        if (m_options->resizable)
            updateCursor(m_widget->mapToGlobal(static_cast<QHoverEvent *>(event)->pos()));
        return;
    default:
        return;
    }
}

void FramelessWidgetState::moveTo(const QPoint &globalPos)
{
    // Keeps the grabbed point under the pointer: with offset (50,20), a pointer at (300,200) puts
    // the frame's corner at (250,180).
    const QPoint target = globalPos - m_dragOffset;
    if (m_options->rubberBandOnMove)
        m_rubberBand->move(target);
    else
        m_widget->move(target);
}

void FramelessWidgetState::resizeTo(const QPoint &globalPos)
{
    // While banding, each move starts from the band's current geometry, so changes build up on the
    // band until release.
    const QRect start = m_options->rubberBandOnResize ? m_rubberBand->frameGeometry() : m_widget->frameGeometry();
    int left = start.left();
    int top = start.top();
    int right = start.right();
    int bottom = start.bottom();

    // Corners are tested before single edges because a corner hit also sets both of its edge
    // flags.
    if (m_pressHit.onTopLeftEdge) {
        left = globalPos.x();
        top = globalPos.y();
    } else if (m_pressHit.onBottomLeftEdge) {
        left = globalPos.x();
        bottom = globalPos.y();
    } else if (m_pressHit.onTopRightEdge) {
        right = globalPos.x();
        top = globalPos.y();
    } else if (m_pressHit.onBottomRightEdge) {
        right = globalPos.x();
        bottom = globalPos.y();
    } else if (m_pressHit.onLeftEdge) {
        left = globalPos.x();
    } else if (m_pressHit.onRightEdge) {
        right = globalPos.x();
    } else if (m_pressHit.onTopEdge) {
        top = globalPos.y();
    } else if (m_pressHit.onBottomEdge) {
        bottom = globalPos.y();
    }

    QRect resized(QPoint(left, top), QPoint(right, bottom));
    // A drag past the opposite edge (left beyond right) gives an invalid rectangle; that move is
    // ignored.
    if (!resized.isValid())
        return;
    // Below the minimum size the edge that was dragged stays where it was.
    if (resized.width() < m_widget->minimumWidth()) {
        // Example: minimum width 200 and a start from left 100 to right 399; dragging left to 250
        // gives width 150, so left goes back to 100.
        if (resized.left() != start.left())
            resized.setLeft(start.left());
        else
            resized.setRight(start.right());
    }
    if (resized.height() < m_widget->minimumHeight()) {
        if (resized.top() != start.top())
            resized.setTop(start.top());
        else
            resized.setBottom(start.bottom());
    }

    if (m_options->rubberBandOnResize)
        m_rubberBand->setGeometry(resized);
    else
        m_widget->setGeometry(resized);
}

void FramelessWidgetState::updateCursor(const QPoint &globalPos)
{
    // A maximized or full-screen widget gets no resize cursor.
    if (m_widget->isFullScreen() || m_widget->isMaximized()) {
        if (m_cursorChanged)
            m_widget->unsetCursor();
        return;
    }

    m_hoverHit = EdgeHit::test(m_widget->frameGeometry(), globalPos, NcFramelessHelper::borderWidth());
    Qt::CursorShape shape;
    if (m_hoverHit.onTopLeftEdge || m_hoverHit.onBottomRightEdge)
        shape = Qt::SizeFDiagCursor;
    else if (m_hoverHit.onTopRightEdge || m_hoverHit.onBottomLeftEdge)
        shape = Qt::SizeBDiagCursor;
    else if (m_hoverHit.onLeftEdge || m_hoverHit.onRightEdge)
        shape = Qt::SizeHorCursor;
    else if (m_hoverHit.onTopEdge || m_hoverHit.onBottomEdge)
        shape = Qt::SizeVerCursor;
    else {
        // The cursor is unset only if this state set it, so a cursor the widget set itself is left
        // alone.
        if (m_cursorChanged) {
            m_widget->unsetCursor();
            m_cursorChanged = false;
        }
        return;
    }
    m_widget->setCursor(shape);
    m_cursorChanged = true;
}
