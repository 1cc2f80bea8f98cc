#include "app/standarddescriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace StandardDescriptors {

void openMissing()
{
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open() returns the lowest free number, which is this one: the
        // lower ones are open by now.
        const int opened = ::open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        // Without the null device there is nothing better to give it; the
        // number then stays free, as it was.
        if (opened != -1 && opened != descriptor)
            ::close(opened);
    }
}

} // namespace StandardDescriptors
