#pragma once

#include <QObject>

#include <memory>

class QWidget;
struct FramelessHelperPrivate;

// Lets frameless top-level widgets be dragged with the left mouse button and,
// optionally, resized at their edges and corners, with a resize cursor while
// the mouse hovers over an edge. One helper serves any number of widgets.
class NcFramelessHelper : public QObject
{
public:
    explicit NcFramelessHelper(QObject *parent = nullptr);
    // Gives every attached widget back its window flags, mouse tracking and
    // hover handling, keeping it shown or hidden as it is.
    ~NcFramelessHelper() override;

    // Makes `widget` frameless and starts watching its mouse and hover events.
    // A widget that is attached already is left alone.
    void attachTo(QWidget *widget);
    // Restores `widget` as it was before attachTo; does nothing for a widget
    // that is not attached.
    void detachFrom(QWidget *widget);

    void setMovable(bool movable);
    bool isMovable() const;
    void setResizable(bool resizable);
    bool isResizable() const;

    // With a rubber band, a drag moves or resizes a band instead of the widget,
    // which takes the band's geometry when the button is released.
    void setRubberBandOnMove(bool enabled);
    bool rubberBandOnMove() const;
    void setRubberBandOnResize(bool enabled);
    bool rubberBandOnResize() const;

    // How far inside a widget's frame its edge zones reach, for every helper
    // of the process; 5 pixels unless changed. A negative width is ignored.
    static void setBorderWidth(int width);
    static int borderWidth();

protected:
    // Never consumes an event: the widget still receives everything.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Q_DISABLE_COPY(NcFramelessHelper)

    void updateRubberBands();

    std::unique_ptr<FramelessHelperPrivate> d;
};
