#include "upgrade/packagelocation.h"

#include "common/fileerror.h"
#include "common/filesystem.h"
#include "common/joinpath.h"
#include "common/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

const QString folderStep = QStringLiteral("Package folder");

void log(int level, const QString &text)
{
    CLogger::instance()->write(level, text, LogCategory::UpgradeReport);
}

void logEmptyPath(bool fileNameEmpty)
{
    log(LogLevel::Info, QStringLiteral("Download File Path Is Empty:%1").arg(fileNameEmpty ? 1 : 0));
}

// Whoever may write in the package folder can swap the package between its
// check and its unpacking, or slip a link in where the updater writes. Only
// a real folder, not a link, that belongs to this process's user and that
// nobody else may write to will do.
bool isPrivateFolder(const QString &folder, std::string &reason)
{
    const FileSystem::Descriptor directory(FileSystem::openDirectory(folder.toStdString(), reason));
    return directory.isValid() && FileSystem::isOwnedByCurrentUser(directory.get(), reason);
}

// The folder "Lumacast" below the temporary-files location, made safe. A
// link there is removed, never followed. A folder that another user owns or
// may write to is left alone: a new private folder beside it takes its
// place, so that nobody can stop updates by planting one.
QString packageFolder(const QString &location)
{
    const QString folder = location + QStringLiteral("/Lumacast");
    const std::string native = folder.toStdString();
    std::string reason;
    if (FileSystem::entryType(native) == FileSystem::EntryType::Link) {
        if (!FileSystem::removeFile(native, reason)) {
            log(LogLevel::Error, fileErrorText(folderStep, folder, reason));
            return {};
        }
        log(LogLevel::Warn, QStringLiteral("Removed the link that stood where the package folder belongs:%1").arg(folder));
    }
    if (FileSystem::entryType(native) == FileSystem::EntryType::Missing
        && !FileSystem::makePrivateDirectory(native, reason)) {
        log(LogLevel::Error, fileErrorText(folderStep, folder, reason));
        return {};
    }
    if (isPrivateFolder(folder, reason))
        return folder;
    log(LogLevel::Warn, fileErrorText(folderStep, folder, reason));
    QTemporaryDir fresh(location + QStringLiteral("/Lumacast-XXXXXX"));
    if (!fresh.isValid()) {
        log(LogLevel::Error, fileErrorText(folderStep, fresh.path(), fresh.errorString()));
        return {};
    }
    fresh.setAutoRemove(false);
    log(LogLevel::Warn, QStringLiteral("The package goes to the private folder %1 instead.").arg(fresh.path()));
    return fresh.path();
}

} // namespace

QString temporaryFolder()
{
    // On Unix Qt resolves the folder that TMPDIR names, and gives no path
    // when it does not exist; Windows always names one.
    const QString resolved = QDir::tempPath();
    if (!resolved.isEmpty())
        return resolved;
    const QString named = qEnvironmentVariable("TMPDIR");
    return named.isEmpty() ? QStringLiteral("/tmp") : QDir::cleanPath(named);
}

bool checkTemporaryFolder(const QString &folder, std::string &reason)
{
    // Only a file that is made tells that files can be made: a folder's
    // mode says nothing about a read-only mount, nor about root's rights.
    const std::string probe =
        QString(folder + QStringLiteral("/.update-probe-%1").arg(QCoreApplication::applicationPid())).toStdString();
    const int descriptor = FileSystem::openForWriting(probe, true, reason);
    if (descriptor < 0)
        return false;
    FileSystem::closeDescriptor(descriptor);
    return FileSystem::removeFile(probe, reason);
}

QString packageFileName(const QString &downloadAddress)
{
    return downloadAddress.mid(downloadAddress.lastIndexOf(QLatin1Char('/')) + 1);
}

QString buildDownloadFilePath(const QString &fileName)
{
    if (fileName.isEmpty()) {
        logEmptyPath(true);
        return {};
    }
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::TempLocation);
    if (locations.isEmpty()) {
        logEmptyPath(false);
        return {};
    }
    // A name without a base name (".zip", "..") would make the package
    // folder itself the extraction folder, which is cleared before
    // unpacking; a backslash separates folders on Windows.
    if (QFileInfo(fileName).baseName().isEmpty() || fileName.contains(QLatin1Char('\\'))) {
        log(LogLevel::Error, QStringLiteral("Download File Name Is Not Usable:%1").arg(fileName));
        return {};
    }
    const QString folder = packageFolder(locations.first());
    if (folder.isEmpty())
        return {};
    const QString path = folder + QLatin1Char('/') + fileName;
    std::string reason;
    // A leftover link goes itself; what it points to is not the updater's.
    if (FileSystem::entryType(path.toStdString()) != FileSystem::EntryType::Missing
        && !FileSystem::removeFile(path.toStdString(), reason)) {
        log(LogLevel::Error, fileErrorText(QStringLiteral("Package"), path, reason));
        log(LogLevel::Error, QStringLiteral("Download File has exist in local, remove localfile error"));
        return {};
    }
    return path;
}

QString extractionDirectory(const QString &packagePath)
{
    const QFileInfo package(packagePath);
    return joinPath({package.absolutePath(), package.baseName()});
}

QString fallbackExtractionDirectory(const QString &extractionDir, qint64 secondsSinceEpoch)
{
    return joinPath({extractionDir, QString::number(secondsSinceEpoch)});
}

bool hasArchiveSuffix(const QString &packagePath)
{
    const QString suffix = QFileInfo(packagePath).suffix();
    return suffix.contains(QLatin1String("zip")) || suffix.contains(QLatin1String("rar"));
}
