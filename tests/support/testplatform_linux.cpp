#include "tests/support/testplatform.h"

#include <cerrno>

namespace TestPlatform {

QString missingFileText()
{
    return qt_error_string(ENOENT);
}

QString fileExistsText()
{
    return qt_error_string(EEXIST);
}

QString entryExistsText()
{
    return qt_error_string(EEXIST);
}

QString folderNotEmptyText()
{
    return qt_error_string(ENOTEMPTY);
}

bool isWine()
{
    return false;
}

} // namespace TestPlatform
