#include "tests/support/undeletablefile.h"

#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Sets or clears the file system's immutable flag, which keeps even root
// from removing or changing the file; false where the file system or the
// process's rights do not allow it.
bool setImmutable(const QString &path, bool immutable)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    int flags = 0;
    bool changed = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    if (changed) {
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        changed = ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(descriptor);
    return changed;
}

} // namespace

struct UndeletableFile::Hold
{
};

UndeletableFile::UndeletableFile(const QString &path)
    : m_path(path)
{
    if (setImmutable(path, true))
        m_hold = std::make_unique<Hold>();
    else
        m_problem = QStringLiteral("this file system or process cannot make a file immutable");
}

UndeletableFile::~UndeletableFile()
{
    release();
}

void UndeletableFile::release()
{
    if (m_hold)
        setImmutable(m_path, false);
    m_hold.reset();
}
