#include "tools/devsupport/loopbackhttpserver.h"

#include <QFile>
#include <QHostAddress>
#include <QMutexLocker>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <limits>

namespace {

// The most bytes one pump step reads and writes.
const qint64 chunkSize = 64 * 1024;
// Written data waiting in the socket beyond this is enough; more waits for
// bytesWritten, so that a large file is never read ahead into memory.
const qint64 socketBacklog = 256 * 1024;
// The throttle budget is refilled every 50 ms.
const int throttleIntervalMs = 50;

// Any code not listed gets the phrase "Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

// The first byte that a request for the rest of a body of length bytes asks
// for, when the response sends parts and the request's If-Range, if any,
// names the validator of the response; -1 for the whole body.
qint64 rangeStart(const ReceivedRequest &request, const LoopbackResponse &response, qint64 length)
{
    // Only open-ended "bytes=N-" ranges are honoured. "bytes=0-99" and "bytes=-500" both get the
    // whole body, and so does every request to a response marked Ignored.
    const QByteArray range = request.header("Range");
    if (response.ranges == LoopbackRanges::Ignored || !range.startsWith("bytes=") || !range.endsWith('-'))
        return -1;
    // If-Range counts only when some ETag or Last-Modified header of the response equals it
    // exactly; otherwise the whole body is sent.
    if (request.hasHeader("If-Range")) {
        bool named = false;
        for (const auto &header : response.headers) {
            const bool validator = header.first.compare("ETag", Qt::CaseInsensitive) == 0
                                   || header.first.compare("Last-Modified", Qt::CaseInsensitive) == 0;
            named = named || (validator && header.second == request.header("If-Range"));
        }
        if (!named)
            return -1;
    }
    bool isNumber = false;
    // "bytes=1000-" has 11 characters, so mid(6, 4) gives "1000". A start at or past the body's
    // length falls back to the whole body.
    const qint64 start = range.mid(6, range.size() - 7).toLongLong(&isNumber);
    return isNumber && start >= 0 && start < length ? start : -1;
}

} // namespace

// Returns the first match, ignoring case, and an empty array when the header is absent; hasHeader
// tells absent from empty.
QByteArray ReceivedRequest::header(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

bool ReceivedRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// One accepted connection: reads requests one after the other and answers each
// before it reads the next.
class LoopbackConnection : public QObject
{
public:
    // Parented to the server, so it is deleted with it, while the socket becomes the connection's
    // child.
    LoopbackConnection(LoopbackHttpServer *server, QTcpSocket *socket)
        : QObject(server)
        , m_server(server)
        , m_socket(socket)
    {
        m_socket->setParent(this);
        connect(m_socket, &QTcpSocket::readyRead, this, &LoopbackConnection::readInput);
        connect(m_socket, &QTcpSocket::bytesWritten, this, &LoopbackConnection::pump);
        // A disconnect in the middle of an answer still emits answerEnded with the bytes sent so
        // far before the connection deletes itself.
        connect(m_socket, &QTcpSocket::disconnected, this, [this] {
            if (m_answering)
                endAnswer();
            deleteLater();
        });
        connect(&m_throttleTimer, &QTimer::timeout, this, [this] {
            // At 1048576 B/s each 50 ms tick adds 52428 bytes. The cap at the rate means idle time
            // saves up at most one second's worth.
            m_budget = qMin(m_budget + m_rate * throttleIntervalMs / 1000, m_rate);
            pump();
        });
    }

private:
    void readInput()
    {
        m_input += m_socket->readAll();
        // While an answer is in progress, new bytes are only buffered; finishAnswer comes back to
        // them.
        if (m_answering)
            return;
        ReceivedRequest request;
        if (!takeRequest(request))
            return;
        m_server->record(request);
        emit m_server->requestReceived();
        answer(request);
    }

    bool takeRequest(ReceivedRequest &request)
    {
        // A request is taken only once the blank line and the whole Content-Length body have
        // arrived; a missing Content-Length counts as 0.
        const int headEnd = m_input.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return false;
        const QList<QByteArray> lines = m_input.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        // trimmed removes the '\r' left by splitting on '\n', and lines without a colon after the
        // first character are dropped.
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const int colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        const int bodyLength = request.header("Content-Length").toInt();
        if (m_input.size() < headEnd + 4 + bodyLength)
            return false;
        request.body = m_input.mid(headEnd + 4, bodyLength);
        // Only the consumed bytes are removed, so a pipelined next request stays in the buffer.
        m_input.remove(0, headEnd + 4 + bodyLength);
        return true;
    }

    void answer(const ReceivedRequest &request)
    {
        m_answering = true;
        m_path = request.path;
        m_sent = 0;
        LoopbackResponse response = m_server->responseFor(request.path);
        // When credentials are set, Authorization must equal exactly "Basic " plus their Base64.
        // Otherwise a 401 challenge, with no delay or throttle of its own, replaces the route's
        // response.
        if (!response.credentials.isEmpty()
            && request.header("Authorization") != "Basic " + response.credentials.toBase64()) {
            LoopbackResponse challenge;
            challenge.status = 401;
            challenge.headers = {{"WWW-Authenticate", "Basic realm=\"loopback\""}};
            challenge.body = "Unauthorized";
            response = challenge;
        }
        m_status = response.status;
        // The connection closes after the answer when the client asked for it, when no length is
        // announced (so the body ends with the connection), or when closeAfter cuts the body
        // short.
        m_closeAtEnd = request.header("Connection").compare("close", Qt::CaseInsensitive) == 0
                       || !response.announceLength || response.closeAfter >= 0;
        // The delayed call captures copies of the request and the response.
        if (response.delayMs > 0)
            QTimer::singleShot(response.delayMs, this, [this, request, response] { startAnswer(request, response); });
        else
            startAnswer(request, response);
    }

    void startAnswer(const ReceivedRequest &request, const LoopbackResponse &response)
    {
        qint64 length = response.body.size();
        m_fromFile = !response.filePath.isEmpty();
        if (m_fromFile) {
            m_file.setFileName(response.filePath);
            if (!m_file.open(QIODevice::ReadOnly)) {
                m_socket->abort();
                return;
            }
            // A device has no size: its body ends with the connection.
            length = m_file.isSequential() ? std::numeric_limits<qint64>::max() : m_file.size();
        }
        m_body = response.body;
        m_offset = 0;
        int status = response.status;
        HttpHeaders headers = response.headers;
        // Ranges apply only to 200 responses with a seekable body.
        const qint64 start = status == 200 && !m_file.isSequential() ? rangeStart(request, response, length) : -1;
        if (start >= 0) {
            // With length 1000 and start 400 the header reads "bytes 400-999/1000". Misplaced
            // makes it "bytes 200-799/1000" while the data still starts at byte 400.
            const qint64 named = response.ranges == LoopbackRanges::Misplaced ? start / 2 : start;
            headers.append({"Content-Range", "bytes " + QByteArray::number(named) + '-'
                                                 + QByteArray::number(named + length - start - 1) + '/'
                                                 + QByteArray::number(length)});
            status = 206;
            if (m_fromFile)
                m_file.seek(start);
            m_offset = start;
            length -= start;
        }

        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
        for (const auto &header : headers)
            head += header.first + ": " + header.second + "\r\n";
        // The announced length is what remains after any range, and a HEAD answer announces it
        // too.
        if (response.announceLength)
            head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        if (m_closeAtEnd)
            head += "Connection: close\r\n";
        head += "\r\n";
        m_socket->write(head);
        m_status = status;

        // HEAD sends headers only. closeAfter caps the body: with closeAfter 100 on 1000 bytes,
        // 100 are sent and then the connection closes.
        m_remaining = request.method == "HEAD" ? 0 : length;
        if (response.closeAfter >= 0)
            m_remaining = qMin(m_remaining, response.closeAfter);
        // A per-response rate overrides the server-wide throttle, and 0 means unthrottled.
        m_rate = response.bytesPerSecond > 0 ? response.bytesPerSecond : m_server->throttle();
        m_budget = 0;
        if (m_rate > 0)
            m_throttleTimer.start(throttleIntervalMs);
        pump();
    }

    void pump()
    {
        if (!m_answering)
            return;
        // Writing pauses once 256 KiB are queued and resumes on bytesWritten. A spent budget
        // returns here until the throttle timer refills it.
        while (m_remaining > 0 && m_socket->bytesToWrite() < socketBacklog) {
            qint64 size = qMin(chunkSize, m_remaining);
            if (m_rate > 0)
                size = qMin(size, m_budget);
            if (size <= 0)
                return;
            const QByteArray chunk = m_fromFile ? m_file.read(size) : m_body.mid(int(m_offset), int(size));
            // An empty read, such as a sequential device at its end, ends the body early.
            if (chunk.isEmpty()) {
                m_remaining = 0;
                break;
            }
            m_socket->write(chunk);
            m_sent += chunk.size();
            m_offset += chunk.size();
            m_remaining -= chunk.size();
            m_budget -= chunk.size();
        }
        if (m_remaining == 0)
            finishAnswer();
    }

    void endAnswer()
    {
        m_throttleTimer.stop();
        m_file.close();
        m_body.clear();
        m_answering = false;
        emit m_server->answerEnded(m_path, m_status, m_sent);
    }

    void finishAnswer()
    {
        endAnswer();
        // On a kept-alive connection, a request already buffered is handled on the next event-loop
        // turn.
        if (m_closeAtEnd)
            m_socket->disconnectFromHost();
        else if (!m_input.isEmpty())
            QTimer::singleShot(0, this, &LoopbackConnection::readInput);
    }

    LoopbackHttpServer *m_server;
    QTcpSocket *m_socket;
    QByteArray m_input;
    bool m_answering = false;
    bool m_closeAtEnd = false;
    bool m_fromFile = false;
    QFile m_file;
    QByteArray m_body;
    qint64 m_offset = 0;
    qint64 m_remaining = 0;
    QByteArray m_path;
    int m_status = 0;
    qint64 m_sent = 0;
    qint64 m_rate = 0;
    qint64 m_budget = 0;
    QTimer m_throttleTimer;
};

LoopbackHttpServer::LoopbackHttpServer(QObject *parent)
    : QTcpServer(parent)
{
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

bool LoopbackHttpServer::start(QString &error)
{
    // Port 0 lets the system pick a free port, which url then reports.
    if (!listen(QHostAddress::LocalHost, 0)) {
        error = errorString();
        return false;
    }
    return true;
}

bool LoopbackHttpServer::startTls(const QSslCertificate &certificate, const QSslKey &key, QString &error)
{
    if (!QSslSocket::supportsSsl()) {
        error = QStringLiteral("this Qt has no TLS support");
        return false;
    }
    // The flag is set before listening so that url already gives https.
    m_tls = true;
    m_certificate = certificate;
    m_key = key;
    return start(error);
}

QUrl LoopbackHttpServer::url(const QString &path) const
{
    return QUrl((m_tls ? QStringLiteral("https") : QStringLiteral("http")) + QStringLiteral("://127.0.0.1:")
                + QString::number(serverPort()) + path);
}

void LoopbackHttpServer::setResponse(const QString &path, const LoopbackResponse &response)
{
    QMutexLocker locker(&m_mutex);
    m_responses.insert(path, response);
}

void LoopbackHttpServer::serveData(const QString &path, const QByteArray &body, const QByteArray &contentType)
{
    LoopbackResponse response;
    response.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    response.body = body;
    setResponse(path, response);
}

void LoopbackHttpServer::serveFile(const QString &path, const QString &filePath)
{
    LoopbackResponse response;
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/octet-stream")));
    response.filePath = filePath;
    setResponse(path, response);
}

void LoopbackHttpServer::redirect(const QString &path, int status, const QUrl &target)
{
    LoopbackResponse response;
    response.status = status;
    response.headers.append(qMakePair(QByteArray("Location"), target.toEncoded()));
    response.body = "redirected";
    setResponse(path, response);
}

void LoopbackHttpServer::setThrottle(qint64 bytesPerSecond)
{
    QMutexLocker locker(&m_mutex);
    m_throttle = bytesPerSecond;
}

QList<ReceivedRequest> LoopbackHttpServer::requests() const
{
    QMutexLocker locker(&m_mutex);
    return m_requests;
}

int LoopbackHttpServer::connectionCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_connections;
}

// Runs in the server's thread. For TLS the handshake starts at once with the stored certificate
// and key.
void LoopbackHttpServer::incomingConnection(qintptr socketDescriptor)
{
    QTcpSocket *socket;
    if (m_tls) {
        auto *sslSocket = new QSslSocket;
        sslSocket->setSocketDescriptor(socketDescriptor);
        sslSocket->setLocalCertificate(m_certificate);
        sslSocket->setPrivateKey(m_key);
        sslSocket->startServerEncryption();
        socket = sslSocket;
    } else {
        socket = new QTcpSocket;
        socket->setSocketDescriptor(socketDescriptor);
    }
    {
        QMutexLocker locker(&m_mutex);
        ++m_connections;
    }
    // Not kept in a variable: the connection is owned through its parent and deletes itself on
    // disconnect.
    new LoopbackConnection(this, socket);
}

LoopbackResponse LoopbackHttpServer::responseFor(const QByteArray &path) const
{
    // The query is stripped, so "/a?x=1" looks up "/a". An unknown route gets a 404 with "Not
    // Found".
    const QString route = QString::fromUtf8(path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?')));
    QMutexLocker locker(&m_mutex);
    const auto found = m_responses.constFind(route);
    if (found != m_responses.constEnd())
        return found.value();
    LoopbackResponse notFound;
    notFound.status = 404;
    notFound.body = "Not Found";
    return notFound;
}

qint64 LoopbackHttpServer::throttle() const
{
    QMutexLocker locker(&m_mutex);
    return m_throttle;
}

void LoopbackHttpServer::record(const ReceivedRequest &request)
{
    QMutexLocker locker(&m_mutex);
    m_requests.append(request);
}

LoopbackHttpServerThread::LoopbackHttpServerThread()
    : m_thread(new QThread)
    , m_server(new LoopbackHttpServer)
{
    // The server has no parent so that it can move, and from here on its sockets and timers run in
    // m_thread.
    m_server->moveToThread(m_thread);
    m_thread->start();
}

LoopbackHttpServerThread::~LoopbackHttpServerThread()
{
    // The server is deleted inside its own thread, where its sockets live, and this call blocks
    // until that is done; only then is the thread stopped.
    QMetaObject::invokeMethod(m_server, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

bool LoopbackHttpServerThread::start(QString &error)
{
    bool started = false;
    // The blocking call returns only after started and error have been written, so the captured
    // references are still valid.
    QMetaObject::invokeMethod(m_server, [&] { started = m_server->start(error); }, Qt::BlockingQueuedConnection);
    return started;
}

bool LoopbackHttpServerThread::startTls(const QSslCertificate &certificate, const QSslKey &key, QString &error)
{
    bool started = false;
    QMetaObject::invokeMethod(
        m_server, [&] { started = m_server->startTls(certificate, key, error); }, Qt::BlockingQueuedConnection);
    return started;
}

LoopbackHttpServer &LoopbackHttpServerThread::server()
{
    // Callers on other threads reach the server through this reference; routes, the throttle and
    // the request log are guarded by its mutex.
    return *m_server;
}
