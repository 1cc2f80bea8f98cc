#include "tests/http/recordingowner.h"

#include "common/logger.h"
#include "tools/devsupport/testfiles.h"

QByteArray docLog()
{
    return TestFiles::logText(appDataDir(), QStringLiteral("docDebug"));
}

QByteArray debugLine(const QString &text)
{
    return " [DEBUG] " + text.toUtf8() + '\n';
}

QByteArray errorLine(const QString &text)
{
    return " [ERROR] " + text.toUtf8() + '\n';
}

QByteArray patternBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}
