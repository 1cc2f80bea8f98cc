#include "app/instanceguard.h"

#include <unistd.h>

namespace InstanceGuard {

std::string keyFile()
{
    // Qt's own key "update" derives from a file in the temporary folder, so
    // two updaters started with different TMPDIR got different segments and
    // both installed. The key file must be the same for every updater, and
    // nobody but the updater's own user may create, delete or replace it:
    // whoever could would choose the key, so that a second updater gets a
    // segment of its own and runs beside the first (replaced or deleted
    // file), or every updater follows a file of someone else's making.
    // /run belongs to root, who runs the updater, and is emptied at every
    // boot, as the segments are. An updater of another user (a developer's
    // demo) keeps its guard in that user's runtime folder, which only that
    // user can write, and then excludes that user's updaters, which are the
    // ones that can change what that user can change; without that folder it
    // cannot claim the guard and does not run.
    const uid_t user = geteuid();
    if (user == 0)
        return "/run/update.instance";
    return "/run/user/" + std::to_string(user) + "/update.instance";
}

} // namespace InstanceGuard
