#pragma once

#include <QEvent>

// The tick that HttpRequest's own thread posts to the dispatcher when that
// thread has been started.
class CHttpRequestEvent : public QEvent
{
public:
    explicit CHttpRequestEvent(int value);
    ~CHttpRequestEvent() override;

    int value;
};
