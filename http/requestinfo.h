#pragma once

#include <QByteArray>
#include <QUrl>

#include <memory>

class CHttpBase;
class DownloadDigest;
class QEventLoop;
class QFile;
class QHttpMultiPart;
class QHttpPart;
class QNetworkReply;

// What a request sends; the values are stored as int in RequestInfo and
// passed as int by callers. Values 2 and 3 are not assigned, and a request of
// an unassigned type sends nothing.
namespace RequestType {
enum Value : int {
    RequestGet = 0,      // GET, body handed to onHttpFinished
    RequestPost = 1,     // POST of a form-encoded body
    RequestUpload = 4,   // POST of one file as multipart form data
    RequestDownload = 5, // GET written into a local file while it arrives
};
}

// One HTTP request, from submission until its end. Always held through
// QSharedPointer; the registry, the submitter and the reply handlers share it.
// The record owns its loop, multipart body, part, file and digest, but never
// the reply.
struct RequestInfo
{
    RequestInfo() = default;
    ~RequestInfo();
    Q_DISABLE_COPY(RequestInfo)

    int requestCode = -1;
    int requestType = -1;
    QUrl url;
    CHttpBase *owner = nullptr;
    // The POST body; for uploads and downloads the local file path as UTF-8.
    QByteArray data;
    // Ticks of the dispatcher's one-second timer, counted from submission.
    int timeout = 10;
    int elapsed = 0;
    QNetworkReply *reply = nullptr;
    QEventLoop *syncLoop = nullptr;
    QHttpMultiPart *multiPart = nullptr;
    QHttpPart *httpPart = nullptr;
    QFile *file = nullptr;
    // MD5 of what a download has written into its file so far, and the
    // identity of that file.
    std::unique_ptr<DownloadDigest> digest;
    QByteArray fileIdentity;
    // Whether the owner of a download has heard of its announced length.
    bool lengthReported = false;
};

// The integer identity of a reply that the callbacks carry: unique among live
// replies, never 0 or -1, and within the range of int so that a submission's
// int result widens to the same value. 0 stands for "no reply".
qint64 replyHandle(QNetworkReply *reply);
