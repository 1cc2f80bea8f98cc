#include "upgrade/updatecompletion.h"

#include "app/clienttermination.h"
#include "app/sharedtexts.h"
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

} // namespace

bool packageMatchesDigest(const FinishedDownload &download, const QString &expectedHex)
{
    if (download.digest.isEmpty())
        return fileMatchesMd5(download.packagePath, expectedHex);
    return QString::fromLatin1(download.digest.toHex()) == expectedHex;
}

bool upgradeInstallation(const UpgradeParams &params, const QString &packagePath, const QByteArray &packageIdentity,
                         const QString &installDir, CompletionHooks &hooks, PhaseClock &clock)
{
    InstallCallbacks callbacks;
    callbacks.unpacked = [&hooks](int entryNumber, int entryCount) {
        hooks.setProgress(ProgressScale::unpackValue(entryNumber, entryCount));
    };
    callbacks.installed = [&hooks](int fileNumber, int fileCount) {
        hooks.setProgress(ProgressScale::installValue(fileNumber, fileCount));
    };
    callbacks.phaseEnded = [&clock](const QString &phase) { clock.mark(phase); };
    return installPackage(packagePath, packageIdentity, installDir, params, callbacks);
}

void completeUpdate(const UpgradeParams &params, const FinishedDownload &download, PhaseClock &clock,
                    CompletionHooks &hooks)
{
    clock.mark(QStringLiteral("download"));
    if (download.error != 0) {
        fail(hooks, download.errorString, download.errorString + contactServiceText());
        return;
    }
    if (!hooks.runInBackground([&] { return packageMatchesDigest(download, params.downloadFileMd5); })) {
        fail(hooks, QStringLiteral("DetectFileMD5: error!"), contactServiceText());
        return;
    }
    clock.mark(QStringLiteral("verify"));
    const QString installDir = params.lumacastUpdatePath.isEmpty() ? QString() : joinPath({params.lumacastUpdatePath});
    if (!hooks.runInBackground([&] { return upgradeInstallation(params, download.packagePath, download.fileIdentity, installDir, hooks,
                                                                    clock);
        })) {
        fail(hooks, QStringLiteral("UpgradeLumacast: error!"), contactServiceText());
        return;
    }
    hooks.setProgress(ProgressScale::Installed);

    QString statusError;
    if (!hooks.markUpdateFinished(statusError)) {
        fail(hooks, statusError, QString());
        return;
    }
    hooks.startClient(clientProgramPath(params.lumacastProgressPath), {params.lumacastParam});
    hooks.setProgress(ProgressScale::Restarted);
    clock.mark(QStringLiteral("finish"));
    CLogger::instance()->write(LogLevel::Info, clock.summary(), LogCategory::UpgradeReport);
    hooks.exit(0);
}
