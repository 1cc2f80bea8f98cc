#include "tests/support/testplatform.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

#include <cerrno>

namespace TestPlatform {

QString missingFileText()
{
    return qt_error_string(ENOENT);
}

QString fileExistsText()
{
    return qt_error_string(EEXIST);
}

QString entryExistsText()
{
    return qt_error_string(EEXIST);
}

QString folderNotEmptyText()
{
    return qt_error_string(ENOTEMPTY);
}

QString missingFolderText()
{
    return qt_error_string(ENOENT);
}

QString folderOpenedAsFileText()
{
    return qt_error_string(EISDIR);
}

QString linkRefusedText()
{
    // O_NOFOLLOW's answer.
    return qt_error_string(ELOOP);
}

bool letOthersWrite(const QString &path, QString &reason)
{
    if (QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteOther))
        return true;
    reason = qt_error_string(errno);
    return false;
}

bool giveToAnotherUser(const QString &path, QString &reason)
{
    if (::geteuid() != 0) {
        reason = QStringLiteral("giving a file to another user takes root");
        return false;
    }
    if (::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0)
        return true;
    reason = qt_error_string(errno);
    return false;
}

QString anotherOwnerText()
{
    return QStringLiteral("owned by user 65534, not by user %1").arg(::geteuid());
}

bool isOpenInThisProcess(const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &descriptor : descriptors.entryList(QDir::Files | QDir::System)) {
        if (QFileInfo(descriptors.filePath(descriptor)).symLinkTarget() == target)
            return true;
    }
    return false;
}

bool isWine()
{
    return false;
}

} // namespace TestPlatform
