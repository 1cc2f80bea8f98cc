#include "tools/devsupport/ipcleftovers.h"

void removeIpcLeftovers(const std::string &)
{
    // Windows removes a named shared memory object and its semaphore with the
    // last handle to them, also when a process ends with _Exit: nothing is
    // ever left behind.
}
