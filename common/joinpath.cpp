/*
 * Each part, then one slash, in order; an empty list gives empty text.
 */
#include "common/joinpath.h"

QString joinPath(const QStringList &parts)
{
    QString path;
    for (const QString &part : parts)
        path += part + QLatin1Char('/');
    return path;
}
