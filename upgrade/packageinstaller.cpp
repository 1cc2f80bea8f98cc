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

// What the journal takes at most per file: three encoded paths, the
// identities of the staged file and the backup, and their records' other
// fields; and for the rest of it.
qint64 journalBytes(const QStringList &files)
{
    qint64 bytes = 4096;
    for (const QString &file : files)
        bytes += 9 * file.toUtf8().size() + 256;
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

void logLines(int level, const QString &text)
{
    CLogger::instance()->writeLines(level, text, LogCategory::UpgradeReport);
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
        logLines(LogLevel::Error, extractor.errorString());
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
    // Logs why the update fails, then puts the installation back as it was.
    const auto fail = [&transaction](const QString &error) {
        logLines(LogLevel::Error, error);
        if (!transaction.rollBack())
            logLines(LogLevel::Error, transaction.errorString());
        return false;
    };
    if (!transaction.plan(extractor.folders(), extractor.files()) || !transaction.prepareStaging())
        return fail(transaction.errorString());
    const bool extracted = extractor.extract(&transaction, callbacks.unpacked);
    logLines(LogLevel::Error, extractor.warningString());
    if (!extracted) {
        logLines(LogLevel::Error, extractor.errorString());
        return fail(QStringLiteral("Extract error"));
    }
    if (!transaction.finishStaging())
        return fail(transaction.errorString());
    callbacks.phaseEnded(QStringLiteral("unpack"));
    // The client may have been started again since start-up; its files can
    // only be replaced while it does not run.
    if (!killProcessByName(clientImageName, params))
        return fail(QStringLiteral("Lumacast process kill error."));
    callbacks.phaseEnded(QStringLiteral("terminate"));
    if (!transaction.swap(callbacks.installed))
        return fail(transaction.errorString());
    // An update whose commit cannot be recorded is left for the next start.
    if (!transaction.commit()) {
        logLines(LogLevel::Error, transaction.errorString());
        return false;
    }
    logLines(LogLevel::Warn, transaction.warningString());
    log(LogLevel::Info, transaction.summary());
    callbacks.phaseEnded(QStringLiteral("install"));
    return true;
}
