/*
 * The tick event carries its value unchanged, with the type QEvent::None.
 */
#include "http/httprequestevent.h"

CHttpRequestEvent::CHttpRequestEvent(int value)
    : QEvent(QEvent::None)
    , value(value)
{
}

CHttpRequestEvent::~CHttpRequestEvent() = default;
