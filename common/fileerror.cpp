/*
 * Builds the log text of a failed file operation; the std::string overload converts the reason and
 * delegates to the QString one.
 */
#include "common/fileerror.h"

QString fileErrorText(const QString &step, const QString &path, const std::string &reason)
{
    return fileErrorText(step, path, QString::fromStdString(reason));
}

QString fileErrorText(const QString &step, const QString &path, const QString &reason)
{
    return step + QStringLiteral(" error:") + path + QStringLiteral(" (") + reason + QLatin1Char(')');
}
