#pragma once

#include "http/requestinfo.h"

#include <QList>
#include <QMutex>
#include <QNetworkReply>
#include <QObject>
#include <QSharedPointer>
#include <QThread>
#include <QTimer>
#include <QWeakPointer>

#include <functional>
#include <string>

class CHttpBase;
class QNetworkAccessManager;
class QNetworkRequest;

// The process-wide HTTP dispatcher behind CHttpBase. It keeps the registry of
// requests in flight, issues them, writes downloads into their files as the
// data arrives, counts time-outs with a one-second tick and calls the owners
// back. It lives on the thread that first asks for it; its own thread is not
// needed and normally never started.
class HttpRequest : public QThread
{
    Q_OBJECT

public:
    // Attached to a download's reply; holds the record only weakly, so that a
    // record that has left the registry is released (and its file closed)
    // while the reply still delivers data.
    class InfoUserData : public QObjectUserData
    {
    public:
        explicit InfoUserData(const QSharedPointer<RequestInfo> &record);
        ~InfoUserData() override;

        QWeakPointer<RequestInfo> info;
    };

    // The user-data id under which a download's reply carries InfoUserData.
    static const uint infoUserDataId = 256;

    // Created on first use, on the calling thread; never destroyed.
    static HttpRequest *instance();

    // Registers and issues one request; null when a file can't be opened.
    // A download treats its file as target says.
    QSharedPointer<RequestInfo> request(int requestCode, int requestType, const QUrl &url, const QByteArray &data,
                                        int timeout, CHttpBase *owner, const DownloadTarget &target = DownloadTarget());
    // A GET that waits in a nested event loop; true when it ended in time.
    bool requestSync(const QUrl &url, QByteArray &body, int timeout, CHttpBase *owner);
    // Drops all requests of the owner; their transfers run on.
    void removeOwner(CHttpBase *owner);
    // Drops the owner's most recent request with that code.
    bool cancel(int requestCode, CHttpBase *owner);
    // Drops it as cancel does, closes its file and stops its transfer.
    bool abort(int requestCode, CHttpBase *owner);
    // An unregistered HEAD request, released with deleteLater by the last reference.
    QSharedPointer<QNetworkReply> head(const QUrl &url);
    // Writes one line of the transfer log.
    void writeLog(int level, QString text);

protected:
    bool event(QEvent *e) override;
    void run() override;

private slots:
    void eventLoop();
    void slotFinished(QNetworkReply *reply);
    void slotError(QNetworkReply::NetworkError error);
    void slotUploadProgress(qint64 bytesSent, qint64 bytesTotal);
    void slotDowloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void slotReadyRead();
    void slotMetaDataChanged();

private:
    explicit HttpRequest(QObject *parent = nullptr);
    ~HttpRequest() override;
    Q_DISABLE_COPY(HttpRequest)

    // Each issues one kind of request for a record that is registered
    // already; false, with the system's reason, when the file that the
    // request needs cannot be opened.
    void issueGet(RequestInfo &info, QNetworkRequest &request);
    void issuePost(RequestInfo &info, QNetworkRequest &request);
    bool issueUpload(RequestInfo &info, QNetworkRequest &request, QString &reason);
    bool issueDownload(const QSharedPointer<RequestInfo> &info, const DownloadTarget &target, QNetworkRequest &request,
                       QString &reason);
    // Sends a download's GET and connects its reply.
    void sendDownload(const QSharedPointer<RequestInfo> &info, const QNetworkRequest &request);
    // The download of the record whose reply sent the signal at hand; null
    // when there is none any more, after a log line if logMissing.
    QSharedPointer<RequestInfo> downloadOf(QNetworkReply *reply, bool logMissing = true);
    // Decides, from the server's first answer to a download (its HTTP status
    // and headers), where its content goes: on after the part of the file
    // that an earlier transfer left, when it is exactly the rest; else into
    // the emptied file, or, for an answer that fits neither, nowhere, as the
    // download starts over. False when it starts over.
    bool placeContent(const QSharedPointer<RequestInfo> &info, QNetworkReply *reply, int status, qint64 &totalLength);
    // Asks for the whole file again on a new reply with the same handle,
    // into the emptied file.
    void startOver(const QSharedPointer<RequestInfo> &info, const QString &why);
    // Ends a download whose file could not take its data: the file goes,
    // and the owner of a registered download hears of it as a failure.
    void failWrite(const QSharedPointer<RequestInfo> &info, QNetworkReply *reply, const std::string &reason);
    // The one walk over the registry, from the last index down to 0. act is
    // called with the index of each record that matches, and returns false
    // to end the walk. Callbacks made from act may shorten the registry, so
    // the walk ends as soon as the index is no longer below its size.
    // Returns whether any record matched.
    bool walkRegistry(const std::function<bool(const RequestInfo &)> &matches, const std::function<bool(int)> &act);
    void onRequestFinished(int index);
    void onRequestTimeout(int index);
    // Ends a download, already out of the registry, whose file could not
    // take its data: the transfer is aborted and the owner hears of it as a
    // failure with text.
    void reportFailedDownload(RequestInfo &info, const QString &text);
    // Closes a download's file before its owner hears of its end, so that
    // the owner may remove or move it at once, on every system.
    void closeDownloadFile(RequestInfo &info);
    void writeInvalidLine(QNetworkReply *reply);

    QMutex m_mutex;
    QList<QSharedPointer<RequestInfo>> m_requests;
    QNetworkAccessManager *m_manager;
    QTimer m_timer;
};
