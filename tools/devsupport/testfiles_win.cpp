#include "tools/devsupport/testfiles.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

namespace TestFiles {

bool makeLink(const QString &target, const QString &link, QString &reason)
{
    // Unprivileged creation needs developer mode on Windows 10 and later;
    // without it, creating links takes administrator rights, which the
    // updater and its tests have.
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (QFileInfo(target).isDir())
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    const std::wstring linkName = QDir::toNativeSeparators(link).toStdWString();
    const std::wstring targetName = QDir::toNativeSeparators(target).toStdWString();
    if (!CreateSymbolicLinkW(linkName.c_str(), targetName.c_str(), flags)) {
        reason = qt_error_string(int(GetLastError()));
        return false;
    }
    // Wine 8 reports success without making a link.
    const DWORD made = GetFileAttributesW(linkName.c_str());
    if (made == INVALID_FILE_ATTRIBUTES || (made & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        reason = QStringLiteral("CreateSymbolicLinkW reports the link as made, but there is none (Wine 8 makes no "
                                "links)");
        return false;
    }
    return true;
}

} // namespace TestFiles
