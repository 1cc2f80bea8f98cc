/*
 * Starts the real updater executable through UpdaterRun and checks what it does at start-up:
 * refusing a second copy, keeping its status memory, reporting bad options, terminating the
 * client, and reporting an unusable temporary folder. initTestCase starts one loopback HTTP server
 * thread for the whole case and gives "/stalled.zip" a long delay, so a run pointed there keeps
 * waiting with its window up. init replaces the QTemporaryDir before each test, and runFolder
 * places each run's folder inside it, so runs never share files. Fake clients, either installed
 * through FakeClient or written as shell scripts, stand in for the program the updater ends.
 */
#include "app/clienttermination.h"
#include "tests/support/fakeclient.h"
#include "tools/devsupport/loopbackhttpserver.h"
#include "tools/devsupport/testfiles.h"
#include "tools/devsupport/testmount.h"
#include "tools/devsupport/updaterrun.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

namespace {

// UPDATE_EXECUTABLE is supplied by the build as the path of the updater under test.
const QString executable = QStringLiteral(UPDATE_EXECUTABLE);

QStringList quickTermination()
{
    // One kill attempt with a 1-unit interval, so a client that refuses to end fails the run
    // quickly instead of after repeated retries.
    return {QStringLiteral("--LumacastKillTryNum=1"), QStringLiteral("--LumacastKillTryInterval=1")};
}

// Writes into folder a client named "Lumacast.exe" that starts a child of
// its own ("sleep 600", its PID in "Lumacast.exe.sibling") and then its
// arguments as a program, as its child ("Lumacast.exe.launched"), and waits.
// Returns the script's path, empty on failure.
QString installLaunchingClient(const QString &folder)
{
    const QString path = folder + QStringLiteral("/Lumacast.exe");
    // "$0" names the side files after the script's own path; "$@" runs the arguments in the
    // background, $! records each child's PID, and wait keeps the script alive while its children
    // run. The owner-execute bit lets the shebang line start it.
    const bool written = TestFiles::write(path, "#!/bin/sh\n"
                                                "echo $$ > \"$0.pid\"\n"
                                                "sleep 600 &\n"
                                                "echo $! > \"$0.sibling\"\n"
                                                "\"$@\" &\n"
                                                "echo $! > \"$0.launched\"\n"
                                                "wait\n")
                         && QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    return written ? path : QString();
}

} // namespace

// The start-up sequence of the real executable: instance guard, status
// memory, options and client termination. Every run has a temporary folder
// of its own.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void secondCopyIsRefused();
    void runEndedWithExitDoesNotBlockTheNext();
    void badOptionIsShownBeforeTheClientIsTouched();
    void clientThatSurvivesEndsTheRun();
    void downloadThatCannotStartEndsTheRun();
    void unusableTemporaryFolderIsNamedAtOnce_data();
    void unusableTemporaryFolderIsNamedAtOnce();
    void updaterStartedByTheClientGoesOn();

private:
    // For example, "first" gives <temporary dir>/run-first; it needs m_dir, so it may only be
    // called after init.
    QString runFolder(const QString &run) const { return m_dir->filePath(QStringLiteral("run-") + run); }
    // Arguments for a run that waits for a package that does not come.
    QStringList stalledRun();

    // Reset in init, which deletes the previous test's folder together with everything the runs
    // left there.
    QScopedPointer<QTemporaryDir> m_dir;
    // One server serves all tests, and its request list only grows, which is why
    // unusableTemporaryFolderIsNamedAtOnce compares counts taken before and after.
    LoopbackHttpServerThread m_server;
};

void TestStartup::initTestCase()
{
    QString error;
    QVERIFY2(m_server.start(error), qPrintable(error));
    LoopbackResponse stalled;
    // 120000 ms is longer than any wait in these tests, so a download of this file never completes
    // while a test is running.
    stalled.delayMs = 120000;
    m_server.server().setResponse(QStringLiteral("/stalled.zip"), stalled);
}

void TestStartup::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
}

QStringList TestStartup::stalledRun()
{
    return QStringList{QStringLiteral("--DownloadAddress"), m_server.server().url(QStringLiteral("/stalled.zip")).toString()}
           + quickTermination();
}

void TestStartup::secondCopyIsRefused()
{
    UpdaterRun first(executable, runFolder(QStringLiteral("first")));
    QVERIFY(first.start(stalledRun()));
    QVERIFY(first.waitForWindow());
    // The 7 is a marker value: it must still be read back from the first run after the second copy
    // has been refused.
    QVERIFY(first.writeStatusMemory(7));
    QVERIFY(FakeClient::install(m_dir->path()));
    FakeClient client(m_dir->filePath(QStringLiteral("Lumacast.exe")));
    QVERIFY(client.start());

    // The second copy has another temporary folder, as a copy started by
    // another user or from another shell may have.
    UpdaterRun second(executable, runFolder(QStringLiteral("second")));
    // The temporary folders differ, so the refusal cannot come from two runs sharing one folder.
    QVERIFY(second.tempDir() != first.tempDir());
    QVERIFY(second.start(quickTermination()));
    QVERIFY(second.waitForExit(60000));
    QCOMPARE(second.exitCode(), 255);
    QCOMPARE(TestFiles::logMessages(second.reportLog()), QStringList(QStringLiteral("[ERROR] You have start progress!")));
    // The refusal goes only to the log; no message box is shown.
    QVERIFY(!second.errorBoxShown());
    qint32 status = 0;
    QVERIFY(first.readStatusMemory(status));
    QCOMPARE(status, 7);
    // The second run has no status memory that can be read, while the first run's value survives
    // unchanged.
    QVERIFY(!second.readStatusMemory(status));
    // The refused copy leaves both the running client and the first run untouched.
    QVERIFY(isProcessRunning(client.pid()));
    QVERIFY(first.isRunning());
}

void TestStartup::runEndedWithExitDoesNotBlockTheNext()
{
    // A failed download ends the run from inside the workflow, without
    // detaching anything.
    UpdaterRun first(executable, runFolder(QStringLiteral("first")));
    QString problem;
    // "/missing.zip" has no response set on the server, so this first run ends on a download
    // failure.
    QVERIFY2(first.runToFailure({QStringLiteral("--DownloadAddress"),
                                 m_server.server().url(QStringLiteral("/missing.zip")).toString()},
                                problem),
             qPrintable(problem));

    UpdaterRun second(executable, runFolder(QStringLiteral("second")));
    // The second run must get as far as parsing its options, which shows that the first run left
    // nothing behind that blocks a new start.
    QVERIFY2(second.runToFailure({QStringLiteral("--Unknown=1")}, problem), qPrintable(problem));
    // The leading space anchors the message right after the log line's prefix, and endsWith
    // requires it to be the last line.
    QVERIFY2(second.reportLog().endsWith(QLatin1String(" [ERROR] Unknown option 'Unknown'.\n")), qPrintable(second.reportLog()));
}

void TestStartup::badOptionIsShownBeforeTheClientIsTouched()
{
    QVERIFY(FakeClient::install(m_dir->path()));
    FakeClient client(m_dir->filePath(QStringLiteral("Lumacast.exe")));
    QVERIFY(client.start());

    UpdaterRun run(executable, runFolder(QStringLiteral("run")));
    QString problem;
    // A lone "--DownloadAddress" has no value, and the run ends before the client is touched: the
    // client is still running and the status memory reads 1.
    QVERIFY2(run.runToFailure({QStringLiteral("--DownloadAddress")}, problem), qPrintable(problem));
    QVERIFY2(run.reportLog().endsWith(QLatin1String(" [ERROR] Missing value after '--DownloadAddress'.\n")),
             qPrintable(run.reportLog()));
    QVERIFY(isProcessRunning(client.pid()));
    qint32 status = 0;
    QVERIFY(run.readStatusMemory(status));
    QCOMPARE(status, 1);
}

void TestStartup::clientThatSurvivesEndsTheRun()
{
    QVERIFY(FakeClient::install(m_dir->path()));
    TestProcess parent(FakeClient::installRestartingParent(m_dir->path()), {m_dir->filePath(QStringLiteral("Lumacast.exe"))});
    QVERIFY(parent.start());
    // Waits until a process with the client's image name exists before the updater starts.
    QTRY_VERIFY(findProcessByName(clientImageName) != 0);

    UpdaterRun run(executable, runFolder(QStringLiteral("run")));
    QString problem;
    QVERIFY2(run.runToFailure(QStringList{QStringLiteral("--DownloadAddress"),
                                          m_server.server().url(QStringLiteral("/never-requested.zip")).toString()}
                                  + quickTermination(),
                              problem),
             qPrintable(problem));
    QVERIFY2(run.reportLog().endsWith(QLatin1String(" [ERROR] Lumacast process kill error.\n")), qPrintable(run.reportLog()));
    // The package is never requested, so the run ended at the termination step before any download
    // began.
    for (const ReceivedRequest &request : m_server.server().requests())
        QVERIFY(request.path != "/never-requested.zip");
}

void TestStartup::downloadThatCannotStartEndsTheRun()
{
    UpdaterRun run(executable, runFolder(QStringLiteral("run")));
    QString problem;
    // This uses the "=" form of the option, and the address ends in a slash, so it holds no file
    // name; the run logs an empty download path and then a failed request.
    QVERIFY2(run.runToFailure(QStringList{QStringLiteral("--DownloadAddress=http://127.0.0.1/pkg/")} + quickTermination(),
                              problem),
             qPrintable(problem));
    QCOMPARE(TestFiles::logMessages(run.reportLog()),
             QStringList({QStringLiteral("[INFO] Download File Path Is Empty:1"), QStringLiteral("[ERROR] Request failed.")}));
}

void TestStartup::unusableTemporaryFolderIsNamedAtOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("error");
    // The errno each setup must produce: a file where the folder should be gives ENOTDIR, a path
    // that is never created gives ENOENT, and a read-only mount gives EROFS.
    QTest::newRow("a file") << QStringLiteral("file") << ENOTDIR;
    QTest::newRow("missing") << QStringLiteral("missing") << ENOENT;
    QTest::newRow("read-only") << QStringLiteral("read-only") << EROFS;
}

void TestStartup::unusableTemporaryFolderIsNamedAtOnce()
{
    QFETCH(QString, kind);
    QFETCH(int, error);
    const QString temporary = m_dir->filePath(QStringLiteral("temporary"));
    QScopedPointer<TestMount> readOnly;
    if (kind == QLatin1String("file")) {
        QVERIFY(TestFiles::write(temporary, "a file"));
    } else if (kind == QLatin1String("read-only")) {
        readOnly.reset(new TestMount(temporary, QStringLiteral("ro,size=1m")));
        // The mount can fail, for example without the needed rights, and the row is then skipped
        // with the reason the mount gives.
        if (!readOnly->isMounted())
            QSKIP(qPrintable(readOnly->problem()));
    }
    const int requestsBefore = m_server.server().requests().size();
    UpdaterRun run(executable, runFolder(QStringLiteral("run")));
    // On Unix, Qt takes QDir::tempPath() from TMPDIR, so the updater's temporary folder becomes
    // the prepared path.
    run.setEnvironmentVariable(QStringLiteral("TMPDIR"), temporary);
    QString problem;
    QVERIFY2(run.runToFailure(stalledRun(), problem), qPrintable(problem));
    // One line with the cause, and nothing after it: the status memory,
    // whose key would be a file there, is not tried.
    QCOMPARE(TestFiles::logMessages(run.reportLog()),
             QStringList(QStringLiteral("[ERROR] Temporary folder error:%1 (%2)").arg(temporary, qt_error_string(error))));
    // No request reached the server, so the failure was found before the download started.
    QCOMPARE(m_server.server().requests().size(), requestsBefore);
}

void TestStartup::updaterStartedByTheClientGoesOn()
{
    // The client starts the updater as its child, as the real one does; the
    // updater ends the client with everything else the client started, and
    // shows its window.
    const QString client = installLaunchingClient(m_dir->path());
    QVERIFY(!client.isEmpty());
    UpdaterRun run(executable, runFolder(QStringLiteral("run")));
    // The script starts the updater as its own child, which puts the updater among the processes
    // the client started.
    QVERIFY(run.startThrough(client, stalledRun()));
    QVERIFY(run.waitForWindow());
    // The script itself and its sleeping sibling must both end within 10 s, while the updater, its
    // other child, keeps running.
    for (const char *suffix : {".pid", ".sibling"}) {
        const qint64 pid = TestFiles::read(client + QLatin1String(suffix)).trimmed().toLongLong();
        QVERIFY(pid > 0);
        QVERIFY(waitUntilEnded(pid, 10000));
    }
    // findProcessByName returns 0 when no process with the client's image name remains.
    QCOMPARE(findProcessByName(clientImageName), 0u);
    QVERIFY(run.isRunning());
    QVERIFY2(!run.reportLog().contains(QLatin1String("[ERROR]")), qPrintable(run.reportLog()));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
