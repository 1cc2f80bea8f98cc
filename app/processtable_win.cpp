#include "app/processtable.h"

#include <windows.h>
#include <tlhelp32.h>

#include <string>

namespace {

// Closes the snapshot handle on every path out of the walk.
class SnapshotHandle
{
public:
    explicit SnapshotHandle(HANDLE handle) : m_handle(handle) {}
    ~SnapshotHandle()
    {
        if (isValid())
            CloseHandle(m_handle);
    }
    SnapshotHandle(const SnapshotHandle &) = delete;
    SnapshotHandle &operator=(const SnapshotHandle &) = delete;

    bool isValid() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

std::wstring toWide(const std::string &utf8)
{
    const int size = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, &wide[0], length);
    return wide;
}

} // namespace

namespace ProcessTable {

std::uint32_t firstProcessId(const std::string &imageName)
{
    const std::wstring name = toWide(imageName);
    SnapshotHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.isValid())
        return 0;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL found = Process32FirstW(snapshot.get(), &entry); found;
         found = Process32NextW(snapshot.get(), &entry)) {
        if (name == entry.szExeFile)
            return entry.th32ProcessID;
    }
    return 0;
}

void startTreeTermination(std::uint32_t processId)
{
    // taskkill ends the process with its children (/T) by force (/F); WinExec
    // returns once the hidden command has started.
    const std::string command = "taskkill /F /PID " + std::to_string(processId) + " /T";
    WinExec(command.c_str(), SW_HIDE);
}

} // namespace ProcessTable
