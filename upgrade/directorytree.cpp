#include "upgrade/directorytree.h"

#include "common/fileerror.h"
#include "common/filesystem.h"
#include "common/logger.h"

#include <QDir>
#include <QFile>

namespace {

void logFailure(const QString &path, const std::string &reason)
{
    CLogger::instance()->write(LogLevel::Info, fileErrorText(QStringLiteral("Remove"), path, reason),
                               LogCategory::UpgradeReport);
}

bool removeEntry(const QString &path);

// Everything in the folder, hidden, read-only and broken-link entries
// included: what is left behind would mix with the next package.
bool removeEntries(const QString &folder)
{
    // A read-only folder lets nothing inside it go.
    const QFile::Permissions permissions = QFile::permissions(folder);
    const QFile::Permissions needed = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    if ((permissions & needed) != needed && !QFile::setPermissions(folder, permissions | needed)) {
        logFailure(folder, "cannot be made writable");
        return false;
    }
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        if (!removeEntry(folder + QLatin1Char('/') + name))
            return false;
    }
    return true;
}

bool removeEntry(const QString &path)
{
    const std::string native = path.toStdString();
    std::string reason;
    // A link is removed itself, never followed: what it points to lies
    // outside the folder being cleared.
    if (FileSystem::entryType(native) == FileSystem::EntryType::Directory) {
        if (!removeEntries(path))
            return false;
        if (!FileSystem::removeDirectory(native, reason)) {
            logFailure(path, reason);
            return false;
        }
        return true;
    }
    if (!FileSystem::removeFile(native, reason)) {
        logFailure(path, reason);
        return false;
    }
    return true;
}

} // namespace

bool removeDirectoryContents(const QString &dir)
{
    const QString folder = QDir::cleanPath(dir);
    switch (FileSystem::entryType(folder.toStdString())) {
    case FileSystem::EntryType::Missing:
        return true;
    case FileSystem::EntryType::Directory:
        return removeEntries(folder);
    default:
        logFailure(folder, "not a folder");
        return false;
    }
}
