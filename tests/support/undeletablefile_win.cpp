/*
 * Keeps a file from being removed by holding it open with a handle that shares reading and writing
 * but not deletion. release() closes the handle and drops the hold.
 */
#include "tests/support/undeletablefile.h"

#include <QDir>

#include <windows.h>

struct UndeletableFile::Hold
{
    HANDLE handle = INVALID_HANDLE_VALUE;
};

UndeletableFile::UndeletableFile(const QString &path)
    : m_path(path)
{
    // Reading and writing are shared, deleting and renaming are not.
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                                      GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        m_problem = qt_error_string(int(GetLastError()));
        return;
    }
    m_hold = std::make_unique<Hold>();
    m_hold->handle = handle;
}

UndeletableFile::~UndeletableFile()
{
    release();
}

void UndeletableFile::release()
{
    // Closing only while held makes a second release(), or the destructor after one, do nothing.
    if (m_hold)
        CloseHandle(m_hold->handle);
    m_hold.reset();
}
