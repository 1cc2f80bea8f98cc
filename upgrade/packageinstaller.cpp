#include "upgrade/packageinstaller.h"

#include "app/clienttermination.h"
#include "common/fileerror.h"
#include "common/filesystem.h"
#include "common/logger.h"
#include "upgrade/directorytree.h"
#include "upgrade/packagelocation.h"

#include <QDateTime>
#include <QDir>

namespace {

void log(int level, const QString &text)
{
    CLogger::instance()->write(level, text, LogCategory::UpgradeReport);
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
    callbacks.phaseEnded(QStringLiteral("install"));
    return true;
}
