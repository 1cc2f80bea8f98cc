#include "tools/devsupport/testprocess.h"

#include "app/processtable.h"
#include "app/processtree.h"
#include "tools/devsupport/testfiles.h"

#include <signal.h>

#include <map>

bool isProcessRunning(qint64 pid)
{
    const QByteArray stat = TestFiles::read(QStringLiteral("/proc/%1/stat").arg(pid));
    const int nameEnd = stat.lastIndexOf(')');
    if (pid <= 0 || nameEnd < 0 || nameEnd + 2 >= stat.size())
        return false;
    const char state = stat.at(nameEnd + 2);
    return state != 'Z' && state != 'X';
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
