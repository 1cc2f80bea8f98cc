#include "app/clienttermination.h"
#include "app/processtable.h"
#include "app/upgradeparams.h"
#include "tests/support/fakeclient.h"
#include "tools/devsupport/testfiles.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>


namespace {

// The modes of this program, besides running the tests.
const char *const waitArgument = "--wait";
const char *const endParentArgument = "--end-parent";
const char *const launchingClientArgument = "--launching-client";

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

// A name that no other process on the machine has, shorter than the 15
// characters that the Linux kernel keeps of a process's name, with capitals.
QString uniqueName()
{
    return QStringLiteral("C%1.exe").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

// Which of two processes the system lists first.
qint64 listedFirst(qint64 one, qint64 other)
{
    for (const ProcessTable::Process &process : ProcessTable::snapshot()) {
        if (qint64(process.id) == one || qint64(process.id) == other)
            return process.id;
    }
    return 0;
}

// Starts this program in its waiting mode: it waits for ten minutes.
bool startWaiting(QProcess &process)
{
    process.start(QCoreApplication::applicationFilePath(), {QLatin1String(waitArgument)});
    return process.waitForStarted(10000);
}

// The caller mode of this program: started by a stand-in client, it starts a
// child of its own, ends the client by name and writes what still runs into
// the report file, which it can only do while it runs itself.
int endParent(const QString &clientName, const QString &reportPath)
{
    QProcess ownChild;
    if (!startWaiting(ownChild))
        return 1;
    // Whether the client has gone shows in the result.
    const bool ended = killProcessByName(clientName, attempts(1, 1), [&](int) {
        static_cast<void>(QTest::qWaitFor([&] { return findProcessByName(clientName) == 0; }, 10000));
    });
    const QString report =
        QStringLiteral("ended %1, own child %2")
            .arg(int(ended))
            .arg(isProcessRunning(ownChild.processId()) ? QStringLiteral("runs") : QStringLiteral("ended"));
    ownChild.kill();
    ownChild.waitForFinished(10000);
    return TestFiles::write(reportPath, report.toUtf8()) ? 0 : 1;
}

// The client mode of a copy of this program: it writes its process ID into
// "NAME.pid", starts a child of its own (its ID in "NAME.sibling") and then
// the command given, as the client starts the updater, and waits.
int launchClient(const QStringList &command)
{
    const QString self = QCoreApplication::applicationFilePath();
    QProcess sibling;
    if (!TestFiles::write(self + QStringLiteral(".pid"), QByteArray::number(QCoreApplication::applicationPid()))
        || !startWaiting(sibling)
        || !TestFiles::write(self + QStringLiteral(".sibling"), QByteArray::number(sibling.processId())))
        return 1;
    QProcess caller;
    caller.start(command.first(), command.mid(1));
    if (!caller.waitForStarted(10000))
        return 1;
    QThread::sleep(600);
    return 0;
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
    void callerStartedByTheClientGoesOn();

private:
    QString installClient(const QString &name);

    QScopedPointer<QTemporaryDir> m_dir;
    QString m_name;
    int m_folders = 0;
    // The seconds of each wait between attempts, in order.
    QList<int> m_waits;
};

void TestClientTermination::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    m_name = uniqueName();
    m_waits.clear();
    QCOMPARE(findProcessByName(m_name), 0u);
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
    FakeClient client(installClient(m_name));
    QVERIFY(client.start());
    QCOMPARE(findProcessByName(QString()), 0u);
    QVERIFY(killProcessByName(QString(), attempts(3, 30), [&](int seconds) { m_waits << seconds; }));
    QCOMPARE(m_waits, QList<int>());
    QVERIFY(isProcessRunning(client.pid()));
}

void TestClientTermination::absentClientNeedsNoWait()
{
    QVERIFY(killProcessByName(m_name, attempts(3, 30), [&](int seconds) { m_waits << seconds; }));
    QCOMPARE(m_waits, QList<int>());
}

void TestClientTermination::firstListedProcessIsFound()
{
    FakeClient first(installClient(m_name));
    FakeClient second(installClient(m_name));
    QVERIFY(first.start());
    QVERIFY(second.start());
    QCOMPARE(qint64(findProcessByName(m_name)), listedFirst(first.pid(), second.pid()));
}

void TestClientTermination::letterCaseMatters()
{
    const QString lowerCase = m_name.toLower();
    FakeClient client(installClient(lowerCase));
    QVERIFY(client.start());
    QCOMPARE(findProcessByName(m_name), 0u);
    QVERIFY(killProcessByName(m_name, attempts(1, 1), [&](int seconds) { m_waits << seconds; }));
    QCOMPARE(m_waits, QList<int>());
    QVERIFY(isProcessRunning(client.pid()));
    QCOMPARE(qint64(findProcessByName(lowerCase)), client.pid());
}

void TestClientTermination::longNameIsTakenFromTheExecutable()
{
    // The Linux kernel keeps 15 characters of a process name; longer names
    // are compared with the executable's file name.
    const QString name = QStringLiteral("Companion-") + m_name;
    const QString program = m_dir->filePath(name);
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
    TestProcess process(program, {QLatin1String(waitArgument)});
    QVERIFY(process.start());
    QCOMPARE(qint64(findProcessByName(name)), process.pid());
    QCOMPARE(findProcessByName(name.left(15)), 0u);
    QVERIFY(killProcessByName(name, attempts(2, 1), [&](int seconds) {
        m_waits << seconds;
        QVERIFY(waitUntilEnded(process.pid(), 10000));
    }));
    QCOMPARE(m_waits, QList<int>({1}));
}

void TestClientTermination::clientEndsWithItsDescendants()
{
    FakeClient client(installClient(m_name));
    QVERIFY(client.start());
    QVERIFY(killProcessByName(m_name, attempts(3, 2), [&](int seconds) {
        m_waits << seconds;
        for (const qint64 pid : {client.pid(), client.childPid(), client.grandchildPid()})
            QVERIFY(waitUntilEnded(pid, 10000));
    }));
    // One attempt, and the wait after it.
    QCOMPARE(m_waits, QList<int>({2}));
}

void TestClientTermination::eachAttemptEndsOneProcess()
{
    FakeClient first(installClient(m_name));
    FakeClient second(installClient(m_name));
    QVERIFY(first.start());
    QVERIFY(second.start());
    const qint64 firstListed = listedFirst(first.pid(), second.pid());
    const qint64 listedSecond = firstListed == first.pid() ? second.pid() : first.pid();
    const auto waitForFirst = [&](int seconds) {
        m_waits << seconds;
        QVERIFY(waitUntilEnded(firstListed, 10000));
    };

    QVERIFY(!killProcessByName(m_name, attempts(1, 1), waitForFirst));
    QCOMPARE(m_waits, QList<int>({1}));
    QVERIFY(isProcessRunning(listedSecond));

    QVERIFY(killProcessByName(m_name, attempts(1, 1), [&](int seconds) {
        m_waits << seconds;
        QVERIFY(waitUntilEnded(listedSecond, 10000));
    }));
    QCOMPARE(m_waits, QList<int>({1, 1}));
}

void TestClientTermination::clientRestartedByItsParentSurvives()
{
    const QString program = installClient(m_name);
    TestProcess parent(FakeClient::installRestartingParent(m_dir->path()), {program});
    const FakeClient latest(program);
    QVERIFY(parent.start());
    QTRY_COMPARE(startCount(program), 1);
    QTRY_VERIFY(latest.isWhole());

    // Each attempt ends one instance, which the parent starts again. The next
    // attempt waits until the new instance has started its child and
    // grandchild, which would otherwise outlive it.
    QVERIFY(!killProcessByName(m_name, attempts(3, 1), [&](int seconds) {
        m_waits << seconds;
        QTRY_COMPARE(startCount(program), m_waits.size() + 1);
        QTRY_VERIFY(latest.isWhole());
    }));
    QCOMPARE(m_waits, QList<int>({1, 1, 1}));
    QVERIFY(findProcessByName(m_name) != 0);
}

void TestClientTermination::callerStartedByTheClientGoesOn()
{
    // The client, a copy of this program, starts a child of its own and this
    // program, which ends the client by name and then writes its report.
    const QString client = m_dir->filePath(m_name);
    const QString report = client + QStringLiteral(".report");
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), client));
    TestProcess process(client, {QLatin1String(launchingClientArgument), QCoreApplication::applicationFilePath(),
                                 QLatin1String(endParentArgument), m_name, report});
    QVERIFY(process.start());

    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(report), 60000);
    QCOMPARE(TestFiles::read(report), QByteArray("ended 1, own child runs"));
    QVERIFY(waitUntilEnded(process.pid(), 10000));
    const qint64 sibling = TestFiles::read(client + QStringLiteral(".sibling")).toLongLong();
    QVERIFY(sibling > 0);
    QVERIFY(waitUntilEnded(sibling, 10000));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 2 && arguments.at(1) == QLatin1String(waitArgument)) {
        QThread::sleep(600);
        return 0;
    }
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String(endParentArgument))
        return endParent(arguments.at(2), arguments.at(3));
    if (arguments.size() > 2 && arguments.at(1) == QLatin1String(launchingClientArgument))
        return launchClient(arguments.mid(2));
    TestClientTermination test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_clienttermination.moc"
