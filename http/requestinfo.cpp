#include "http/requestinfo.h"

#include "http/downloaddigest.h"

#include <QAtomicInteger>
#include <QEventLoop>
#include <QFile>
#include <QHttpMultiPart>
#include <QHttpPart>
#include <QNetworkReply>
#include <QVariant>

namespace {

const char *const handleProperty = "updateReplyHandle";

} // namespace

RequestInfo::~RequestInfo()
{
    delete multiPart;
    delete syncLoop;
    delete httpPart;
    if (file) {
        file->close();
        delete file;
    }
}

qint64 replyHandle(QNetworkReply *reply)
{
    if (!reply)
        return 0;
    const QVariant stored = reply->property(handleProperty);
    if (stored.isValid())
        return stored.toLongLong();

    // A running number rather than the reply's address: an address does not
    // fit into the int that the submission operations return.
    static QAtomicInteger<quint32> lastNumber;
    quint32 number;
    do {
        number = ++lastNumber;
    } while (number == 0 || number == 0xffffffffU);
    const qint64 handle = static_cast<qint32>(number);
    reply->setProperty(handleProperty, handle);
    return handle;
}

void carryReplyHandle(QNetworkReply *from, QNetworkReply *to)
{
    to->setProperty(handleProperty, replyHandle(from));
}
