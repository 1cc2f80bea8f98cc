#pragma once

#include <QByteArray>
#include <QSharedPointer>
#include <QString>

class QNetworkReply;

// Base of every object that issues HTTP requests. The requests go through the
// process-wide dispatcher HttpRequest, which calls the owner back on its own
// thread. Not a QObject, so that a widget can derive from it as well.
//
// The reply handle identifies one request in the callbacks: the submitting
// operations return it as int (-1 when the request could not be started, 0
// when nothing was sent), and the callbacks carry the same value as qint64.
class CHttpBase
{
public:
    CHttpBase() = default;
    // Drops every request of this owner, so that no callback reaches it
    // afterwards; the transfers themselves run on.
    virtual ~CHttpBase();
    Q_DISABLE_COPY(CHttpBase)

    // Called once per request when it finished (error 0), failed with a
    // network error, timed out (error 4 and the time-out log text), or, for a
    // download, could not write its file (UnknownContentError and "Cannot
    // write <path>: <reason>"). No error text holds the password of an
    // address: it shows as "***". A download's file is closed before the
    // call, however the download ended.
    virtual void onHttpFinished(int requestCode, const QByteArray &body, qint64 replyHandle, int error,
                                QString errorString) = 0;
    virtual void onHttpUploadProgress(qint64 replyHandle, qint64 bytesSent, qint64 bytesTotal);
    // bytesTotal is -1 while the reply announces no length. For a download
    // whose reply announces one, the first call comes before any byte is
    // written, with 0 received.
    virtual void onHttpDownloadProgress(qint64 replyHandle, qint64 bytesReceived, qint64 bytesTotal);
    // For a download into a file that finished: md5 is the raw MD5 digest of
    // exactly the bytes written into the file, computed as they were written,
    // and fileIdentity names that very file (FileSystem::fileIdentity), so
    // that the owner can make sure that it later reads the file it checked.
    // Comes after the file has been closed and right before onHttpFinished;
    // never for a failed or timed-out download, nor for a plain GET.
    virtual void onHttpDownloadDigest(qint64 replyHandle, const QByteArray &md5, const QByteArray &fileIdentity);

    // Registers and issues a request of a RequestType; timeout is in seconds.
    int sendRequest(const QString &url, int requestCode, int requestType, int timeout, const QByteArray &data);
    // Request code 2 downloads into savePath; any other code is a plain GET.
    int httpGet(const QString &url, int requestCode, int timeout, QString savePath);
    // Posts the file at filePath (UTF-8) as multipart form data.
    int uploadFile(const QString &url, int requestCode, const QByteArray &filePath, int timeout);
    // Blocks in a nested event loop until the GET ended; false when it timed
    // out or was dropped by cancelRequest or the owner's destruction.
    bool httpGetSync(const QString &url, QByteArray &body, int timeout);
    // Drops this owner's most recent request with that code, without callback.
    bool cancelRequest(int requestCode);
    // The same, and stops its transfer; a download's file is closed by the
    // time it returns.
    bool abortRequest(int requestCode);
    // An unregistered HEAD request: no callbacks, no time-out.
    static QSharedPointer<QNetworkReply> httpHead(const QString &url);
};
