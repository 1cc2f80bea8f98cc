#include "tools/devsupport/testprocess.h"

#include "app/processtable.h"
#include "app/processtree.h"

#include <windows.h>

bool isProcessRunning(qint64 pid)
{
    if (pid <= 0)
        return false;
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

void endProcessTree(qint64 pid)
{
    if (pid <= 0)
        return;
    // Windows cannot stop a process without ending it, so the tree is taken
    // from one snapshot, children and all, before anything ends: a child
    // whose parent has ended is no longer linked to it. What a process starts
    // after the snapshot ends with the test program, whose job takes every
    // process it starts (processjob_win.cpp).
    for (const ProcessTable::Process &process : ProcessTree::terminationOrder(
             ProcessTable::snapshot(), static_cast<std::uint32_t>(pid), ProcessTable::currentProcessId()))
        ProcessTable::terminate(process);
    waitUntilEnded(pid, 5000);
}
