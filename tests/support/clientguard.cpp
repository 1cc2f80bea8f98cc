// Linked into the test programs that end every process named like the client
// (they run the real updater or its installation step): such a program
// refuses to start beside a client that it did not start, unless it runs in
// a PID namespace of its own (tests/run-isolated.sh --namespace says so with
// UPDATE_TEST_NAMESPACE), where it cannot see, and so cannot end, anybody
// else's processes.

#include "app/clienttermination.h"

#include <cstdio>
#include <cstdlib>

namespace {

void refuseBesideForeignClients()
{
    if (std::getenv("UPDATE_TEST_NAMESPACE"))
        return;
    if (const quint32 client = findProcessByName(clientImageName)) {
        std::fprintf(stderr,
                     "This test ends every process named %s, and process %u has that name. Run the test through "
                     "tests/run-isolated.sh --namespace, or end that process first.\n",
                     qPrintable(clientImageName), client);
        std::exit(1);
    }
}

const bool checked = (refuseBesideForeignClients(), true);

} // namespace
