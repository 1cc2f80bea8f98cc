#pragma once

#include "app/upgradeparams.h"
#include "http/httpbase.h"
#include "upgrade/phaseclock.h"
#include "upgrade/updatecompletion.h"

#include <QMainWindow>

#include <memory>

namespace Ui {
class CUpgradingWidget;
}
class NcFramelessHelper;

// The updater's only window, and the object that carries out the update: it
// downloads the package, and once the download has ended it verifies and
// installs the package, tells the client through the status memory, restarts
// the client and ends the process.
class CUpgradeMainWidget : public QMainWindow, public CHttpBase
{
    Q_OBJECT

public:
    CUpgradeMainWidget(QWidget *parent, UpgradeParams params);
    ~CUpgradeMainWidget() override;

    // Starts downloading the package into the temporary-files folder; true
    // when the transport accepted the request.
    bool startDownload();
    // True when the downloaded package has the digest the client passed.
    bool DetectFileMD5();
    // Unpacks the package, ends the client and copies the new files into
    // installDir, which must not be empty. Runs on a thread of its own while
    // the window keeps painting.
    bool UpgradeLumacast(QString installDir);
    // Shows a modal error box with text, or the contact text when text is
    // empty, and returns the box's result.
    int showErrorMessage(QString text);

    // Runs the rest of the update and ends the process: 0 once the client has
    // been restarted, -1 after any failure.
    void onHttpFinished(int requestCode, const QByteArray &body, qint64 replyHandle, int error,
                        QString errorString) override;
    void onHttpUploadProgress(qint64 replyHandle, qint64 bytesSent, qint64 bytesTotal) override;
    // Moves the bar from 5 to 80 while the package arrives; refuses a
    // package whose announced length does not fit into its folder.
    void onHttpDownloadProgress(qint64 replyHandle, qint64 bytesReceived, qint64 bytesTotal) override;
    // Keeps the digest of the package as the transport wrote it, for DetectFileMD5.
    void onHttpDownloadDigest(qint64 replyHandle, const QByteArray &md5, const QByteArray &fileIdentity) override;
    // Describes the partial package, so that a transfer cut short can be
    // continued by the next run.
    void onHttpDownloadResponse(qint64 replyHandle, const DownloadResponse &response) override;

protected:
    void paintEvent(QPaintEvent *event) override;
    // Closing the window (title bar, taskbar, Alt+F4) while the package
    // downloads cancels the update. Once the completion step has started, a
    // close is refused until the run ends: an install is never cut short.
    void closeEvent(QCloseEvent *event) override;

private slots:
    void slotProgressValueChanged(int value);
    void slotLoadUrlFinish(bool ok);

private:
    void initWebView();
    void initConnections();
    // The download's end as the transport reported it, with the digest it
    // computed for this download.
    FinishedDownload finishedDownload(int error, const QString &errorString) const;

    std::unique_ptr<Ui::CUpgradingWidget> ui;
    NcFramelessHelper *framelessHelper = nullptr;
    UpgradeParams upgradeParams;
    int downloadHandle = -1;
    QString downloadFilePath;
    // The package as it downloads, under a name of its own until it is whole.
    PartialDownload partialDownload;
    qint64 digestHandle = 0;
    QByteArray downloadDigest;
    QByteArray downloadIdentity;
    PhaseClock phaseClock;
    // Set once the download has ended and the completion step runs.
    bool finishing = false;
    // Set once the announced length of the package was checked against the
    // free space.
    bool lengthChecked = false;
};
