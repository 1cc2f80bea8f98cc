#include "common/logger.h"
#include "http/httprequest.h"
#include "tests/http/recordingowner.h"
#include "tests/support/freshprocess.h"
#include "tests/support/systemproxy.h"
#include "tools/devsupport/loopbackhttpserver.h"
#include "tools/devsupport/testfiles.h"

#include <QNetworkReply>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The package's address as the client names it: not a loopback address,
// which Windows never sends through a proxy, and not a name of this machine.
// Asked through the proxy, nobody looks the name up; only the proxy answers.
const QString packageAddress = QStringLiteral("http://updates.example/package.zip");

} // namespace

// The transport through the proxy that the system names, on Linux in the
// http_proxy variable, on Windows in the Internet settings: the package
// comes through it, a proxy that asks for credentials is named, and its
// password shows nowhere. Each case runs in a process of its own, which
// meets the setting fresh.
class TestSystemProxy : public QObject
{
    Q_OBJECT

private slots:
    void packageComesThroughTheProxy();
    void proxyAskingForCredentialsIsNamed();
};

void TestSystemProxy::packageComesThroughTheProxy()
{
    RUN_IN_FRESH_PROCESS();
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    LoopbackHttpServer proxy;
    QString error;
    QVERIFY2(proxy.start(error), qPrintable(error));
    proxy.serveData(packageAddress, "the package");
    const SystemProxy setting(QStringLiteral("127.0.0.1:%1").arg(proxy.serverPort()));
    QVERIFY2(setting.isSet(), qPrintable(setting.problem()));

    Heard heard;
    RecordingOwner owner(heard);
    const QString path = dir.filePath(QStringLiteral("package.zip"));
    QVERIFY(owner.httpGet(packageAddress, 2, 30, path) > 0);
    QTRY_COMPARE_WITH_TIMEOUT(heard.finished.size(), 1, 10000);
    QCOMPARE(heard.finished.first().error, 0);
    QCOMPARE(TestFiles::read(path), QByteArray("the package"));
    QCOMPARE(proxy.requests().size(), 1);
    QCOMPARE(proxy.requests().first().path, packageAddress.toUtf8());
}

void TestSystemProxy::proxyAskingForCredentialsIsNamed()
{
    RUN_IN_FRESH_PROCESS();
    LoopbackHttpServer proxy;
    QString error;
    QVERIFY2(proxy.start(error), qPrintable(error));
    LoopbackResponse challenge;
    challenge.status = 407;
    challenge.headers = {{"Proxy-Authenticate", "Basic realm=\"proxy\""}};
    proxy.setResponse(packageAddress, challenge);
    const SystemProxy setting(QStringLiteral("127.0.0.1:%1").arg(proxy.serverPort()), QStringLiteral("alice:secret"));
    QVERIFY2(setting.isSet(), qPrintable(setting.problem()));

    Heard heard;
    RecordingOwner owner(heard);
    QVERIFY(owner.httpGet(packageAddress, 5, 30, QString()) > 0);
    QTRY_COMPARE_WITH_TIMEOUT(heard.finished.size(), 1, 10000);
    QCOMPARE(heard.finished.first().error, int(QNetworkReply::ProxyAuthenticationRequiredError));
    QCOMPARE(heard.finished.first().errorString, QStringLiteral("Proxy requires authentication"));
    QVERIFY(!proxy.requests().isEmpty());
    // Whatever the proxy was told, its password is in no log line.
    const QByteArray log = docLog() + TestFiles::logText(appDataDir(), QStringLiteral("upgradeReport"));
    QVERIFY2(log.contains("error-content:" + QByteArray::number(int(QNetworkReply::ProxyAuthenticationRequiredError))),
             log.constData());
    QVERIFY2(!log.contains("secret"), log.constData());
}

QTEST_GUILESS_MAIN(TestSystemProxy)
#include "tst_systemproxy.moc"
