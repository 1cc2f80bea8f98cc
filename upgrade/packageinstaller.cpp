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
