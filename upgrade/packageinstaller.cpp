#include "upgrade/packageinstaller.h"

#include "app/clienttermination.h"
#include "common/fileerror.h"
#include "common/filesystem.h"
#include "common/logger.h"
#include "upgrade/directorytree.h"
#include "upgrade/diskspace.h"
#include "upgrade/packagelocation.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {

void log(int level, const QString &text)
{
    CLogger::instance()->write(level, text, LogCategory::UpgradeReport);
}

// What the journal takes at most per file: three percent-encoded paths and
// their record, and for the rest of it.
qint64 journalBytes(const QStringList &files)
{
    qint64 bytes = 4096;
    for (const QString &file : files)
        bytes += 9 * file.toUtf8().size() + 128;
    return bytes;
}

// Every file is written twice: into the extraction folder and, staged,
// beside its destination, where the old file stays as a backup until the
// update commits. Where both are on one file system their needs add up.
bool hasRoomToInstall(const ZipExtractor &extractor, const QString &extractDir, const QString &installDir,
                      SpaceShortage &shortage)
{
    // The folders may not exist yet; their file systems are their parents'.
    const QString extractFolder = QFileInfo(QDir::cleanPath(extractDir)).absolutePath();
    const QString installFolder = QDir::cleanPath(installDir);
    const qint64 extracted = extractor.unpackedBytes(fileSystemBlockSize(extractFolder));
    const qint64 installed = extractor.unpackedBytes(fileSystemBlockSize(installFolder))
                             + journalBytes(extractor.files());
    if (onSameFileSystem(extractFolder, installFolder))
        return hasRoomFor(installFolder, extracted + installed, shortage);
    return hasRoomFor(installFolder, installed, shortage) && hasRoomFor(extractFolder, extracted, shortage);
}

} // namespace

bool installPackage(const QString &packagePath, const QByteArray &packageIdentity, const QString &installDir,
                    const UpgradeParams &params, const InstallCallbacks &callbacks)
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
    ZipExtractor extractor;
    if (!extractor.open(packagePath, extractDir)) {
        log(LogLevel::Error, QStringLiteral("Extract error"));
        return false;
    }
    if (!packageIdentity.isEmpty() && extractor.fileIdentity() != packageIdentity) {
        log(LogLevel::Error, fileErrorText(QStringLiteral("Package"), packagePath,
                                           QStringLiteral("not the file that was downloaded and checked")));
        log(LogLevel::Error, QStringLiteral("Extract error"));
        return false;
    }
    SpaceShortage shortage;
    if (!hasRoomToInstall(extractor, extractDir, installDir, shortage)) {
        log(LogLevel::Error, shortageLogText(shortage));
        callbacks.refused(shortageBoxText(shortage));
        return false;
    }
    // The new files are staged beside their destinations while they are
    // unpacked; the client does not see them before the swap.
    InstallTransaction transaction(installDir);
    if (!transaction.plan(extractor.folders(), extractor.files()))
        return false;
    if (!transaction.prepareStaging()) {
        transaction.rollBack();
        return false;
    }
    if (!extractor.extract(&transaction, callbacks.unpacked)) {
        log(LogLevel::Error, QStringLiteral("Extract error"));
        transaction.rollBack();
        return false;
    }
    if (!transaction.finishStaging()) {
        transaction.rollBack();
        return false;
    }
    callbacks.phaseEnded(QStringLiteral("unpack"));
    // The client may have been started again since start-up; its files can
    // only be replaced while it does not run.
    if (!killProcessByName(clientImageName, params)) {
        log(LogLevel::Error, QStringLiteral("Lumacast process kill error."));
        transaction.rollBack();
        return false;
    }
    callbacks.phaseEnded(QStringLiteral("terminate"));
    if (!transaction.swap(callbacks.installed) || !transaction.commit()) {
        transaction.rollBack();
        return false;
    }
    callbacks.phaseEnded(QStringLiteral("install"));
    return true;
}
