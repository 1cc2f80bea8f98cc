#include "app/sharedtexts.h"

#include <QObject>

QString joinPath(const QStringList &parts)
{
    QString path;
    for (const QString &part : parts)
        path += part + QLatin1Char('/');
    return path;
}

QString contactServiceText()
{
    return QObject::tr("You need to contact our customer service to upgrade!");
}
