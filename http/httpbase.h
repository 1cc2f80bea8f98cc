#pragma once

#include <QByteArray>
#include <QSharedPointer>
#include <QString>

class QNetworkReply;

// What the server answered to a download, before any of its content is
// written.
struct DownloadResponse
{
    // Where the content continues the file: the size of the part an earlier
    // transfer left, or 0 when the content is the whole file.
    qint64 offset = 0;
    // The length of the whole file; -1 when the server does not say.
    qint64 totalLength = -1;
    // The server's validators of its copy, as it sent them; empty when absent.
    QByteArray etag;
    QByteArray lastModified;
};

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
    // write <path>: <reason>"; the file is removed then). No error text holds
    // the password of an address: it shows as "***". A download's file is
    // closed before the call, however the download ended; an answer that is
    // an error never reaches it.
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
    // For a download, once the server has answered with the file's content
    // and before any of it is written; at most once per download, never for
    // an answer that is an error.
    virtual void onHttpDownloadResponse(qint64 replyHandle, const DownloadResponse &response);

    // Registers and issues a request of a RequestType; timeout is in seconds.
    int sendRequest(const QString &url, int requestCode, int requestType, int timeout, const QByteArray &data);
    // Request code 2 downloads into savePath; any other code is a plain GET.
    int httpGet(const QString &url, int requestCode, int timeout, QString savePath);
    // Downloads url into savePath, so that a transfer cut short can be
    // continued. Without a validator, savePath must not exist: the file is
    // created anew. With one, the file at savePath holds the start of the
    // server's copy that had that validator, and only the rest is asked for
    // (Range and If-Range). An answer with exactly the rest continues the
    // file; the whole file (the copy changed, or the server sends no parts)
    // starts it over, and so does, with a second request, any other answer
    // that does not fit. The digest reported covers the whole file either
    // way, the part on the disk read back first.
    int httpDownload(const QString &url, int requestCode, int timeout, const QString &savePath,
                     const QByteArray &resumeValidator);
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
