#pragma once

#include <string>

// Removes the System V shared memory segments and semaphores whose Qt key
// files lie anywhere below folder. Qt derives each key with ftok() from a
// "qipc_..." file in the temporary folder, and a process ended with _Exit
// leaves the kernel objects behind. Segments that a process still holds stay.
// Plain C++, so that it also runs after Qt has shut down.
void removeIpcLeftovers(const std::string &folder);
