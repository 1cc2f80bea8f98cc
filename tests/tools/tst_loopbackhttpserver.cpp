/*
 * Checks the loopback HTTP server that other tests build on. This program is also its own client:
 * main() runs fetch() when given "--fetch", an address and a path, and otherwise runs the cases.
 * One case hosts the server on its own thread and has a child process fetch a large file from it.
 * Another covers HEAD, 404 and the reuse of one connection. The third checks the answerEnded
 * reports for a whole body, a range and a body cut short.
 */
#include "tools/devsupport/loopbackhttpserver.h"
#include "tools/devsupport/testfiles.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// main() compares against this to enter child mode, and the first case passes it to the child, so
// the two always agree.
const char *const fetchArgument = "--fetch";

// Byte i is (13 * i + i / 509) & 0xff, so byte 1 is 13 and byte 509 is (6617 + 1) & 0xff = 218.
// The i / 509 term shifts the sequence every 509 bytes, so the content does not simply repeat
// every 256 bytes.
QByteArray patternBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + i / 509) & 0xff);
    return bytes;
}

// The child mode of this program: a client in a process of its own, which
// fetches an address into a file with a plain GET.
int fetch(const QUrl &url, const QString &path)
{
    // Runs a local event loop until the reply finishes. The exit code is 0 only when the GET had
    // no network error and the body was written to the path.
    QNetworkAccessManager manager;
    const std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    return reply->error() == QNetworkReply::NoError && TestFiles::write(path, reply->readAll()) ? 0 : 1;
}

} // namespace

// The shared loopback server is the ground the transport tests and the
// benchmark stand on; these cases cover what they rely on beyond those tests.
class TestLoopbackHttpServer : public QObject
{
    Q_OBJECT

private slots:
    void threadHostedServerAnswersBlockingCaller();
    void headNotFoundAndKeepAlive();
    void answerEndedCountsBodyBytes();
};

void TestLoopbackHttpServer::threadHostedServerAnswersBlockingCaller()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    // An odd size, so the body is not a whole number of any power-of-two block.
    const QByteArray content = patternBytes(20 * 1024 * 1024 + 3);
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("payload.bin")), content));

    LoopbackHttpServerThread host;
    QString error;
    QVERIFY2(host.start(error), qPrintable(error));
    host.server().serveFile(QStringLiteral("/payload.bin"), dir.filePath(QStringLiteral("payload.bin")));

    // The client runs while this thread blocks, so only the server's own
    // thread answers.
    QProcess client;
    // The child is this same executable in fetch mode. The query "?x=1" is added to show that the
    // file is still found and that the server records the whole path, query included.
    client.start(QCoreApplication::applicationFilePath(),
                 {QLatin1String(fetchArgument), host.server().url(QStringLiteral("/payload.bin?x=1")).toString(),
                  dir.filePath(QStringLiteral("copy.bin"))});
    QVERIFY(client.waitForFinished(60000));
    QCOMPARE(client.exitCode(), 0);
    QVERIFY(TestFiles::read(dir.filePath(QStringLiteral("copy.bin"))) == content);
    // Exactly one request reached the server for the whole 20 MiB body.
    QCOMPARE(host.server().requests().size(), 1);
    QCOMPARE(host.server().requests().first().method, QByteArray("GET"));
    QCOMPARE(host.server().requests().first().path, QByteArray("/payload.bin?x=1"));
}

void TestLoopbackHttpServer::headNotFoundAndKeepAlive()
{
    LoopbackHttpServer server;
    QString error;
    QVERIFY2(server.start(error), qPrintable(error));
    server.serveData(QStringLiteral("/data"), "twelve bytes");
    QNetworkAccessManager manager;

    // HEAD gets status 200 and the Content-Length of the data, 12, but no body.
    const std::unique_ptr<QNetworkReply> head(manager.head(QNetworkRequest(server.url(QStringLiteral("/data")))));
    QTRY_VERIFY(head->isFinished());
    QCOMPARE(head->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(head->header(QNetworkRequest::ContentLengthHeader).toInt(), 12);
    QCOMPARE(head->readAll(), QByteArray());

    const std::unique_ptr<QNetworkReply> get(manager.get(QNetworkRequest(server.url(QStringLiteral("/data")))));
    QTRY_VERIFY(get->isFinished());
    QCOMPARE(get->readAll(), QByteArray("twelve bytes"));

    const std::unique_ptr<QNetworkReply> missing(manager.get(QNetworkRequest(server.url(QStringLiteral("/other")))));
    QTRY_VERIFY(missing->isFinished());
    QCOMPARE(missing->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);

    // All three requests, the 404 included, went over a single kept-alive connection from the one
    // QNetworkAccessManager.
    QCOMPARE(server.requests().size(), 3);
    QCOMPARE(server.connectionCount(), 1);
}

// The benchmark of a resumed download counts what the server sent from these
// reports: a whole body, the rest of one, and one cut short.
void TestLoopbackHttpServer::answerEndedCountsBodyBytes()
{
    LoopbackHttpServer server;
    QString error;
    QVERIFY2(server.start(error), qPrintable(error));
    LoopbackResponse whole;
    whole.body = patternBytes(1000);
    whole.ranges = LoopbackRanges::Honoured;
    server.setResponse(QStringLiteral("/whole"), whole);
    // "/cut" copies "/whole" but ends the connection after 300 body bytes.
    LoopbackResponse cut = whole;
    cut.closeAfter = 300;
    server.setResponse(QStringLiteral("/cut"), cut);
    QSignalSpy ended(&server, &LoopbackHttpServer::answerEnded);
    QNetworkAccessManager manager;

    const std::unique_ptr<QNetworkReply> get(manager.get(QNetworkRequest(server.url(QStringLiteral("/whole")))));
    QTRY_VERIFY(get->isFinished());
    QNetworkRequest rangeRequest(server.url(QStringLiteral("/whole")));
    // On a 1000-byte body, "bytes=900-" asks for bytes 900 to 999, so the answer is 206 with 100
    // bytes.
    rangeRequest.setRawHeader("Range", "bytes=900-");
    const std::unique_ptr<QNetworkReply> rest(manager.get(rangeRequest));
    QTRY_VERIFY(rest->isFinished());
    QCOMPARE(rest->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 206);
    const std::unique_ptr<QNetworkReply> cutReply(manager.get(QNetworkRequest(server.url(QStringLiteral("/cut")))));
    QTRY_VERIFY(cutReply->isFinished());

    // Each report carries the path, the status and the body bytes sent, in request order.
    // QTRY_COMPARE waits until all three have arrived.
    QTRY_COMPARE(ended.size(), 3);
    const QList<QVariantList> expected = {{QByteArray("/whole"), 200, qint64(1000)},
                                          {QByteArray("/whole"), 206, qint64(100)},
                                          {QByteArray("/cut"), 200, qint64(300)}};
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(ended.at(i), expected.at(i));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // Child mode needs exactly the program, the flag, the address and the path.
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String(fetchArgument))
        return fetch(QUrl(arguments.at(2)), arguments.at(3));
    TestLoopbackHttpServer test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_loopbackhttpserver.moc"
