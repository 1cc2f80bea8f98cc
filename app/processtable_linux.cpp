#include "app/processtable.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The kernel keeps only this many characters of a name in /proc/PID/comm.
constexpr std::size_t CommLength = 15;

std::string readFirstLine(const std::string &path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// The file name of the program the process was started from: comm shows it
// (for a script, the script's name), cut to 15 characters; longer names are
// taken from the executable link instead.
std::string imageName(const std::string &procDir, const std::string &comm)
{
    if (comm.size() < CommLength)
        return comm;
    char target[PATH_MAX];
    const ssize_t length = readlink((procDir + "/exe").c_str(), target, sizeof(target) - 1);
    if (length <= 0)
        return comm;
    std::string path(target, static_cast<std::size_t>(length));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path.substr(path.find_last_of('/') + 1);
}

// The fields of /proc/PID/stat that matter here; false for processes that
// have already ended (zombies waiting for their parent are not running any
// more) or vanished.
bool readStat(std::uint32_t id, std::uint32_t &parentId, std::uint64_t &startTime)
{
    const std::string stat = readFirstLine("/proc/" + std::to_string(id) + "/stat");
    // The second field is the name in parentheses and may itself hold blanks
    // or parentheses, so the fields after it are found from the last ')'.
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos || nameEnd + 2 >= stat.size())
        return false;
    std::istringstream fields(stat.substr(nameEnd + 2));
    // Field 3 is the state, 4 the parent and 22 the start time, in clock
    // ticks after boot.
    std::vector<std::string> values;
    for (std::string value; values.size() < 20 && fields >> value;)
        values.push_back(value);
    if (values.size() < 20)
        return false;
    const char state = values[0].front();
    if (state == 'Z' || state == 'X' || state == 'x')
        return false;
    parentId = static_cast<std::uint32_t>(std::strtoul(values[1].c_str(), nullptr, 10));
    startTime = std::strtoull(values[19].c_str(), nullptr, 10);
    return true;
}

} // namespace

namespace ProcessTable {

std::vector<Process> snapshot()
{
    std::vector<std::uint32_t> ids;
    if (DIR *proc = opendir("/proc")) {
        while (const dirent *item = readdir(proc)) {
            const std::string name = item->d_name;
            const bool isProcess = !name.empty()
                                   && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (isProcess)
                ids.push_back(static_cast<std::uint32_t>(std::stoul(name)));
        }
        closedir(proc);
    }
    // The system's own order: ascending process IDs.
    std::sort(ids.begin(), ids.end());
    std::vector<Process> processes;
    for (const std::uint32_t id : ids) {
        Process process;
        process.id = id;
        if (!readStat(id, process.parentId, process.startTime))
            continue;
        const std::string procDir = "/proc/" + std::to_string(id);
        process.imageName = imageName(procDir, readFirstLine(procDir + "/comm"));
        processes.push_back(process);
    }
    return processes;
}

std::uint32_t currentProcessId()
{
    return static_cast<std::uint32_t>(getpid());
}

void terminate(const Process &process)
{
    // Between the snapshot and this call the process may have ended and its
    // ID gone to a new process, which has a later start time.
    std::uint32_t parentId = 0;
    std::uint64_t startTime = 0;
    if (!readStat(process.id, parentId, startTime) || startTime != process.startTime)
        return;
    // A failure means that the process has ended meanwhile or is not ours to
    // end; the caller's next lookup tells whether it still runs.
    kill(static_cast<pid_t>(process.id), SIGKILL);
}

} // namespace ProcessTable
