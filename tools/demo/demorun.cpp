/*
 * Runs one complete update demonstration. prepare writes a version 1.0 installation and a zipped
 * 2.0 package, then starts a loopback HTTP server thread that serves the package slowly along with
 * an HTML page. startClient launches the sample client and waits for its PID. runUpdater starts
 * the updater with arguments that point at the server and the installation, waits for it to end
 * and can take screenshots on the way. check compares the installed files with the packed bytes
 * and confirms that the client was restarted and that the status memory reads 0. run chains these
 * steps in that order, stops at the first failure, and each step reports through a shared error
 * string and prints its lines with say.
 */
#include "tools/demo/demorun.h"

#include "tools/devsupport/testfiles.h"
#include "tools/devsupport/testprocess.h"
#include "tools/devsupport/updaterrun.h"
#include "tools/devsupport/zipbuilder.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QStandardPaths>
#include <QTextStream>
#include <QThread>
#include <QTimer>

namespace {

// Route on the loopback server, and also the tail of the package's path under the server/
// subfolder.
const QString packagePath = QStringLiteral("/releases/lumacast-2.0.zip");
// Handed to the updater as a single --LumacastParam value; check later expects the new client's
// log line to end with exactly this text.
const QString clientParameter = QStringLiteral("--after-update --from 1.0");
// One mebibyte per second, which becomes the response's throttle rate.
constexpr qint64 DownloadRate = 1024 * 1024;
// Milliseconds the server waits before it begins answering the package request.
constexpr int AnswerDelayMs = 2500;

// The sample client: notes each start and version in client.log and its PID
// in client.pid, then waits like a running program.
const QByteArray clientScript = QByteArrayLiteral(
    "#!/bin/sh\n"
    "# Stand-in for the Lumacast client in the update demo.\n"
    "folder=$(dirname \"$0\")\n"
    "echo \"Lumacast $(cat \"$folder/version.txt\") started with: $*\" >> \"$folder/client.log\"\n"
    "echo $$ > \"$folder/client.pid\"\n"
    "sleep 3600 &\n"
    "wait\n");

// Served at /why-update.html, whose URL reaches the updater as --DownloadReasonUrl.
const QByteArray explanatoryPage = QByteArrayLiteral(R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Lumacast 2.0</title>
<style>
  html, body { margin: 0; background: transparent; font-family: "DejaVu Sans", sans-serif; color: #ffffff; }
  h1 { font-size: 21px; margin: 6px 0 10px; text-shadow: 0 1px 2px rgba(160, 70, 0, 0.35); }
  p { font-size: 13px; margin: 0 0 8px; width: 250px; line-height: 1.45; }
  ul { font-size: 13px; margin: 0; padding-left: 18px; width: 240px; line-height: 1.6; }
</style></head>
<body>
  <h1>Lumacast 2.0 is on its way</h1>
  <p>The new version is being installed. Lumacast starts again by itself when it is done.</p>
  <ul><li>Starts twice as fast</li><li>New video codecs</li><li>A lighter look</li></ul>
</body></html>
)");

// The package's files, by path; the zip holds them in this order.
QList<QPair<QString, QByteArray>> packageFiles()
{
    // Each call draws fresh random bytes for the two .so files, so prepare keeps one list in
    // m_packageFiles and check compares against that same list.
    return {
        {QStringLiteral("Lumacast.exe"), clientScript},
        {QStringLiteral("version.txt"), "2.0\n"},
        {QStringLiteral("README.txt"), "Lumacast 2.0\n\nStarts twice as fast, plays more video formats.\n"},
        {QStringLiteral(".lumacastrc"), "theme=light\n"},
        {QStringLiteral("bin/engine.so"), TestFiles::randomBytes(3 * 1024 * 1024)},
        {QStringLiteral("bin/codecs/av1.so"), TestFiles::randomBytes(1536 * 1024)},
        {QStringLiteral("docs/whatsnew.txt"), QByteArray("Faster start. New codecs. A lighter look.\n").repeated(2000)},
    };
}

// Divides by 1048576 and keeps one decimal: 3145728 bytes gives "3.0 MiB".
QString mebibytes(qint64 bytes)
{
    return QString::number(bytes / 1048576.0, 'f', 1) + QStringLiteral(" MiB");
}

// The X window of the updater's main window, 0 while there is none.
WId findUpdaterWindow()
{
    // The window is found by running xdotool with a regular expression over the two possible
    // titles. If the tool cannot start or gives no answer within 5 s, waitForFinished fails and
    // the function returns 0. Empty or unparsable output also converts to 0.
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--name"), QStringLiteral("^(MainWindow|Lumacast 升级)$")});
    if (!search.waitForFinished(5000))
        return 0;
    return search.readAllStandardOutput().split('\n').value(0).trimmed().toULongLong();
}

} // namespace

// Only stores the settings; nothing is written or started until run.
DemoRun::DemoRun(const QString &updater, const QString &folder, bool screenshots)
    : m_updater(updater)
    , m_folder(folder)
    , m_screenshots(screenshots)
{
}

// The label is left-aligned in 16 columns so that the texts of all lines start in the same column.
void DemoRun::say(const QString &label, const QString &text) const
{
    QTextStream(stdout) << QStringLiteral("  %1 %2\n").arg(label, -16).arg(text);
}

bool DemoRun::run()
{
    QTextStream(stdout) << "Lumacast update demo: a real update of a sample installation\n";
    QString error;
    // The && chain runs each step only when the previous one succeeded, so error holds the message
    // of the first step that failed.
    const bool worked = prepare(error) && startClient(error) && runUpdater(error) && check(error);
    if (!m_screenshotFiles.isEmpty())
        say(QStringLiteral("screenshots"), m_screenshotFiles.join(QStringLiteral(", ")));
    const QString logs = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                         + QStringLiteral("/update/log/");
    say(QStringLiteral("logs"), logs + QStringLiteral(" (upgradeReport/: the update steps, docDebug/: the HTTP trace)"));
    // Runs whether or not the update worked, so that the restarted client does not stay behind
    // after the demo.
    stopRestartedClient();
    if (worked) {
        QTextStream(stdout) << "The update worked.\n";
        return true;
    }
    QTextStream(stdout) << "The update did not work: " << error << '\n'
                        << "The updater's own messages are in " << m_folder << "/updater-output.txt\n";
    return false;
}

bool DemoRun::prepare(QString &error)
{
    // The folder is emptied on every run so that a client.pid or client.log from an earlier run
    // cannot satisfy the polling below. A folder that does not exist yet counts as removed.
    if (!QDir(m_folder).removeRecursively() || !QDir().mkpath(m_folder)) {
        error = QStringLiteral("cannot prepare the folder ") + m_folder;
        return false;
    }
    const QString installation = m_folder + QStringLiteral("/installation/");
    // rwxr-xr-x. The same bits go to Lumacast.exe inside the zip so that the unpacked client can
    // be run.
    const QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                          | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    // The 1.0 installation carries user-settings.ini, which the package lacks, so that check can
    // show the updater leaves such files alone.
    const bool installed = TestFiles::write(installation + QStringLiteral("Lumacast.exe"), clientScript)
                           && QFile::setPermissions(installation + QStringLiteral("Lumacast.exe"), executable)
                           && TestFiles::write(installation + QStringLiteral("version.txt"), "1.0\n")
                           && TestFiles::write(installation + QStringLiteral("README.txt"), "Lumacast 1.0\n")
                           && TestFiles::write(installation + QStringLiteral("bin/engine.so"), TestFiles::randomBytes(1024 * 1024))
                           && TestFiles::write(installation + QStringLiteral("user-settings.ini"), "[player]\nvolume=80\n");
    m_packageFiles = packageFiles();
    ZipBuilder package;
    for (const auto &file : qAsConst(m_packageFiles))
        package.file(file.first, file.second, file.first == QLatin1String("Lumacast.exe") ? executable : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // For example <folder>/server/releases/lumacast-2.0.zip.
    const QString packageFile = m_folder + QStringLiteral("/server") + packagePath;
    if (!installed || !package.write(packageFile)) {
        error = QStringLiteral("cannot write the sample installation and package");
        return false;
    }
    // MD5 and size are taken from the bytes on disk, so they describe exactly what the server
    // sends. The MD5 goes to --DownLoadFileMD5, and the size decides when the half-download
    // screenshot is due.
    const QByteArray packageBytes = TestFiles::read(packageFile);
    m_packageMd5 = QString::fromLatin1(QCryptographicHash::hash(packageBytes, QCryptographicHash::Md5).toHex());
    m_packageSize = packageBytes.size();

    // Listens on a free port inside the server's thread; on failure the server fills in error.
    if (!m_server.start(error))
        return false;
    // Slowed down so that the window can be watched: a pause before the
    // answer, then about a mebibyte a second.
    LoopbackResponse answer;
    answer.filePath = packageFile;
    answer.delayMs = AnswerDelayMs;
    answer.bytesPerSecond = DownloadRate;
    // A response with filePath streams the zip from disk in chunks rather than holding it in
    // memory.
    m_server.server().setResponse(packagePath, answer);
    m_server.server().serveData(QStringLiteral("/why-update.html"), explanatoryPage, "text/html; charset=utf-8");
    say(QStringLiteral("package server"), QStringLiteral("%1 (%2, MD5 %3)")
                                              .arg(m_server.server().url(packagePath).toString(), mebibytes(m_packageSize),
                                                   m_packageMd5));
    return true;
}

bool DemoRun::startClient(QString &error)
{
    const QString installation = m_folder + QStringLiteral("/installation/");
    // Started detached so that the client is not tied to this process. --first-start makes the
    // first client.log line tell this start apart from the restart.
    if (!QProcess::startDetached(installation + QStringLiteral("Lumacast.exe"), {QStringLiteral("--first-start")})) {
        error = QStringLiteral("the sample client did not start");
        return false;
    }
    const QDeadlineTimer deadline(10000);
    // Polls every 20 ms for up to 10 s. An empty or half-written client.pid converts to 0, so the
    // loop keeps waiting.
    while ((m_oldClientPid = TestFiles::read(installation + QStringLiteral("client.pid")).trimmed().toLongLong()) == 0) {
        if (deadline.hasExpired()) {
            error = QStringLiteral("the sample client did not start");
            return false;
        }
        QThread::msleep(20);
    }
    // chopped(1) drops the trailing slash only for display.
    say(QStringLiteral("installation"), QStringLiteral("%1 (Lumacast 1.0, its client running as PID %2)")
                                            .arg(installation.chopped(1))
                                            .arg(m_oldClientPid));
    return true;
}

bool DemoRun::runUpdater(QString &error)
{
    // The update path goes without a trailing slash, while the progress path below gets one.
    const QString installation = m_folder + QStringLiteral("/installation");
    const QStringList arguments = {
        QStringLiteral("--DownloadAddress"), m_server.server().url(packagePath).toString(),
        QStringLiteral("--DownLoadFileMD5"), m_packageMd5,
        QStringLiteral("--LumacastUpdatePath"), installation,
        QStringLiteral("--LumacastProgressPath"), installation + QLatin1Char('/'),
        QStringLiteral("--LumacastParam"), clientParameter,
        QStringLiteral("--DownloadReasonUrl"), m_server.server().url(QStringLiteral("/why-update.html")).toString(),
        QStringLiteral("--LumacastKillTryNum"), QStringLiteral("3"),
        QStringLiteral("--LumacastKillTryInterval"), QStringLiteral("1"),
    };
    // The updater's path is printed first, then a second line with an empty label explains the
    // slowed download.
    say(QStringLiteral("updater"), m_updater);
    QTextStream(stdout) << QStringLiteral("  %1 %2\n").arg(QString(), -16)
                               .arg(QStringLiteral("(the download is slowed to about 1 MiB/s so that you can watch the window)"));
    // stdout and stderr go into one file, whose path run prints when the update fails.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(m_folder + QStringLiteral("/updater-output.txt"));
    // Started just before launch, so the reported duration includes the updater's start-up, and
    // screenshot timing uses the same clock.
    m_elapsed.start();
    m_process.start(m_updater, arguments);
    if (!m_process.waitForStarted(10000)) {
        error = QStringLiteral("the updater did not start");
        return false;
    }

    // Pictures of the window: once the page has loaded, while the bar still
    // shows 5%, and when half the package has arrived.
    const QString download = QDir::tempPath() + QStringLiteral("/Lumacast/lumacast-2.0.zip");
    // The package arrives under a name of its own and takes its name once whole.
    const QString arriving = download + QStringLiteral(".partial");
    // The loop ends when the updater's finished signal arrives.
    QEventLoop loop;
    connect(&m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
    QTimer watch;
    // Stays -1 until the window is first seen; after that it holds milliseconds on m_elapsed.
    qint64 windowShownAt = -1;
    bool startTaken = false;
    bool downloadTaken = false;
    // The lambda captures locals by reference, which holds because the timer is stopped and
    // destroyed in this same scope.
    connect(&watch, &QTimer::timeout, this, [&] {
        if (!m_screenshots)
            return;
        // The window is looked up only until it is first found, since each lookup runs an external
        // process.
        if (windowShownAt < 0 && findUpdaterWindow() != 0)
            windowShownAt = m_elapsed.elapsed();
        if (windowShownAt < 0)
            return;
        // The first picture comes more than 1800 ms after the window appeared, which gives the
        // explanatory page time to load.
        if (!startTaken && m_elapsed.elapsed() - windowShownAt > 1800) {
            takeScreenshot(QStringLiteral("screenshot-start.png"));
            startTaken = true;
        }
        // For a 4 MiB package this fires once the .partial file passes 2 MiB. A missing file has
        // size 0, so nothing fires before it appears, and this picture is only taken after the
        // start picture.
        if (startTaken && !downloadTaken && QFileInfo(arriving).size() > m_packageSize / 2) {
            takeScreenshot(QStringLiteral("screenshot-download.png"));
            downloadTaken = true;
        }
    });
    // The watch checks every 200 ms.
    watch.start(200);
    // The loop is entered only while the updater still runs.
    if (m_process.state() != QProcess::NotRunning)
        loop.exec();
    watch.stop();

    // A crash counts as -1.
    const int code = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    say(QStringLiteral("result"), QStringLiteral("exit code %1 after %2 s")
                                      .arg(code == 255 ? -1 : code)
                                      .arg(m_elapsed.elapsed() / 1000.0, 0, 'f', 1));
    if (code != 0) {
        error = QStringLiteral("the updater ended with an error");
        return false;
    }
    say(QStringLiteral("package copy"), download + QStringLiteral(" (unpacked beside it, in lumacast-2/)"));
    return true;
}

void DemoRun::takeScreenshot(const QString &name)
{
    // The window is searched again here. If it has gone, or there is no screen, no picture is
    // taken and no error is raised.
    const WId window = findUpdaterWindow();
    QScreen *screen = QGuiApplication::primaryScreen();
    if (window == 0 || !screen)
        return;
    // The window's own pixels, transparent margin and shadow included.
    const QString file = m_folder + QLatin1Char('/') + name;
    // Grabs the X window by its id; only files that saved successfully are listed at the end of
    // run.
    if (screen->grabWindow(window).save(file))
        m_screenshotFiles << file;
}

bool DemoRun::check(QString &error)
{
    const QString installation = m_folder + QStringLiteral("/installation/");
    int files = 0;
    // Every packed file must match its packed bytes exactly, so files ends at 7 when all of them
    // match.
    for (const auto &file : qAsConst(m_packageFiles)) {
        if (TestFiles::read(installation + file.first) != file.second) {
            error = file.first + QStringLiteral(" was not installed");
            return false;
        }
        ++files;
    }
    // Must still hold exactly what prepare wrote.
    if (TestFiles::read(installation + QStringLiteral("user-settings.ini")) != "[player]\nvolume=80\n") {
        error = QStringLiteral("user-settings.ini, which the package does not carry, changed");
        return false;
    }
    say(QStringLiteral("installed"), QStringLiteral("Lumacast 2.0: %1 files written, user-settings.ini left as it was")
                                         .arg(files));

    // This gives "Lumacast 2.0 started with: --after-update --from 1.0\n". version.txt comes from
    // the package, so such a last line proves the new client started. $* joins its arguments with
    // spaces, so the text is the same whether the parameter arrives as one argument or as several.
    const QByteArray expectedStart = "Lumacast 2.0 started with: " + clientParameter.toUtf8() + '\n';
    const QDeadlineTimer deadline(10000);
    // endsWith checks the latest start only, polling every 50 ms for up to 10 s.
    while (!TestFiles::read(installation + QStringLiteral("client.log")).endsWith(expectedStart)) {
        if (deadline.hasExpired()) {
            error = QStringLiteral("the new client was not started with \"%1\"").arg(clientParameter);
            return false;
        }
        QThread::msleep(50);
    }
    // The PID read by startClient must have ended.
    if (isProcessRunning(m_oldClientPid)) {
        error = QStringLiteral("the old client still runs");
        return false;
    }
    say(QStringLiteral("client"), QStringLiteral("the old one (PID %1) was ended; the updater started the new one with \"%2\"")
                                      .arg(m_oldClientPid)
                                      .arg(clientParameter));

    qint32 status = -1;
    // Fails both when the memory cannot be read and when it holds anything other than 0.
    if (!readStatusMemory(QDir::tempPath(), status) || status != 0) {
        error = QStringLiteral("the status memory does not say that the update has finished");
        return false;
    }
    say(QStringLiteral("status memory"), QStringLiteral("\"Updating\" holds 0: no update is running"));
    return true;
}

void DemoRun::stopRestartedClient()
{
    // Every client start overwrites client.pid, so after a restart it names the new client;
    // otherwise it still names the old one.
    const qint64 pid = TestFiles::read(m_folder + QStringLiteral("/installation/client.pid")).trimmed().toLongLong();
    const QByteArray commandLine = TestFiles::read(QStringLiteral("/proc/%1/cmdline").arg(pid));
    // The /proc command line must mention Lumacast.exe so that a PID reused by another program is
    // left alone. pid > 0 rules out an empty or missing file.
    if (pid > 0 && commandLine.contains("Lumacast.exe") && isProcessRunning(pid)) {
        endProcessTree(pid);
        say(QStringLiteral("cleaned up"), QStringLiteral("the demo client (PID %1) was stopped again").arg(pid));
    }
}
