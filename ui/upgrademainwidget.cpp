/*
 * The updater's main window. It starts the package download, shows progress, and hands each ending
 * (finish, cancel, no room) to workflow functions through WindowCompletionHooks built on the
 * window and its progress bar. Download callbacks arrive by reply handle: progress and response
 * reports act only when their handle matches downloadHandle, and the stored digest is used only
 * when its handle matches too. Once finishing is set, the run's outcome has been handed over, and
 * a close request only changes the label.
 */
#include "ui/upgrademainwidget.h"
#include "ui_upgradingwidget.h"

#include "app/sharedtexts.h"
#include "ui/ncframelesshelper.h"
#include "ui/windowcompletionhooks.h"
#include "upgrade/packagelocation.h"
#include "upgrade/progressscale.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QStyleOption>
#include <QWebEngineProfile>
#include <QWebEngineSettings>


namespace {

// The same code starts the download and aborts it, on close and when space runs short.
constexpr int DownloadRequestCode = 2;
// 1800 seconds, that is 30 minutes, allowed for the download request.
constexpr int DownloadTimeoutSeconds = 1800;

} // namespace

CUpgradeMainWidget::CUpgradeMainWidget(QWidget *parent, UpgradeParams params)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::CUpgradingWidget>())
    , upgradeParams(std::move(params))
{
    ui->setupUi(this);

    // Parented to the window, so it is deleted with it; the window can be dragged but not resized
    // at its edges.
    framelessHelper = new NcFramelessHelper(this);
    framelessHelper->setMovable(true);
    framelessHelper->setResizable(false);
    framelessHelper->attachTo(this);

    setWindowModality(Qt::WindowModal);
    // Runs after attachTo, adding stays-on-top to the flags the helper has already made frameless.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground, true);

    initWebView();
    initConnections();
    ui->upgradingProgressBar->setValue(ProgressScale::Constructed);
}

CUpgradeMainWidget::~CUpgradeMainWidget() = default;

void CUpgradeMainWidget::initWebView()
{
    QWebEngineView *view = ui->webEngineView;
    if (!upgradeParams.downloadReasonUrl.isEmpty()) {
        // Visited links are cleared only when a reason page is given; otherwise the view stays
        // empty.
        QWebEngineProfile::defaultProfile()->clearAllVisitedLinks();
        view->setUrl(QUrl(upgradeParams.downloadReasonUrl, QUrl::TolerantMode));
    }
    view->setAutoFillBackground(true);
    view->setStyleSheet(QStringLiteral("background:transparent;"));
    view->page()->setBackgroundColor(Qt::transparent);
    view->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
}

void CUpgradeMainWidget::initConnections()
{
    connect(ui->webEngineView, SIGNAL(loadFinished(bool)), this, SLOT(slotLoadUrlFinish(bool)));
    connect(ui->upgradingProgressBar, &QProgressBar::valueChanged, this, &CUpgradeMainWidget::slotProgressValueChanged);
}

void CUpgradeMainWidget::slotProgressValueChanged(int value)
{
    ui->label_ProgressValue->setText(QString::number(value) + QLatin1Char('%'));
}

void CUpgradeMainWidget::slotLoadUrlFinish(bool ok)
{
    // A page that failed to load leaves the view blank on the card, which
    // is all that matters here.
    Q_UNUSED(ok)
    ui->webEngineView->page()->setBackgroundColor(Qt::transparent);
}

void CUpgradeMainWidget::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    // Lets the style sheet paint the window itself.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void CUpgradeMainWidget::closeEvent(QCloseEvent *event)
{
    // The window never closes by itself: either the run ends the process,
    // or it goes on.
    event->ignore();
    if (finishing) {
        ui->label_upgrading->setText(QObject::tr("Finishing the update, please wait..."));
        // Once finishing is set, the outcome is already under way, so a close request only changes
        // the label.
        return;
    }
    // The partial package is whole on the disk only once the transfer has
    // let go of it.
    abortRequest(DownloadRequestCode);
    WindowCompletionHooks hooks(*this, *ui->upgradingProgressBar);
    cancelUpdate(upgradeParams, partialDownload, hooks);
}

bool CUpgradeMainWidget::startDownload()
{
    const QString path = buildDownloadFilePath(packageFileName(upgradeParams.downloadAddress));
    // An empty path means no package location could be built; runUpdater then shows the contact
    // text and returns -1.
    if (path.isEmpty())
        return false;
    downloadFilePath = path;
    if (!QDir().mkpath(QFileInfo(downloadFilePath).absolutePath()))
        return false;
    partialDownload = PartialDownload(downloadFilePath, upgradeParams.downloadAddress, upgradeParams.downloadFileMd5);
    takeUpPartialDownload(partialDownload);
    // Started just before the request, so the clock times the download phase that is later passed
    // on to the install.
    phaseClock.start();
    downloadHandle = httpDownload(upgradeParams.downloadAddress, DownloadRequestCode, DownloadTimeoutSeconds,
                                  partialDownload.path(), partialDownload.validator());
    // -1 means the request was not started.
    return downloadHandle != -1;
}

void CUpgradeMainWidget::onHttpUploadProgress(qint64 replyHandle, qint64 bytesSent, qint64 bytesTotal)
{
    Q_UNUSED(replyHandle)
    Q_UNUSED(bytesSent)
    Q_UNUSED(bytesTotal)
}

void CUpgradeMainWidget::onHttpDownloadProgress(qint64 replyHandle, qint64 bytesReceived, qint64 bytesTotal)
{
    // A total of zero is ignored; a negative (unknown) total still moves the bar but skips the
    // space check.
    if (replyHandle != static_cast<qint64>(downloadHandle) || bytesTotal == 0)
        return;
    // The first report with a length tells whether the package fits at all;
    // what has arrived is on the disk already.
    if (bytesTotal > 0 && !lengthChecked) {
        lengthChecked = true;
        SpaceShortage shortage;
        // Only the bytes still to come need room: with a total of 100 MB and 40 MB received, 60 MB
        // must fit.
        if (!hasRoomFor(QFileInfo(downloadFilePath).absolutePath(), bytesTotal - bytesReceived, shortage)) {
            // Set before the abort, so any later close request or finish report finds the run
            // already handed over.
            finishing = true;
            abortRequest(DownloadRequestCode);
            WindowCompletionHooks hooks(*this, *ui->upgradingProgressBar);
            refuseDownload(partialDownload, shortage, hooks);
            return;
        }
    }
    ui->upgradingProgressBar->setValue(ProgressScale::downloadValue(bytesReceived, bytesTotal));
}

void CUpgradeMainWidget::onHttpDownloadDigest(qint64 replyHandle, const QByteArray &md5, const QByteArray &fileIdentity)
{
    // Kept whatever its handle; finishedDownload uses it only when the handle matches the
    // download.
    digestHandle = replyHandle;
    downloadDigest = md5;
    downloadIdentity = fileIdentity;
}

void CUpgradeMainWidget::onHttpDownloadResponse(qint64 replyHandle, const DownloadResponse &response)
{
    if (replyHandle == static_cast<qint64>(downloadHandle))
        describePartialDownload(partialDownload, response);
}

FinishedDownload CUpgradeMainWidget::finishedDownload(int error, const QString &errorString) const
{
    FinishedDownload download;
    download.error = error;
    download.errorString = errorString;
    download.packagePath = downloadFilePath;
    if (digestHandle == static_cast<qint64>(downloadHandle)) {
        download.digest = downloadDigest;
        download.fileIdentity = downloadIdentity;
    }
    return download;
}

bool CUpgradeMainWidget::DetectFileMD5()
{
    // Checks the package with no error and an empty error text.
    return packageMatchesDigest(finishedDownload(0, QString()), upgradeParams.downloadFileMd5);
}

bool CUpgradeMainWidget::UpgradeLumacast(QString installDir)
{
    WindowCompletionHooks hooks(*this, *ui->upgradingProgressBar);
    QString refusal;
    return hooks.runInBackground(
        [&] { return upgradeInstallation(upgradeParams, downloadFilePath, finishedDownload(0, QString()).fileIdentity,
                                         installDir, hooks, phaseClock, refusal); });
}

int CUpgradeMainWidget::showErrorMessage(QString text)
{
    // An empty text falls back to the contact-service text.
    if (text.isEmpty())
        text = contactServiceText();
    QMessageBox box(QMessageBox::Question, QObject::tr("Error"), text, QMessageBox::Ok, this,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    return box.exec();
}

void CUpgradeMainWidget::onHttpFinished(int requestCode, const QByteArray &body, qint64 replyHandle, int error,
                                        QString errorString)
{
    Q_UNUSED(requestCode)
    Q_UNUSED(body)
    downloadHandle = static_cast<int>(replyHandle);
    // A request that was never sent has nothing to install.
    if (downloadHandle == 0)
        return;
    // Set before completing, so a close request during completion only shows the waiting label.
    finishing = true;
    WindowCompletionHooks hooks(*this, *ui->upgradingProgressBar);
    completeUpdate(upgradeParams, finishedDownload(error, errorString), partialDownload, phaseClock, hooks);
}
