#include "http/httprequest.h"
#include "http/requestinfo.h"
#include "tests/http/recordingowner.h"
#include "tests/http/transportfixture.h"
#include "tests/support/filesizelimit.h"
#include "tools/devsupport/loopbackhttpserver.h"
#include "tools/devsupport/testfiles.h"

#include <QNetworkReply>
#include <QPointer>
#include <QtTest>

#include <sys/stat.h>

#include <cerrno>

// What only Linux lets the transport meet: a download target that is a pipe,
// and a disk that runs full in the middle of a download.
class TestHttpRequestLinux : public QObject, protected TransportFixture
{
    Q_OBJECT

private slots:
    void init();
    void pipeIsNeverADownloadTarget();
    void failedWriteEndsDownload();

};

void TestHttpRequestLinux::init()
{
    QString error;
    QVERIFY2(startFixture(error), qPrintable(error));
}

void TestHttpRequestLinux::pipeIsNeverADownloadTarget()
{
    // Opening a pipe without a reader for writing would wait for one.
    const QString path = filePath(QStringLiteral("pipe"));
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    m_server->serveData(QStringLiteral("/package.zip"), patternBytes(1000));
    Heard heard;
    RecordingOwner owner(heard);
    const QUrl url = m_server->url(QStringLiteral("/package.zip"));
    QCOMPARE(owner.httpGet(url.toString(), 2, 0, path), -1);
    const QByteArray cause = errorLine(QStringLiteral("Cannot open %1: %2").arg(path, qt_error_string(ENXIO)));
    const QByteArray log = newLog();
    QVERIFY2(log.contains(cause), log.constData());
    QTRY_COMPARE_WITH_TIMEOUT(heard.finished.size(), 1, 3000);
    QCOMPARE(heard.finished.first().error, int(QNetworkReply::TimeoutError));
}

void TestHttpRequestLinux::failedWriteEndsDownload()
{
    // The limit holds for the log file as well, which must still take the
    // lines of the failure.
    const qint64 limit = docLog().size() + 1024 * 1024;
    const QByteArray package = patternBytes(int(limit) + 512 * 1024);
    m_server->serveData(QStringLiteral("/package.zip"), package);

    Heard heard;
    RecordingOwner owner(heard);
    const QString path = filePath(QStringLiteral("package.zip"));
    QPointer<QNetworkReply> reply;
    qint64 handle = 0;
    {
        FileSizeLimit fullDisk(limit);
        QVERIFY(fullDisk.isActive());
        QSharedPointer<RequestInfo> info = HttpRequest::instance()->request(
            2, RequestType::RequestDownload, m_server->url(QStringLiteral("/package.zip")), path.toUtf8(), 30, &owner);
        QVERIFY(info);
        reply = info->reply;
        handle = replyHandle(info->reply);
        info.reset();
        QTRY_COMPARE_WITH_TIMEOUT(heard.finished.size(), 1, 10000);
    }
    const QString text = QStringLiteral("Cannot write %1: %2").arg(path, qt_error_string(EFBIG));
    const Finished finished = heard.finished.first();
    QCOMPARE(finished.requestCode, 2);
    QCOMPARE(finished.body, QByteArray());
    QCOMPARE(finished.handle, handle);
    QCOMPARE(finished.error, int(QNetworkReply::UnknownContentError));
    QCOMPARE(finished.errorString, text);
    // What the file took is of no use and takes room that is short: it goes.
    QVERIFY(!QFileInfo::exists(path));

    // The transfer was aborted; its own end finds no record and only writes
    // its lines, after the cause.
    QTRY_VERIFY_WITH_TIMEOUT(reply.isNull(), 5000);
    QCOMPARE(heard.finished.size(), 1);
    QVERIFY(heard.digests.isEmpty());
    const QByteArray log = newLog();
    const QByteArray cause = errorLine(text);
    const QByteArray aborted = errorLine(QStringLiteral("receive-%1error-content:%2")
                                             .arg(handle)
                                             .arg(int(QNetworkReply::OperationCanceledError))).chopped(1);
    const QByteArray invalid = debugLine(QStringLiteral("invalid-%1:\n").arg(handle));
    QVERIFY2(log.contains(cause), log.constData());
    QVERIFY(log.indexOf(cause) < log.indexOf(aborted));
    QVERIFY(log.indexOf(aborted) < log.indexOf(invalid));
}

QTEST_GUILESS_MAIN(TestHttpRequestLinux)
#include "tst_httprequest_linux.moc"
