#include "http/httprequest.h"

#include "common/filesystem.h"
#include "common/logger.h"
#include "common/openwithoutfollowing.h"
#include "http/downloaddigest.h"
#include "http/httpbase.h"
#include "http/httprequestevent.h"
#include "http/passwordredaction.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QHttpPart>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>

#include <cstdio>
#include <functional>

namespace {

// Exit code of a blocking wait whose record was cancelled or removed with its
// owner, as opposed to 0 for a reply that ended or timed out.
const int droppedWaitCode = 1;

const int maximumRedirects = 10;
const qint64 downloadBufferSize = 1024 * 1024;

QString number(qint64 value)
{
    return QString::number(value);
}

// Any number that stays the same for a thread will do; the address of its
// QThread object, cut to 32 bits, is one.
qint32 currentThreadNumber()
{
    return static_cast<qint32>(reinterpret_cast<quintptr>(QThread::currentThread()));
}

// Marks a reply that its caller holds and releases (a HEAD request's).
const char *const callerOwnedProperty = "updateCallerOwned";

// An upload that is dropped while its reply still sends must not take the
// body away from under the reply: the reply takes it over instead.
void keepUploadBodyWithReply(RequestInfo &info)
{
    if (!info.multiPart || !info.reply || info.reply->isFinished())
        return;
    info.multiPart->setParent(info.reply);
    if (info.file)
        info.file->setParent(info.multiPart);
    info.multiPart = nullptr;
    info.file = nullptr;
}

// Ends a record that left the registry without a report: a blocking caller
// stops waiting, an upload keeps its body alive for its reply.
void endDroppedRecord(RequestInfo &info)
{
    if (info.syncLoop)
        info.syncLoop->exit(droppedWaitCode);
    keepUploadBodyWithReply(info);
}

// Download mirrors answer with redirects; following them (never from https
// to http) keeps a redirect page out of the package file.
void followRedirects(QNetworkRequest &request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(maximumRedirects);
}

bool anyRecord(const RequestInfo &)
{
    return true;
}

// Matches the records of one reply.
std::function<bool(const RequestInfo &)> recordOf(QNetworkReply *reply)
{
    return [reply](const RequestInfo &info) { return info.reply == reply; };
}

// Closes and releases the record's file; false with the system's reason
// when closing it failed.
bool releaseFile(RequestInfo &info, QString &reason)
{
    info.file->close();
    const bool closed = info.file->error() == QFileDevice::NoError;
    if (!closed)
        reason = info.file->errorString();
    delete info.file;
    info.file = nullptr;
    return closed;
}

QString writeFailureText(const RequestInfo &info, const QString &reason)
{
    return QStringLiteral("Cannot write ") + QString::fromUtf8(info.data) + QStringLiteral(": ") + reason;
}

// What every request carries.
QNetworkRequest newRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setRawHeader("Connection", "Close");
    // The server's certificate is not checked on purpose: the package's
    // integrity rests on the MD5 digest that the client passes, and servers
    // with certificates of their own rely on that. Every request carries
    // these settings, not only an https one, because a redirect from http to
    // https keeps the settings of the request it started from.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
    ssl.setProtocol(QSsl::AnyProtocol);
    request.setSslConfiguration(ssl);
    return request;
}

// A download's GET: redirects followed, and the bytes as the server stores
// them, so that the parts of a file that was cut short fit together and its
// announced length is its length.
void prepareDownload(QNetworkRequest &request)
{
    followRedirects(request);
    request.setRawHeader("Accept-Encoding", "identity");
}

// The value of a header as a number; -1 when it is absent.
qint64 lengthHeader(QNetworkReply *reply)
{
    bool isNumber = false;
    const qint64 length = reply->rawHeader("Content-Length").toLongLong(&isNumber);
    return isNumber ? length : -1;
}

// The range "bytes FIRST-LAST/TOTAL" of a 206 answer; false for anything
// else.
bool contentRange(QNetworkReply *reply, qint64 &first, qint64 &last, qint64 &total)
{
    static const QRegularExpression range(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+)$"));
    const QRegularExpressionMatch match = range.match(QString::fromLatin1(reply->rawHeader("Content-Range").trimmed()));
    if (!match.hasMatch())
        return false;
    first = match.captured(1).toLongLong();
    last = match.captured(2).toLongLong();
    total = match.captured(3).toLongLong();
    return true;
}

} // namespace

HttpRequest::InfoUserData::InfoUserData(const QSharedPointer<RequestInfo> &record)
    : info(record)
{
}

HttpRequest::InfoUserData::~InfoUserData() = default;

HttpRequest *HttpRequest::instance()
{
    static HttpRequest *const dispatcher = new HttpRequest;
    return dispatcher;
}

HttpRequest::HttpRequest(QObject *parent)
    : QThread(parent)
    , m_manager(new QNetworkAccessManager)
{
    connect(m_manager, SIGNAL(finished(QNetworkReply*)), this, SLOT(slotFinished(QNetworkReply*)));
    connect(&m_timer, SIGNAL(timeout()), this, SLOT(eventLoop()));
    m_timer.start(1000);
}

HttpRequest::~HttpRequest()
{
    delete m_manager;
}

QSharedPointer<RequestInfo> HttpRequest::request(int requestCode, int requestType, const QUrl &url,
                                                 const QByteArray &data, int timeout, CHttpBase *owner,
                                                 const DownloadTarget &target)
{
    QMutexLocker locker(&m_mutex);

    const QSharedPointer<RequestInfo> info = QSharedPointer<RequestInfo>::create();
    info->requestCode = requestCode;
    info->requestType = requestType;
    info->url = url;
    info->data = data;
    info->timeout = timeout;
    info->owner = owner;
    m_requests.append(info);

    QNetworkRequest request = newRequest(url);
    const QString urlText = info->url.toString();
    if (urlText.left(5) != QLatin1String("https")) {
        std::printf("has unsafe http request:%s\n", redactPasswords(urlText).toUtf8().constData());
        // The process may end with _Exit, which leaves C streams unflushed.
        std::fflush(stdout);
    }

    QString reason;
    bool issued = true;
    switch (static_cast<unsigned>(requestType)) {
    case RequestType::RequestGet:
        issueGet(*info, request);
        break;
    case RequestType::RequestPost:
        issuePost(*info, request);
        break;
    case RequestType::RequestUpload:
        issued = issueUpload(*info, request, reason);
        break;
    case RequestType::RequestDownload:
        issued = issueDownload(info, target, request, reason);
        break;
    default:
        // An unassigned type sends nothing; the record waits for its time-out.
        break;
    }
    if (!issued) {
        writeLog(LogLevel::Error,
                 QStringLiteral("Cannot open ") + QString::fromUtf8(data) + QStringLiteral(": ") + reason);
        writeLog(LogLevel::Debug, QStringLiteral("send:") + urlText + QStringLiteral(" fail \n"));
        return {};
    }

    const QString tag = requestType == RequestType::RequestPost ? QStringLiteral("post-") : QStringLiteral("send-");
    writeLog(LogLevel::Debug, tag + number(replyHandle(info->reply)) + QStringLiteral("-threadid:")
                                  + number(currentThreadNumber()) + QLatin1Char(':') + urlText + QLatin1Char('\n')
                                  + QString::fromUtf8(data));
    return info;
}

void HttpRequest::issueGet(RequestInfo &info, QNetworkRequest &request)
{
    followRedirects(request);
    info.reply = m_manager->get(request);
    connect(info.reply, SIGNAL(errorOccurred(QNetworkReply::NetworkError)), this,
            SLOT(slotError(QNetworkReply::NetworkError)));
    connect(info.reply, SIGNAL(downloadProgress(qint64,qint64)), this, SLOT(slotDowloadProgress(qint64,qint64)));
}

void HttpRequest::issuePost(RequestInfo &info, QNetworkRequest &request)
{
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    info.reply = m_manager->post(request, info.data);
}

bool HttpRequest::issueUpload(RequestInfo &info, QNetworkRequest &request, QString &reason)
{
    info.multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    info.httpPart = new QHttpPart;
    info.httpPart->setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    info.file = new QFile;
    if (!openWithoutFollowing(*info.file, QString::fromUtf8(info.data), QIODevice::ReadOnly, reason))
        return false;
    info.httpPart->setHeader(QNetworkRequest::ContentDispositionHeader,
                             QString(QStringLiteral("form-data; name=\"file\";filename=\"")
                                     + QFileInfo(QString::fromUtf8(info.data)).fileName() + QStringLiteral("\";")));
    info.httpPart->setBodyDevice(info.file);
    info.multiPart->append(*info.httpPart);
    info.reply = m_manager->post(request, info.multiPart);
    connect(info.reply, SIGNAL(errorOccurred(QNetworkReply::NetworkError)), this,
            SLOT(slotError(QNetworkReply::NetworkError)));
    connect(info.reply, SIGNAL(uploadProgress(qint64,qint64)), this, SLOT(slotUploadProgress(qint64,qint64)));
    return true;
}

bool HttpRequest::issueDownload(const QSharedPointer<RequestInfo> &info, const DownloadTarget &target,
                                QNetworkRequest &request, QString &reason)
{
    prepareDownload(request);
    info->file = new QFile;
    const QString path = QString::fromUtf8(info->data);
    if (!target.resumeValidator.isEmpty()) {
        // The file to continue is opened first: its size says what to ask
        // for.
        if (!openWithoutFollowing(*info->file, path, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                                  reason))
            return false;
        info->resumeOffset = info->file->size();
        if (info->resumeOffset > 0) {
            request.setRawHeader("Range", "bytes=" + QByteArray::number(info->resumeOffset) + '-');
            request.setRawHeader("If-Range", target.resumeValidator);
        }
        sendDownload(info, request);
    } else {
        sendDownload(info, request);
        // Unbuffered, so that a write that fails says so at once.
        const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered
                                         | (target.createNew ? QIODevice::NewOnly : QIODevice::NotOpen);
        if (!openWithoutFollowing(*info->file, path, mode, reason)) {
            // The GET has gone out all the same: its data finds the file
            // closed and is dropped, and its end finds no record with its
            // reply.
            info->reply = nullptr;
            return false;
        }
    }
    std::string identity;
    std::string systemReason;
    if (!FileSystem::fileIdentity(info->file->handle(), identity, systemReason)) {
        reason = QString::fromStdString(systemReason);
        info->reply = nullptr;
        return false;
    }
    info->fileIdentity = QByteArray::fromStdString(identity);
    info->digest = std::make_unique<DownloadDigest>();
    return true;
}

void HttpRequest::sendDownload(const QSharedPointer<RequestInfo> &info, const QNetworkRequest &request)
{
    info->reply = m_manager->get(request);
    // Bounds what Qt buffers ahead of slotReadyRead: without it a fast
    // network fills memory faster than the file takes the data.
    info->reply->setReadBufferSize(downloadBufferSize);
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    info->reply->setUserData(infoUserDataId, new InfoUserData(info));
    QT_WARNING_POP
    connect(info->reply, SIGNAL(errorOccurred(QNetworkReply::NetworkError)), this,
            SLOT(slotError(QNetworkReply::NetworkError)));
    connect(info->reply, SIGNAL(downloadProgress(qint64,qint64)), this, SLOT(slotDowloadProgress(qint64,qint64)));
    connect(info->reply, SIGNAL(metaDataChanged()), this, SLOT(slotMetaDataChanged()));
    connect(info->reply, SIGNAL(readyRead()), this, SLOT(slotReadyRead()));
}

bool HttpRequest::requestSync(const QUrl &url, QByteArray &body, int timeout, CHttpBase *owner)
{
    const QSharedPointer<RequestInfo> info = request(0, RequestType::RequestGet, url, QByteArray(), timeout, owner);
    QNetworkReply *reply = info->reply;
    info->syncLoop = new QEventLoop;
    if (info->syncLoop->exec(QEventLoop::AllEvents) == droppedWaitCode) {
        // Cancelled or removed with its owner: the transfer runs on like any
        // dropped request, and its end is logged as such.
        body.clear();
        return false;
    }

    body = reply->readAll();
    const bool inTime = info->elapsed < info->timeout;
    const QString tag = inTime ? QStringLiteral("receive-sync-") : QStringLiteral("timeout-sync-");
    writeLog(LogLevel::Error,
             tag + number(replyHandle(reply)) + QLatin1Char(':') + QString::fromUtf8(body) + QLatin1Char('\n'));
    reply->deleteLater();
    return inTime;
}

void HttpRequest::removeOwner(CHttpBase *owner)
{
    QMutexLocker locker(&m_mutex);
    const auto matches = [owner](const RequestInfo &info) { return info.owner == owner; };
    walkRegistry(matches, [this](int index) {
        const QSharedPointer<RequestInfo> info = m_requests.takeAt(index);
        endDroppedRecord(*info);
        return true;
    });
}

bool HttpRequest::cancel(int requestCode, CHttpBase *owner)
{
    QMutexLocker locker(&m_mutex);
    const auto matches = [owner, requestCode](const RequestInfo &info) {
        return info.owner == owner && info.requestCode == requestCode;
    };
    return walkRegistry(matches, [this](int index) {
        const QSharedPointer<RequestInfo> info = m_requests.takeAt(index);
        endDroppedRecord(*info);
        return false;
    });
}

bool HttpRequest::abort(int requestCode, CHttpBase *owner)
{
    QSharedPointer<RequestInfo> dropped;
    {
        QMutexLocker locker(&m_mutex);
        const auto matches = [owner, requestCode](const RequestInfo &info) {
            return info.owner == owner && info.requestCode == requestCode;
        };
        walkRegistry(matches, [this, &dropped](int index) {
            dropped = m_requests.takeAt(index);
            return false;
        });
    }
    if (!dropped)
        return false;
    endDroppedRecord(*dropped);
    closeDownloadFile(*dropped);
    // The abort's own error and finished signals find no record: they only
    // write their lines.
    if (QNetworkReply *reply = dropped->reply) {
        reply->abort();
        reply->deleteLater();
    }
    return true;
}

QSharedPointer<QNetworkReply> HttpRequest::head(const QUrl &url)
{
    QNetworkReply *reply = m_manager->head(QNetworkRequest(url));
    reply->setProperty(callerOwnedProperty, true);
    return QSharedPointer<QNetworkReply>(reply, &QObject::deleteLater);
}

void HttpRequest::writeLog(int level, QString text)
{
    // Addresses, bodies and Qt's error texts may all carry an address.
    CLogger::instance()->write(level, redactPasswords(text), LogCategory::DocDebug);
}

bool HttpRequest::event(QEvent *e)
{
    if (dynamic_cast<CHttpRequestEvent *>(e)) {
        eventLoop();
        return true;
    }
    return QThread::event(e);
}

void HttpRequest::run()
{
    while (!isInterruptionRequested()) {
        if (QCoreApplication::instance())
            QCoreApplication::postEvent(this, new CHttpRequestEvent(0), Qt::NormalEventPriority);
        QThread::msleep(1000);
    }
}

bool HttpRequest::walkRegistry(const std::function<bool(const RequestInfo &)> &matches,
                               const std::function<bool(int)> &act)
{
    bool matched = false;
    for (int index = m_requests.size() - 1; index >= 0; --index) {
        // A callback made from act may have shortened the registry.
        if (index >= m_requests.size())
            break;
        if (!matches(*m_requests.at(index)))
            continue;
        matched = true;
        if (!act(index))
            break;
    }
    return matched;
}

void HttpRequest::eventLoop()
{
    walkRegistry(anyRecord, [this](int index) {
        const QSharedPointer<RequestInfo> info = m_requests.at(index);
        if (info->elapsed < info->timeout)
            ++info->elapsed;
        else
            onRequestTimeout(index);
        return true;
    });
}

void HttpRequest::slotFinished(QNetworkReply *reply)
{
    const bool matched = walkRegistry(recordOf(reply), [this](int index) {
        onRequestFinished(index);
        return true;
    });
    if (!matched) {
        writeInvalidLine(reply);
        // Nobody holds a reply whose request was dropped, timed out or failed
        // before it ended; kept, it would keep an upload's file open for the
        // rest of the process (on Windows, locked against removal). A HEAD
        // request's reply is its caller's.
        if (!reply->property(callerOwnedProperty).toBool())
            reply->deleteLater();
    }
}

void HttpRequest::onRequestFinished(int index)
{
    const QSharedPointer<RequestInfo> info = m_requests.takeAt(index);
    QNetworkReply *reply = info->reply;
    if (info->syncLoop) {
        info->syncLoop->quit();
        return;
    }
    if (info->owner) {
        const QByteArray body = reply->readAll();
        const qint64 handle = replyHandle(reply);
        writeLog(LogLevel::Debug,
                 QStringLiteral("receive-") + number(handle) + QLatin1Char(':') + QString::fromUtf8(body)
                     + QLatin1Char('\n'));
        // The owner may open, hash or move the downloaded file at once.
        QString reason;
        if (info->file && !releaseFile(*info, reason) && info->requestType == RequestType::RequestDownload) {
            const QString text = writeFailureText(*info, reason);
            writeLog(LogLevel::Error, text);
            reportFailedDownload(*info, text);
            return;
        }
        if (info->digest)
            info->owner->onHttpDownloadDigest(handle, info->digest->result(), info->fileIdentity);
        info->owner->onHttpFinished(info->requestCode, body, handle, 0, QString());
    }
    reply->deleteLater();
}

void HttpRequest::slotError(QNetworkReply::NetworkError error)
{
    QNetworkReply *reply = qobject_cast<QNetworkReply *>(sender());
    const qint64 handle = replyHandle(reply);
    writeLog(LogLevel::Error, QStringLiteral("receive-") + number(handle) + QStringLiteral("error-content:")
                                  + number(reply->error()));
    const bool matched = walkRegistry(recordOf(reply), [&](int index) {
        const QSharedPointer<RequestInfo> info = m_requests.takeAt(index);
        closeDownloadFile(*info);
        if (info->syncLoop)
            info->syncLoop->quit();
        else if (info->owner)
            info->owner->onHttpFinished(info->requestCode, QByteArray(), handle, error,
                                        redactPasswords(reply->errorString()));
        reply->deleteLater();
        return true;
    });
    if (!matched)
        writeInvalidLine(reply);
}

void HttpRequest::slotUploadProgress(qint64 bytesSent, qint64 bytesTotal)
{
    QNetworkReply *reply = qobject_cast<QNetworkReply *>(sender());
    walkRegistry(recordOf(reply), [&](int index) {
        const QSharedPointer<RequestInfo> info = m_requests.at(index);
        if (info->owner)
            info->owner->onHttpUploadProgress(replyHandle(reply), bytesSent, bytesTotal);
        return true;
    });
}

void HttpRequest::slotDowloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    QNetworkReply *reply = qobject_cast<QNetworkReply *>(sender());
    walkRegistry(recordOf(reply), [&](int index) {
        const QSharedPointer<RequestInfo> info = m_requests.at(index);
        // A download that continues a file counts the part it had.
        const qint64 offset = info->resumeOffset;
        if (info->owner)
            info->owner->onHttpDownloadProgress(replyHandle(reply), offset + bytesReceived,
                                                bytesTotal < 0 ? bytesTotal : offset + bytesTotal);
        return true;
    });
}

QSharedPointer<RequestInfo> HttpRequest::downloadOf(QNetworkReply *reply, bool logMissing)
{
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QObjectUserData *userData = reply->userData(infoUserDataId);
    QT_WARNING_POP
    if (!userData)
        return {};
    auto *infoData = dynamic_cast<InfoUserData *>(userData);
    if (!infoData) {
        if (logMissing)
            writeLog(LogLevel::Debug, QStringLiteral("dynamic_cast<InfoUserData*> error"));
        return {};
    }
    const QSharedPointer<RequestInfo> info = infoData->info.toStrongRef();
    if (!info && logMissing)
        writeLog(LogLevel::Debug, QStringLiteral("info.isNull()"));
    return info;
}

void HttpRequest::slotMetaDataChanged()
{
    QNetworkReply *reply = qobject_cast<QNetworkReply *>(sender());
    // Quietly: the reply's data, which follows, logs a record gone missing.
    const QSharedPointer<RequestInfo> info = downloadOf(reply, false);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A redirect is followed; the answer that counts comes after it.
    if (!info || info->answered || !m_requests.contains(info) || (status >= 300 && status < 400))
        return;
    info->answered = true;
    qint64 totalLength = -1;
    if (!placeContent(info, reply, status, totalLength) || !info->contentWanted)
        return;
    const qint64 handle = replyHandle(reply);
    if (info->owner) {
        DownloadResponse response;
        response.offset = info->resumeOffset;
        response.totalLength = totalLength;
        response.etag = reply->rawHeader("ETag");
        response.lastModified = reply->rawHeader("Last-Modified");
        info->owner->onHttpDownloadResponse(handle, response);
    }
    // The owner hears of the announced length before the first byte is
    // written, so that it can refuse a package that will not fit. It may
    // abort the download meanwhile, which takes its file.
    const qint64 length = lengthHeader(reply);
    if (length > 0 && info->owner && m_requests.contains(info))
        info->owner->onHttpDownloadProgress(handle, info->resumeOffset, info->resumeOffset + length);
}

bool HttpRequest::placeContent(const QSharedPointer<RequestInfo> &info, QNetworkReply *reply, int status,
                               qint64 &totalLength)
{
    // An error page is not the file; the error that follows ends the
    // download, and leaves the file as it was.
    info->contentWanted = status >= 200 && status < 300;
    const qint64 length = lengthHeader(reply);
    totalLength = length;
    if (info->resumeOffset == 0)
        return true;
    std::string reason;
    if (status == 206) {
        qint64 first = 0;
        qint64 last = 0;
        if (!contentRange(reply, first, last, totalLength) || first != info->resumeOffset || last + 1 != totalLength
            || (length >= 0 && length != totalLength - first)) {
            startOver(info, QStringLiteral("206 with Content-Range: ") + QString::fromLatin1(reply->rawHeader("Content-Range")));
            return false;
        }
        // The digest of the whole file starts with the part on the disk.
        const int kept = FileSystem::reopenForReading(info->file->handle(), reason);
        if (kept < 0) {
            startOver(info, QStringLiteral("cannot read ") + QString::fromUtf8(info->data) + QStringLiteral(": ")
                                + QString::fromStdString(reason));
            return false;
        }
        info->digest->addFile(kept, info->resumeOffset);
        return true;
    }
    // Nothing to send from there: the copy on the server is shorter.
    if (status == 416) {
        startOver(info, QStringLiteral("416"));
        return false;
    }
    if (!info->contentWanted)
        return true;
    // The whole file: the server's copy changed, or it sends no parts.
    info->resumeOffset = 0;
    if (!FileSystem::emptyFile(info->file->handle(), reason)) {
        failWrite(info, reply, reason);
        return false;
    }
    return true;
}

void HttpRequest::startOver(const QSharedPointer<RequestInfo> &info, const QString &why)
{
    QNetworkReply *refused = info->reply;
    writeLog(LogLevel::Debug, QStringLiteral("restart-") + number(replyHandle(refused)) + QLatin1Char(':') + why
                                  + QLatin1Char('\n'));
    std::string reason;
    if (!FileSystem::emptyFile(info->file->handle(), reason)) {
        failWrite(info, refused, reason);
        return;
    }
    // Nothing more of the refused answer reaches the file or the owner; its
    // end finds no record.
    refused->disconnect(this);
    info->resumeOffset = 0;
    info->answered = false;
    info->contentWanted = false;
    info->digest = std::make_unique<DownloadDigest>();
    QNetworkRequest request = newRequest(info->url);
    prepareDownload(request);
    sendDownload(info, request);
    carryReplyHandle(refused, info->reply);
    refused->abort();
    refused->deleteLater();
}

void HttpRequest::slotReadyRead()
{
    QNetworkReply *reply = qobject_cast<QNetworkReply *>(sender());
    const QSharedPointer<RequestInfo> info = downloadOf(reply);
    if (!info)
        return;
    const QByteArray data = reply->readAll();
    // A target that could not be opened, or failed a write before, drops
    // the data, and so does an answer that is not the file.
    if (!info->contentWanted || !info->file || !info->file->isOpen())
        return;
    // The file is unbuffered: its descriptor takes the data at once, and a
    // short write is continued, so that a failure ends with the system's
    // reason.
    std::string reason;
    if (FileSystem::writeAll(info->file->handle(), data.constData(), std::size_t(data.size()), reason)) {
        // Hashed as it is written, so that nobody has to read the file back.
        info->digest->add(data);
        return;
    }
    failWrite(info, reply, reason);
}

void HttpRequest::failWrite(const QSharedPointer<RequestInfo> &info, QNetworkReply *reply, const std::string &reason)
{
    const QString text = writeFailureText(*info, QString::fromStdString(reason));
    writeLog(LogLevel::Error, text);
    QString ignored;
    // The write has failed already; closing can add nothing the owner needs.
    releaseFile(*info, ignored);
    // What the file holds is of no use to anyone, and takes room that is
    // short already.
    std::string removal;
    if (!FileSystem::removeFile(info->data.toStdString(), removal))
        writeLog(LogLevel::Error, QStringLiteral("Cannot remove ") + QString::fromUtf8(info->data) + QStringLiteral(": ")
                                      + QString::fromStdString(removal));
    // A download that was reported or dropped before keeps its transfer, like
    // any other; only a registered one ends here.
    walkRegistry(recordOf(reply), [this, &text](int index) {
        const QSharedPointer<RequestInfo> registered = m_requests.takeAt(index);
        reportFailedDownload(*registered, text);
        return false;
    });
}

void HttpRequest::reportFailedDownload(RequestInfo &info, const QString &text)
{
    QNetworkReply *reply = info.reply;
    // Whatever still arrives would have nowhere to go. The abort's own error
    // and finished signals find no record, so the owner hears of the failure
    // only here.
    reply->abort();
    // No network error names a local file. UnknownContentError, content that
    // could not be handled, comes closest, and owners cannot take it for a
    // time-out or a cancel.
    if (info.owner)
        info.owner->onHttpFinished(info.requestCode, QByteArray(), replyHandle(reply),
                                   QNetworkReply::UnknownContentError, text);
    reply->deleteLater();
}

void HttpRequest::closeDownloadFile(RequestInfo &info)
{
    if (info.requestType != RequestType::RequestDownload || !info.file)
        return;
    QString reason;
    if (!releaseFile(info, reason))
        writeLog(LogLevel::Error, writeFailureText(info, reason));
}

void HttpRequest::onRequestTimeout(int index)
{
    const QSharedPointer<RequestInfo> info = m_requests.takeAt(index);
    if (info->syncLoop) {
        info->syncLoop->quit();
        return;
    }
    keepUploadBodyWithReply(*info);
    closeDownloadFile(*info);
    if (info->owner) {
        const qint64 handle = replyHandle(info->reply);
        const QString text = redactPasswords(QStringLiteral("timeout-") + number(handle) + QLatin1Char(':')
                                             + info->url.toString() + QLatin1Char('\n'));
        writeLog(LogLevel::Error, text);
        info->owner->onHttpFinished(info->requestCode, QByteArray(), handle, QNetworkReply::TimeoutError, text);
    }
}

void HttpRequest::writeInvalidLine(QNetworkReply *reply)
{
    // An aborted reply is closed and holds nothing more.
    const QByteArray unread = reply->isOpen() ? reply->readAll() : QByteArray();
    writeLog(LogLevel::Debug, QStringLiteral("invalid-") + number(replyHandle(reply)) + QLatin1Char(':')
                                  + QString::fromUtf8(unread) + QLatin1Char('\n'));
}
