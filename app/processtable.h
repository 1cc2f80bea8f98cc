#pragma once

// The operating system's process list and forced termination, the same
// interface on every system; each system has its own implementation file.
// Plain standard C++, so that the Windows implementation needs nothing but
// Win32.

#include <cstdint>
#include <string>

namespace ProcessTable {

// ID of the first process in the system's process list whose image name
// equals imageName (UTF-8) exactly, letter case included, or 0 when there is
// none.
std::uint32_t firstProcessId(const std::string &imageName);

// Starts the forced termination of the process and all its descendants and
// returns without waiting for them to end.
void startTreeTermination(std::uint32_t processId);

} // namespace ProcessTable
