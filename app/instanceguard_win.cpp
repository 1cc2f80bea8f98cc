#include "app/instanceguard.h"

namespace InstanceGuard {

std::string keyFile()
{
    // Windows names a file mapping by its key alone.
    return {};
}

} // namespace InstanceGuard
