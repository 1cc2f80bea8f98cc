// Linked into every Windows test program: before main() runs, the program
// gets a temporary folder of its own (TEMP and TMP), in a new folder below
// the temporary folder, which goes when the program ends. The Windows test
// programs share one Wine prefix, and the package folder, the client stand-ins
// and everything else a test writes there would otherwise meet those of the
// others. UPDATE_TEST_FOLDERS names the folder; a process that finds it set (a
// test's child) keeps the folders it was given. The application data folder
// cannot be moved by the environment on Windows; each test program has its
// own one there, named after the program, which the program empties when it
// starts. (Removing it at the end fails while the log files are still open,
// which they stay until the process is gone.)

#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

std::filesystem::path privateRoot;

void removePrivateFolders()
{
    std::error_code error;
    std::filesystem::remove_all(privateRoot, error);
}

// Where Qt puts this program's application data (the log files): the
// roaming application data folder and the program's name.
std::filesystem::path applicationDataFolder()
{
    wchar_t *roaming = nullptr;
    std::filesystem::path folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DONT_VERIFY, nullptr, &roaming))) {
        std::wstring program(32768, L'\0');
        program.resize(GetModuleFileNameW(nullptr, &program[0], DWORD(program.size())));
        folder = std::filesystem::path(roaming) / std::filesystem::path(program).stem();
    }
    CoTaskMemFree(roaming);
    return folder;
}

void setPrivateFolders()
{
    if (std::getenv("UPDATE_TEST_FOLDERS"))
        return;
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error) {
        std::fprintf(stderr, "update tests: no temporary folder: %s\n", error.message().c_str());
        std::exit(1);
    }
    // The process ID is unique among the running programs; a folder left by
    // an ended one of the same ID is taken by the next number.
    for (unsigned attempt = 0; privateRoot.empty(); ++attempt) {
        const std::filesystem::path root =
            temp / ("update-test." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(attempt));
        if (std::filesystem::create_directory(root, error))
            privateRoot = root;
        else if (error || attempt == 1000) {
            std::fprintf(stderr, "update tests: no private folder below %s\n", temp.string().c_str());
            std::exit(1);
        }
    }
    std::filesystem::remove_all(applicationDataFolder(), error);
    std::atexit(removePrivateFolders);
    const std::filesystem::path tmp = privateRoot / "tmp";
    if (!std::filesystem::create_directory(tmp, error)) {
        std::fprintf(stderr, "update tests: no private temporary folder: %s\n", error.message().c_str());
        std::exit(1);
    }
    // _wputenv_s changes the C runtime's copy and the process's own
    // environment, which GetTempPathW and child processes read.
    _wputenv_s(L"TEMP", tmp.wstring().c_str());
    _wputenv_s(L"TMP", tmp.wstring().c_str());
    _wputenv_s(L"UPDATE_TEST_FOLDERS", privateRoot.wstring().c_str());
}

const bool privateFoldersSet = (setPrivateFolders(), true);

} // namespace
