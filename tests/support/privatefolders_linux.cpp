// Linked into every test program: before main() runs, the program gets a
// HOME, a temporary folder, XDG data, configuration, cache and runtime
// folders of its own, in a new folder below the temporary folder, which goes
// when the program ends. So a test run alone, outside the CTest wrapper,
// never touches the user's folders, and the System V keys that Qt derives from
// files in the temporary folder are the test's own. UPDATE_TEST_FOLDERS names
// the folder; a process that finds it set (a test's child, or a test under
// the wrapper, which makes the same folders) keeps the folders it was given,
// also those that a test changed on purpose.

#include "tools/devsupport/ipcleftovers.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

std::string privateRoot;

void removePrivateFolders()
{
    removeIpcLeftovers(privateRoot);
    std::error_code error;
    std::filesystem::remove_all(privateRoot, error);
}

bool makeFolder(const std::string &path, mode_t mode)
{
    return mkdir(path.c_str(), mode) == 0;
}

void setPrivateFolders()
{
    if (std::getenv("UPDATE_TEST_FOLDERS"))
        return;
    const char *temp = std::getenv("TMPDIR");
    std::string root = std::string(temp && *temp ? temp : "/tmp") + "/update-test.XXXXXX";
    if (!mkdtemp(root.data())) {
        std::perror("update tests: no private folder");
        std::exit(1);
    }
    privateRoot = root;
    std::atexit(removePrivateFolders);
    const std::string home = root + "/home";
    const bool made = makeFolder(home, 0700) && makeFolder(home + "/.local", 0700)
                      && makeFolder(home + "/.local/share", 0700) && makeFolder(home + "/.config", 0700)
                      && makeFolder(home + "/.cache", 0700) && makeFolder(root + "/tmp", 0700)
                      && makeFolder(root + "/runtime", 0700);
    if (!made) {
        std::perror("update tests: no private folders");
        std::exit(1);
    }
    // An X server of the user's that wants a cookie still finds it.
    const char *oldHome = std::getenv("HOME");
    if (!std::getenv("XAUTHORITY") && oldHome)
        setenv("XAUTHORITY", (std::string(oldHome) + "/.Xauthority").c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
    setenv("UPDATE_TEST_FOLDERS", root.c_str(), 1);
}

const bool privateFoldersSet = (setPrivateFolders(), true);

} // namespace
