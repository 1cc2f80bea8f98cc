#include "tools/devsupport/codepage437codec.h"

#include "upgrade/codepage437.h"

#include <QHash>

QByteArray CodePage437Codec::name() const
{
    // Not "IBM 437", which would take the place of ICU's codec of that name.
    return QByteArrayLiteral("update-test-cp437");
}

int CodePage437Codec::mibEnum() const
{
    // A private number, so that it stands in for no registered one.
    return -437;
}

QString CodePage437Codec::convertToUnicode(const char *in, int length, ConverterState *) const
{
    return fromCodePage437(QByteArray(in, length));
}

QByteArray CodePage437Codec::convertFromUnicode(const QChar *in, int length, ConverterState *) const
{
    static const QHash<QChar, char> bytes = [] {
        QHash<QChar, char> table;
        for (int byte = 0; byte < 256; ++byte)
            table.insert(fromCodePage437(QByteArray(1, char(byte))).at(0), char(byte));
        return table;
    }();
    QByteArray encoded;
    encoded.reserve(length);
    for (int index = 0; index < length; ++index)
        encoded += bytes.value(in[index], '?');
    return encoded;
}
