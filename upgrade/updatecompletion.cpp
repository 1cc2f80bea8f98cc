/*
 * Finishes an update run around its package download. completeUpdate goes from the transfer result
 * to completing the partial file, an MD5 check and installPackage (both through
 * hooks.runInBackground), then the finished status, a client restart and exit 0. Every failure
 * goes through fail, which logs, shows a box when given text and exits with -1, after which the
 * caller returns at once. The clock is marked after the download, after verifying, at each phase
 * the installer reports, and at the end, and its summary is logged only on success.
 */
#include "upgrade/updatecompletion.h"

#include "app/clienttermination.h"
#include "app/sharedtexts.h"
#include "common/joinpath.h"
#include "common/logger.h"
#include "http/httpbase.h"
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

void logLines(int level, const QString &text)
{
    CLogger::instance()->writeLines(level, text, LogCategory::UpgradeReport);
}

// A transfer that was cut short leaves the part that arrived for the next
// run, which asks only for the rest.
void keepPartial(PartialDownload &partial)
{
    const bool kept = partial.keep();
    logLines(LogLevel::Info, partial.notes());
    if (!kept)
        logLines(LogLevel::Error, partial.errorString());
}

// The contact text, after what the user can mend, when there is something.
QString withContactText(const QString &text)
{
    // An empty text gives the contact text alone, with no blank line before it.
    return text.isEmpty() ? contactServiceText() : text + QLatin1Char('\n') + contactServiceText();
}

void restartClient(const UpgradeParams &params, CompletionHooks &hooks)
{
    hooks.startClient(clientProgramPath(params.lumacastProgressPath), {params.lumacastParam});
}

} // namespace

void takeUpPartialDownload(PartialDownload &partial)
{
    const bool takenUp = partial.takeUp();
    logLines(LogLevel::Info, partial.notes());
    if (!takenUp)
        logLines(LogLevel::Error, partial.errorString());
}

void describePartialDownload(PartialDownload &partial, const DownloadResponse &response)
{
    const QString shown = partial.address();
    // An offset above 0 means the server resumed the transfer; otherwise a non-empty validator
    // means an earlier part existed and is being fetched whole. With neither, only describe runs.
    if (response.offset > 0)
        logLines(LogLevel::Info, QStringLiteral("Continuing the download of %1 at byte %2 of %3.")
                                     .arg(shown)
                                     .arg(response.offset)
                                     .arg(response.totalLength));
    else if (!partial.validator().isEmpty())
        logLines(LogLevel::Info, QStringLiteral("Downloading all of %1 again: the server's copy has changed, or the "
                                                "server does not send parts of it.")
                                     .arg(shown));
    // A failure to describe is only a warning; the download goes on.
    if (!partial.describe(response))
        logLines(LogLevel::Warn, partial.errorString());
}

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
    // The callbacks hold references to hooks, clock and refusal, which stay valid because
    // installPackage runs within this call.
    callbacks.unpacked = [&hooks](int entryNumber, int entryCount) {
        hooks.setProgress(ProgressScale::unpackValue(entryNumber, entryCount));
    };
    callbacks.installed = [&hooks](int fileNumber, int fileCount) {
        hooks.setProgress(ProgressScale::installValue(fileNumber, fileCount));
    };
    callbacks.phaseEnded = [&clock](const QString &phase) { clock.mark(phase); };
    // Each refusal overwrites the text, so the last one reaches the error box.
    callbacks.refused = [&refusal](const QString &text) { refusal = text; };
    return installPackage(packagePath, packageIdentity, installDir, params, callbacks);
}

void completeUpdate(const UpgradeParams &params, const FinishedDownload &download, PartialDownload &partial,
                    PhaseClock &clock, CompletionHooks &hooks)
{
    // Marked before the error check, so this phase ends even for a failed transfer.
    clock.mark(QStringLiteral("download"));
    if (download.error != 0) {
        keepPartial(partial);
        // The box gets the transport's error with the contact text appended directly, without a
        // separator.
        fail(hooks, download.errorString, download.errorString + contactServiceText());
        return;
    }
    // Whole, the download is the package, checked and unpacked under its
    // own name.
    const bool inPlace = partial.complete();
    // complete's notes are logged either way: as a warning when it succeeded, as an error when it
    // failed.
    logLines(inPlace ? LogLevel::Warn : LogLevel::Error, partial.errorString());
    // When complete fails, the digest check is skipped; both failures log the same line.
    if (!inPlace || !hooks.runInBackground([&] { return packageMatchesDigest(download, params.downloadFileMd5); })) {
        fail(hooks, QStringLiteral("DetectFileMD5: error!"), contactServiceText());
        return;
    }
    clock.mark(QStringLiteral("verify"));
    const QString installDir = params.lumacastUpdatePath.isEmpty() ? QString() : joinPath({params.lumacastUpdatePath});
    QString refusal;
    // An empty refusal means a failure the user cannot mend, so withContactText shows only the
    // contact text.
    if (!hooks.runInBackground([&] { return upgradeInstallation(params, download.packagePath, download.fileIdentity, installDir, hooks,
                                                                    clock, refusal);
        })) {
        fail(hooks, QStringLiteral("UpgradeLumacast: error!"), withContactText(refusal));
        return;
    }
    hooks.setProgress(ProgressScale::Installed);

    QString statusError;
    // A status that cannot be written ends with -1 and no box, since fail gets a null box text.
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

void refuseDownload(PartialDownload &partial, const SpaceShortage &shortage, CompletionHooks &hooks)
{
    // What would not fit anyway is of no use to the next run either.
    if (!partial.discard())
        logLines(LogLevel::Error, partial.errorString());
    fail(hooks, shortageLogText(shortage), withContactText(shortageBoxText(shortage)));
}

void cancelUpdate(const UpgradeParams &params, PartialDownload &partial, CompletionHooks &hooks)
{
    // Unlike refuseDownload, the partial file is kept, and the exit code is -1 although the client
    // restarts.
    keepPartial(partial);
    CLogger::instance()->write(LogLevel::Info, QStringLiteral("Update cancelled by the user."),
                               LogCategory::UpgradeReport);
    restartClient(params, hooks);
    hooks.exit(-1);
}
