#include "tests/support/testplatform.h"

#include <QDir>

#include <windows.h>

namespace {

// The file-system layer's form of a system message: without the closing
// full stop and line break.
QString layerText(DWORD error)
{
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

bool isOpenInThisProcess(const QString &path)
{
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                                    GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

bool isWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

} // namespace TestPlatform
