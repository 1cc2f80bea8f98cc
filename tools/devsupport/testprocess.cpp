#include "tools/devsupport/testprocess.h"

#include "app/processtable.h"
#include "app/processtree.h"
#include "tools/devsupport/testfiles.h"

#include <QDeadlineTimer>
#include <QThread>

#include <signal.h>

#include <map>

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

bool isProcessRunning(qint64 pid)
{
    const QByteArray stat = TestFiles::read(QStringLiteral("/proc/%1/stat").arg(pid));
    const int nameEnd = stat.lastIndexOf(')');
    if (pid <= 0 || nameEnd < 0 || nameEnd + 2 >= stat.size())
        return false;
    const char state = stat.at(nameEnd + 2);
    return state != 'Z' && state != 'X';
}

bool waitUntilEnded(qint64 pid, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (isProcessRunning(pid)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

void endProcessTree(qint64 pid)
{
    if (pid <= 0)
        return;
    // The tree is stopped before it is ended: a stopped process starts no
    // more children, so the walk, repeated until it finds nothing new, misses
    // none that would live on as orphans (and hold the test's output open).
    std::map<std::uint32_t, ProcessTable::Process> stopped;
    for (int round = 0; round < 100; ++round) {
        bool found = false;
        for (const ProcessTable::Process &process : ProcessTree::terminationOrder(
                 ProcessTable::snapshot(), static_cast<std::uint32_t>(pid), ProcessTable::currentProcessId())) {
            if (stopped.emplace(process.id, process).second) {
                kill(static_cast<pid_t>(process.id), SIGSTOP);
                found = true;
            }
        }
        if (!found)
            break;
    }
    for (const auto &process : stopped)
        ProcessTable::terminate(process.second);
    waitUntilEnded(pid, 5000);
}
