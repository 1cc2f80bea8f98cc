#include "tests/support/fakeclient.h"

#include "app/processtable.h"
#include "tools/devsupport/testfiles.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

FakeClient::FakeClient(const QString &program, const QStringList &arguments)
    : m_program(program)
    , m_process(program, arguments)
{
}

bool FakeClient::start()
{
    // Stale files from an earlier run would let the wait below succeed before this start has
    // written anything.
    for (const char *suffix : {".pid", ".child", ".grandchild"})
        QFile::remove(m_program + QLatin1String(suffix));
    if (!m_process.start())
        return false;
    // Polls every 20 ms for up to 10 s.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (pid() > 0 && childPid() > 0 && grandchildPid() > 0)
            return true;
        QThread::msleep(20);
    }
    return false;
}

qint64 FakeClient::pid() const
{
    return readPid(".pid");
}

qint64 FakeClient::childPid() const
{
    return readPid(".child");
}

qint64 FakeClient::grandchildPid() const
{
    return readPid(".grandchild");
}

bool FakeClient::isWhole() const
{
    const qint64 client = pid();
    const qint64 child = childPid();
    const qint64 grandchild = grandchildPid();
    qint64 childParent = 0;
    qint64 grandchildParent = 0;
    for (const ProcessTable::Process &process : ProcessTable::snapshot()) {
        if (process.id == child)
            childParent = process.parentId;
        else if (process.id == grandchild)
            grandchildParent = process.parentId;
    }
    return client > 0 && isProcessRunning(client) && childParent == client && grandchildParent == child;
}

qint64 FakeClient::readPid(const char *suffix) const
{
    // Text that is not a number gives 0, which the callers treat as no process.
    return TestFiles::read(m_program + QLatin1String(suffix)).trimmed().toLongLong();
}
