/*
 * Runs the built updater executable through UpdaterRun against two loopback servers, one plain and
 * one TLS, while a FakeClient runs from a sample installation. init builds that installation
 * (client, old library, old readme, user settings), records its listing, writes a package with an
 * executable, a hidden file and 3 MiB of random data, serves it on both servers, and starts the
 * client; cleanup drops the client. Tests replace a route's response with slow, cut, endless, held
 * or password-guarded variants, then check exit code, report log, status memory, installation
 * listing and the client restart. Several tests depend on Linux features such as /proc, LD_PRELOAD
 * and a test mount, and skip when the mount is unavailable.
 */
#include "app/clienttermination.h"
#include "tests/support/fakeclient.h"
#include "tests/support/treelisting.h"
#include "tools/devsupport/loopbackhttpserver.h"
#include "tools/devsupport/selfsignedcertificate.h"
#include "tools/devsupport/testfiles.h"
#include "tools/devsupport/testmount.h"
#include "tools/devsupport/updaterrun.h"
#include "tools/devsupport/zipbuilder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

namespace {

// Both paths come from compile definitions, so the tests run whatever executable and library the
// build names.
const QString executable = QStringLiteral(UPDATE_EXECUTABLE);
const QString crashPoint = QStringLiteral(CRASHPOINT_LIBRARY);
// A parameter containing a space and quotes; updateInstallsAndRestarts expects the new client to
// receive it whole, as a single argument.
const QString clientParameter = QStringLiteral("--after-update --mode \"quiet run\"");
const QString packageName = QStringLiteral("setup_2.3.zip");

// Hashes the file's current bytes and returns lowercase hex, which is the digest the updater is
// given.
QString md5Of(const QString &path)
{
    return QString::fromLatin1(QCryptographicHash::hash(TestFiles::read(path), QCryptographicHash::Md5).toHex());
}

// Where a run keeps the package while it downloads.
QString partialPackage(const UpdaterRun &run)
{
    // The file holding the package while it downloads: the run's temp folder, then
    // Lumacast/setup_2.3.zip.partial.
    return run.tempDir() + QStringLiteral("/Lumacast/") + packageName + QStringLiteral(".partial");
}

} // namespace

// Whole update runs of the real executable against a loopback server, with
// a running stand-in client in a sample installation.
class TestUpdateWorkflow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void updateInstallsAndRestarts_data();
    void updateInstallsAndRestarts();
    void closedStandardDescriptors_data();
    void closedStandardDescriptors();
    void windowClosed_data();
    void windowClosed();
    void diskTooSmall_data();
    void diskTooSmall();
    void passwordNeverShown_data();
    void passwordNeverShown();
    void cutDownloadIsContinued_data();
    void cutDownloadIsContinued();
    void killWhileContinuingLosesNothing();
    void digestMismatch();
    void missingPackage();
    void emptyInstallationPath();
    void clientStartedDuringTheDownloadSurvives();
    void failedCopyLeavesTheInstallationIntact();

private:
    QString install(const QString &relative = QString()) const
    {
        // With no argument this returns the installation folder with a trailing "/". arguments()
        // chops it off for the update path and keeps it for the progress path.
        return m_dir->filePath(QStringLiteral("install/") + relative);
    }
    QString packageUrl(const QString &name = packageName)
    {
        // Always an address on the plain HTTP server.
        return m_http.server().url(QStringLiteral("/pkg/") + name).toString();
    }
    QStringList arguments(const QString &url, const QString &md5) const;
    // The package, served by a server that sends the parts asked for.
    LoopbackResponse resumablePackage() const;
    // The installation without the files in which the stand-in client records
    // its starts.
    QMap<QString, QString> installation() const;
    // Every run in one test uses this same folder, which is what lets a later run find what an
    // earlier one kept.
    QString runFolder() const { return m_dir->filePath(QStringLiteral("run")); }

    // Both servers are started once in initTestCase and reused by every test; init registers the
    // package route on each of them again.
    LoopbackHttpServerThread m_http;
    LoopbackHttpServerThread m_https;
    QScopedPointer<QTemporaryDir> m_dir;
    QScopedPointer<FakeClient> m_client;
    // The zip currently served. md5Of on this file gives the digest passed to the updater.
    QString m_packageFile;
    // The listing right after init; tests that must leave the installation untouched compare
    // against it.
    QMap<QString, QString> m_installedBefore;
};

void TestUpdateWorkflow::initTestCase()
{
    QString error;
    QVERIFY2(m_http.start(error), qPrintable(error));
    SelfSignedCertificate certificate;
    QVERIFY2(certificate.load(error), qPrintable(error));
    // The TLS server uses a self-signed certificate loaded for this test run.
    QVERIFY2(m_https.startTls(certificate.certificate(), certificate.key(), error), qPrintable(error));
}

void TestUpdateWorkflow::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));

    // The client's program goes in first; the old files are added around it.
    QVERIFY(FakeClient::install(install()));
    QVERIFY(TestFiles::write(install(QStringLiteral("bin/old.dll")), "old library"));
    QVERIFY(TestFiles::write(install(QStringLiteral("readme.txt")), "old readme"));
    QVERIFY(TestFiles::write(install(QStringLiteral("user.cfg")), "the user's settings"));
    // Taken before the client starts; installation() leaves out the files the client writes when
    // it starts anyway.
    m_installedBefore = installation();

    // Owner can read, write and execute; group and others can read and execute.
    const QFile::Permissions executableMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                              | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                              | QFile::ExeOther;
    m_packageFile = m_dir->filePath(QStringLiteral("served/") + packageName);
    // The 3 MiB of random data barely compresses, so the package is large enough for the
    // slow-server and disk-space tests.
    QVERIFY(ZipBuilder()
                .file(QStringLiteral("Lumacast.exe"), FakeClient::program() + "# version 2.3\n", executableMode)
                .file(QStringLiteral("bin/a.dll"), "new library")
                .file(QStringLiteral("readme.txt"), "new readme")
                .file(QStringLiteral(".config"), "hidden settings")
                .file(QStringLiteral("data/large.bin"), TestFiles::randomBytes(3 * 1024 * 1024))
                .write(m_packageFile));
    // The same route on both servers, so only the scheme separates the http and https rows.
    m_http.server().serveFile(QStringLiteral("/pkg/") + packageName, m_packageFile);
    m_https.server().serveFile(QStringLiteral("/pkg/") + packageName, m_packageFile);

    // The running client whose pid later shows that it was ended and replaced.
    m_client.reset(new FakeClient(install(QStringLiteral("Lumacast.exe"))));
    QVERIFY(m_client->start());
}

void TestUpdateWorkflow::cleanup()
{
    // Drops the client after every test, before init builds the next folder.
    m_client.reset();
}

QStringList TestUpdateWorkflow::arguments(const QString &url, const QString &md5) const
{
    // Allows two termination attempts with an interval of 1.
    return {QStringLiteral("--DownloadAddress"), url,
            QStringLiteral("--DownLoadFileMD5"), md5,
            QStringLiteral("--LumacastUpdatePath"), install().chopped(1),
            QStringLiteral("--LumacastProgressPath"), install(),
            QStringLiteral("--LumacastParam"), clientParameter,
            QStringLiteral("--LumacastKillTryNum"), QStringLiteral("2"),
            QStringLiteral("--LumacastKillTryInterval"), QStringLiteral("1")};
}

LoopbackResponse TestUpdateWorkflow::resumablePackage() const
{
    LoopbackResponse served;
    served.filePath = m_packageFile;
    // The ETag that cutDownloadIsContinued expects back in If-Range when the next run resumes.
    served.headers = {{"ETag", "\"2.3\""}};
    // The server answers Range requests, which makes resuming possible.
    served.ranges = LoopbackRanges::Honoured;
    return served;
}

QMap<QString, QString> TestUpdateWorkflow::installation() const
{
    QMap<QString, QString> listing = treeListing(install());
    // Removes what the client records about its starts, so comparisons ignore restarts.
    for (const char *suffix : {".args", ".pid", ".child", ".grandchild"})
        listing.remove(QStringLiteral("Lumacast.exe") + QLatin1String(suffix));
    return listing;
}

void TestUpdateWorkflow::updateInstallsAndRestarts_data()
{
    QTest::addColumn<bool>("https");
    QTest::addColumn<bool>("separator");
    QTest::newRow("http") << false << true;
    QTest::newRow("https") << true << true;
    // The client's folder without its trailing separator still names the
    // client, not a program beside the folder.
    QTest::newRow("progress path without separator") << false << false;
}

void TestUpdateWorkflow::updateInstallsAndRestarts()
{
    QFETCH(bool, https);
    QFETCH(bool, separator);
    // Kept to prove that this exact process ended and a different one took its place.
    const qint64 oldClient = m_client->pid();
    const QString url = (https ? m_https : m_http).server().url(QStringLiteral("/pkg/") + packageName).toString();
    UpdaterRun run(executable, runFolder());
    QStringList options = arguments(url, md5Of(m_packageFile));
    if (!separator)
        options[options.indexOf(QStringLiteral("--LumacastProgressPath")) + 1].chop(1);
    QVERIFY(run.start(options));
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
    QVERIFY2(!run.reportLog().contains(QLatin1String("[ERROR]")), qPrintable(run.reportLog()));

    // The package's files are installed byte for byte, modes included; the
    // files it does not carry stay.
    const QString unpacked = run.tempDir() + QStringLiteral("/Lumacast/setup_2");
    QMap<QString, QString> installed = installation();
    // take() removes the two files the package lacks, so the rest must equal the unpacked tree
    // exactly.
    for (const QString &kept : {QStringLiteral("bin/old.dll"), QStringLiteral("user.cfg")})
        QCOMPARE(installed.take(kept), m_installedBefore.value(kept));
    QCOMPARE(installed, treeListing(unpacked));
    QVERIFY(installed.value(QStringLiteral("Lumacast.exe")).contains(QLatin1String(" 7755 ")));

    // Starts at -1, so a read that sets nothing cannot pass the comparison with 0.
    qint32 status = -1;
    QVERIFY(run.readStatusMemory(status));
    QCOMPARE(status, 0);

    // The old client was ended and the new one started with the whole
    // parameter as its single argument.
    QVERIFY(waitUntilEnded(oldClient, 5000));
    QTRY_VERIFY(TestFiles::read(install(QStringLiteral("Lumacast.exe.args")))
                    .endsWith("start\n" + clientParameter.toUtf8() + "\n"));
    QTRY_VERIFY(m_client->pid() != oldClient && isProcessRunning(m_client->pid()));
    // Exactly two starts are recorded: the one from init and the one after the update.
    QCOMPARE(TestFiles::read(install(QStringLiteral("Lumacast.exe.args"))).count("start\n"), 2);

    const QByteArray unsafeLine = "has unsafe http request:" + url.toUtf8() + "\n";
    // The warning about an unprotected address is printed only for the http rows.
    QCOMPARE(run.standardOutput().contains(unsafeLine), !https);
}

void TestUpdateWorkflow::closedStandardDescriptors_data()
{
    // Which of the standard descriptors 0, 1 and 2 are closed when the updater starts.
    QTest::addColumn<QList<int>>("closed");
    QTest::newRow("input") << QList<int>{0};
    QTest::newRow("output") << QList<int>{1};
    QTest::newRow("error") << QList<int>{2};
    QTest::newRow("all three") << QList<int>{0, 1, 2};
}

void TestUpdateWorkflow::closedStandardDescriptors()
{
    QFETCH(QList<int>, closed);
    // Slow enough to look at the running updater.
    LoopbackResponse slow;
    slow.filePath = m_packageFile;
    // At 2 MiB per second the package takes more than a second, which leaves time to inspect the
    // running process.
    slow.bytesPerSecond = 2 * 1024 * 1024;
    m_http.server().setResponse(QStringLiteral("/pkg/slow/") + packageName, slow);
    const qint64 oldClient = m_client->pid();
    UpdaterRun run(executable, runFolder());
    QVERIFY(run.startWithClosedDescriptors(closed, arguments(packageUrl(QStringLiteral("slow/") + packageName),
                                                             md5Of(m_packageFile))));
    QVERIFY(run.waitForWindow());
    // The connections and files opened since must not have taken their
    // numbers: what is printed there would go into them.
    for (int descriptor : closed) {
        // Each closed descriptor must point to /dev/null in /proc, so no socket or file opened
        // later can be given that number.
        const QString link = QStringLiteral("/proc/%1/fd/%2").arg(run.pid()).arg(descriptor);
        QCOMPARE(QFile::symLinkTarget(link), QStringLiteral("/dev/null"));
    }
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 0);
    QVERIFY2(!run.reportLog().contains(QLatin1String("[ERROR]")), qPrintable(run.reportLog()));
    QCOMPARE(TestFiles::read(install(QStringLiteral("readme.txt"))), QByteArray("new readme"));
    QVERIFY(waitUntilEnded(oldClient, 5000));
    QTRY_VERIFY(m_client->pid() != oldClient && isProcessRunning(m_client->pid()));
}

void TestUpdateWorkflow::windowClosed_data()
{
    // Where the run is held while the window is asked to close: none for the
    // download, which a slow server draws out; else a file call of the
    // unpacking or of the install, held by the preloaded library.
    QTest::addColumn<QString>("holdRule");
    QTest::addColumn<bool>("cancels");
    QTest::newRow("during the download") << QString() << true;
    QTest::newRow("during the unpacking") << QStringLiteral("hold:create:/Lumacast/setup_2/:3") << false;
    QTest::newRow("during the install") << QStringLiteral("hold:rename:.update-backup-:1") << false;
}

void TestUpdateWorkflow::windowClosed()
{
    QFETCH(QString, holdRule);
    QFETCH(bool, cancels);
    LoopbackResponse slow;
    slow.filePath = m_packageFile;
    // 256 KiB per second draws the download out over several seconds. The held rows set 0, because
    // there the hold, not the server, keeps the run waiting.
    slow.bytesPerSecond = holdRule.isEmpty() ? 256 * 1024 : 0;
    m_http.server().setResponse(QStringLiteral("/pkg/slow/") + packageName, slow);
    // The test waits for this file to appear, and removes it to let the held run continue.
    const QString held = m_dir->filePath(QStringLiteral("held"));
    const qint64 oldClient = m_client->pid();
    UpdaterRun run(executable, runFolder());
    if (!holdRule.isEmpty()) {
        run.setEnvironmentVariable(QStringLiteral("LD_PRELOAD"), crashPoint);
        // The hold rule and the file to create are passed to the preloaded library in one value,
        // separated by ':'.
        run.setEnvironmentVariable(QStringLiteral("CRASHPOINT"), holdRule + QLatin1Char(':') + held);
    }
    QVERIFY(run.start(arguments(packageUrl(QStringLiteral("slow/") + packageName), md5Of(m_packageFile))));
    QVERIFY(run.waitForWindow());
    // The package arrives under a name of its own until it is whole.
    const QString partial = partialPackage(run);
    // Closing is attempted once the download has bytes on disk, or once the hold has been reached.
    if (holdRule.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(partial).size() > 0, 30000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(held), 60000);

    QVERIFY(run.closeWindow());
    if (!cancels) {
        // The close is refused: the window stays while the run is held.
        QTest::qWait(500);
        QVERIFY(run.windowShown());
        QVERIFY(QFile::remove(held));
    }
    QVERIFY(run.waitForExit());
    // A cancel exits with 255; a refused close lets the run finish with 0.
    QCOMPARE(run.exitCode(), cancels ? 255 : 0);
    const QString log = run.reportLog();
    QVERIFY2(!log.contains(QLatin1String("[ERROR]")), qPrintable(log));
    QCOMPARE(TestFiles::logMessages(log).last().startsWith(QLatin1String("[INFO] Update cancelled by the user.")),
             cancels);
    // A cancel tells the client that no update finished, and leaves no
    // package (this server names no validator: what arrived could not be
    // continued); the user gets back the client they had.
    qint32 status = -1;
    QVERIFY(run.readStatusMemory(status));
    // Status memory reads 1 after a cancel and 0 after a finished update.
    QCOMPARE(status, cancels ? 1 : 0);
    QCOMPARE(TestFiles::read(install(QStringLiteral("readme.txt"))), cancels ? QByteArray("old readme") : QByteArray("new readme"));
    if (cancels) {
        QCOMPARE(installation(), m_installedBefore);
        // Hidden entries are listed too, so no partial file or description may remain.
        QCOMPARE(QDir(run.tempDir() + QStringLiteral("/Lumacast")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }
    QVERIFY(waitUntilEnded(oldClient, 5000));
    QTRY_VERIFY(m_client->pid() != oldClient && isProcessRunning(m_client->pid()));
    // In every row the client restarts with the whole parameter.
    QTRY_VERIFY(TestFiles::read(install(QStringLiteral("Lumacast.exe.args"))).endsWith("start\n" + clientParameter.toUtf8() + "\n"));
}

void TestUpdateWorkflow::diskTooSmall_data()
{
    // Which folder is on a file system of 2 MiB, smaller than the package and
    // its 3 MiB of unpacked files; the log's last line, as a pattern.
    QTest::addColumn<QString>("smallFolder");
    QTest::addColumn<bool>("announceLength");
    QTest::addColumn<QString>("lastLine");
    // /dev/zero sent without a length: the write fails with ENOSPC. TEMPORARY is replaced later by
    // the mount path.
    QTest::newRow("endless body into the temporary folder")
        << QStringLiteral("temporary") << false
        << QStringLiteral("\\[ERROR\\] Cannot write %1/Lumacast/endless.zip.partial: %2").arg(QStringLiteral("TEMPORARY"), qt_error_string(ENOSPC));
    // The length is announced, so the space check fails up front: 4 MB are needed, while 0 or 1 MB
    // is free.
    QTest::newRow("package longer than the temporary folder holds")
        << QStringLiteral("temporary") << true
        << QStringLiteral("\\[ERROR\\] Not enough disk space: needs 4 MB, [01] MB free on TEMPORARY/Lumacast");
    // Only the installation is small; the download and unpacking succeed, and the copy fails.
    QTest::newRow("files larger than the installation's file system")
        << QStringLiteral("installation") << true << QStringLiteral("\\[ERROR\\] UpgradeLumacast: error!");
}

void TestUpdateWorkflow::diskTooSmall()
{
    QFETCH(QString, smallFolder);
    QFETCH(bool, announceLength);
    QFETCH(QString, lastLine);
    const QString small = m_dir->filePath(QStringLiteral("small"));
    // A 2 MiB file system; the test is skipped when it cannot be mounted.
    TestMount mount(small, QStringLiteral("size=2m"));
    if (!mount.isMounted())
        QSKIP(qPrintable(mount.problem()));
    // The only file the small file system starts with, and the only one expected there afterwards.
    QVERIFY(TestFiles::write(small + QStringLiteral("/readme.txt"), "old readme"));
    LoopbackResponse endless;
    endless.filePath = QStringLiteral("/dev/zero");
    endless.announceLength = false;
    m_http.server().setResponse(QStringLiteral("/pkg/endless.zip"), endless);

    UpdaterRun run(executable, runFolder());
    const bool smallTemporary = smallFolder == QLatin1String("temporary");
    if (smallTemporary)
        run.setEnvironmentVariable(QStringLiteral("TMPDIR"), small);
    QStringList options = arguments(announceLength ? packageUrl() : packageUrl(QStringLiteral("endless.zip")),
                                    md5Of(m_packageFile));
    if (!smallTemporary)
        options[options.indexOf(QStringLiteral("--LumacastUpdatePath")) + 1] = small;
    QString problem;
    QVERIFY2(run.runToFailure(options, problem), qPrintable(problem));
    const QStringList logged = TestFiles::logMessages(run.reportLog());
    // replace() changes lastLine in place, then the pattern is anchored at both ends.
    const QRegularExpression expected(QLatin1Char('^') + lastLine.replace(QStringLiteral("TEMPORARY"), small) + QLatin1Char('$'));
    QVERIFY2(expected.match(logged.last()).hasMatch(), qPrintable(logged.join(QLatin1Char('\n'))));
    if (!smallTemporary) {
        // For the installation row the space shortage is the second-to-last line, just before the
        // install error.
        const QRegularExpression shortage(QStringLiteral("^\\[ERROR\\] Not enough disk space: needs \\d+ MB, [01] MB free on %1$").arg(small));
        QVERIFY2(shortage.match(logged.value(logged.size() - 2)).hasMatch(), qPrintable(logged.join(QLatin1Char('\n'))));
        QCOMPARE(QDir(small).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList(QStringLiteral("readme.txt")));
    } else {
        // Nothing of the package is left to fill the disk.
        QCOMPARE(QDir(small + QStringLiteral("/Lumacast")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }
    // The real installation stays untouched in every row.
    QCOMPARE(installation(), m_installedBefore);
}

void TestUpdateWorkflow::passwordNeverShown_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("exitCode");
    // A correct address with a password succeeds. The redirect and failing rows end with an error
    // box and exit code 255.
    QTest::newRow("in the address") << QStringLiteral("address") << 0;
    QTest::newRow("in a redirect target") << QStringLiteral("redirect") << 255;
    QTest::newRow("in a failing address") << QStringLiteral("failing") << 255;
}

void TestUpdateWorkflow::passwordNeverShown()
{
    QFETCH(QString, situation);
    QFETCH(int, exitCode);
    LoopbackResponse guarded;
    guarded.filePath = m_packageFile;
    // The server requires these credentials for this route.
    guarded.credentials = "alice:secret";
    m_http.server().setResponse(QStringLiteral("/pkg/guarded/") + packageName, guarded);
    const auto withPassword = [this](const QString &path) {
        QUrl url = m_http.server().url(path);
        url.setUserName(QStringLiteral("alice"));
        url.setPassword(QStringLiteral("secret"));
        return url;
    };
    QUrl url = withPassword(QStringLiteral("/pkg/guarded/") + packageName);
    if (situation == QLatin1String("failing"))
        url = withPassword(QStringLiteral("/pkg/missing/") + packageName);
    if (situation == QLatin1String("redirect")) {
        url = m_http.server().url(QStringLiteral("/pkg/moved/") + packageName);
        // The starting address has no password; the 302 target carries one and leads to a route
        // that does not exist.
        m_http.server().redirect(QStringLiteral("/pkg/moved/") + packageName, 302,
                                 withPassword(QStringLiteral("/pkg/missing/") + packageName));
    }

    UpdaterRun run(executable, runFolder());
    QVERIFY(run.start(arguments(url.toString(), md5Of(m_packageFile))));
    // The error box shows the logged text followed by the contact text.
    if (exitCode != 0)
        QVERIFY(run.closeErrorBox());
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), exitCode);
    QByteArray everything = run.standardOutput();
    // Collects every log file under the run folder, recursively, together with standard output.
    QDirIterator logs(runFolder() + QStringLiteral("/data/update/log"), QDir::Files, QDirIterator::Subdirectories);
    int logFiles = 0;
    while (logs.hasNext()) {
        everything += TestFiles::read(logs.next());
        ++logFiles;
    }
    // The run is expected to write exactly five log files.
    QCOMPARE(logFiles, 5);
    QVERIFY2(!everything.contains("secret"), everything.constData());
    // The user name stays visible while the password is masked as "***".
    QVERIFY2(everything.contains("alice:***@"), everything.constData());
    if (exitCode != 0) {
        const QString last = TestFiles::logMessages(run.reportLog()).last();
        // The error line shown in the box is masked in the same way.
        QVERIFY2(last.contains(QLatin1String("alice:***@")), qPrintable(last));
    }
}

void TestUpdateWorkflow::cutDownloadIsContinued_data()
{
    // What happens between a run whose download the server cuts at 90% and
    // the next run: nothing, a new copy of the package on the server, or a
    // byte of the part kept on the disk changed.
    QTest::addColumn<QString>("between");
    QTest::addColumn<bool>("continues");
    QTest::addColumn<bool>("installs");
    QTest::newRow("nothing") << QStringLiteral("nothing") << true << true;
    QTest::newRow("the server's copy changed") << QStringLiteral("server") << false << true;
    QTest::newRow("the kept part altered") << QStringLiteral("altered") << true << false;
}

void TestUpdateWorkflow::cutDownloadIsContinued()
{
    QFETCH(QString, between);
    QFETCH(bool, continues);
    QFETCH(bool, installs);
    const qint64 size = QFileInfo(m_packageFile).size();
    // Cut at 90%: a 3,200,000-byte package closes the connection after 2,880,000 bytes.
    const qint64 cut = size * 9 / 10;
    LoopbackResponse served = resumablePackage();
    LoopbackResponse cutShort = served;
    cutShort.closeAfter = cut;
    const QString route = QStringLiteral("/pkg/cut/") + packageName;
    const QString url = m_http.server().url(route).toString();
    m_http.server().setResponse(route, cutShort);
    const QStringList options = arguments(url, md5Of(m_packageFile));
    QString partial;
    qint64 kept = 0;
    {
        // The first run ends inside this block, before the response changes.
        UpdaterRun first(executable, runFolder());
        QString problem;
        QVERIFY2(first.runToFailure(options, problem), qPrintable(problem));
        partial = partialPackage(first);
        // When the connection drops, Qt discards what its transfer thread
        // still held back: the part kept may end short of the cut, and the
        // next run asks for the rest from where it ends.
        kept = QFileInfo(partial).size();
        QVERIFY2(kept > 0 && kept <= cut, qPrintable(QString::number(kept)));
        QVERIFY2(first.reportLog().contains(
                     QStringLiteral("[INFO] Kept %1 bytes of the package in %2 for the next run.").arg(kept).arg(partial)),
                 qPrintable(first.reportLog()));
    }
    if (between == QLatin1String("server")) {
        // A new ETag, so the If-Range condition no longer matches and the whole package is sent
        // again.
        served.headers = {{"ETag", "\"2.3-rebuilt\""}};
    } else if (between == QLatin1String("altered")) {
        QByteArray bytes = TestFiles::read(partial);
        // Flips the lowest bit of the middle byte; the length stays the same and only the digest
        // can notice the change.
        bytes[int(kept / 2)] = char(bytes.at(int(kept / 2)) ^ 1);
        QVERIFY(TestFiles::write(partial, bytes));
    }
    m_http.server().setResponse(route, served);
    // Only the requests made after this count belong to the second run.
    const int requestsBefore = m_http.server().requests().size();

    UpdaterRun second(executable, runFolder());
    // Rows that install are expected to exit with 0; the altered row must end in failure.
    if (installs) {
        QVERIFY(second.start(options));
        QVERIFY(second.waitForExit());
        QCOMPARE(second.exitCode(), 0);
    } else {
        QString problem;
        QVERIFY2(second.runToFailure(options, problem), qPrintable(problem));
    }
    // Only the rest was asked for, on the condition that the copy is the same.
    const QList<ReceivedRequest> requests = m_http.server().requests().mid(requestsBefore);
    QCOMPARE(requests.size(), 1);
    // The open-ended range starts exactly at the first byte not kept.
    QCOMPARE(requests.first().header("Range"), QByteArray("bytes=") + QByteArray::number(kept) + '-');
    // Even in the server row the condition names the ETag the first run saw.
    QCOMPARE(requests.first().header("If-Range"), QByteArray("\"2.3\""));
    const QString log = second.reportLog();
    const QString continued = QStringLiteral("[INFO] Continuing the download of %1 at byte %2 of %3.").arg(url).arg(kept).arg(size);
    // Exactly one of the two messages appears, depending on whether the server honoured the
    // condition.
    QVERIFY2(log.contains(continued) == continues, qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("[INFO] Downloading all of %1 again").arg(url)) == !continues, qPrintable(log));
    // The digest of the whole package decides, whatever was continued.
    QCOMPARE(TestFiles::read(install(QStringLiteral("readme.txt"))), installs ? QByteArray("new readme") : QByteArray("old readme"));
    if (!installs)
        QVERIFY2(log.endsWith(QLatin1String(" [ERROR] DetectFileMD5: error!\n")), qPrintable(log));
    // In every row, success or failure, the partial file and its "-info" description are gone
    // afterwards.
    QVERIFY(!QFileInfo::exists(partial));
    QVERIFY(!QFileInfo::exists(partial + QStringLiteral("-info")));
}

void TestUpdateWorkflow::killWhileContinuingLosesNothing()
{
    const qint64 size = QFileInfo(m_packageFile).size();
    const LoopbackResponse served = resumablePackage();
    const QString route = QStringLiteral("/pkg/cut/") + packageName;
    const QString url = m_http.server().url(route).toString();
    const QStringList options = arguments(url, md5Of(m_packageFile));
    LoopbackResponse cutShort = served;
    // The first run is cut after a quarter of the package.
    cutShort.closeAfter = size / 4;
    m_http.server().setResponse(route, cutShort);
    QString partial;
    {
        UpdaterRun first(executable, runFolder());
        QString problem;
        QVERIFY2(first.runToFailure(options, problem), qPrintable(problem));
        partial = partialPackage(first);
    }
    // The next run continues slowly, and is killed half way.
    LoopbackResponse slow = served;
    // One eighth of the package per second, so the rest takes about six seconds. qMax keeps the
    // rate at least 1.
    slow.bytesPerSecond = qMax<qint64>(size / 8, 1);
    m_http.server().setResponse(route, slow);
    {
        // The run is ended when this block closes, once more than half of the package is on disk.
        UpdaterRun killed(executable, runFolder());
        QVERIFY(killed.start(options));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(partial).size() > size / 2, 30000);
    }
    const qint64 kept = QFileInfo(partial).size();
    // The kept part must be past the middle and short of the whole.
    QVERIFY2(kept > size / 2 && kept < size, qPrintable(QString::number(kept)));

    m_http.server().setResponse(route, served);
    UpdaterRun last(executable, runFolder());
    QVERIFY(last.start(options));
    QVERIFY(last.waitForExit());
    QCOMPARE(last.exitCode(), 0);
    // The last run resumes at exactly the byte the killed run left.
    QVERIFY2(last.reportLog().contains(
                 QStringLiteral("[INFO] Continuing the download of %1 at byte %2 of %3.").arg(url).arg(kept).arg(size)),
             qPrintable(last.reportLog()));
    QCOMPARE(TestFiles::read(install(QStringLiteral("readme.txt"))), QByteArray("new readme"));
}

void TestUpdateWorkflow::digestMismatch()
{
    UpdaterRun run(executable, runFolder());
    QString problem;
    // An upper-case digest fails the comparison, just as in the in-process test.
    QVERIFY2(run.runToFailure(arguments(packageUrl(), md5Of(m_packageFile).toUpper()), problem), qPrintable(problem));
    const QString log = run.reportLog();
    QVERIFY2(log.endsWith(QLatin1String(" [ERROR] DetectFileMD5: error!\n")), qPrintable(log));
    QCOMPARE(installation(), m_installedBefore);
    // The downloaded package stays whole in the temp folder, but nothing is unpacked.
    QCOMPARE(TestFiles::read(run.tempDir() + QStringLiteral("/Lumacast/") + packageName), TestFiles::read(m_packageFile));
    QVERIFY(!QFileInfo::exists(run.tempDir() + QStringLiteral("/Lumacast/setup_2")));
    qint32 status = 0;
    QVERIFY(run.readStatusMemory(status));
    QCOMPARE(status, 1);
}

void TestUpdateWorkflow::missingPackage()
{
    UpdaterRun run(executable, runFolder());
    const QString url = packageUrl(QStringLiteral("missing.zip"));
    QString problem;
    QVERIFY2(run.runToFailure(arguments(url, md5Of(m_packageFile)), problem), qPrintable(problem));
    const QString log = run.reportLog();
    QVERIFY2(log.endsWith(QStringLiteral(" [ERROR] Error transferring %1 - server replied: Not Found\n").arg(url)),
             qPrintable(log));
    // The transfer log is checked too, for the line the test looks for.
    QVERIFY(run.transferLog().contains(QLatin1String("error-content:203")));
    QCOMPARE(installation(), m_installedBefore);
}

void TestUpdateWorkflow::emptyInstallationPath()
{
    UpdaterRun run(executable, runFolder());
    QStringList withoutPath = arguments(packageUrl(), md5Of(m_packageFile));
    // Clears the value that follows the update path option.
    withoutPath[withoutPath.indexOf(QStringLiteral("--LumacastUpdatePath")) + 1].clear();
    QString problem;
    QVERIFY2(run.runToFailure(withoutPath, problem), qPrintable(problem));
    const QString log = run.reportLog();
    // The last two messages: the empty-path notice, then the install error.
    QCOMPARE(TestFiles::logMessages(log).mid(TestFiles::logMessages(log).size() - 2),
             QStringList({QStringLiteral("[INFO] DstPathDir Is Empty: true !"),
                          QStringLiteral("[ERROR] UpgradeLumacast: error!")}));
    QVERIFY(!QFileInfo::exists(run.tempDir() + QStringLiteral("/Lumacast/setup_2")));
    QCOMPARE(installation(), m_installedBefore);
}

void TestUpdateWorkflow::clientStartedDuringTheDownloadSurvives()
{
    // The package takes a few seconds to come; meanwhile a parent starts the
    // client again and again.
    LoopbackResponse slow;
    slow.filePath = m_packageFile;
    // The package starts arriving only after six seconds, which leaves time to start the client
    // again.
    slow.delayMs = 6000;
    m_http.server().setResponse(QStringLiteral("/pkg/slow/") + packageName, slow);
    UpdaterRun run(executable, runFolder());
    QVERIFY(run.start(arguments(packageUrl(QStringLiteral("slow/") + packageName), md5Of(m_packageFile))));
    QVERIFY(run.waitForWindow());
    // The updater ends the running client while the download is still waiting.
    QVERIFY(waitUntilEnded(m_client->pid(), 5000));
    // A parent process that keeps starting the client again from the installation.
    TestProcess parent(FakeClient::installRestartingParent(m_dir->path()), {install(QStringLiteral("Lumacast.exe"))});
    QVERIFY(parent.start());

    // The install is refused with an error box, which the test closes.
    QVERIFY(run.closeErrorBox());
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 255);
    QVERIFY2(run.reportLog().endsWith(QLatin1String(" [ERROR] UpgradeLumacast: error!\n")), qPrintable(run.reportLog()));
    QCOMPARE(TestFiles::read(install(QStringLiteral("readme.txt"))), QByteArray("old readme"));
    // The package was unpacked, but nothing from it reached the installation.
    QCOMPARE(TestFiles::read(run.tempDir() + QStringLiteral("/Lumacast/setup_2/readme.txt")), QByteArray("new readme"));
}

void TestUpdateWorkflow::failedCopyLeavesTheInstallationIntact()
{
    // A folder stands where the package has a file; it is copied last.
    QVERIFY(TestFiles::write(install(QStringLiteral("zz-notes/inside.txt")), "in the way"));
    QVERIFY(ZipBuilder()
                .file(QStringLiteral("readme.txt"), "new readme")
                .file(QStringLiteral("bin/a.dll"), "new library")
                .file(QStringLiteral("added/new.txt"), "added")
                .file(QStringLiteral("zz-notes"), "a file where a folder is")
                .write(m_packageFile));
    const QMap<QString, QString> before = installation();
    UpdaterRun run(executable, runFolder());
    QString problem;
    QVERIFY2(run.runToFailure(arguments(packageUrl(), md5Of(m_packageFile)), problem), qPrintable(problem));
    QVERIFY2(run.reportLog().endsWith(QLatin1String(" [ERROR] UpgradeLumacast: error!\n")), qPrintable(run.reportLog()));
    // The copy fails, and the whole listing matches the one before: no file replaced, none added.
    QCOMPARE(installation(), before);
    qint32 status = 0;
    QVERIFY(run.readStatusMemory(status));
    // Status memory reports that no update finished.
    QCOMPARE(status, 1);
}

QTEST_GUILESS_MAIN(TestUpdateWorkflow)
#include "tst_updateworkflow.moc"
