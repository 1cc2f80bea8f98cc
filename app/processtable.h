#pragma once

// The operating system's process list and forced termination, the same
// interface on every system; each system has its own implementation file.
// Plain standard C++, so that the Windows implementation needs nothing but
// Win32.

#include <cstdint>
#include <string>
#include <vector>

namespace ProcessTable {

struct Process
{
    std::uint32_t id = 0;
    std::uint32_t parentId = 0;
    // When the process started, in the system's own units, or 0 when that
    // cannot be read. A parent starts no later than its children, and an ID
    // that the system hands out again belongs to a process with a later start.
    std::uint64_t startTime = 0;
    // The file name of the program, UTF-8.
    std::string imageName;
};

// The running processes, in the order in which the system lists them.
std::vector<Process> snapshot();

std::uint32_t currentProcessId();

// Starts the forced termination of the process and returns without waiting
// for it to end. A process that has ended, or whose ID belongs to another
// process by now (the start time differs), is left alone.
void terminate(const Process &process);

} // namespace ProcessTable
