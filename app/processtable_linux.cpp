#include "app/processtable.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// The kernel keeps only this many characters of a name in /proc/PID/comm.
constexpr std::size_t CommLength = 15;

struct ProcessEntry
{
    std::uint32_t id = 0;
    std::uint32_t parentId = 0;
    std::string name;
};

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

// Reads one /proc/PID entry; false for processes that have already ended
// (zombies waiting for their parent are not running any more) or vanished.
bool readProcess(std::uint32_t id, ProcessEntry &entry)
{
    const std::string procDir = "/proc/" + std::to_string(id);
    const std::string stat = readFirstLine(procDir + "/stat");
    // The second field is the name in parentheses and may itself hold blanks
    // or parentheses, so the fields after it are found from the last ')'.
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos || nameEnd + 4 > stat.size())
        return false;
    const char state = stat[nameEnd + 2];
    if (state == 'Z' || state == 'X' || state == 'x')
        return false;
    entry.id = id;
    entry.parentId = static_cast<std::uint32_t>(std::strtoul(stat.c_str() + nameEnd + 4, nullptr, 10));
    entry.name = imageName(procDir, readFirstLine(procDir + "/comm"));
    return true;
}

// All running processes, ordered by ascending process ID.
std::vector<ProcessEntry> listProcesses()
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
    std::sort(ids.begin(), ids.end());
    std::vector<ProcessEntry> processes;
    for (const std::uint32_t id : ids) {
        ProcessEntry entry;
        if (readProcess(id, entry))
            processes.push_back(entry);
    }
    return processes;
}

} // namespace

namespace ProcessTable {

std::uint32_t firstProcessId(const std::string &imageName)
{
    for (const ProcessEntry &process : listProcesses()) {
        if (process.name == imageName)
            return process.id;
    }
    return 0;
}

void startTreeTermination(std::uint32_t processId)
{
    std::multimap<std::uint32_t, std::uint32_t> children;
    for (const ProcessEntry &process : listProcesses())
        children.emplace(process.parentId, process.id);
    // Parents go first, so that a killed parent can no longer start children
    // that the walk would miss.
    std::vector<std::uint32_t> tree = {processId};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const auto range = children.equal_range(tree[i]);
        for (auto child = range.first; child != range.second; ++child)
            tree.push_back(child->second);
    }
    for (const std::uint32_t id : tree)
        kill(static_cast<pid_t>(id), SIGKILL);
}

} // namespace ProcessTable
