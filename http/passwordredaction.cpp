#include "http/passwordredaction.h"

#include <QRegularExpression>

QString redactPasswords(const QString &text)
{
    // In an address the user name holds no ":", and neither part holds an
    // unencoded "/", "@" or blank: the password ends at the one "@".
    static const QRegularExpression userInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://[^/@\\s:]*):[^/@\\s]*@"));
    QString redacted = text;
    redacted.replace(userInfo, QStringLiteral("\\1:***@"));
    return redacted;
}
