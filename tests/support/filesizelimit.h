#pragma once

#include <QtGlobal>

#include <sys/resource.h>

// Lets this process write no file beyond a size, as a full disk would: a
// write past it fails with "File too large" instead of raising SIGXFSZ.
// Restores the limit and the signal's handling when it goes. Linux only:
// Windows has no such limit.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    Q_DISABLE_COPY(FileSizeLimit)

    bool isActive() const { return m_active; }

private:
    rlimit m_previous = {};
    void (*m_handler)(int) = nullptr;
    bool m_active = false;
};
