#include "app/clienttermination.h"
#include "app/upgradeparams.h"
#include "tests/support/fakeclient.h"
#include "tests/support/testfiles.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString clientName = QStringLiteral("Lumacast.exe");

UpgradeParams attempts(int count, int interval)
{
    UpgradeParams params;
    params.lumacastKillTryNum = count;
    params.lumacastKillTryInterval = interval;
    return params;
}

int startCount(const QString &program)
{
    return TestFiles::read(program + QStringLiteral(".args")).count("start\n");
}

} // namespace

class TestClientTermination : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void emptyNameIsNeverLookedUp();
    void absentClientNeedsNoWait();
    void firstListedProcessIsFound();
    void letterCaseMatters();
    void longNameIsTakenFromTheExecutable();
    void clientEndsWithItsDescendants();
    void eachAttemptEndsOneProcess();
    void clientRestartedByItsParentSurvives();

private:
    QString installClient(const QString &name = clientName);

    QScopedPointer<QTemporaryDir> m_dir;
    int m_folders = 0;
};

void TestClientTermination::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    QCOMPARE(findProcessByName(clientName), 0u);
}

QString TestClientTermination::installClient(const QString &name)
{
    const QString folder = m_dir->filePath(QString::number(++m_folders));
    if (!FakeClient::install(folder, name))
        return {};
    return folder + QLatin1Char('/') + name;
}

void TestClientTermination::emptyNameIsNeverLookedUp()
{
    FakeClient client(installClient());
    QVERIFY(client.start());
    QCOMPARE(findProcessByName(QString()), 0u);
    QVERIFY(killProcessByName(QString(), attempts(3, 30)));
    QVERIFY(isProcessRunning(client.pid()));
}

void TestClientTermination::absentClientNeedsNoWait()
{
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(killProcessByName(clientName, attempts(3, 30)));
    // A single wait would take 30 seconds.
    QVERIFY(elapsed.elapsed() < 10000);
}

void TestClientTermination::firstListedProcessIsFound()
{
    FakeClient first(installClient());
    FakeClient second(installClient());
    QVERIFY(first.start());
    QVERIFY(second.start());
    QCOMPARE(qint64(findProcessByName(clientName)), qMin(first.pid(), second.pid()));
}

void TestClientTermination::letterCaseMatters()
{
    FakeClient client(installClient(QStringLiteral("lumacast.exe")));
    QVERIFY(client.start());
    QCOMPARE(findProcessByName(clientName), 0u);
    QVERIFY(killProcessByName(clientName, attempts(1, 1)));
    QVERIFY(isProcessRunning(client.pid()));
    QCOMPARE(qint64(findProcessByName(QStringLiteral("lumacast.exe"))), client.pid());
}

void TestClientTermination::longNameIsTakenFromTheExecutable()
{
    // The kernel keeps 15 characters of a process name; longer names are
    // compared with the executable's file name.
    const QString name = QStringLiteral("LumacastCompanion.exe");
    const QString program = m_dir->filePath(name);
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
    TestProcess process(program, {QStringLiteral("600")});
    QVERIFY(process.start());
    QCOMPARE(qint64(findProcessByName(name)), process.pid());
    QCOMPARE(findProcessByName(name.left(15)), 0u);
    QVERIFY(killProcessByName(name, attempts(2, 1)));
    QVERIFY(waitUntilEnded(process.pid(), 5000));
}

void TestClientTermination::clientEndsWithItsDescendants()
{
    FakeClient client(installClient());
    QVERIFY(client.start());
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(killProcessByName(clientName, attempts(3, 2)));
    // One attempt and its wait of two seconds.
    QVERIFY(elapsed.elapsed() >= 2000);
    QVERIFY(elapsed.elapsed() < 4000);
    QVERIFY(waitUntilEnded(client.pid(), 5000));
    QVERIFY(waitUntilEnded(client.childPid(), 5000));
    QVERIFY(waitUntilEnded(client.grandchildPid(), 5000));
}

void TestClientTermination::eachAttemptEndsOneProcess()
{
    FakeClient first(installClient());
    FakeClient second(installClient());
    QVERIFY(first.start());
    QVERIFY(second.start());
    const qint64 listedFirst = qMin(first.pid(), second.pid());
    const qint64 listedSecond = qMax(first.pid(), second.pid());

    QVERIFY(!killProcessByName(clientName, attempts(1, 1)));
    QVERIFY(!isProcessRunning(listedFirst));
    QVERIFY(isProcessRunning(listedSecond));

    QVERIFY(killProcessByName(clientName, attempts(1, 1)));
    QVERIFY(!isProcessRunning(listedSecond));
}

void TestClientTermination::clientRestartedByItsParentSurvives()
{
    const QString program = installClient();
    TestProcess parent(FakeClient::installRestartingParent(m_dir->path()), {program});
    QVERIFY(parent.start());
    QTRY_COMPARE(startCount(program), 1);
    QTRY_VERIFY(findProcessByName(clientName) != 0);

    QVERIFY(!killProcessByName(clientName, attempts(3, 1)));
    // Three attempts, each ending one instance that the parent started again.
    QTRY_COMPARE(startCount(program), 4);
    QVERIFY(findProcessByName(clientName) != 0);
}

QTEST_GUILESS_MAIN(TestClientTermination)
#include "tst_clienttermination.moc"
