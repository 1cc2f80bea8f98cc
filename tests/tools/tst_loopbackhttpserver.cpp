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

QByteArray patternBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + i / 509) & 0xff);
    return bytes;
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
};

void TestLoopbackHttpServer::threadHostedServerAnswersBlockingCaller()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QByteArray content = patternBytes(20 * 1024 * 1024 + 3);
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("payload.bin")), content));

    LoopbackHttpServerThread host;
    QString error;
    QVERIFY2(host.start(error), qPrintable(error));
    host.server().serveFile(QStringLiteral("/payload.bin"), dir.filePath(QStringLiteral("payload.bin")));

    // curl runs while this thread blocks, so only the server's own thread answers.
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-o"), dir.filePath(QStringLiteral("copy.bin")),
                                        host.server().url(QStringLiteral("/payload.bin?x=1")).toString()});
    QVERIFY(curl.waitForFinished(60000));
    QCOMPARE(curl.exitCode(), 0);
    QVERIFY(TestFiles::read(dir.filePath(QStringLiteral("copy.bin"))) == content);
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

    QCOMPARE(server.requests().size(), 3);
    QCOMPARE(server.connectionCount(), 1);
}

QTEST_GUILESS_MAIN(TestLoopbackHttpServer)

#include "tst_loopbackhttpserver.moc"
