/*
 * Wraps the one customer-service message in QObject::tr so that it can be translated.
 */
#include "app/sharedtexts.h"

#include <QObject>

QString contactServiceText()
{
    return QObject::tr("You need to contact our customer service to upgrade!");
}
