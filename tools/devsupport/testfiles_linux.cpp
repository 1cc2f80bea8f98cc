/*
 * Creates a symbolic link with symlink(2), which accepts a target that does not exist; on failure
 * the reason is errno's text.
 */
#include "tools/devsupport/testfiles.h"

#include <QFile>

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace TestFiles {

bool makeLink(const QString &target, const QString &link, QString &reason)
{
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0)
        return true;
    reason = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

} // namespace TestFiles
