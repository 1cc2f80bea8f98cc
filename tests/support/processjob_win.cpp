// Linked into every Windows test program: before main() runs, the program
// puts itself into a job object that ends every process in it when its last
// handle closes, which is when the program ends. The processes that the
// program starts, and theirs, join the job as they start, so none of them
// outlives the test (and keeps CTest waiting on its output) whatever the
// test did or failed to do. Windows cannot stop a process tree the way Linux
// can; this is its way of never losing one.

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

void joinOwnJob()
{
    // A test's child (a copy of a test program among them) stays in its
    // parent's job: a job of its own would end everything the child started
    // as soon as the test ends the child.
    if (std::getenv("UPDATE_TEST_JOB"))
        return;
    _putenv_s("UPDATE_TEST_JOB", "1");
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    // The handle stays open for the program's whole life on purpose.
    if (!job || !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))
        || !AssignProcessToJobObject(job, GetCurrentProcess()))
        std::fprintf(stderr, "update tests: no job object (error %lu): processes may outlive the test\n",
                     GetLastError());
}

const bool joined = (joinOwnJob(), true);

} // namespace
