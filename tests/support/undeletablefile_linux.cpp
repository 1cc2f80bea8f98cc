#include "tests/support/undeletablefile.h"

#include "tools/devsupport/testfiles.h"

#include <cerrno>

struct UndeletableFile::Hold
{
};

UndeletableFile::UndeletableFile(const QString &path)
    : m_path(path)
{
    if (TestFiles::setImmutable(path, true))
        m_hold = std::make_unique<Hold>();
    else
        m_problem = QStringLiteral("this file system or process cannot make a file immutable");
}

UndeletableFile::~UndeletableFile()
{
    release();
}

bool UndeletableFile::isHeld() const
{
    return m_hold != nullptr;
}

void UndeletableFile::release()
{
    if (m_hold)
        TestFiles::setImmutable(m_path, false);
    m_hold.reset();
}

QString UndeletableFile::refusalText()
{
    return qt_error_string(EPERM);
}
