#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QUrl>

class QThread;

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// One request as the server received it.
struct ReceivedRequest
{
    QByteArray method;
    QByteArray path; // as sent, query included
    HttpHeaders headers; // in the order received, names as sent
    QByteArray body;

    // The value of the first header of that name (case-insensitive); empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
};

// How the server answers a request for the rest of a body ("Range:
// bytes=N-"): Ignored sends the whole body with 200; Honoured sends the rest
// with 206, unless If-Range names another validator than the answer's ETag
// or Last-Modified header; Misplaced does the same, but its Content-Range
// names another first byte than the one sent.
enum class LoopbackRanges { Ignored, Honoured, Misplaced };

// How the server answers one path.
struct LoopbackResponse
{
    int status = 200;
    HttpHeaders headers; // sent after the status line, before Content-Length
    QByteArray body; // the body, unless filePath is set
    QString filePath; // stream the body from this file, in chunks, as the socket drains; a device such as /dev/zero streams without end
    bool announceLength = true; // send Content-Length; otherwise the closing connection ends the body
    qint64 closeAfter = -1; // close the connection after this many body bytes (-1: send the whole body)
    int delayMs = 0; // wait this long before answering
    qint64 bytesPerSecond = 0; // throttle for this answer (0: the server's throttle)
    QByteArray credentials; // "user:password": without them in the request, a 401 with a Basic challenge
    LoopbackRanges ranges = LoopbackRanges::Ignored; // requests for part of the body, of a file or of body
};

// A small HTTP/1.1 server on a free port of 127.0.0.1, for tests and
// benchmarks. It runs on the thread it lives on, so a test on that thread must
// spin the event loop while it waits (QTRY_*, QSignalSpy::wait, a nested loop);
// for callers that block, LoopbackHttpServerThread hosts one on its own thread.
// Unknown paths get a 404; HEAD gets the headers without the body; a
// connection stays open for further requests unless the request or the
// answer closes it. Configuration and requests() are safe from any thread.
class LoopbackHttpServer : public QTcpServer
{
    Q_OBJECT

public:
    explicit LoopbackHttpServer(QObject *parent = nullptr);
    ~LoopbackHttpServer() override;

    bool start(QString &error); // plain HTTP on 127.0.0.1, port chosen by the system
    bool startTls(const QSslCertificate &certificate, const QSslKey &key, QString &error); // the same with TLS
    QUrl url(const QString &path) const; // "http(s)://127.0.0.1:PORT" + path

    void setResponse(const QString &path, const LoopbackResponse &response); // path without query
    void serveData(const QString &path, const QByteArray &body, const QByteArray &contentType = "application/octet-stream"); // 200 with these bytes
    void serveFile(const QString &path, const QString &filePath); // 200 streamed from the file, any size
    void redirect(const QString &path, int status, const QUrl &target); // 301/302/307/308 to target
    void setThrottle(qint64 bytesPerSecond); // default throttle of every answer, 0 for none

    QList<ReceivedRequest> requests() const; // every complete request so far, oldest first
    int connectionCount() const; // connections accepted so far

signals:
    void requestReceived(); // a request has been read completely
    // An answer has ended: its body written whole, cut after closeAfter
    // bytes, or left when the connection closed; bodyBytes is how much of the
    // body was written to the connection.
    void answerEnded(const QByteArray &path, int status, qint64 bodyBytes);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    friend class LoopbackConnection;
    LoopbackResponse responseFor(const QByteArray &path) const;
    qint64 throttle() const;
    void record(const ReceivedRequest &request);

    mutable QMutex m_mutex;
    QHash<QString, LoopbackResponse> m_responses;
    QList<ReceivedRequest> m_requests;
    qint64 m_throttle = 0;
    int m_connections = 0;
    bool m_tls = false;
    QSslCertificate m_certificate;
    QSslKey m_key;
};

// A LoopbackHttpServer that lives on a thread of its own, for tests that block
// while the server must answer (for example waiting on another process).
class LoopbackHttpServerThread
{
public:
    LoopbackHttpServerThread();
    ~LoopbackHttpServerThread(); // stops the server, then the thread
    Q_DISABLE_COPY(LoopbackHttpServerThread)

    bool start(QString &error); // as LoopbackHttpServer::start, on the server's thread
    bool startTls(const QSslCertificate &certificate, const QSslKey &key, QString &error);
    LoopbackHttpServer &server(); // configure it and read its requests from any thread

private:
    QThread *m_thread;
    LoopbackHttpServer *m_server;
};
