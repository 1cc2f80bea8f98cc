#include "upgrade/updatecompletion.h"

#include "app/clienttermination.h"
#include "app/sharedtexts.h"
#include "common/fileerror.h"
#include "common/filesystem.h"
#include "common/joinpath.h"
#include "common/logger.h"
#include "upgrade/filedigest.h"
#include "upgrade/packageinstaller.h"
#include "upgrade/phaseclock.h"
#include "upgrade/progressscale.h"

namespace {

// Logs the failure, shows boxText in the error box unless it is null, and
// ends the process with -1.
void fail(CompletionHooks &hooks, const QString &logText, const QString &boxText)
{
    CLogger::instance()->write(LogLevel::Error, logText, LogCategory::UpgradeReport);
    if (!boxText.isNull())
        hooks.showError(boxText);
    hooks.exit(-1);
}

// A package that did not arrive whole is of no use to anyone and may fill
// the disk; a failed removal is logged with its cause.
void removePartialPackage(const QString &packagePath)
{
    const std::string path = packagePath.toStdString();
    std::string reason;
    if (packagePath.isEmpty() || FileSystem::entryType(path) == FileSystem::EntryType::Missing
        || FileSystem::removeFile(path, reason))
        return;
    CLogger::instance()->write(LogLevel::Error, fileErrorText(QStringLiteral("Package"), packagePath, reason),
                               LogCategory::UpgradeReport);
}

// The contact text, after what the user can mend, when there is something.
QString withContactText(const QString &text)
{
    return text.isEmpty() ? contactServiceText() : text + QLatin1Char('\n') + contactServiceText();
}

void restartClient(const UpgradeParams &params, CompletionHooks &hooks)
{
    hooks.startClient(clientProgramPath(params.lumacastProgressPath), {params.lumacastParam});
}

} // namespace

bool packageMatchesDigest(const FinishedDownload &download, const QString &expectedHex)
{
    if (download.digest.isEmpty())
        return fileMatchesMd5(download.packagePath, expectedHex);
    return QString::fromLatin1(download.digest.toHex()) == expectedHex;
}

bool upgradeInstallation(const UpgradeParams &params, const QString &packagePath, const QByteArray &packageIdentity,
                         const QString &installDir, CompletionHooks &hooks, PhaseClock &clock, QString &refusal)
{
    InstallCallbacks callbacks;
    callbacks.unpacked = [&hooks](int entryNumber, int entryCount) {
        hooks.setProgress(ProgressScale::unpackValue(entryNumber, entryCount));
    };
    callbacks.installed = [&hooks](int fileNumber, int fileCount) {
        hooks.setProgress(ProgressScale::installValue(fileNumber, fileCount));
    };
    callbacks.phaseEnded = [&clock](const QString &phase) { clock.mark(phase); };
    callbacks.refused = [&refusal](const QString &text) { refusal = text; };
    return installPackage(packagePath, packageIdentity, installDir, params, callbacks);
}

void completeUpdate(const UpgradeParams &params, const FinishedDownload &download, PhaseClock &clock,
                    CompletionHooks &hooks)
{
    clock.mark(QStringLiteral("download"));
    if (download.error != 0) {
        removePartialPackage(download.packagePath);
        fail(hooks, download.errorString, download.errorString + contactServiceText());
        return;
    }
    if (!hooks.runInBackground([&] { return packageMatchesDigest(download, params.downloadFileMd5); })) {
        fail(hooks, QStringLiteral("DetectFileMD5: error!"), contactServiceText());
        return;
    }
    clock.mark(QStringLiteral("verify"));
    const QString installDir = params.lumacastUpdatePath.isEmpty() ? QString() : joinPath({params.lumacastUpdatePath});
    QString refusal;
    if (!hooks.runInBackground([&] { return upgradeInstallation(params, download.packagePath, download.fileIdentity, installDir, hooks,
                                                                    clock, refusal);
        })) {
        fail(hooks, QStringLiteral("UpgradeLumacast: error!"), withContactText(refusal));
        return;
    }
    hooks.setProgress(ProgressScale::Installed);

    QString statusError;
    if (!hooks.markUpdateFinished(statusError)) {
        fail(hooks, statusError, QString());
        return;
    }
    restartClient(params, hooks);
    hooks.setProgress(ProgressScale::Restarted);
    clock.mark(QStringLiteral("finish"));
    CLogger::instance()->write(LogLevel::Info, clock.summary(), LogCategory::UpgradeReport);
    hooks.exit(0);
}

void refuseDownload(const QString &packagePath, const SpaceShortage &shortage, CompletionHooks &hooks)
{
    removePartialPackage(packagePath);
    fail(hooks, shortageLogText(shortage), withContactText(shortageBoxText(shortage)));
}

void cancelUpdate(const UpgradeParams &params, const QString &packagePath, CompletionHooks &hooks)
{
    removePartialPackage(packagePath);
    CLogger::instance()->write(LogLevel::Info, QStringLiteral("Update cancelled by the user."),
                               LogCategory::UpgradeReport);
    restartClient(params, hooks);
    hooks.exit(-1);
}
