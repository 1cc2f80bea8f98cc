/*
 * Picks one of the FileSystem open calls that do not follow a link from the Qt open mode, then
 * hands the descriptor it returns to the QFile.
 */
#include "common/openwithoutfollowing.h"

#include "common/filesystem.h"

bool openWithoutFollowing(QFile &file, const QString &path, QIODevice::OpenMode mode, QString &reason)
{
    std::string systemReason;
    const std::string name = path.toStdString();
    // Append is tested first, so it wins over WriteOnly; a mode with neither flag opens for
    // reading.
    const int descriptor = mode.testFlag(QIODevice::Append)
                               ? FileSystem::openForAppending(name, systemReason)
                               : mode.testFlag(QIODevice::WriteOnly)
                               ? FileSystem::openForWriting(name, mode.testFlag(QIODevice::NewOnly), systemReason)
                               : FileSystem::openForReading(name, systemReason);
    if (descriptor < 0) {
        reason = QString::fromStdString(systemReason);
        return false;
    }
    // NewOnly is cleared because the file has already been created; if QFile refuses the
    // descriptor, it is closed here.
    if (!file.open(descriptor, mode & ~QIODevice::NewOnly, QFileDevice::AutoCloseHandle)) {
        FileSystem::closeDescriptor(descriptor);
        reason = file.errorString();
        return false;
    }
    return true;
}
