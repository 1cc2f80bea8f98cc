#include "tests/support/testplatform.h"

#include <QDir>
#include <QFileInfo>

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
