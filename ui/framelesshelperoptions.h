#pragma once

// The options of one NcFramelessHelper. Every attached widget's state reads
// them on each event, so a change acts at once.
struct FramelessHelperOptions
{
    bool movable = true;
    bool resizable = true;
    bool rubberBandOnResize = false;
    bool rubberBandOnMove = false;
};
