// Removes the System V segments and semaphores whose Qt key files lie below
// the given folder; the test wrapper runs it after each test.

#include "tools/devsupport/ipcleftovers.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    removeIpcLeftovers(argv[1]);
    return 0;
}
