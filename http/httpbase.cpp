/*
 * Forwards each request of an owner to the process-wide HttpRequest dispatcher, passing this as
 * the owner so that its callbacks come back here. The submitting methods turn the record the
 * dispatcher returns into the int reply handle; the destructor unregisters the owner.
 */
#include "http/httpbase.h"

#include "http/httprequest.h"
#include "http/requestinfo.h"

#include <QNetworkReply>
#include <QUrl>

namespace {

// A null record means the dispatcher could not start the request, e.g. the upload or download file
// would not open; that becomes -1.
int handleOf(const QSharedPointer<RequestInfo> &info)
{
    if (!info)
        return -1;
    return static_cast<int>(replyHandle(info->reply));
}

} // namespace

CHttpBase::~CHttpBase()
{
    // Without this, a reply ending later would call back into a destroyed object; blocking waits
    // of this owner also stop.
    HttpRequest::instance()->removeOwner(this);
}

// Empty defaults let a derived class override only the callbacks it needs.
void CHttpBase::onHttpUploadProgress(qint64, qint64, qint64) {}

void CHttpBase::onHttpDownloadProgress(qint64, qint64, qint64) {}

void CHttpBase::onHttpDownloadDigest(qint64, const QByteArray &, const QByteArray &) {}

void CHttpBase::onHttpDownloadResponse(qint64, const DownloadResponse &) {}

int CHttpBase::sendRequest(const QString &url, int requestCode, int requestType, int timeout, const QByteArray &data)
{
    return handleOf(HttpRequest::instance()->request(requestCode, requestType, QUrl(url), data, timeout, this));
}

int CHttpBase::httpGet(const QString &url, int requestCode, int timeout, QString savePath)
{
    if (requestCode == 2)
        return sendRequest(url, requestCode, RequestType::RequestDownload, timeout, savePath.toUtf8());
    return sendRequest(url, requestCode, RequestType::RequestGet, timeout, QByteArray());
}

int CHttpBase::httpDownload(const QString &url, int requestCode, int timeout, const QString &savePath,
                            const QByteArray &resumeValidator)
{
    DownloadTarget target;
    // Without a validator the file is opened NewOnly, so an existing file at savePath makes the
    // request fail with -1.
    target.createNew = resumeValidator.isEmpty();
    target.resumeValidator = resumeValidator;
    return handleOf(HttpRequest::instance()->request(requestCode, RequestType::RequestDownload, QUrl(url),
                                                     savePath.toUtf8(), timeout, this, target));
}

int CHttpBase::uploadFile(const QString &url, int requestCode, const QByteArray &filePath, int timeout)
{
    return handleOf(
        HttpRequest::instance()->request(requestCode, RequestType::RequestUpload, QUrl(url), filePath, timeout, this));
}

bool CHttpBase::httpGetSync(const QString &url, QByteArray &body, int timeout)
{
    return HttpRequest::instance()->requestSync(QUrl(url), body, timeout, this);
}

bool CHttpBase::cancelRequest(int requestCode)
{
    return HttpRequest::instance()->cancel(requestCode, this);
}

bool CHttpBase::abortRequest(int requestCode)
{
    return HttpRequest::instance()->abort(requestCode, this);
}

QSharedPointer<QNetworkReply> CHttpBase::httpHead(const QString &url)
{
    // The reply is released with deleteLater once the last shared pointer to it goes.
    return HttpRequest::instance()->head(QUrl(url));
}
