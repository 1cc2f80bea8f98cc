/*
 * Keeps one FramelessWidgetState per attached widget, keyed by the widget's address, and routes
 * that widget's mouse and hover events to it through an event filter. The options live in the
 * private part and every state shares them by pointer, so a setter takes effect on the next event.
 * Only the rubber-band setters also walk the states to create or drop bands. The border width is
 * one value for the whole process, read on every press and hover.
 */
#include "ui/ncframelesshelper.h"

#include "ui/framelesshelperoptions.h"
#include "ui/framelesswidgetstate.h"

#include <QEvent>
#include <QWidget>

#include <map>

namespace {

// Shared by every helper and state in the process.
int processBorderWidth = 5;

} // namespace

struct FramelessHelperPrivate
{
    FramelessHelperOptions options;
    std::map<QWidget *, std::unique_ptr<FramelessWidgetState>> widgets;
};

NcFramelessHelper::NcFramelessHelper(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<FramelessHelperPrivate>())
{
}

NcFramelessHelper::~NcFramelessHelper()
{
    // Destroying the states restores the widgets. The event filters may stay:
    // Qt drops a filter object once it is destroyed.
    d->widgets.clear();
}

void NcFramelessHelper::attachTo(QWidget *widget)
{
    // Attaching twice would replace the state and lose the window flags saved the first time.
    if (d->widgets.count(widget) != 0)
        return;
    // The state is created before the filter is installed, so the first filtered event finds it.
    d->widgets.emplace(widget, std::make_unique<FramelessWidgetState>(&d->options, widget));
    widget->installEventFilter(this);
    // A widget destroyed while attached must not be restored later, nor be
    // mistaken for a new widget that reuses its address.
    connect(widget, &QObject::destroyed, this, [this, widget] {
        const auto entry = d->widgets.find(widget);
        if (entry == d->widgets.end())
            return;
        // Must come before erase: erasing destroys the state, and its destructor would otherwise
        // restore flags on the dying widget.
        entry->second->forgetWidget();
        d->widgets.erase(entry);
    });
}

void NcFramelessHelper::detachFrom(QWidget *widget)
{
    const auto entry = d->widgets.find(widget);
    if (entry == d->widgets.end())
        return;
    // The state is moved out and destroyed when this function returns, which restores the widget
    // after its entry has gone.
    std::unique_ptr<FramelessWidgetState> state = std::move(entry->second);
    d->widgets.erase(entry);
    widget->removeEventFilter(this);
    // Drops every destroyed-signal connection from the widget to this helper, including the lambda
    // set up by attachTo.
    disconnect(widget, &QObject::destroyed, this, nullptr);
}

void NcFramelessHelper::setMovable(bool movable)
{
    d->options.movable = movable;
}

bool NcFramelessHelper::isMovable() const
{
    return d->options.movable;
}

void NcFramelessHelper::setResizable(bool resizable)
{
    d->options.resizable = resizable;
}

bool NcFramelessHelper::isResizable() const
{
    return d->options.resizable;
}

void NcFramelessHelper::setRubberBandOnMove(bool enabled)
{
    d->options.rubberBandOnMove = enabled;
    updateRubberBands();
}

bool NcFramelessHelper::rubberBandOnMove() const
{
    return d->options.rubberBandOnMove;
}

void NcFramelessHelper::setRubberBandOnResize(bool enabled)
{
    d->options.rubberBandOnResize = enabled;
    updateRubberBands();
}

bool NcFramelessHelper::rubberBandOnResize() const
{
    return d->options.rubberBandOnResize;
}

void NcFramelessHelper::setBorderWidth(int width)
{
    // Zero is allowed; with inclusive zones each edge then still matches its exact boundary line.
    if (width >= 0)
        processBorderWidth = width;
}

int NcFramelessHelper::borderWidth()
{
    return processBorderWidth;
}

bool NcFramelessHelper::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::Leave:
    case QEvent::HoverMove:
        break;
    default:
        return false;
    }
    // The static_cast below is valid only for widgets.
    if (!watched->isWidgetType())
        return false;
    const auto entry = d->widgets.find(static_cast<QWidget *>(watched));
    if (entry != d->widgets.end())
        entry->second->handleEvent(event);
    // Always false, so the widget and any other filters still see the event.
    return false;
}

void NcFramelessHelper::updateRubberBands()
{
    for (const auto &entry : d->widgets)
        entry.second->updateRubberBand();
}
