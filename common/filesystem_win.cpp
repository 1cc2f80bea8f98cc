#include "common/filesystem.h"

#include "common/windowsnames.h"

#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The most that one WriteFile call is asked to write.
constexpr DWORD WritePieceSize = 1024 * 1024;
// From this length on, paths go to the system in their long form:
// CreateDirectoryW takes no more than MAX_PATH - 12 characters otherwise.
constexpr std::size_t LongPathLength = MAX_PATH - 12;
// How often, and how far apart, a call that meets a sharing violation is
// tried again: for three seconds in all.
constexpr int SharingRetries = 30;
constexpr DWORD SharingRetryMs = 100;
// Rights in an access list that let an account change a file's content or
// who may change it.
constexpr ACCESS_MASK WriteRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Closes a Win32 handle on every path out of a function.
class Handle
{
public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle()
    {
        if (isValid())
            CloseHandle(m_handle);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    bool isValid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    HANDLE get() const { return m_handle; }
    // Hands the handle over to someone else, who closes it.
    HANDLE release()
    {
        const HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return handle;
    }

private:
    HANDLE m_handle;
};

std::wstring plainWide(const std::string &utf8)
{
    const int size = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, &wide[0], length);
    return wide;
}

// The path as Windows takes it at any length. Past MAX_PATH characters (and
// for folders a little earlier) the calls take a path only in its long form,
// "\\?\C:\..." or "\\?\UNC\server\share\...", which they do not interpret: it is
// made absolute and whole (backslashes, no "." or "..") first.
std::wstring toWide(const std::string &utf8)
{
    std::wstring path = plainWide(utf8);
    const std::wstring longForm = L"\\\\?\\";
    if (path.size() < LongPathLength || path.compare(0, longForm.size(), longForm) == 0)
        return path;
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return path;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
    if (length == 0 || length >= size)
        return path;
    full.resize(length);
    if (full.compare(0, 2, L"\\\\") == 0)
        return longForm + L"UNC\\" + full.substr(2);
    return longForm + full;
}

std::string toUtf8(const wchar_t *wide, int length)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, length, &utf8[0], size, nullptr, nullptr);
    return utf8;
}

bool failWith(DWORD error, std::string &reason)
{
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    if (length == 0) {
        reason = "system error " + std::to_string(error);
        return false;
    }
    reason = toUtf8(text, static_cast<int>(length));
    LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    return false;
}

bool fail(std::string &reason)
{
    return failWith(GetLastError(), reason);
}

int failDescriptor(std::string &reason)
{
    fail(reason);
    return -1;
}

// Hands an open handle over to the C runtime, which closes it with the
// descriptor.
int toDescriptor(Handle &handle, int flags, std::string &reason)
{
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags);
    if (descriptor < 0)
        return failDescriptor(reason);
    handle.release();
    return descriptor;
}

HANDLE handleOf(int descriptor)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

// The volume's serial number and the file's ID on it: which file a handle
// is open on, whatever its path.
bool fileId(HANDLE handle, BY_HANDLE_FILE_INFORMATION &information)
{
    information = {};
    return GetFileInformationByHandle(handle, &information) != 0;
}

std::string fileIdText(const BY_HANDLE_FILE_INFORMATION &information)
{
    return std::to_string(information.dwVolumeSerialNumber) + ':' + std::to_string(information.nFileIndexHigh) + ':'
           + std::to_string(information.nFileIndexLow);
}

void describe(HANDLE handle, const BY_HANDLE_FILE_INFORMATION &information, FileSystem::Identity &identity)
{
    const DWORD attributes = information.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        identity.type = FileSystem::EntryType::Link;
    else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        identity.type = FileSystem::EntryType::Directory;
    else if (GetFileType(handle) != FILE_TYPE_DISK)
        identity.type = FileSystem::EntryType::Other;
    else
        identity.type = FileSystem::EntryType::File;
    identity.file = fileIdText(information);
    identity.size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    identity.modified = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32)
        | information.ftLastWriteTime.dwLowDateTime);
}

bool isSameFile(const BY_HANDLE_FILE_INFORMATION &one, const BY_HANDLE_FILE_INFORMATION &other)
{
    return one.dwVolumeSerialNumber == other.dwVolumeSerialNumber && one.nFileIndexHigh == other.nFileIndexHigh
           && one.nFileIndexLow == other.nFileIndexLow;
}

bool isReparsePoint(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION information = {};
    return GetFileInformationByHandle(handle, &information)
           && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Flushes everything written to the volume that holds path, through the
// volume's own name (\\.\C: for a path on C:). False when the volume cannot
// be opened so, or does not take the flush; the caller then flushes file by
// file.
bool flushVolume(const std::string &path)
{
    wchar_t root[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(plainWide(path).c_str(), root, MAX_PATH))
        return false;
    std::wstring volume = L"\\\\.\\" + std::wstring(root);
    if (volume.back() == L'\\')
        volume.pop_back();
    const Handle handle(CreateFileW(volume.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    return handle.isValid() && FlushFileBuffers(handle.get());
}

// An indexer or a virus scanner that opens a file for a moment makes a rename
// or a removal of it fail with a sharing violation; such a call is tried
// again for a few seconds before its failure counts. call returns the
// system call's result and leaves its error in GetLastError().
template <typename Call>
bool retryingSharingViolations(Call call)
{
    for (int attempt = 0;; ++attempt) {
        if (call())
            return true;
        const DWORD error = GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) || attempt == SharingRetries) {
            SetLastError(error);
            return false;
        }
        Sleep(SharingRetryMs);
    }
}

// Sets or clears one attribute of the entry at path; nothing is written when
// it holds that value already.
bool setAttribute(const std::wstring &path, DWORD attribute, bool set)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD changed = set ? attributes | attribute : attributes & ~attribute;
    // SetFileAttributesW takes 0 as "no change"; an entry without attributes
    // is a normal one.
    return changed == attributes || SetFileAttributesW(path.c_str(), changed ? changed : FILE_ATTRIBUTE_NORMAL);
}

// Read-only files and folders cannot be removed until the attribute goes.
void clearReadOnly(const std::wstring &path)
{
    setAttribute(path, FILE_ATTRIBUTE_READONLY, false);
}

std::vector<BYTE> currentUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    Handle tokenHandle(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return {};
    const PSID sid = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
    std::vector<BYTE> copy(GetLengthSid(sid));
    CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
    return copy;
}

std::vector<BYTE> wellKnownSid(WELL_KNOWN_SID_TYPE type)
{
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size))
        return {};
    sid.resize(size);
    return sid;
}

// The accounts that may change what steers the updater: the user it runs
// as, SYSTEM and the Administrators (an elevated process's files belong to
// them), who can change anything on the machine anyway.
class TrustedAccounts
{
public:
    TrustedAccounts()
        : m_user(currentUserSid())
        , m_system(wellKnownSid(WinLocalSystemSid))
        , m_administrators(wellKnownSid(WinBuiltinAdministratorsSid))
    {
    }

    bool hasUser() const { return !m_user.empty(); }
    PSID user() const { return const_cast<BYTE *>(m_user.data()); }
    PSID system() const { return const_cast<BYTE *>(m_system.data()); }
    PSID administrators() const { return const_cast<BYTE *>(m_administrators.data()); }
    bool contains(PSID account) const
    {
        return (hasUser() && EqualSid(account, user())) || EqualSid(account, system())
               || EqualSid(account, administrators());
    }

private:
    std::vector<BYTE> m_user;
    std::vector<BYTE> m_system;
    std::vector<BYTE> m_administrators;
};

// Opens the file at path with access, never through a link: a link itself,
// a device or a pipe there is refused. INVALID_HANDLE_VALUE, with the
// reason, when it cannot.
HANDLE openFile(const std::string &path, DWORD access, DWORD disposition, std::string &reason)
{
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of what it
    // points to; such a handle is refused below.
    Handle file(CreateFileW(toWide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.isValid()) {
        fail(reason);
        return INVALID_HANDLE_VALUE;
    }
    if (isReparsePoint(file.get())) {
        failWith(ERROR_CANT_ACCESS_FILE, reason);
        return INVALID_HANDLE_VALUE;
    }
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        failWith(ERROR_INVALID_PARAMETER, reason);
        return INVALID_HANDLE_VALUE;
    }
    return file.release();
}

} // namespace

namespace FileSystem {

EntryType entryType(const std::string &path)
{
    const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return EntryType::Missing;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return EntryType::Link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return EntryType::Directory;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0)
        return EntryType::Other;
    return EntryType::File;
}

int openForWriting(const std::string &path, bool exclusive, std::string &reason)
{
    // READ_CONTROL and WRITE_DAC let the creator of a new file check and
    // narrow who may change it (isOwnedByCurrentUser, restrictToOwner).
    const DWORD access = exclusive ? GENERIC_WRITE | READ_CONTROL | WRITE_DAC : GENERIC_WRITE;
    Handle file(openFile(path, access, exclusive ? CREATE_NEW : OPEN_ALWAYS, reason));
    if (!file.isValid())
        return -1;
    // A file made just now is empty already; one that was there is emptied.
    if (!exclusive && !SetEndOfFile(file.get()))
        return failDescriptor(reason);
    return toDescriptor(file, _O_WRONLY | _O_BINARY, reason);
}

int openForReading(const std::string &path, std::string &reason)
{
    Handle file(openFile(path, GENERIC_READ, OPEN_EXISTING, reason));
    if (!file.isValid())
        return -1;
    return toDescriptor(file, _O_RDONLY | _O_BINARY, reason);
}

int openForAppending(const std::string &path, std::string &reason)
{
    Handle file(openFile(path, GENERIC_WRITE, OPEN_EXISTING, reason));
    if (!file.isValid())
        return -1;
    LARGE_INTEGER end = {};
    if (!SetFilePointerEx(file.get(), end, nullptr, FILE_END))
        return failDescriptor(reason);
    return toDescriptor(file, _O_WRONLY | _O_BINARY, reason);
}

bool fileIdentity(int descriptor, std::string &identity, std::string &reason)
{
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!fileId(handleOf(descriptor), information))
        return fail(reason);
    identity = fileIdText(information);
    return true;
}

bool identityAt(const std::string &path, Identity &identity, std::string &reason)
{
    identity = Identity();
    // Reading the attributes needs no sharing from others, and so works on
    // a file that another program holds open, a running image included.
    // FILE_FLAG_OPEN_REPARSE_POINT describes a link or junction itself.
    const Handle entry(CreateFileW(toWide(path).c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!entry.isValid()) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || failWith(error, reason);
    }
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!fileId(entry.get(), information))
        return fail(reason);
    describe(entry.get(), information, identity);
    return true;
}

bool identityOf(int descriptor, Identity &identity, std::string &reason)
{
    identity = Identity();
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!fileId(handleOf(descriptor), information))
        return fail(reason);
    describe(handleOf(descriptor), information, identity);
    return true;
}

bool resolvedPath(const std::string &path, std::string &resolved, std::string &reason)
{
    // Opened without FILE_FLAG_OPEN_REPARSE_POINT, the handle is on whatever
    // the links and junctions on the way lead to.
    const Handle entry(CreateFileW(toWide(path).c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!entry.isValid())
        return fail(reason);
    const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    const DWORD size = GetFinalPathNameByHandleW(entry.get(), nullptr, 0, flags);
    if (size == 0)
        return fail(reason);
    std::wstring name(size, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(entry.get(), &name[0], size, flags);
    if (length == 0 || length >= size)
        return fail(reason);
    name.resize(length);
    // The system names it in its long form: \\?\C:\... or \\?\UNC\server\share\...
    const std::wstring longForm = L"\\\\?\\";
    const std::wstring longShare = L"\\\\?\\UNC\\";
    if (name.compare(0, longShare.size(), longShare) == 0)
        name = L"\\\\" + name.substr(longShare.size());
    else if (name.compare(0, longForm.size(), longForm) == 0)
        name = name.substr(longForm.size());
    resolved = toUtf8(name.data(), static_cast<int>(name.size()));
    return true;
}

bool canHoldName(const std::string &name, std::string &reason)
{
    reason = windowsNameProblem(name);
    return reason.empty();
}

int reopenForReading(int descriptor, std::string &reason)
{
    // ReOpenFile opens the file object of the handle, not its path; the IDs
    // are compared all the same, so that a system that opened the path
    // instead could never hand over a file put there meanwhile.
    // The handle may be writing the file (a download being continued):
    // reading beside it must share writing, or the system refuses.
    Handle file(ReOpenFile(handleOf(descriptor), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
    if (!file.isValid())
        return failDescriptor(reason);
    BY_HANDLE_FILE_INFORMATION original = {};
    BY_HANDLE_FILE_INFORMATION reopened = {};
    if (!fileId(handleOf(descriptor), original) || !fileId(file.get(), reopened))
        return failDescriptor(reason);
    if (!isSameFile(original, reopened)) {
        failWith(ERROR_FILE_INVALID, reason);
        return -1;
    }
    return toDescriptor(file, _O_RDONLY | _O_BINARY, reason);
}

int openDirectory(const std::string &path, std::string &reason)
{
    // FILE_FLAG_BACKUP_SEMANTICS is what opens a directory at all.
    Handle directory(CreateFileW(toWide(path).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!directory.isValid())
        return failDescriptor(reason);
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!GetFileInformationByHandle(directory.get(), &information))
        return failDescriptor(reason);
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        failWith(ERROR_CANT_ACCESS_FILE, reason);
        return -1;
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        failWith(ERROR_DIRECTORY, reason);
        return -1;
    }
    return toDescriptor(directory, _O_RDONLY, reason);
}

void closeDescriptor(int descriptor)
{
    _close(descriptor);
}

bool makeDirectory(const std::string &path, std::string &reason)
{
    return CreateDirectoryW(toWide(path).c_str(), nullptr) || fail(reason);
}

bool makePrivateDirectory(const std::string &path, std::string &reason)
{
    return makeDirectory(path, reason);
}

bool removeFile(const std::string &path, std::string &reason)
{
    const std::wstring wide = toWide(path);
    clearReadOnly(wide);
    // A junction or a link to a directory is a directory entry itself.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
        && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return retryingSharingViolations([&] { return RemoveDirectoryW(wide.c_str()) != 0; }) || fail(reason);
    return retryingSharingViolations([&] { return DeleteFileW(wide.c_str()) != 0; }) || fail(reason);
}

bool removeDirectory(const std::string &path, std::string &reason)
{
    const std::wstring wide = toWide(path);
    clearReadOnly(wide);
    // RemoveDirectoryW removes a junction itself, never what it points to.
    return retryingSharingViolations([&] { return RemoveDirectoryW(wide.c_str()) != 0; }) || fail(reason);
}

bool removeAtRestart(const std::string &path, std::string &reason)
{
    // Without a new name, the delayed move is a removal; it takes effect
    // before any program can hold the file again.
    return MoveFileExW(toWide(path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) || fail(reason);
}

bool renameEntry(const std::string &from, const std::string &to, std::string &reason)
{
    // Without MOVEFILE_REPLACE_EXISTING an entry at to makes this fail;
    // MOVEFILE_WRITE_THROUGH returns only once the rename is on the disk.
    const std::wstring source = toWide(from);
    const std::wstring target = toWide(to);
    return retryingSharingViolations(
               [&] { return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0; })
           || fail(reason);
}

bool syncFile(int descriptor, std::string &reason)
{
    return FlushFileBuffers(handleOf(descriptor)) || fail(reason);
}

bool syncDirectory(const std::string &path, std::string &reason)
{
    // NTFS writes directory changes through its own journal, and renames here
    // are made with MOVEFILE_WRITE_THROUGH; the path need only exist.
    if (GetFileAttributesW(toWide(path).c_str()) == INVALID_FILE_ATTRIBUTES)
        return fail(reason);
    return true;
}

bool syncFileSystem(const std::string &path, const std::vector<std::string> &files,
                    const std::vector<int> &openFiles, std::string &reason)
{
    if (flushVolume(path))
        return true;
    for (const int descriptor : openFiles) {
        if (!FlushFileBuffers(handleOf(descriptor)))
            return fail(reason);
    }
    for (const std::string &name : files) {
        // A handle that may write is what FlushFileBuffers needs; the file is
        // neither changed nor locked for others.
        Handle file(CreateFileW(toWide(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file.isValid() || !FlushFileBuffers(file.get()))
            return fail(reason);
    }
    return true;
}

bool emptyFile(int descriptor, std::string &reason)
{
    const HANDLE file = handleOf(descriptor);
    const LARGE_INTEGER start = {};
    return (SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && SetEndOfFile(file)) || fail(reason);
}

bool writeAll(int descriptor, const char *data, std::size_t size, std::string &reason)
{
    while (size > 0) {
        const DWORD piece = size > WritePieceSize ? WritePieceSize : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handleOf(descriptor), data, piece, &written, nullptr))
            return fail(reason);
        data += written;
        size -= written;
    }
    return true;
}

bool isOwnedByCurrentUser(int descriptor, std::string &reason)
{
    PSID owner = nullptr;
    PACL access = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    const DWORD error = GetSecurityInfo(handleOf(descriptor), SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                        &access, nullptr, &security);
    if (error != ERROR_SUCCESS)
        return failWith(error, reason);
    const std::unique_ptr<void, decltype(&LocalFree)> securityHolder(security, &LocalFree);

    const TrustedAccounts trusted;
    // Elevated processes create files owned by the Administrators group.
    if (!EqualSid(owner, trusted.administrators()) && !(trusted.hasUser() && EqualSid(owner, trusted.user()))) {
        reason = "owned by another user";
        return false;
    }
    // Who may write is what the access list grants: a file in a folder that
    // users may change, a game folder on another drive for one, inherits
    // their right to change it. No list at all grants everyone everything.
    if (!access) {
        reason = "writable by other users";
        return false;
    }
    for (DWORD index = 0; index < access->AceCount; ++index) {
        void *entry = nullptr;
        if (!GetAce(access, index, &entry))
            return fail(reason);
        const auto *header = static_cast<const ACE_HEADER *>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
            continue;
        const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(entry);
        const PSID grantee = const_cast<DWORD *>(&allowed->SidStart);
        if ((allowed->Mask & WriteRights) != 0 && !trusted.contains(grantee)) {
            reason = "writable by other users";
            return false;
        }
    }
    return true;
}

bool restrictToOwner(int descriptor, std::string &reason)
{
    // Its own list, inheriting nothing from the folder: full control for
    // this process's user, SYSTEM and the Administrators, nothing for anyone
    // else.
    const TrustedAccounts trusted;
    std::vector<PSID> accounts{trusted.administrators(), trusted.system()};
    if (trusted.hasUser())
        accounts.push_back(trusted.user());
    DWORD size = sizeof(ACL);
    for (const PSID account : accounts)
        size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(account);
    std::vector<BYTE> list(size);
    const auto access = reinterpret_cast<PACL>(list.data());
    if (!InitializeAcl(access, size, ACL_REVISION))
        return fail(reason);
    for (const PSID account : accounts) {
        if (!AddAccessAllowedAce(access, ACL_REVISION, FILE_ALL_ACCESS, account))
            return fail(reason);
    }
    const DWORD error = SetSecurityInfo(handleOf(descriptor), SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                        nullptr, access, nullptr);
    return error == ERROR_SUCCESS || failWith(error, reason);
}

bool setHidden(const std::string &path, bool hidden, std::string &reason)
{
    return setAttribute(toWide(path), FILE_ATTRIBUTE_HIDDEN, hidden) || fail(reason);
}

bool setUnixMode(int descriptor, std::uint32_t mode, std::string &reason)
{
    (void)descriptor;
    (void)mode;
    (void)reason;
    return true;
}

bool unixMode(int descriptor, std::optional<std::uint32_t> &mode, std::string &reason)
{
    (void)descriptor;
    (void)reason;
    mode.reset();
    return true;
}

bool ownerForNewEntries(const std::string &directory, Owner &owner, std::string &reason)
{
    (void)directory;
    (void)reason;
    owner = Owner();
    return true;
}

bool giveOwnership(int descriptor, const Owner &owner, std::string &reason)
{
    (void)descriptor;
    (void)owner;
    (void)reason;
    return true;
}

bool giveOwnership(const std::string &path, const Owner &owner, std::string &reason)
{
    (void)path;
    (void)owner;
    (void)reason;
    return true;
}

} // namespace FileSystem
