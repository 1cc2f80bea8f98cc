/*
 * Starts a test's child process with its output forwarded to the test's own, and ends its whole
 * process tree if it still runs when the object goes.
 */
#include "tools/devsupport/testprocess.h"

#include <QDeadlineTimer>
#include <QThread>

TestProcess::TestProcess(const QString &program, const QStringList &arguments)
{
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
}

TestProcess::~TestProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        endProcessTree(m_process.processId());
        // Waiting after the tree is ended lets QProcess collect the child's exit before it is
        // destroyed.
        m_process.waitForFinished(5000);
    }
}

bool TestProcess::start()
{
    m_process.start();
    return m_process.waitForStarted(10000);
}

qint64 TestProcess::pid() const
{
    return m_process.processId();
}

QProcess &TestProcess::process()
{
    return m_process;
}

const QProcess &TestProcess::process() const
{
    return m_process;
}

bool waitUntilEnded(qint64 pid, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (isProcessRunning(pid)) {
        if (deadline.hasExpired())
            return false;
        // Polled every 20 ms, so a 5000 ms timeout allows about 250 checks.
        QThread::msleep(20);
    }
    return true;
}
