#include "common/filesystem.h"
#include "common/logger.h"
#include "http/httpbase.h"
#include "http/httprequest.h"
#include "http/httprequestevent.h"
#include "http/requestinfo.h"
#include "tests/http/recordingowner.h"
#include "tests/http/transportfixture.h"
#include "tests/support/testplatform.h"
#include "tools/devsupport/loopbackhttpserver.h"
#include "tools/devsupport/selfsignedcertificate.h"
#include "tools/devsupport/testfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>

#include <cstdlib>
#include <algorithm>
#include <functional>
#include <memory>

namespace {

const char *const plainHttpChildArgument = "--submit-and-exit";
// The child's application name, which names its data folder: its log lines
// must not mix with the test's own.
const char *const plainHttpChildName = "tst_httprequest-child";

bool isReplyHandle(int handle)
{
    return handle != 0 && handle != -1;
}

} // namespace

Q_DECLARE_METATYPE(LoopbackRanges)

class TestHttpRequest : public QObject, protected TransportFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void downloadWritesFileBeforeFinished_data();
    void downloadWritesFileBeforeFinished();
    void downloadContinuesWhatAnEarlierOneLeft_data();
    void downloadContinuesWhatAnEarlierOneLeft();
    void getReturnsBodyAndProgress_data();
    void getReturnsBodyAndProgress();
    void networkErrorsReportedOnce_data();
    void networkErrorsReportedOnce();
    void timeoutAtTheRightTick_data();
    void timeoutAtTheRightTick();
    void postSendsFormBody();
    void postToUnreachableServerEndsWithoutError();
    void uploadSendsMultipartBody();
    void unopenableUploadSourceFails_data();
    void unopenableUploadSourceFails();
    void droppedUploadStillSendsWholeFile();
    void cancelDropsMostRecentMatch();
    void abortStopsTheTransfer();
    void destroyedOwnerHearsNothing();
    void unknownRequestTypeSendsNothing_data();
    void unknownRequestTypeSendsNothing();
    void unopenableDownloadTargetFails_data();
    void unopenableDownloadTargetFails();
    void syncGet_data();
    void syncGet();
    void syncGetCancelledFromCallback();
    void headIsNotRegistered();
    void registeredRequestsCloseConnection_data();
    void registeredRequestsCloseConnection();
    void httpsWithSelfSignedCertificate();
    void plainHttpNoticeOnStandardOutput_data();
    void plainHttpNoticeOnStandardOutput();
    void redirectFollowedIntoFile_data();
    void redirectFollowedIntoFile();
    void redirectFromHttpToHttps();
    void unsafeOrEndlessRedirectFails_data();
    void unsafeOrEndlessRedirectFails();
    void passwordsAreNeverShown_data();
    void passwordsAreNeverShown();
    void postedTickEventCounts();

private:
    bool startSecureServer(QString &error);
    QUrl closedPortUrl(const QString &path);

    std::unique_ptr<LoopbackHttpServer> m_secureServer;
    std::unique_ptr<QTcpSocket> m_closedPort;
};

void TestHttpRequest::init()
{
    QString error;
    QVERIFY2(startFixture(error), qPrintable(error));
}

void TestHttpRequest::cleanup()
{
    m_closedPort.reset();
    m_secureServer.reset();
    m_server.reset();
    m_dir.reset();
}

// A server with TLS and a self-signed certificate, in m_secureServer.
bool TestHttpRequest::startSecureServer(QString &error)
{
    SelfSignedCertificate certificate;
    if (!certificate.load(error))
        return false;
    m_secureServer = std::make_unique<LoopbackHttpServer>();
    return m_secureServer->startTls(certificate.certificate(), certificate.key(), error);
}

// A URL whose port this test holds bound without listening on it: a
// connection is refused, and no other test can take the port meanwhile.
QUrl TestHttpRequest::closedPortUrl(const QString &path)
{
    m_closedPort = std::make_unique<QTcpSocket>();
    // The system's own binding: a port it chooses is not handed out twice
    // while bound, and Wine refuses an exclusive binding now and then
    // ("Operation is not supported").
    if (!m_closedPort->bind(QHostAddress::LocalHost, 0, QAbstractSocket::DefaultForPlatform))
        return {};
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_closedPort->localPort()).arg(path));
}

void TestHttpRequest::downloadWritesFileBeforeFinished_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("oldContent");
    QTest::addColumn<int>("size");
    QTest::addColumn<qint64>("bytesPerSecond");
    QTest::addColumn<int>("minimumPieces");
    const QString name = QStringLiteral("package.zip");
    // Throttled, so that the file is checked while the transfer runs.
    QTest::newRow("new file") << name << QByteArray() << 600000 << qint64(2000000) << 1;
    QTest::newRow("longer file is emptied") << name << QByteArray(900000, 'x') << 600000 << qint64(2000000) << 1;
    QTest::newRow("non-ASCII path") << QStringLiteral("Jürgen 张/package.zip") << QByteArray() << 600000
                                    << qint64(2000000) << 1;
    QTest::newRow("empty body") << name << QByteArray("old") << 0 << qint64(0) << 0;
    QTest::newRow("one byte") << name << QByteArray() << 1 << qint64(0) << 1;
    QTest::newRow("4096 bytes") << name << QByteArray() << 4096 << qint64(0) << 1;
    QTest::newRow("4097 bytes") << name << QByteArray() << 4097 << qint64(0) << 1;
    // Qt holds at most 1 MiB of it at a time, so it comes in many pieces.
    QTest::newRow("larger than what Qt buffers ahead")
        << name << QByteArray() << 9 * 1024 * 1024 + 17 << qint64(0) << 9;
}

void TestHttpRequest::downloadWritesFileBeforeFinished()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, oldContent);
    QFETCH(int, size);
    QFETCH(qint64, bytesPerSecond);
    QFETCH(int, minimumPieces);
    const QString path = filePath(fileName);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    if (!oldContent.isEmpty())
        QVERIFY(TestFiles::write(path, oldContent));

    const QByteArray package = patternBytes(size);
    m_server->serveData(QStringLiteral("/package.zip"), package);
    m_server->setThrottle(bytesPerSecond);

    Heard heard;
    RecordingOwner owner(heard);
    QByteArray fileAtFinish;
    bool openAtFinish = true;
    owner.whenFinished = [&] {
        fileAtFinish = TestFiles::read(path);
        openAtFinish = TestPlatform::isOpenInThisProcess(path);
    };
    bool openAtDigest = true;
    owner.whenDigest = [&] { openAtDigest = TestPlatform::isOpenInThisProcess(path); };
    const QUrl url = m_server->url(QStringLiteral("/package.zip"));
    QSharedPointer<RequestInfo> info =
        HttpRequest::instance()->request(2, RequestType::RequestDownload, url, path.toUtf8(), 30, &owner);
    QVERIFY(info);
    const QPointer<QNetworkReply> reply = info->reply;
    const qint64 handle = replyHandle(info->reply);
    info.reset();
    QVERIFY(isReplyHandle(int(handle)));
    const QSignalSpy pieces(reply.data(), SIGNAL(readyRead()));
    if (!oldContent.isEmpty())
        QCOMPARE(QFileInfo(path).size(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(heard.finished.size(), 1, 10000);
    const Finished finished = heard.finished.first();
    QCOMPARE(finished.requestCode, 2);
    QCOMPARE(finished.body, QByteArray());
    QCOMPARE(finished.handle, qint64(handle));
    QCOMPARE(finished.error, 0);
    QCOMPARE(finished.errorString, QString());
    QVERIFY(fileAtFinish == package);
    QVERIFY(!openAtFinish);

    // The digest of what went into the file came once, after the file was
    // closed and right before the end.
    QCOMPARE(heard.digests.size(), 1);
    QCOMPARE(heard.digests.first().handle, qint64(handle));
    QCOMPARE(heard.digests.first().md5, QCryptographicHash::hash(fileAtFinish, QCryptographicHash::Md5));
    QVERIFY(!openAtDigest);
    QCOMPARE(finished.digestsHeard, 1);
    // It names the file that was written, not merely its path.
    std::string identity;
    std::string reason;
    const FileSystem::Descriptor written(FileSystem::openForReading(path.toStdString(), reason));
    QVERIFY(written.isValid() && FileSystem::fileIdentity(written.get(), identity, reason));
    QCOMPARE(heard.digests.first().fileIdentity, QByteArray::fromStdString(identity));

    QVERIFY2(pieces.size() >= minimumPieces, qPrintable(QString::number(pieces.size())));
    QVERIFY(!heard.downloads.isEmpty());
    QCOMPARE(heard.downloads.last().done, qint64(package.size()));
    QCOMPARE(heard.downloads.last().total, qint64(package.size()));
    for (const Progress &progress : qAsConst(heard.downloads))
        QCOMPARE(progress.handle, qint64(handle));

    const QByteArray log = newLog();
    const QRegularExpression sendLine(QStringLiteral("\\[DEBUG\\] send-%1-threadid:-?\\d+:%2\n")
                                          .arg(handle)
                                          .arg(QRegularExpression::escape(url.toString())));
    QVERIFY2(sendLine.match(QString::fromUtf8(log)).hasMatch(), log.constData());
    QVERIFY(log.contains(debugLine(QStringLiteral("receive-%1:\n").arg(handle))));
    QVERIFY(log.indexOf("send-") < log.indexOf("receive-"));
    // Once the reply is gone, nothing more can come from it.
    QTRY_VERIFY_WITH_TIMEOUT(reply.isNull(), 5000);
    QCOMPARE(heard.finished.size(), 1);
    QCOMPARE(heard.digests.size(), 1);
}

void TestHttpRequest::downloadContinuesWhatAnEarlierOneLeft_data()
{
    // How the server answers a request for the rest, and with which
    // validator; what the file then continues from (0: the whole file came
    // again), and how many requests it took.
    QTest::addColumn<LoopbackRanges>("ranges");
    QTest::addColumn<QByteArray>("serverTag");
    QTest::addColumn<qint64>("continuedAt");
    QTest::addColumn<int>("requests");
    constexpr qint64 kept = 540000;
    QTest::newRow("the rest, as asked") << LoopbackRanges::Honoured << QByteArray("\"v1\"") << kept << 1;
    QTest::newRow("ranges ignored: the whole file") << LoopbackRanges::Ignored << QByteArray("\"v1\"") << qint64(0) << 1;
    QTest::newRow("the server's copy changed") << LoopbackRanges::Honoured << QByteArray("\"v2\"") << qint64(0) << 1;
    // Bytes from elsewhere than asked must never be joined to the file:
    // it is asked for whole, anew.
    QTest::newRow("a range that does not fit") << LoopbackRanges::Misplaced << QByteArray("\"v1\"") << qint64(0) << 2;
}

void TestHttpRequest::downloadContinuesWhatAnEarlierOneLeft()
{
    QFETCH(LoopbackRanges, ranges);
    QFETCH(QByteArray, serverTag);
    QFETCH(qint64, continuedAt);
    QFETCH(int, requests);
    const QByteArray package = patternBytes(600000);
    const QString path = filePath(QStringLiteral("package.zip.partial"));
    QVERIFY(TestFiles::write(path, package.left(540000)));
    LoopbackResponse response;
    response.body = package;
    response.headers = {{"ETag", serverTag}};
    response.ranges = ranges;
    m_server->setResponse(QStringLiteral("/package.zip"), response);

    Heard heard;
    RecordingOwner owner(heard);
    const int handle =
        owner.httpDownload(m_server->url(QStringLiteral("/package.zip")).toString(), 2, 30, path, "\"v1\"");
    QVERIFY(isReplyHandle(handle));
    QTRY_COMPARE_WITH_TIMEOUT(heard.finished.size(), 1, 10000);
    QCOMPARE(heard.finished.first().error, 0);
    QCOMPARE(heard.finished.first().handle, qint64(handle));
    QVERIFY(TestFiles::read(path) == package);
    // The digest covers the whole file, the part that was on the disk too.
    QCOMPARE(heard.digests.size(), 1);
    QCOMPARE(heard.digests.first().md5, QCryptographicHash::hash(package, QCryptographicHash::Md5));
    // The owner heard once what the file continues from, before any byte.
    QCOMPARE(heard.responses.size(), 1);
    QCOMPARE(heard.responses.first().offset, continuedAt);
    QCOMPARE(heard.responses.first().totalLength, qint64(package.size()));
    QCOMPARE(heard.responses.first().etag, serverTag);
    QCOMPARE(heard.downloads.last().done, qint64(package.size()));
    QCOMPARE(heard.downloads.last().total, qint64(package.size()));
    for (const Progress &progress : qAsConst(heard.downloads))
        QCOMPARE(progress.handle, qint64(handle));

    const QList<ReceivedRequest> received = m_server->requests();
    QCOMPARE(received.size(), requests);
    QCOMPARE(received.first().header("Range"), QByteArray("bytes=540000-"));
    QCOMPARE(received.first().header("If-Range"), QByteArray("\"v1\""));
    QVERIFY(!received.last().hasHeader("Range") || requests == 1);
}

void TestHttpRequest::getReturnsBodyAndProgress_data()
{
    QTest::addColumn<bool>("announceLength");
    QTest::newRow("length announced") << true;
    QTest::newRow("no length") << false;
}

void TestHttpRequest::getReturnsBodyAndProgress()
{
    QFETCH(bool, announceLength);
    LoopbackResponse response;
    response.body = "{\"version\":\"2.1\"}" + QByteArray(200000, ' ');
    response.announceLength = announceLength;
    // Throttled, so that the body arrives in several pieces.
    response.bytesPerSecond = 2000000;
    m_server->setResponse(QStringLiteral("/info"), response);

    Heard heard;
    RecordingOwner owner(heard);
    const QString savePath = filePath(QStringLiteral("unused.txt"));
    const int handle = owner.httpGet(m_server->url(QStringLiteral("/info")).toString(), 7, 30, savePath);

    QTRY_COMPARE_WITH_TIMEOUT(heard.finished.size(), 1, 10000);
    QCOMPARE(heard.finished.first().requestCode, 7);
    QCOMPARE(heard.finished.first().body, response.body);
    QCOMPARE(heard.finished.first().handle, qint64(handle));
    QCOMPARE(heard.finished.first().error, 0);
    QVERIFY(!QFileInfo::exists(savePath));
    QVERIFY(heard.digests.isEmpty());
    // Without a length Qt announces the total only with the last progress.
    // The last piece may be reported on its own before the end is known, so
    // the count can reach the size before the last progress.
    QVERIFY(heard.downloads.size() > 1);
    const qint64 size = response.body.size();
    qint64 done = 0;
    for (const Progress &progress : heard.downloads.mid(0, heard.downloads.size() - 1)) {
        QCOMPARE(progress.handle, qint64(handle));
        QCOMPARE(progress.total, announceLength ? size : -1);
        QVERIFY(progress.done >= done && progress.done <= size);
        done = progress.done;
    }
    QCOMPARE(heard.downloads.last().handle, qint64(handle));
    QCOMPARE(heard.downloads.last().done, size);
    QCOMPARE(heard.downloads.last().total, size);
    QVERIFY(newLog().contains(debugLine(QStringLiteral("receive-%1:").arg(handle) + QString::fromUtf8(response.body)
                                        + QLatin1Char('\n'))));
}

void TestHttpRequest::networkErrorsReportedOnce_data()
{
    QTest::addColumn<int>("requestCode");
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("expectedError");
    QTest::addColumn<QString>("expectedText");
    for (const int code : {2, 5}) {
        const QByteArray kind = code == 2 ? "download, " : "get, ";
        const auto row = [&kind](const char *name) -> QTestData & {
            return QTest::newRow(QByteArray(kind + name).constData());
        };
        row("404") << code << QStringLiteral("404") << int(QNetworkReply::ContentNotFoundError)
                                    << QStringLiteral("server replied: Not Found");
        row("connection refused")
            << code << QStringLiteral("refused") << int(QNetworkReply::ConnectionRefusedError)
            << QStringLiteral("Connection refused");
        row("closed mid-body") << code << QStringLiteral("closed")
                                                << int(QNetworkReply::RemoteHostClosedError)
                                                << QStringLiteral("closed");
    }
}

void TestHttpRequest::networkErrorsReportedOnce()
{
    QFETCH(int, requestCode);
    QFETCH(QString, situation);
    QFETCH(int, expectedError);
    QFETCH(QString, expectedText);
    LoopbackResponse halfBody;
    halfBody.body = patternBytes(100000);
    halfBody.closeAfter = 1000;
    m_server->setResponse(QStringLiteral("/half"), halfBody);

    QUrl url = m_server->url(QStringLiteral("/missing"));
    if (situation == QLatin1String("refused"))
        url = closedPortUrl(QStringLiteral("/package.zip"));
    else if (situation == QLatin1String("closed"))
        url = m_server->url(QStringLiteral("/half"));
    QVERIFY(url.isValid());

    Heard heard;
    RecordingOwner owner(heard);
    const QString path = filePath(QStringLiteral("package.zip"));
    // The owner may remove the partial file at once, on any system.
    bool fileOpenWhenHeard = true;
    owner.whenFinished = [&] { fileOpenWhenHeard = TestPlatform::isOpenInThisProcess(path); };
    const int handle = owner.httpGet(url.toString(), requestCode, 30, path);
    QTRY_COMPARE_WITH_TIMEOUT(heard.finished.size(), 1, 10000);
    QVERIFY(!fileOpenWhenHeard);
    const Finished finished = heard.finished.first();
    QCOMPARE(finished.requestCode, requestCode);
    QCOMPARE(finished.body, QByteArray());
    QCOMPARE(finished.handle, qint64(handle));
    QCOMPARE(finished.error, expectedError);
    QVERIFY2(finished.errorString.contains(expectedText, Qt::CaseInsensitive), qPrintable(finished.errorString));

    const QByteArray errorContent =
        errorLine(QStringLiteral("receive-%1error-content:%2").arg(handle).arg(expectedError));
    // Qt's finished signal comes after the error from the thread that runs
    // the transfer; when the reply it belongs to has been released by then,
    // it never comes. When it comes, it finds no record and only writes its
    // "invalid-" line, after the cause.
    const QByteArray invalid = " [DEBUG] invalid-" + QByteArray::number(handle) + ':';
    static_cast<void>(QTest::qWaitFor([&] { return newLog().contains(invalid); }, 2000));
    const QByteArray log = newLog();
    QVERIFY2(log.contains(errorContent), log.constData());
    QVERIFY(!log.contains(invalid) || log.indexOf(errorContent) < log.indexOf(invalid));
    QCOMPARE(heard.finished.size(), 1);
    QVERIFY(heard.digests.isEmpty());
}

void TestHttpRequest::timeoutAtTheRightTick_data()
{
    QTest::addColumn<int>("timeout");
    QTest::newRow("0") << 0;
    QTest::newRow("2") << 2;
}

void TestHttpRequest::timeoutAtTheRightTick()
{
    QFETCH(int, timeout);
    LoopbackResponse slow;
    slow.body = patternBytes(6000);
    slow.bytesPerSecond = 1500;
    m_server->setResponse(QStringLiteral("/slow"), slow);

    Heard heard;
    RecordingOwner owner(heard);
    const QString path = filePath(QStringLiteral("package.zip"));
    bool fileOpenWhenHeard = true;
    owner.whenFinished = [&] { fileOpenWhenHeard = TestPlatform::isOpenInThisProcess(path); };
    const QUrl url = m_server->url(QStringLiteral("/slow"));
    QSharedPointer<RequestInfo> info = HttpRequest::instance()->request(
        2, RequestType::RequestDownload, url, path.toUtf8(), timeout, &owner);
    QVERIFY(info);
    const qint64 handle = replyHandle(info->reply);

    // Watch the count tick by tick until the request is reported.
    QList<int> counts{info->elapsed};
    QElapsedTimer watch;
    watch.start();
    while (heard.finished.isEmpty() && watch.elapsed() < 10000) {
        QTest::qWait(5);
        if (heard.finished.isEmpty() && info->elapsed != counts.last())
            counts.append(info->elapsed);
    }
    QList<int> expectedCounts;
    for (int count = 0; count <= timeout; ++count)
        expectedCounts.append(count);
    QCOMPARE(counts, expectedCounts);

    QCOMPARE(heard.finished.size(), 1);
    const QString text = QStringLiteral("timeout-%1:%2\n").arg(handle).arg(url.toString());
    QCOMPARE(heard.finished.first().requestCode, 2);
    QCOMPARE(heard.finished.first().body, QByteArray());
    QCOMPARE(heard.finished.first().handle, handle);
    QCOMPARE(heard.finished.first().error, int(QNetworkReply::TimeoutError));
    QCOMPARE(heard.finished.first().errorString, text);
    QVERIFY(newLog().contains(errorLine(text)));
    QVERIFY(!fileOpenWhenHeard);

    // The record is gone once nobody holds it, and the transfer runs on
    // without callbacks.
    const QWeakPointer<RequestInfo> weakInfo = info;
    info.reset();
    QVERIFY(weakInfo.isNull());
    QVERIFY(!TestPlatform::isOpenInThisProcess(path));
    const QByteArray invalid = " [DEBUG] invalid-" + QByteArray::number(handle) + ':';
    QTRY_VERIFY_WITH_TIMEOUT(newLog().contains(invalid), 10000);
    const QByteArray log = newLog();
    QVERIFY(log.indexOf(debugLine(QStringLiteral("info.isNull()")), log.indexOf(errorLine(text))) > 0);
    QVERIFY(QFileInfo(path).size() < slow.body.size());
    QCOMPARE(heard.finished.size(), 1);
    QVERIFY(heard.digests.isEmpty());
    QCOMPARE(m_server->requests().size(), 1);
}

void TestHttpRequest::postSendsFormBody()
{
    m_server->serveData(QStringLiteral("/report"), "accepted", "text/plain");

    Heard heard;
    RecordingOwner owner(heard);
    const QUrl url = m_server->url(QStringLiteral("/report?client=1"));
    const QByteArray form = "name=Lumacast&version=2.1%2B";
    const int handle = owner.sendRequest(url.toString(), 11, RequestType::RequestPost, 30, form);
    QVERIFY(isReplyHandle(handle));

    QTRY_COMPARE_WITH_TIMEOUT(heard.finished.size(), 1, 10000);
    QCOMPARE(heard.finished.first().requestCode, 11);
    QCOMPARE(heard.finished.first().body, QByteArray("accepted"));
    QCOMPARE(heard.finished.first().handle, qint64(handle));
    QCOMPARE(heard.finished.first().error, 0);
    QVERIFY(heard.downloads.isEmpty());
    QVERIFY(heard.uploads.isEmpty());

    QCOMPARE(m_server->requests().size(), 1);
    const ReceivedRequest received = m_server->requests().first();
    QCOMPARE(received.method, QByteArray("POST"));
    QCOMPARE(received.path, QByteArray("/report?client=1"));
    QCOMPARE(received.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(received.body, form);

    const QByteArray log = newLog();
    const QRegularExpression postLine(QStringLiteral("\\[DEBUG\\] post-%1-threadid:-?\\d+:%2\n%3\n")
                                          .arg(handle)
                                          .arg(QRegularExpression::escape(url.toString()),
                                               QRegularExpression::escape(QString::fromUtf8(form))));
    QVERIFY2(postLine.match(QString::fromUtf8(log)).hasMatch(), log.constData());
    QVERIFY(log.contains(debugLine(QStringLiteral("receive-%1:accepted\n").arg(handle))));
}

void TestHttpRequest::postToUnreachableServerEndsWithoutError()
{
    const QUrl url = closedPortUrl(QStringLiteral("/report"));
    QVERIFY(url.isValid());
    Heard heard;
    RecordingOwner owner(heard);
    QSharedPointer<RequestInfo> info =
        HttpRequest::instance()->request(12, RequestType::RequestPost, url, "a=1", 30, &owner);
    QVERIFY(info);
    const QPointer<QNetworkReply> reply = info->reply;
    const qint64 handle = replyHandle(info->reply);
    info.reset();
    QTRY_COMPARE_WITH_TIMEOUT(heard.finished.size(), 1, 10000);
    QCOMPARE(heard.finished.first().requestCode, 12);
    QCOMPARE(heard.finished.first().body, QByteArray());
    QCOMPARE(heard.finished.first().handle, handle);
    QCOMPARE(heard.finished.first().error, 0);
    QCOMPARE(heard.finished.first().errorString, QString());
    // Once the reply is gone, nothing more can come from it.
    QTRY_VERIFY_WITH_TIMEOUT(reply.isNull(), 5000);
    QCOMPARE(heard.finished.size(), 1);
    QVERIFY(!newLog().contains("receive-" + QByteArray::number(handle) + "error-content"));
}

void TestHttpRequest::uploadSendsMultipartBody()
{
    const QString path = filePath(QStringLiteral("report.zip"));
    const QByteArray content = patternBytes(300000);
    QVERIFY(TestFiles::write(path, content));
    m_server->serveData(QStringLiteral("/upload"), "stored", "text/plain");

    Heard heard;
    RecordingOwner owner(heard);
    const QUrl url = m_server->url(QStringLiteral("/upload"));
    const int handle = owner.uploadFile(url.toString(), 21, path.toUtf8(), 30);
    QVERIFY(isReplyHandle(handle));

    QTRY_COMPARE_WITH_TIMEOUT(heard.finished.size(), 1, 10000);
    QCOMPARE(heard.finished.first().requestCode, 21);
    QCOMPARE(heard.finished.first().body, QByteArray("stored"));
    QCOMPARE(heard.finished.first().error, 0);

    QCOMPARE(m_server->requests().size(), 1);
    const ReceivedRequest received = m_server->requests().first();
    QCOMPARE(received.method, QByteArray("POST"));
    const QByteArray contentType = received.header("Content-Type");
    QVERIFY2(contentType.startsWith("multipart/form-data; boundary="), contentType.constData());
    QByteArray boundary = contentType.mid(int(qstrlen("multipart/form-data; boundary=")));
    if (boundary.startsWith('"') && boundary.endsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray expectedBody = "--" + boundary + "\r\n"
                                    + "Content-Type: application/x-www-form-urlencoded\r\n"
                                      "Content-Disposition: form-data; name=\"file\";filename=\"report.zip\";\r\n"
                                      "\r\n"
                                    + content + "\r\n--" + boundary + "--\r\n";
    QCOMPARE(received.body.size(), expectedBody.size());
    QVERIFY2(received.body == expectedBody, received.body.left(300).constData());

    // Qt ends an upload's progress with (0, 0) after the complete one.
    QVERIFY(heard.downloads.isEmpty());
    QVERIFY(std::any_of(heard.uploads.cbegin(), heard.uploads.cend(), [&](const Progress &progress) {
        return progress.done == expectedBody.size() && progress.total == expectedBody.size();
    }));
    for (const Progress &progress : qAsConst(heard.uploads))
        QCOMPARE(progress.handle, qint64(handle));
    const QRegularExpression sendLine(QStringLiteral("\\[DEBUG\\] send-%1-threadid:-?\\d+:%2\n%3\n")
                                          .arg(handle)
                                          .arg(QRegularExpression::escape(url.toString()),
                                               QRegularExpression::escape(path)));
    QVERIFY(sendLine.match(QString::fromUtf8(newLog())).hasMatch());
}

void TestHttpRequest::unopenableUploadSourceFails_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing file") << QStringLiteral("missing.zip") << TestPlatform::missingFileText();
    QTest::newRow("link to a file") << QStringLiteral("link to secret") << TestPlatform::linkRefusedText();
}

void TestHttpRequest::unopenableUploadSourceFails()
{
    QFETCH(QString, source);
    QFETCH(QString, reason);
    QVERIFY(TestFiles::write(filePath(QStringLiteral("secret")), "secret"));
    if (source.startsWith(QLatin1String("link")))
        MAKE_LINK_OR_SKIP(filePath(QStringLiteral("secret")), filePath(source));
    Heard heard;
    RecordingOwner owner(heard);
    const QUrl url = m_server->url(QStringLiteral("/upload"));
    const QString path = filePath(source);
    QCOMPARE(owner.uploadFile(url.toString(), 22, path.toUtf8(), 0), -1);
    const QByteArray cause = errorLine(QStringLiteral("Cannot open %1: %2").arg(path, reason));
    const QByteArray failed = debugLine(QStringLiteral("send:%1 fail \n").arg(url.toString()));
    const QByteArray log = newLog();
    QVERIFY2(log.contains(cause), log.constData());
    QVERIFY(log.indexOf(cause) < log.indexOf(failed));
    QVERIFY(!log.contains("send-"));

    QTRY_COMPARE_WITH_TIMEOUT(heard.finished.size(), 1, 3000);
    QCOMPARE(heard.finished.first().handle, qint64(0));
    QCOMPARE(heard.finished.first().error, int(QNetworkReply::TimeoutError));
    QCOMPARE(heard.finished.first().errorString, QStringLiteral("timeout-0:%1\n").arg(url.toString()));
    QVERIFY(m_server->requests().isEmpty());
}

void TestHttpRequest::droppedUploadStillSendsWholeFile()
{
    const QString path = filePath(QStringLiteral("large.zip"));
    const QByteArray content = patternBytes(8 * 1024 * 1024);
    QVERIFY(TestFiles::write(path, content));
    m_server->serveData(QStringLiteral("/upload"), "stored");

    Heard heard;
    int handle = 0;
    {
        RecordingOwner owner(heard);
        handle = owner.uploadFile(m_server->url(QStringLiteral("/upload")).toString(), 23, path.toUtf8(), 30);
        QVERIFY(isReplyHandle(handle));
        QVERIFY(owner.cancelRequest(23));
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 1, 20000);
    QVERIFY(m_server->requests().first().body.contains(content));
    // The reply's own end, which finds no record, comes after everything
    // else it could have reported.
    const QByteArray end = debugLine(QStringLiteral("invalid-%1:stored\n").arg(handle));
    QTRY_VERIFY_WITH_TIMEOUT(newLog().contains(end), 10000);
    QVERIFY(heard.finished.isEmpty());
    QVERIFY(heard.uploads.isEmpty());
    // The reply is released at its end, and the upload's file with it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!TestPlatform::isOpenInThisProcess(path));
}

void TestHttpRequest::cancelDropsMostRecentMatch()
{
    LoopbackResponse late;
    late.body = "answer";
    late.delayMs = 300;
    m_server->setResponse(QStringLiteral("/late"), late);

    Heard heard;
    RecordingOwner owner(heard);
    const QString url = m_server->url(QStringLiteral("/late")).toString();
    const int first = owner.httpGet(url, 7, 30, QString());
    const int second = owner.httpGet(url, 7, 30, QString());
    QVERIFY(first != second);
    // Both send lines name the same thread.
    QStringList threads;
    auto sendLines = QRegularExpression(QStringLiteral("send-(?:%1|%2)-threadid:(-?\\d+):").arg(first).arg(second))
                         .globalMatch(QString::fromUtf8(newLog()));
    while (sendLines.hasNext())
        threads << sendLines.next().captured(1);
    QCOMPARE(threads.size(), 2);
    QCOMPARE(threads.first(), threads.last());
    QVERIFY(!owner.cancelRequest(8));
    QVERIFY(owner.cancelRequest(7));

    QTRY_COMPARE_WITH_TIMEOUT(heard.finished.size(), 1, 10000);
    QCOMPARE(heard.finished.first().handle, qint64(first));
    QCOMPARE(heard.finished.first().body, QByteArray("answer"));
    // The cancelled one still completes on the wire, without a callback.
    QTRY_VERIFY_WITH_TIMEOUT(newLog().contains(debugLine(QStringLiteral("invalid-%1:answer\n").arg(second))), 10000);
    QCOMPARE(heard.finished.size(), 1);
    for (const Progress &progress : qAsConst(heard.downloads))
        QCOMPARE(progress.handle, qint64(first));

    QVERIFY(!owner.cancelRequest(7));
}

void TestHttpRequest::abortStopsTheTransfer()
{
    LoopbackResponse slow;
    slow.body = patternBytes(400000);
    slow.bytesPerSecond = 40000;
    m_server->setResponse(QStringLiteral("/package.zip"), slow);

    Heard heard;
    RecordingOwner owner(heard);
    const QString path = filePath(QStringLiteral("package.zip"));
    const int handle = owner.httpGet(m_server->url(QStringLiteral("/package.zip")).toString(), 2, 30, path);
    QTRY_VERIFY_WITH_TIMEOUT(!heard.downloads.isEmpty(), 5000);
    QVERIFY(!owner.abortRequest(3));
    QVERIFY(owner.abortRequest(2));
    QVERIFY(!TestPlatform::isOpenInThisProcess(path));
    QVERIFY(QFile::remove(path));
    const QByteArray aborted = errorLine(QStringLiteral("receive-%1error-content:%2")
                                             .arg(handle)
                                             .arg(int(QNetworkReply::OperationCanceledError))).chopped(1);
    QTRY_VERIFY_WITH_TIMEOUT(newLog().contains(aborted), 5000);
    const int progressCount = heard.downloads.size();
    QTest::qWait(300);
    QCOMPARE(heard.downloads.size(), progressCount);
    QVERIFY(heard.finished.isEmpty());
    QVERIFY(!owner.abortRequest(2));
}

void TestHttpRequest::destroyedOwnerHearsNothing()
{
    LoopbackResponse slow;
    slow.body = patternBytes(40000);
    slow.bytesPerSecond = 40000;
    m_server->setResponse(QStringLiteral("/package.zip"), slow);

    Heard heard;
    auto *owner = new RecordingOwner(heard);
    const int handle = owner->httpGet(m_server->url(QStringLiteral("/package.zip")).toString(), 2, 30,
                                      filePath(QStringLiteral("package.zip")));
    QTRY_VERIFY_WITH_TIMEOUT(!heard.downloads.isEmpty(), 5000);
    delete owner;
    const int progressCount = heard.downloads.size();

    // The transfer is not aborted: it ends on its own, unregistered.
    QTRY_VERIFY_WITH_TIMEOUT(newLog().contains(" [DEBUG] invalid-" + QByteArray::number(handle) + ':'), 10000);
    QVERIFY(newLog().contains(debugLine(QStringLiteral("info.isNull()"))));
    QCOMPARE(heard.downloads.size(), progressCount);
    QVERIFY(heard.finished.isEmpty());
}

void TestHttpRequest::unknownRequestTypeSendsNothing_data()
{
    QTest::addColumn<int>("requestType");
    QTest::newRow("2") << 2;
    QTest::newRow("3") << 3;
    QTest::newRow("6") << 6;
    QTest::newRow("-1") << -1;
}

void TestHttpRequest::unknownRequestTypeSendsNothing()
{
    QFETCH(int, requestType);
    Heard heard;
    RecordingOwner owner(heard);
    const QUrl url = m_server->url(QStringLiteral("/anything"));
    QCOMPARE(owner.sendRequest(url.toString(), 31, requestType, 0, "payload"), 0);
    const QRegularExpression sendLine(
        QStringLiteral("\\[DEBUG\\] send-0-threadid:-?\\d+:%1\npayload\n")
            .arg(QRegularExpression::escape(url.toString())));
    QVERIFY(sendLine.match(QString::fromUtf8(newLog())).hasMatch());

    QTRY_COMPARE_WITH_TIMEOUT(heard.finished.size(), 1, 3000);
    QCOMPARE(heard.finished.first().requestCode, 31);
    QCOMPARE(heard.finished.first().handle, qint64(0));
    QCOMPARE(heard.finished.first().error, int(QNetworkReply::TimeoutError));
    QCOMPARE(heard.finished.first().errorString, QStringLiteral("timeout-0:%1\n").arg(url.toString()));
    QVERIFY(newLog().contains(errorLine(QStringLiteral("timeout-0:%1\n").arg(url.toString()))));
    QVERIFY(m_server->requests().isEmpty());
}

void TestHttpRequest::unopenableDownloadTargetFails_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing folder") << QStringLiteral("no-such-folder/package.zip")
                                    << TestPlatform::missingFolderText();
    QTest::newRow("link to a file") << QStringLiteral("link to victim") << TestPlatform::linkRefusedText();
    QTest::newRow("dangling link") << QStringLiteral("link to nothing") << TestPlatform::linkRefusedText();
    QTest::newRow("folder") << QStringLiteral("folder") << TestPlatform::folderOpenedAsFileText();
}

void TestHttpRequest::unopenableDownloadTargetFails()
{
    QFETCH(QString, target);
    QFETCH(QString, reason);
    const QString victim = filePath(QStringLiteral("victim"));
    QVERIFY(TestFiles::write(victim, "precious"));
    if (target == QLatin1String("link to victim"))
        MAKE_LINK_OR_SKIP(victim, filePath(target));
    if (target == QLatin1String("link to nothing"))
        MAKE_LINK_OR_SKIP(filePath(QStringLiteral("nothing")), filePath(target));
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder")));

    m_server->serveData(QStringLiteral("/package.zip"), patternBytes(1000));
    Heard heard;
    RecordingOwner owner(heard);
    const QUrl url = m_server->url(QStringLiteral("/package.zip"));
    const QString path = filePath(target);
    QCOMPARE(owner.httpGet(url.toString(), 2, 0, path), -1);
    // The cause comes first, then the transport's own line for the step.
    const QByteArray cause = errorLine(QStringLiteral("Cannot open %1: %2").arg(path, reason));
    const QByteArray failed = debugLine(QStringLiteral("send:%1 fail \n").arg(url.toString()));
    const QByteArray log = newLog();
    QVERIFY2(log.contains(cause), log.constData());
    QVERIFY(log.contains(failed));
    QVERIFY(log.indexOf(cause) < log.indexOf(failed));

    // The GET went out all the same; only the time-out reports the request.
    QTRY_COMPARE_WITH_TIMEOUT(heard.finished.size(), 1, 3000);
    QCOMPARE(heard.finished.first().handle, qint64(0));
    QCOMPARE(heard.finished.first().error, int(QNetworkReply::TimeoutError));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 1, 5000);
    QCOMPARE(TestFiles::read(victim), QByteArray("precious"));
    QVERIFY(!QFileInfo::exists(filePath(QStringLiteral("nothing"))));
    QVERIFY(!QFileInfo::exists(filePath(QStringLiteral("no-such-folder"))));
}

void TestHttpRequest::syncGet_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("expectedResult");
    QTest::addColumn<QByteArrayList>("possibleBodies");
    QTest::addColumn<QString>("expectedTag");
    QTest::newRow("in time") << 0 << QStringLiteral("/version") << true << QByteArrayList{"2.1"}
                             << QStringLiteral("receive-sync-");
    QTest::newRow("too slow") << 3000 << QStringLiteral("/version") << false << QByteArrayList{QByteArray()}
                              << QStringLiteral("timeout-sync-");
    // Whether the error page is still unread depends on whether Qt's finished
    // signal, which reads it into an "invalid-" line, came before the wait ended.
    QTest::newRow("network error") << 0 << QStringLiteral("/missing") << true
                                   << QByteArrayList{QByteArray(), "Not Found"} << QStringLiteral("receive-sync-");
}

void TestHttpRequest::syncGet()
{
    QFETCH(int, delayMs);
    QFETCH(QString, path);
    QFETCH(bool, expectedResult);
    QFETCH(QByteArrayList, possibleBodies);
    QFETCH(QString, expectedTag);
    LoopbackResponse response;
    response.body = "2.1";
    response.delayMs = delayMs;
    m_server->setResponse(QStringLiteral("/version"), response);

    Heard heard;
    RecordingOwner owner(heard);
    QByteArray body = "stale";
    const bool result = owner.httpGetSync(m_server->url(path).toString(), body, delayMs > 0 ? 0 : 5);
    QCOMPARE(result, expectedResult);
    QVERIFY2(possibleBodies.contains(body), body.constData());
    QVERIFY(heard.finished.isEmpty());
    if (body == "2.1")
        QCOMPARE(heard.downloads.last().done, qint64(body.size()));
    const QRegularExpression line(
        QStringLiteral("\\[ERROR\\] %1-?\\d+:%2\n").arg(expectedTag, QString::fromUtf8(body)));
    QVERIFY2(line.match(QString::fromUtf8(newLog())).hasMatch(), newLog().constData());
}

void TestHttpRequest::syncGetCancelledFromCallback()
{
    LoopbackResponse slow;
    slow.body = patternBytes(30000);
    slow.bytesPerSecond = 10000;
    m_server->setResponse(QStringLiteral("/slow"), slow);

    Heard heard;
    RecordingOwner owner(heard);
    bool cancelled = false;
    owner.whenProgress = [&] {
        if (!cancelled)
            cancelled = owner.cancelRequest(0);
    };
    QByteArray body = "stale";
    QVERIFY(!owner.httpGetSync(m_server->url(QStringLiteral("/slow")).toString(), body, 30));
    QVERIFY(cancelled);
    QCOMPARE(body, QByteArray());
    // The wait ended with the cancel, long before the body was complete.
    QVERIFY(heard.downloads.last().done < slow.body.size());
    QVERIFY(!newLog().contains("-sync-"));
}

void TestHttpRequest::headIsNotRegistered()
{
    m_server->serveData(QStringLiteral("/package.zip"), patternBytes(5000));
    Heard heard;
    RecordingOwner owner(heard);
    const QSharedPointer<QNetworkReply> reply =
        CHttpBase::httpHead(m_server->url(QStringLiteral("/package.zip")).toString());
    QVERIFY(reply);
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 5000);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), 5000);
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_server->requests().first().method, QByteArray("HEAD"));
    QVERIFY(m_server->requests().first().header("Connection").compare("Close", Qt::CaseInsensitive) != 0);
    QVERIFY(!newLog().contains("send-"));
    QVERIFY(heard.finished.isEmpty());
    QVERIFY(heard.downloads.isEmpty());
}

void TestHttpRequest::registeredRequestsCloseConnection_data()
{
    QTest::addColumn<int>("requestType");
    QTest::newRow("get") << int(RequestType::RequestGet);
    QTest::newRow("post") << int(RequestType::RequestPost);
    QTest::newRow("upload") << int(RequestType::RequestUpload);
    QTest::newRow("download") << int(RequestType::RequestDownload);
}

void TestHttpRequest::registeredRequestsCloseConnection()
{
    QFETCH(int, requestType);
    const QString path = filePath(QStringLiteral("file.bin"));
    QVERIFY(TestFiles::write(path, "content"));
    m_server->serveData(QStringLiteral("/target"), "ok");
    Heard heard;
    RecordingOwner owner(heard);
    QVERIFY(isReplyHandle(
        owner.sendRequest(m_server->url(QStringLiteral("/target")).toString(), 41, requestType, 30, path.toUtf8())));
    QTRY_COMPARE_WITH_TIMEOUT(heard.finished.size(), 1, 10000);
    QCOMPARE(heard.finished.first().error, 0);
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_server->requests().first().header("Connection"), QByteArray("Close"));
}

void TestHttpRequest::httpsWithSelfSignedCertificate()
{
    QString error;
    QVERIFY2(startSecureServer(error), qPrintable(error));
    const QByteArray package = patternBytes(200000);
    m_secureServer->serveData(QStringLiteral("/package.zip"), package);
    const QString path = filePath(QStringLiteral("package.zip"));

    Heard heard;
    RecordingOwner owner(heard);
    const QUrl url = m_secureServer->url(QStringLiteral("/package.zip"));
    QVERIFY(url.scheme() == QLatin1String("https"));
    const int handle = owner.httpGet(url.toString(), 2, 30, path);
    QTRY_COMPARE_WITH_TIMEOUT(heard.finished.size(), 1, 10000);
    QCOMPARE(heard.finished.first().handle, qint64(handle));
    QCOMPARE(heard.finished.first().error, 0);
    QVERIFY(TestFiles::read(path) == package);
    QCOMPARE(m_secureServer->requests().first().header("Connection"), QByteArray("Close"));
}

void TestHttpRequest::plainHttpNoticeOnStandardOutput_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("expectedOutput");
    QTest::newRow("http") << QStringLiteral("http://127.0.0.1:9/package.zip?channel=beta")
                          << QByteArray("has unsafe http request:http://127.0.0.1:9/package.zip?channel=beta\n");
    QTest::newRow("password") << QStringLiteral("http://alice:s%40cret@127.0.0.1:9/package.zip")
                              << QByteArray("has unsafe http request:http://alice:***@127.0.0.1:9/package.zip\n");
    QTest::newRow("https") << QStringLiteral("https://127.0.0.1:9/package.zip") << QByteArray();
    QTest::newRow("upper-case scheme is normalised") << QStringLiteral("HTTPS://127.0.0.1:9/p")
                                                     << QByteArray();
}

void TestHttpRequest::plainHttpNoticeOnStandardOutput()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, expectedOutput);
    // The child ends with _Exit once its transfer has ended, as the updater
    // does, and its standard output is a pipe. It logs under a name of its own.
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QLatin1String(plainHttpChildArgument), url});
    QVERIFY(child.waitForFinished(30000));
    QVERIFY(QDir(QFileInfo(appDataDir()).path() + QLatin1Char('/') + QLatin1String(plainHttpChildName)).removeRecursively());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // Windows writes the line break of a text stream as CR LF.
    QCOMPARE(child.readAllStandardOutput().replace("\r\n", "\n"), expectedOutput);
}

void TestHttpRequest::redirectFollowedIntoFile_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("301") << 301;
    QTest::newRow("302") << 302;
    QTest::newRow("307") << 307;
    QTest::newRow("308") << 308;
}

void TestHttpRequest::redirectFollowedIntoFile()
{
    QFETCH(int, status);
    const QByteArray package = patternBytes(100000);
    m_server->serveData(QStringLiteral("/mirror/package.zip"), package);
    m_server->redirect(QStringLiteral("/package.zip"), status, m_server->url(QStringLiteral("/mirror/package.zip")));

    Heard heard;
    RecordingOwner owner(heard);
    const QString path = filePath(QStringLiteral("package.zip"));
    const int handle = owner.httpGet(m_server->url(QStringLiteral("/package.zip")).toString(), 2, 30, path);
    QTRY_COMPARE_WITH_TIMEOUT(heard.finished.size(), 1, 10000);
    QCOMPARE(heard.finished.first().handle, qint64(handle));
    QCOMPARE(heard.finished.first().error, 0);
    QVERIFY(TestFiles::read(path) == package);
    QCOMPARE(m_server->requests().size(), 2);
    QCOMPARE(m_server->requests().at(1).path, QByteArray("/mirror/package.zip"));
    QCOMPARE(m_server->requests().at(1).header("Connection"), QByteArray("Close"));
}

void TestHttpRequest::redirectFromHttpToHttps()
{
    QString error;
    QVERIFY2(startSecureServer(error), qPrintable(error));
    const QByteArray package = patternBytes(100000);
    m_secureServer->serveData(QStringLiteral("/mirror/package.zip"), package);
    m_server->redirect(QStringLiteral("/package.zip"), 302, m_secureServer->url(QStringLiteral("/mirror/package.zip")));

    Heard heard;
    RecordingOwner owner(heard);
    const QString path = filePath(QStringLiteral("package.zip"));
    const int handle = owner.httpGet(m_server->url(QStringLiteral("/package.zip")).toString(), 2, 30, path);
    QTRY_COMPARE_WITH_TIMEOUT(heard.finished.size(), 1, 10000);
    QCOMPARE(heard.finished.first().handle, qint64(handle));
    QCOMPARE(heard.finished.first().error, 0);
    QVERIFY(TestFiles::read(path) == package);
    QCOMPARE(m_secureServer->requests().size(), 1);
}

void TestHttpRequest::unsafeOrEndlessRedirectFails_data()
{
    QTest::addColumn<bool>("toPlainHttp");
    QTest::addColumn<int>("expectedError");
    QTest::newRow("https to http") << true << int(QNetworkReply::InsecureRedirectError);
    QTest::newRow("loop") << false << int(QNetworkReply::TooManyRedirectsError);
}

void TestHttpRequest::unsafeOrEndlessRedirectFails()
{
    QFETCH(bool, toPlainHttp);
    QFETCH(int, expectedError);
    QString error;
    QVERIFY2(startSecureServer(error), qPrintable(error));
    m_server->serveData(QStringLiteral("/package.zip"), "plain package");
    const QUrl target = toPlainHttp ? m_server->url(QStringLiteral("/package.zip"))
                                    : m_secureServer->url(QStringLiteral("/package.zip"));
    m_secureServer->redirect(QStringLiteral("/package.zip"), 302, target);

    Heard heard;
    RecordingOwner owner(heard);
    const QString path = filePath(QStringLiteral("package.zip"));
    const int handle = owner.httpGet(m_secureServer->url(QStringLiteral("/package.zip")).toString(), 2, 30, path);
    QTRY_COMPARE_WITH_TIMEOUT(heard.finished.size(), 1, 10000);
    QCOMPARE(heard.finished.first().handle, qint64(handle));
    QCOMPARE(heard.finished.first().error, expectedError);
    QVERIFY(!heard.finished.first().errorString.isEmpty());
    QVERIFY(m_server->requests().isEmpty());
    QVERIFY(!TestFiles::read(path).contains("package"));
    if (!toPlainHttp)
        QCOMPARE(m_secureServer->requests().size(), 11);
    QTRY_VERIFY2_WITH_TIMEOUT(newLog().contains(" [DEBUG] invalid-" + QByteArray::number(handle) + ':'),
                              newLog().constData(), 5000);
    QCOMPARE(heard.finished.size(), 1);
}

void TestHttpRequest::passwordsAreNeverShown_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("expectedError");
    QTest::newRow("address") << QStringLiteral("address") << 0;
    QTest::newRow("failing address") << QStringLiteral("failing") << int(QNetworkReply::ContentNotFoundError);
    QTest::newRow("redirect target") << QStringLiteral("redirect") << int(QNetworkReply::ContentNotFoundError);
    QTest::newRow("time-out") << QStringLiteral("timeout") << int(QNetworkReply::TimeoutError);
}

void TestHttpRequest::passwordsAreNeverShown()
{
    QFETCH(QString, situation);
    QFETCH(int, expectedError);
    LoopbackResponse guarded;
    guarded.body = "package";
    guarded.credentials = "alice:secret";
    m_server->setResponse(QStringLiteral("/package.zip"), guarded);
    LoopbackResponse stalled;
    stalled.delayMs = 60000;
    m_server->setResponse(QStringLiteral("/stalled.zip"), stalled);
    const auto withUser = [this](const QString &user, const QString &password, const QString &path) {
        QUrl url = m_server->url(path);
        url.setUserName(user);
        url.setPassword(password);
        return url;
    };
    QUrl url = withUser(QStringLiteral("alice"), QStringLiteral("secret"), QStringLiteral("/package.zip"));
    if (situation == QLatin1String("failing"))
        url.setPath(QStringLiteral("/missing.zip"));
    else if (situation == QLatin1String("timeout"))
        url.setPath(QStringLiteral("/stalled.zip"));
    if (situation == QLatin1String("redirect")) {
        url = m_server->url(QStringLiteral("/moved.zip"));
        m_server->redirect(QStringLiteral("/moved.zip"), 302,
                           withUser(QStringLiteral("alice"), QStringLiteral("secret"), QStringLiteral("/missing.zip")));
    }

    Heard heard;
    RecordingOwner owner(heard);
    owner.httpGet(url.toString(), 2, situation == QLatin1String("timeout") ? 1 : 30, filePath(QStringLiteral("package.zip")));
    QTRY_COMPARE_WITH_TIMEOUT(heard.finished.size(), 1, 10000);
    QCOMPARE(heard.finished.first().error, expectedError);
    // The request itself still uses the password.
    if (expectedError == 0)
        QCOMPARE(TestFiles::read(filePath(QStringLiteral("package.zip"))), QByteArray("package"));
    const QString text = heard.finished.first().errorString;
    QVERIFY2(!text.contains(QLatin1String("secret")), qPrintable(text));
    if (expectedError != 0)
        QVERIFY2(text.contains(QLatin1String("alice:***@")), qPrintable(text));
    const QByteArray log = newLog();
    QVERIFY2(!log.contains("secret"), log.constData());
    // The log names the address it was given, not a redirect's target.
    if (situation != QLatin1String("redirect"))
        QVERIFY2(log.contains("alice:***@"), log.constData());
}

void TestHttpRequest::postedTickEventCounts()
{
    Heard heard;
    RecordingOwner owner(heard);
    const QSharedPointer<RequestInfo> info = HttpRequest::instance()->request(
        51, 3, QUrl(QStringLiteral("https://127.0.0.1:9/")), QByteArray(), 30, &owner);
    QVERIFY(info);
    const int before = info->elapsed;
    CHttpRequestEvent tick(0);
    QVERIFY(QCoreApplication::sendEvent(HttpRequest::instance(), &tick));
    QCOMPARE(info->elapsed, before + 1);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], plainHttpChildArgument) == 0) {
        QCoreApplication::setApplicationName(QLatin1String(plainHttpChildName));
        Heard heard;
        RecordingOwner owner(heard);
        owner.httpGet(QString::fromUtf8(argv[2]), 5, 30, QString());
        // Until the transfer has ended, a thread of the transport may be
        // loading the system's libraries; on Windows a process that ends
        // meanwhile can hang in its own ending.
        static_cast<void>(QTest::qWaitFor([&] { return !heard.finished.isEmpty(); }, 10000));
        std::_Exit(0);
    }
    TestHttpRequest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_httprequest.moc"
