// The stand-in for the client on Windows, what the shell scripts of
// fakeclient_linux.cpp are on Linux. FakeClient::install() copies this
// program into a folder twice: under the client's name, and as
// "fakeclient-helper.exe", which plays the client's child and grandchild.
// What a copy does depends on its own file name:
//   - the client (any other name) appends a "start" line and then its
//     arguments, one per line, to "NAME.args", writes its process ID into
//     "NAME.pid", starts the helper as its child and waits;
//   - the helper, started with the client's path, writes its ID into
//     "NAME.child" and starts itself once more with the argument
//     "grandchild", which writes "NAME.grandchild"; both wait;
//   - "restarter.exe" starts the program given as its argument again and
//     again, as soon as it ends: a client that cannot be terminated for good.
// Plain Win32, so that the copies need no DLL beside them.

#include <windows.h>

#include <string>

namespace {

constexpr DWORD LifeTimeMs = 600 * 1000;

std::wstring ownPath()
{
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, &path[0], DWORD(path.size())));
    return path;
}

std::wstring fileName(const std::wstring &path)
{
    return path.substr(path.find_last_of(L"\\/") + 1);
}

std::wstring folderOf(const std::wstring &path)
{
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

void appendUtf8(const std::wstring &path, const std::wstring &text)
{
    const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &utf8[0], size, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(file, utf8.data(), DWORD(utf8.size()), &written, nullptr);
    CloseHandle(file);
}

// Written whole to a new name and renamed into place: a reader never sees
// half of it.
void writeId(const std::wstring &path)
{
    const std::wstring partial = path + L".partial";
    DeleteFileW(partial.c_str());
    appendUtf8(partial, std::to_wstring(GetCurrentProcessId()) + L"\n");
    MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::wstring quoted(const std::wstring &argument)
{
    return L"\"" + argument + L"\"";
}

// Starts a program and returns its process handle, or null.
HANDLE start(const std::wstring &program, const std::wstring &arguments)
{
    std::wstring commandLine = quoted(program) + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return nullptr;
    CloseHandle(process.hThread);
    return process.hProcess;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    const std::wstring self = ownPath();
    const std::wstring name = fileName(self);
    if (name == L"restarter.exe") {
        for (;;) {
            const HANDLE client = argc > 1 ? start(argv[1], {}) : nullptr;
            if (!client)
                return 1;
            WaitForSingleObject(client, INFINITE);
            CloseHandle(client);
        }
    }
    if (name == L"fakeclient-helper.exe") {
        if (argc < 2)
            return 1;
        const std::wstring client = argv[1];
        if (argc > 2) {
            writeId(client + L".grandchild");
        } else {
            writeId(client + L".child");
            if (!start(self, quoted(client) + L" grandchild"))
                return 1;
        }
        Sleep(LifeTimeMs);
        return 0;
    }
    std::wstring record = L"start\n";
    for (int index = 1; index < argc; ++index)
        record += std::wstring(argv[index]) + L"\n";
    appendUtf8(self + L".args", record);
    writeId(self + L".pid");
    const HANDLE child = start(folderOf(self) + L"fakeclient-helper.exe", quoted(self));
    if (!child)
        return 1;
    WaitForSingleObject(child, LifeTimeMs);
    return 0;
}
