// A library that the crash tests preload into the updater (LD_PRELOAD) to
// end it, to make a file-system call fail, or to hold it, at an exact moment
// of an update, without any hook in the updater itself. It stands between the
// updater and the C library's file calls and counts those that touch a path
// containing a given text. CRASHPOINT holds rules separated by ",":
//
//   kill:OPERATION:TEXT:N          SIGKILL at the Nth such call
//   fail:OPERATION:TEXT:N:ERRNO    the Nth such call fails with ERRNO
//   hold:OPERATION:TEXT:N:FILE     the thread of the Nth such call creates
//                                  FILE and waits until it is removed; the
//                                  other threads go on
//
// OPERATION is "create" (open with O_CREAT), "read" (open without it),
// "rename", "unlink", "mkdir", "rmdir" or "sync" (fsync or fdatasync, by the
// path of the open file); a rename counts when either of its paths contains
// TEXT. The moment is
// checked before the call, so a killed call never happens.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum class Action { Kill, Fail, Hold };

struct Rule
{
    Action action = Action::Fail;
    std::string operation;
    std::string pathText;
    long count = 0;
    int error = 0;
    std::string holdFile;
    std::atomic<long> seen{0};

    // Counts the call when it touches the path text; true at the Nth.
    bool isDue(const char *callOperation, const char *path, const char *otherPath)
    {
        if (operation != callOperation)
            return false;
        const bool touches = (path && std::strstr(path, pathText.c_str()))
                             || (otherPath && std::strstr(otherPath, pathText.c_str()));
        return touches && ++seen == count;
    }
};

constexpr int MaximumRules = 4;

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find(separator, begin)) != std::string::npos; begin = end + 1)
        parts.push_back(text.substr(begin, end - begin));
    parts.push_back(text.substr(begin));
    return parts;
}

// The rules, read once from the environment.
struct Rules
{
    Rules()
    {
        const char *value = std::getenv("CRASHPOINT");
        if (!value)
            return;
        for (const std::string &text : split(value, ',')) {
            const std::vector<std::string> fields = split(text, ':');
            if (count == MaximumRules || fields.size() < 4)
                continue;
            Rule &rule = rules[count++];
            rule.action = fields[0] == "kill" ? Action::Kill : fields[0] == "hold" ? Action::Hold : Action::Fail;
            rule.operation = fields[1];
            rule.pathText = fields[2];
            rule.count = std::atol(fields[3].c_str());
            if (rule.action == Action::Hold)
                rule.holdFile = fields.size() > 4 ? fields[4] : std::string();
            else
                rule.error = fields.size() > 4 ? std::atoi(fields[4].c_str()) : 0;
        }
    }

    Rule rules[MaximumRules];
    int count = 0;
};

using Open = int (*)(const char *, int, ...);

// Creates the file and waits, a few milliseconds at a time, until the test
// removes it; the marker goes through the C library's own open, not through
// the rules.
void hold(const std::string &file)
{
    static const Open real = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "open"));
    const int marker = real(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (marker == -1)
        return;
    ::close(marker);
    struct stat status = {};
    while (::stat(file.c_str(), &status) == 0)
        ::usleep(10000);
}

// True when the call must fail; errno is then set. Does not return when the
// process is to end here.
bool intercept(const char *operation, const char *path, const char *otherPath = nullptr)
{
    static Rules all;
    for (int index = 0; index < all.count; ++index) {
        Rule &rule = all.rules[index];
        if (!rule.isDue(operation, path, otherPath))
            continue;
        if (rule.action == Action::Kill)
            ::kill(::getpid(), SIGKILL);
        if (rule.action == Action::Hold) {
            hold(rule.holdFile);
            continue;
        }
        errno = rule.error;
        return true;
    }
    return false;
}

template <typename Function>
Function next(const char *name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

mode_t modeArgument(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

// The path of an open descriptor, for the calls that name no path.
std::string pathOf(int descriptor)
{
    char path[4096];
    const std::string entry = "/proc/self/fd/" + std::to_string(descriptor);
    const ssize_t length = ::readlink(entry.c_str(), path, sizeof path);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

// Opens through the C library's own function, unless a rule makes the
// opening fail.
int openThrough(Open real, const char *path, int flags, mode_t mode)
{
    if (intercept((flags & O_CREAT) ? "create" : "read", path))
        return -1;
    return real(path, flags, mode);
}

} // namespace

extern "C" {

// The entry points through which the updater opens, renames, removes and
// flushes files; the C library's others are left alone.
int open(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    static const Open real = next<Open>("open");
    return openThrough(real, path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    static const Open real = next<Open>("open64");
    return openThrough(real, path, flags, mode);
}

int rename(const char *from, const char *to)
{
    if (intercept("rename", from, to))
        return -1;
    using Rename = int (*)(const char *, const char *);
    static const Rename real = next<Rename>("rename");
    return real(from, to);
}

int renameat2(int fromDirectory, const char *from, int toDirectory, const char *to, unsigned int flags)
{
    if (intercept("rename", from, to))
        return -1;
    using RenameAt2 = int (*)(int, const char *, int, const char *, unsigned int);
    static const RenameAt2 real = next<RenameAt2>("renameat2");
    return real(fromDirectory, from, toDirectory, to, flags);
}

int unlink(const char *path)
{
    if (intercept("unlink", path))
        return -1;
    using Unlink = int (*)(const char *);
    static const Unlink real = next<Unlink>("unlink");
    return real(path);
}

int mkdir(const char *path, mode_t mode)
{
    if (intercept("mkdir", path))
        return -1;
    using MakeDirectory = int (*)(const char *, mode_t);
    static const MakeDirectory real = next<MakeDirectory>("mkdir");
    return real(path, mode);
}

int fsync(int descriptor)
{
    if (intercept("sync", pathOf(descriptor).c_str()))
        return -1;
    using Sync = int (*)(int);
    static const Sync real = next<Sync>("fsync");
    return real(descriptor);
}

int fdatasync(int descriptor)
{
    if (intercept("sync", pathOf(descriptor).c_str()))
        return -1;
    using Sync = int (*)(int);
    static const Sync real = next<Sync>("fdatasync");
    return real(descriptor);
}

int rmdir(const char *path)
{
    if (intercept("rmdir", path))
        return -1;
    using RemoveDirectory = int (*)(const char *);
    static const RemoveDirectory real = next<RemoveDirectory>("rmdir");
    return real(path);
}

} // extern "C"
