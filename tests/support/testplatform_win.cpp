/*
 * Implements TestPlatform on Windows. Each failure text is the system message for the matching
 * Win32 error, reshaped by layerText() into the file-system layer's form, and the helpers change a
 * file's access list and owner through the security API. ReadBlock holds the file open for reading
 * while sharing only deletion, so any other open for reading meets a sharing violation; the held
 * handle is kept in m_state.
 */
#include "tests/support/testplatform.h"

#include <QDir>

#include <windows.h>
#include <aclapi.h>

#include <string>

namespace {

// The file-system layer's form of a system message: without the closing
// full stop and line break.
QString layerText(DWORD error)
{
    // trimmed() drops the closing line break, so the full stop becomes the last character; a
    // message ending in ".\r\n" loses all three characters.
    QString text = qt_error_string(int(error)).trimmed();
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

} // namespace

namespace TestPlatform {

QString missingFileText()
{
    return layerText(ERROR_FILE_NOT_FOUND);
}

QString fileExistsText()
{
    return layerText(ERROR_FILE_EXISTS);
}

QString entryExistsText()
{
    return layerText(ERROR_ALREADY_EXISTS);
}

QString folderNotEmptyText()
{
    return layerText(ERROR_DIR_NOT_EMPTY);
}

QString missingFolderText()
{
    return layerText(ERROR_PATH_NOT_FOUND);
}

QString folderOpenedAsFileText()
{
    return layerText(ERROR_ACCESS_DENIED);
}

QString linkRefusedText()
{
    // The file-system layer's own refusal of a reparse point.
    return layerText(ERROR_CANT_ACCESS_FILE);
}

QString undeletableFileText()
{
    // A handle that shares no deletion.
    return layerText(ERROR_SHARING_VIOLATION);
}

bool letOthersWrite(const QString &path, QString &reason)
{
    std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    PACL current = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    // current points into security, so security is freed only after SetEntriesInAclW has built its
    // copy of the list.
    DWORD error = GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                        &current, nullptr, &security);
    if (error == ERROR_SUCCESS) {
        BYTE everyone[SECURITY_MAX_SID_SIZE] = {};
        DWORD size = sizeof(everyone);
        CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size);
        EXPLICIT_ACCESSW entry = {};
        entry.grfAccessPermissions = FILE_GENERIC_WRITE;
        entry.grfAccessMode = GRANT_ACCESS;
        entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(everyone);
        PACL changed = nullptr;
        // Merges one grant of generic write for Everyone into a copy of the current list; changed
        // is a new list that must be freed here.
        error = SetEntriesInAclW(1, &entry, current, &changed);
        if (error == ERROR_SUCCESS)
            error = SetNamedSecurityInfoW(&name[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                          changed, nullptr);
        // LocalFree also takes a null pointer, so both frees run whether or not the steps before
        // them succeeded.
        LocalFree(changed);
        LocalFree(security);
    }
    if (error == ERROR_SUCCESS)
        return true;
    reason = qt_error_string(int(error));
    return false;
}

bool giveToAnotherUser(const QString &path, QString &reason)
{
    // Windows lets an administrator give a file to anyone once the restore
    // privilege is on.
    HANDLE token = nullptr;
    // Enabling the privilege is a best effort: any failure here is ignored, and the owner change
    // below shows whether it was enough.
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) {
        TOKEN_PRIVILEGES privileges = {};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (LookupPrivilegeValueW(nullptr, L"SeRestorePrivilege", &privileges.Privileges[0].Luid))
            AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
        CloseHandle(token);
    }
    BYTE everyone[SECURITY_MAX_SID_SIZE] = {};
    DWORD size = sizeof(everyone);
    CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size);
    std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    // The new owner is the Everyone group; &name[0] is passed because this call takes a non-const
    // string.
    DWORD error = SetNamedSecurityInfoW(&name[0], SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, everyone, nullptr,
                                        nullptr, nullptr);
    if (error != ERROR_SUCCESS) {
        reason = qt_error_string(int(error));
        return false;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    error = GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                  nullptr, &security);
    // Reading the owner back catches a system that reports success without changing the owner.
    const bool given = error == ERROR_SUCCESS && EqualSid(owner, everyone);
    LocalFree(security);
    if (!given)
        reason = QStringLiteral("the system reports the file as given away, but its owner stays (Wine 8 keeps no "
                                "owners of files)");
    return given;
}

QString anotherOwnerText()
{
    return QStringLiteral("owned by another user");
}

bool isOpenInThisProcess(const QString &path)
{
    // Asking for no sharing fails with a sharing violation while any handle to the file is open.
    // Any other failure, such as a missing file, answers false.
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                                    GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

ReadBlock::ReadBlock(const QString &path)
    : m_path(path)
{
    // Sharing only deletion lets the file be removed or renamed while this handle stays open, but
    // refuses every other open for reading or writing.
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                                    GENERIC_READ, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE)
        m_problem = QStringLiteral("cannot hold %1 open: %2").arg(path, layerText(GetLastError()));
    else
        m_state = quint64(reinterpret_cast<quintptr>(file));
}

ReadBlock::~ReadBlock()
{
    if (m_state != 0)
        CloseHandle(reinterpret_cast<HANDLE>(quintptr(m_state)));
}

bool ReadBlock::isBlocking(QString &problem) const
{
    problem = m_problem;
    // No probe is needed: the held handle is itself the block, so only a failed open in the
    // constructor makes this false.
    return problem.isEmpty();
}

bool isWine()
{
    // Wine's ntdll exports wine_get_version; the one in Windows does not.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

} // namespace TestPlatform
