#pragma once

#include "app/upgradeparams.h"
#include "upgrade/diskspace.h"
#include "upgrade/partialdownload.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class PhaseClock;

// What the completion step needs from the window and the process around it.
// The window gives the real ones; tests give their own.
class CompletionHooks
{
public:
    virtual ~CompletionHooks() = default;

    // Moves the progress bar; called from whichever thread does the work.
    virtual void setProgress(int value) = 0;
    // Shows the modal error box and returns once the user has closed it.
    virtual void showError(const QString &text) = 0;
    // Runs work off the GUI thread and returns its result, while the window
    // keeps painting and answering the window system.
    virtual bool runInBackground(const std::function<bool()> &work) = 0;
    // Writes 0, no update running, into the status memory.
    virtual bool markUpdateFinished(QString &error) = 0;
    // Starts the client detached; whether it starts is its own affair.
    virtual void startClient(const QString &program, const QStringList &arguments) = 0;
    // Ends the process with code. The real hook does not return; the
    // completion step returns right after calling it.
    virtual void exit(int code) = 0;
};

// The end of the package download, as the transport reported it.
struct FinishedDownload
{
    int error = 0;
    QString errorString;
    QString packagePath;
    // The MD5 digest of the bytes the transport wrote into the package, and
    // the identity of the file it wrote them into; empty when it reported
    // none.
    QByteArray digest;
    QByteArray fileIdentity;
};

// True when the package's MD5 digest, as 32 lowercase hexadecimal digits,
// equals expectedHex, letter case included. The digest computed while the
// package was written is used when there is one; only without it is the
// package read again.
bool packageMatchesDigest(const FinishedDownload &download, const QString &expectedHex);

// Unpacks the package, which must be the file of packageIdentity unless that
// is empty, and installs it over installDir, moving the bar from
// 80 to 90 while unpacking and on to 93 while the files move into place, and
// marking the phases on clock. refusal gets the text for the user when the
// package is refused for a cause the user can mend (too little disk space).
bool upgradeInstallation(const UpgradeParams &params, const QString &packagePath, const QByteArray &packageIdentity,
                         const QString &installDir, CompletionHooks &hooks, PhaseClock &clock, QString &refusal);

// Before the package is downloaded into partial: takes up what an earlier
// run left of the same download, or removes it, and logs what it found.
void takeUpPartialDownload(PartialDownload &partial);

// Once the server has answered for the package, before any of it is
// written: logs whether the download continues the partial file or starts
// it over, and describes the partial file, so that a transfer cut short can
// be continued by the next run.
void describePartialDownload(PartialDownload &partial, const DownloadResponse &response);

// The rest of an update once its download into partial has ended: checks the
// transfer's result, makes the partial file the package and checks its
// digest, installs the package, marks the update as finished in the status
// memory, restarts the client and ends the process with 0, after a log line
// that says how long each phase took on clock (which timed the download).
// Every failure is logged, then shown in the error box where one is due, and
// ends the process with -1; a transfer that failed keeps the partial file
// for the next run. The checks and the installation run through
// hooks.runInBackground.
void completeUpdate(const UpgradeParams &params, const FinishedDownload &download, PartialDownload &partial,
                    PhaseClock &clock, CompletionHooks &hooks);

// Ends an update whose package would not fit into the temporary folder, as
// the server announced its length, once the transfer has stopped: the
// partial package goes, the shortage is logged and shown, and the process
// ends with -1.
void refuseDownload(PartialDownload &partial, const SpaceShortage &shortage, CompletionHooks &hooks);

// Ends an update that the user cancelled while its package downloaded, once
// the transfer has stopped: keeps the partial package for the next run,
// restarts the client that the user had, since nothing was updated, and ends
// the process with -1. The status memory keeps saying that no update
// finished; no box is shown, as the user chose this.
void cancelUpdate(const UpgradeParams &params, PartialDownload &partial, CompletionHooks &hooks);
