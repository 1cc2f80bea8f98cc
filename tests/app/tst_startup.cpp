/*
 * Runs the updater executable as a child process against a loopback HTTP server and checks how its
 * start-up ends in five situations: a second copy while a first one waits, a run after one that
 * ended with an error, a bad option, a client that cannot be ended, and a download address that
 * cannot be used. initTestCase starts the server once, so every test shares it and its recorded
 * requests. init gives each test a new temporary directory that holds the fake client and each
 * run's data folder. Each case is judged by the exit code, the report log, the error box, the
 * status memory and whether the client still runs.
 */
#include "app/clienttermination.h"
#include "tests/support/fakeclient.h"
#include "tests/support/loopbackhttpserver.h"
#include "tests/support/testfiles.h"
#include "tests/support/updaterrun.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Path of the updater under test, fixed when the test is built through UPDATE_EXECUTABLE.
const QString executable = QStringLiteral(UPDATE_EXECUTABLE);

// One termination try at an interval of 1, so a run that must end the client gives up quickly
// instead of using the defaults of 3 and 3.
QStringList quickTermination()
{
    return {QStringLiteral("--LumacastKillTryNum=1"), QStringLiteral("--LumacastKillTryInterval=1")};
}

} // namespace

// The start-up sequence of the real executable: instance guard, status
// memory, options and client termination.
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

private:
    // Each run gets its own data folder, so two runs in one test keep separate files; "first"
    // gives <tmp>/data-first.
    QString dataDir(const QString &run) const { return m_dir->filePath(QStringLiteral("data-") + run); }

    // Replaced in init before every test, which deletes the previous temporary directory with its
    // contents.
    QScopedPointer<QTemporaryDir> m_dir;
    LoopbackHttpServerThread m_server;
};

void TestStartup::initTestCase()
{
    QString error;
    QVERIFY2(m_server.start(error), qPrintable(error));
}

void TestStartup::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
}

void TestStartup::secondCopyIsRefused()
{
    // The first copy waits for a package that does not come.
    LoopbackResponse stalled;
    // The delay is far longer than any wait in this test, so the first copy is still running when
    // the second one starts.
    stalled.delayMs = 120000;
    m_server.server().setResponse(QStringLiteral("/stalled.zip"), stalled);
    UpdaterRun first(executable, dataDir(QStringLiteral("first")));
    QVERIFY(first.start(QStringList{QStringLiteral("--DownloadAddress"),
                                    m_server.server().url(QStringLiteral("/stalled.zip")).toString()}
                        + quickTermination()));
    // The first copy has reached its window, so it is well into its start-up before the second
    // copy begins.
    QVERIFY(first.waitForWindow());
    // A marker value that the refused copy must leave alone, checked after it exits.
    QVERIFY(writeStatusMemory(7));
    QVERIFY(FakeClient::install(m_dir->path()));
    FakeClient client(m_dir->filePath(QStringLiteral("Lumacast.exe")));
    QVERIFY(client.start());

    UpdaterRun second(executable, dataDir(QStringLiteral("second")));
    QVERIFY(second.start(quickTermination()));
    QVERIFY(second.waitForExit(60000));
    // The refusal must be the only log line, so the second copy did nothing else before it exited.
    QCOMPARE(second.exitCode(), 255);
    QVERIFY2(second.reportLog().endsWith(QLatin1String(" [ERROR] You have start progress!\n")), qPrintable(second.reportLog()));
    QCOMPARE(second.reportLog().count(QLatin1Char('\n')), 1);
    QVERIFY(!second.errorBoxShown());
    qint32 status = 0;
    QVERIFY(readStatusMemory(status));
    QCOMPARE(status, 7);
    QVERIFY(isProcessRunning(client.pid()));
}

void TestStartup::runEndedWithExitDoesNotBlockTheNext()
{
    // A failed download ends the run from inside the workflow, without
    // detaching anything.
    UpdaterRun first(executable, dataDir(QStringLiteral("first")));
    QVERIFY(first.start(QStringList{QStringLiteral("--DownloadAddress"),
                                    m_server.server().url(QStringLiteral("/missing.zip")).toString()}));
    QVERIFY(first.closeErrorBox());
    QVERIFY(first.waitForExit());
    QCOMPARE(first.exitCode(), 255);

    UpdaterRun second(executable, dataDir(QStringLiteral("second")));
    // An unknown option gives a different error from the refusal above, so this log line shows
    // that the second run got past the instance check after the first run ended.
    QVERIFY(second.start({QStringLiteral("--Unknown=1")}));
    QVERIFY(second.closeErrorBox());
    QVERIFY(second.waitForExit());
    QCOMPARE(second.exitCode(), 255);
    QVERIFY2(second.reportLog().endsWith(QLatin1String(" [ERROR] Unknown option 'Unknown'.\n")), qPrintable(second.reportLog()));
}

void TestStartup::badOptionIsShownBeforeTheClientIsTouched()
{
    QVERIFY(FakeClient::install(m_dir->path()));
    FakeClient client(m_dir->filePath(QStringLiteral("Lumacast.exe")));
    QVERIFY(client.start());

    UpdaterRun run(executable, dataDir(QStringLiteral("run")));
    // The option has no value, so parsing fails; the client started above must still run
    // afterwards.
    QVERIFY(run.start({QStringLiteral("--DownloadAddress")}));
    QVERIFY(run.closeErrorBox());
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 255);
    QVERIFY2(run.reportLog().endsWith(QLatin1String(" [ERROR] Missing value after '--DownloadAddress'.\n")),
             qPrintable(run.reportLog()));
    QVERIFY(isProcessRunning(client.pid()));
    qint32 status = 0;
    QVERIFY(readStatusMemory(status));
    // The test expects 1 in the status memory after this run.
    QCOMPARE(status, 1);
}

void TestStartup::clientThatSurvivesEndsTheRun()
{
    QVERIFY(FakeClient::install(m_dir->path()));
    // The parent process gets the client's path and keeps it running, so with a single termination
    // try the client is still there.
    TestProcess parent(FakeClient::installRestartingParent(m_dir->path()), {m_dir->filePath(QStringLiteral("Lumacast.exe"))});
    QVERIFY(parent.start());
    // Waits until the client process exists before the updater starts.
    QTRY_VERIFY(findProcessByName(QStringLiteral("Lumacast.exe")) != 0);

    UpdaterRun run(executable, dataDir(QStringLiteral("run")));
    QVERIFY(run.start(QStringList{QStringLiteral("--DownloadAddress"),
                                  m_server.server().url(QStringLiteral("/never-requested.zip")).toString()}
                      + quickTermination()));
    QVERIFY(run.closeErrorBox());
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 255);
    QVERIFY2(run.reportLog().endsWith(QLatin1String(" [ERROR] Lumacast process kill error.\n")), qPrintable(run.reportLog()));
    // No request for the package reached the server, so the run ended before any download began.
    for (const ReceivedRequest &request : m_server.server().requests())
        QVERIFY(request.path != "/never-requested.zip");
}

void TestStartup::downloadThatCannotStartEndsTheRun()
{
    UpdaterRun run(executable, dataDir(QStringLiteral("run")));
    // The address names no file after its last slash. The exact log list shows that the run
    // records this and then the failed request, with nothing else.
    QVERIFY(run.start(QStringList{QStringLiteral("--DownloadAddress=http://127.0.0.1/pkg/")} + quickTermination()));
    QVERIFY(run.closeErrorBox());
    QVERIFY(run.waitForExit());
    QCOMPARE(run.exitCode(), 255);
    QCOMPARE(TestFiles::logMessages(run.reportLog()),
             QStringList({QStringLiteral("[INFO] Download File Path Is Empty:1"), QStringLiteral("[ERROR] Request failed.")}));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
