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

// How a download treats its file, the path in RequestInfo::data.
struct DownloadTarget
{
    // The file must not exist yet: it is created anew, never through a link.
    bool createNew = false;
    // The file holds the start of the server's copy that had this validator
    // (its ETag or Last-Modified, as the server sent it); only the rest is
    // asked for. Empty when there is nothing to continue.
    QByteArray resumeValidator;
};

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
    // How many bytes of the file the download continues: what an earlier
    // transfer left, 0 once the server sends the whole file.
    qint64 resumeOffset = 0;
    // Set once the server's answer to a download has been examined; its
    // content goes into the file only when it is the file's (no error page).
    bool answered = false;
    bool contentWanted = false;
};

// The integer identity of a reply that the callbacks carry: unique among live
// replies, never 0 or -1, and within the range of int so that a submission's
// int result widens to the same value. 0 stands for "no reply".
qint64 replyHandle(QNetworkReply *reply);
// Gives a reply that takes over the request of another the other's handle,
// so that the owner's callbacks go on carrying the handle it knows.
void carryReplyHandle(QNetworkReply *from, QNetworkReply *to);
