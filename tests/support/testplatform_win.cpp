#include "tests/support/testplatform.h"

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

bool isWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

} // namespace TestPlatform
