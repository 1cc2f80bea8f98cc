#include "app/processtable.h"

#include <windows.h>
#include <tlhelp32.h>

#include <string>

namespace {

// A kernel handle closed on every path. invalidValue is what the call that
// made it returns on failure: INVALID_HANDLE_VALUE for a snapshot, NULL for
// an opened process.
class KernelHandle
{
public:
    KernelHandle(HANDLE handle, HANDLE invalidValue) : m_handle(handle), m_invalid(invalidValue) {}
    ~KernelHandle()
    {
        if (isValid())
            CloseHandle(m_handle);
    }
    KernelHandle(const KernelHandle &) = delete;
    KernelHandle &operator=(const KernelHandle &) = delete;

    bool isValid() const { return m_handle != m_invalid; }
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
    HANDLE m_invalid;
};

std::string toUtf8(const wchar_t *wide)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return {};
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], length, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(length - 1));
    return utf8;
}

// The creation time of an opened process, or 0 when it cannot be read.
std::uint64_t creationTime(HANDLE process)
{
    FILETIME created = {};
    FILETIME exited = {};
    FILETIME kernel = {};
    FILETIME user = {};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::uint64_t creationTime(DWORD processId)
{
    const KernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId), nullptr);
    return process.isValid() ? creationTime(process.get()) : 0;
}

} // namespace

namespace ProcessTable {

std::vector<Process> snapshot()
{
    std::vector<Process> processes;
    const KernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0), INVALID_HANDLE_VALUE);
    if (!snapshot.isValid())
        return processes;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL found = Process32FirstW(snapshot.get(), &entry); found;
         found = Process32NextW(snapshot.get(), &entry)) {
        Process process;
        process.id = entry.th32ProcessID;
        process.parentId = entry.th32ParentProcessID;
        process.startTime = creationTime(entry.th32ProcessID);
        process.imageName = toUtf8(entry.szExeFile);
        processes.push_back(process);
    }
    return processes;
}

std::uint32_t currentProcessId()
{
    return GetCurrentProcessId();
}

void terminate(const Process &process)
{
    // One process at a time through its own handle, instead of taskkill /T:
    // the tree is the caller's to choose (taskkill /T would end the updater
    // too when the client started it), and the handle pins the process, so
    // the start time checked is the start time of the process that ends.
    const KernelHandle handle(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process.id),
                              nullptr);
    if (!handle.isValid() || creationTime(handle.get()) != process.startTime)
        return;
    // A failure (access denied, or the process is ending already) leaves the
    // decision to the caller's next lookup. Exit code 1, as taskkill /F gives.
    TerminateProcess(handle.get(), 1);
}

} // namespace ProcessTable
