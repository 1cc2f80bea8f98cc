#include "upgrade/packageinstaller.h"

#include "app/clienttermination.h"
#include "common/fileerror.h"
#include "common/filesystem.h"
#include "common/logger.h"
#include "upgrade/directorytree.h"
#include "upgrade/packagelocation.h"
#include "upgrade/phaseclock.h"

#include <QDateTime>
#include <QDir>

namespace {

void log(int level, const QString &text)
{
    CLogger::instance()->write(level, text, LogCategory::UpgradeReport);
}

} // namespace

bool installPackage(const QString &packagePath, const QString &installDir, const UpgradeParams &params,
                    const ExtractionProgress &progress, PhaseClock &clock)
{
    if (installDir.isEmpty()) {
        log(LogLevel::Info, QStringLiteral("DstPathDir Is Empty: true !"));
        return false;
    }
    QString extractDir = extractionDirectory(packagePath);
    // A link where the extraction folder belongs is removed, never cleared or
    // written through; the extraction makes the real folder.
    const std::string extractFolder = QDir::cleanPath(extractDir).toStdString();
    std::string reason;
    if (FileSystem::entryType(extractFolder) == FileSystem::EntryType::Link
        && !FileSystem::removeFile(extractFolder, reason)) {
        log(LogLevel::Error, fileErrorText(QStringLiteral("Extraction folder"), QDir::cleanPath(extractDir), reason));
        return false;
    }
    // Old content that cannot be removed would mix with the new package, so
    // the package goes to a fresh folder instead.
    if (!removeDirectoryContents(extractDir)) {
        log(LogLevel::Info, QStringLiteral("StrFileExtractDir:%1").arg(QStringLiteral("delete dir error")));
        extractDir = fallbackExtractionDirectory(extractDir, QDateTime::currentSecsSinceEpoch());
    }
    if (!hasArchiveSuffix(packagePath)) {
        log(LogLevel::Info, QStringLiteral("File is not zip or rar"));
        return false;
    }
    if (!extractZipFile(packagePath, extractDir, progress)) {
        log(LogLevel::Error, QStringLiteral("Extract error"));
        return false;
    }
    clock.mark(QStringLiteral("unpack"));
    // The client may have been started again since start-up; its files can
    // only be replaced while it does not run.
    if (!killProcessByName(clientImageName, params)) {
        log(LogLevel::Error, QStringLiteral("Lumacast process kill error."));
        return false;
    }
    clock.mark(QStringLiteral("terminate"));
    if (!copyDirectoryTree(extractDir, installDir))
        return false;
    clock.mark(QStringLiteral("install"));
    return true;
}
