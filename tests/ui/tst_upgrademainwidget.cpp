/*
 * Exercises CUpgradeMainWidget in the test process: its constructed look, dragging without
 * resizing, how download progress moves the bar, web page loading, the MD5 decision, and painting
 * while an installation is written. A loopback server holds "/pkg/setup_2.3.zip" without
 * answering, so startDownload leaves a request in flight. lastSentHandle then reads that request's
 * handle from the debug log, and tests pass it to the window's progress and digest methods as if
 * the transport had called them. The helper lookups find the form's widgets by object name and
 * return null if a name is missing.
 */
#include "common/logger.h"
#include "tests/support/mouseinput.h"
#include "tools/devsupport/loopbackhttpserver.h"
#include "tools/devsupport/testfiles.h"
#include "tools/devsupport/zipbuilder.h"
#include "ui/upgrademainwidget.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtTest>

namespace {

QProgressBar *bar(CUpgradeMainWidget &window)
{
    return window.findChild<QProgressBar *>(QStringLiteral("upgradingProgressBar"));
}

QLabel *percentage(CUpgradeMainWidget &window)
{
    return window.findChild<QLabel *>(QStringLiteral("label_ProgressValue"));
}

QWebEngineView *view(CUpgradeMainWidget &window)
{
    return window.findChild<QWebEngineView *>(QStringLiteral("webEngineView"));
}

// The handle of the most recent request, from the transport's send line.
qint64 lastSentHandle()
{
    const QString log = QString::fromLocal8Bit(TestFiles::logText(appDataDir(), QStringLiteral("docDebug")));
    // Captures the signed number in a line such as "[DEBUG] send-42-threadid:", giving 42.
    const QRegularExpression sendLine(QStringLiteral("\\[DEBUG\\] send-(-?\\d+)-threadid:"));
    qint64 handle = 0;
    // Each match overwrites the last one, so the result is the latest request's handle, or 0 if
    // the log has no send line.
    for (QRegularExpressionMatchIterator it = sendLine.globalMatch(log); it.hasNext();)
        handle = it.next().captured(1).toLongLong();
    return handle;
}

} // namespace

class TestUpgradeMainWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void constructedWindow();
    void windowIsDraggedNeverResized();
    void downloadProgressMovesTheBar_data();
    void downloadProgressMovesTheBar();
    void failedPageLoadIsTreatedAsLoaded();
    void explanatoryPageLoads();
    void streamedDigestDecides_data();
    void streamedDigestDecides();
    void windowPaintsWhileTheInstallationIsWritten();

private:
    LoopbackHttpServer m_server;
};

void TestUpgradeMainWidget::initTestCase()
{
    QString error;
    QVERIFY2(m_server.start(error), qPrintable(error));
    // Packages that never come: the download stays in flight.
    LoopbackResponse stalled;
    // 600000 ms, ten minutes, keeps every download of this package in flight for the whole test
    // run.
    stalled.delayMs = 600000;
    m_server.setResponse(QStringLiteral("/pkg/setup_2.3.zip"), stalled);
}

void TestUpgradeMainWidget::constructedWindow()
{
    CUpgradeMainWidget window(nullptr, UpgradeParams());
    // Construction sets the bar to 5, not the form's own value, and the label follows it.
    QCOMPARE(bar(window)->value(), 5);
    QCOMPARE(percentage(window)->text(), QStringLiteral("5%"));
    QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(window.windowModality(), Qt::WindowModal);

    // Without an explanatory page nothing is loaded, and the view still
    // shows the card through itself.
    QCOMPARE(view(window)->url(), QUrl(QStringLiteral("about:blank")));
    QCOMPARE(view(window)->page()->backgroundColor(), QColor(Qt::transparent));
    QVERIFY(!view(window)->settings()->testAttribute(QWebEngineSettings::ShowScrollBars));

    // Every value of the bar, whoever sets it, shows in the label.
    bar(window)->setValue(93);
    // The label is updated from the bar's own value, so a value set directly on the bar shows too,
    // while the bar's built-in text stays hidden.
    QCOMPARE(percentage(window)->text(), QStringLiteral("93%"));
    QVERIFY(!bar(window)->isTextVisible());
}

void TestUpgradeMainWidget::windowIsDraggedNeverResized()
{
    // There is no window manager on the test's X server: the frame is the
    // window's own geometry.
    CUpgradeMainWidget window(nullptr, UpgradeParams());
    window.move(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect start = window.frameGeometry();
    // A point two pixels inside the left edge at half the window's height, where a resizable frame
    // would offer resizing.
    const QPoint onLeftEdge = start.topLeft() + QPoint(2, start.height() / 2);

    // Over an edge the cursor stays the arrow: the window cannot be resized.
    MouseInput::hover(&window, onLeftEdge);
    MouseInput::moveTo(&window, onLeftEdge, Qt::NoButton);
    QVERIFY(!window.testAttribute(Qt::WA_SetCursor));
    QCOMPARE(window.cursor().shape(), Qt::ArrowCursor);

    // A drag, even one that starts on the edge, moves the whole window.
    MouseInput::drag(&window, onLeftEdge, {onLeftEdge + QPoint(20, 10), onLeftEdge + QPoint(40, 30)});
    // The two drag steps add up to (40, 30), and the whole frame moves by exactly that amount.
    QCOMPARE(window.frameGeometry(), start.translated(40, 30));
    // Dragging back from the moved centre returns the window to its starting geometry.
    MouseInput::drag(&window, start.center() + QPoint(40, 30), {start.center()});
    QCOMPARE(window.frameGeometry(), start);
}

void TestUpgradeMainWidget::downloadProgressMovesTheBar_data()
{
    QTest::addColumn<qint64>("handleOffset");
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("value");
    // The value each test presets, so rows that must leave the bar alone can be told apart from
    // the start value of 5.
    const int unchanged = 37;
    // The first three rows place 0, 500 and 1000 bytes of 1000 at 5, 43 and 80; a zero total, data
    // without a known length, more data than announced, and another handle all leave 37.
    QTest::newRow("0 of 1000") << qint64(0) << qint64(0) << qint64(1000) << 5;
    QTest::newRow("500 of 1000") << qint64(0) << qint64(500) << qint64(1000) << 43;
    QTest::newRow("1000 of 1000") << qint64(0) << qint64(1000) << qint64(1000) << 80;
    QTest::newRow("total 0") << qint64(0) << qint64(0) << qint64(0) << unchanged;
    QTest::newRow("no length yet") << qint64(0) << qint64(0) << qint64(-1) << 5;
    QTest::newRow("no length, data arrived") << qint64(0) << qint64(100) << qint64(-1) << unchanged;
    QTest::newRow("more than announced") << qint64(0) << qint64(2000) << qint64(1000) << unchanged;
    QTest::newRow("another request") << qint64(1) << qint64(500) << qint64(1000) << unchanged;
}

void TestUpgradeMainWidget::downloadProgressMovesTheBar()
{
    QFETCH(qint64, handleOffset);
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(int, value);
    UpgradeParams params;
    params.downloadAddress = m_server.url(QStringLiteral("/pkg/setup_2.3.zip")).toString();
    CUpgradeMainWidget window(nullptr, params);
    QVERIFY(window.startDownload());
    // startDownload must have created the download folder under the temporary path.
    QVERIFY(QFileInfo(QDir::tempPath() + QStringLiteral("/Lumacast")).isDir());
    const qint64 handle = lastSentHandle();
    // 0 means the log held no send line; -1 is ruled out as a handle as well.
    QVERIFY(handle != 0 && handle != -1);
    bar(window)->setValue(37);

    window.onHttpDownloadProgress(handle + handleOffset, received, total);
    QCOMPARE(bar(window)->value(), value);
    QCOMPARE(percentage(window)->text(), QString::number(value) + QLatin1Char('%'));
}

void TestUpgradeMainWidget::failedPageLoadIsTreatedAsLoaded()
{
    CUpgradeMainWidget window(nullptr, UpgradeParams());
    view(window)->page()->setBackgroundColor(Qt::red);
    // The slot is called by name through the meta-object, which reaches it even if it is not
    // public, with false standing for a failed load.
    QVERIFY(QMetaObject::invokeMethod(&window, "slotLoadUrlFinish", Q_ARG(bool, false)));
    QCOMPARE(view(window)->page()->backgroundColor(), QColor(Qt::transparent));
}

void TestUpgradeMainWidget::explanatoryPageLoads()
{
    m_server.serveData(QStringLiteral("/why.html"),
                       "<html><head><title>Why update</title></head><body>Faster start.</body></html>",
                       "text/html; charset=utf-8");
    UpgradeParams params;
    params.downloadReasonUrl = m_server.url(QStringLiteral("/why.html")).toString();
    CUpgradeMainWidget window(nullptr, params);
    QSignalSpy loaded(view(window), &QWebEngineView::loadFinished);
    window.show();
    // wait() returns false if loadFinished arrived before the wait began, so a signal already
    // recorded also counts.
    QVERIFY(loaded.wait(60000) || !loaded.isEmpty());
    QCOMPARE(loaded.first().first().toBool(), true);
    QCOMPARE(view(window)->title(), QStringLiteral("Why update"));
    QCOMPARE(view(window)->page()->backgroundColor(), QColor(Qt::transparent));
}

void TestUpgradeMainWidget::streamedDigestDecides_data()
{
    const auto hex = [](const QByteArray &content) {
        // toHex gives lower-case digits, and the upper-case row depends on this.
        return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    };
    QTest::addColumn<qint64>("handleOffset");
    QTest::addColumn<QString>("expectedMd5");
    QTest::addColumn<bool>("matches");
    // The file on disk holds "on disk"; the transport hashed "streamed".
    QTest::newRow("streamed digest matches") << qint64(0) << hex("streamed") << true;
    QTest::newRow("streamed digest differs") << qint64(0) << hex("on disk") << false;
    QTest::newRow("upper-case expectation") << qint64(0) << hex("streamed").toUpper() << false;
    QTest::newRow("digest of another request, file read") << qint64(1) << hex("on disk") << true;
}

void TestUpgradeMainWidget::streamedDigestDecides()
{
    QFETCH(qint64, handleOffset);
    QFETCH(QString, expectedMd5);
    QFETCH(bool, matches);
    UpgradeParams params;
    params.downloadAddress = m_server.url(QStringLiteral("/pkg/setup_2.3.zip")).toString();
    params.downloadFileMd5 = expectedMd5;
    CUpgradeMainWidget window(nullptr, params);
    QVERIFY(window.startDownload());
    const qint64 handle = lastSentHandle();
    // Written after startDownload, at the path the download uses, so the file's content differs
    // from what was streamed.
    QVERIFY(TestFiles::write(QDir::tempPath() + QStringLiteral("/Lumacast/setup_2.3.zip"), "on disk"));

    window.onHttpDownloadDigest(handle + handleOffset, QCryptographicHash::hash("streamed", QCryptographicHash::Md5),
                                QByteArray());
    QCOMPARE(window.DetectFileMD5(), matches);
}

void TestUpgradeMainWidget::windowPaintsWhileTheInstallationIsWritten()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    UpgradeParams params;
    params.lumacastKillTryNum = 1;
    params.lumacastKillTryInterval = 1;
    params.downloadAddress = m_server.url(QStringLiteral("/pkg/setup_2.3.zip")).toString();
    ZipBuilder package;
    // 300 files spread over part0 to part6, file n holding "new " n + 1 times, each replacing an
    // existing "old" file in the installation.
    for (int number = 0; number < 300; ++number) {
        const QString name = QStringLiteral("part%1/file%2.txt").arg(number % 7).arg(number);
        package.file(name, QByteArray("new ").repeated(number + 1));
        QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("install/") + name), "old"));
    }
    CUpgradeMainWidget window(nullptr, params);
    QVERIFY(window.startDownload());
    // The finished package is put where the download would have written it, so UpgradeLumacast
    // installs it without any transfer.
    QVERIFY(package.write(QDir::tempPath() + QStringLiteral("/Lumacast/setup_2.3.zip")));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The bar's values come from the installing thread through the window's
    // event loop; a value between 90 and 93 is painted while the files move
    // into the installation.
    QImage picture;
    int pictured = 0;
    QString shown;
    connect(bar(window), &QProgressBar::valueChanged, this, [&](int value) {
        // Only the first value of 91 or 92 is taken: the value, the label text and a grab of the
        // window at that moment.
        if (picture.isNull() && value > 90 && value < 93) {
            pictured = value;
            shown = percentage(window)->text();
            picture = window.grab().toImage();
        }
    });
    QVERIFY(window.UpgradeLumacast(dir.filePath(QStringLiteral("install/"))));
    QVERIFY2(!picture.isNull(), "no value between 90 and 93 was shown during the installation");
    QCOMPARE(shown, QStringLiteral("%1%").arg(pictured));
    QVERIFY(picture.save(dir.filePath(QStringLiteral("installing.png"))));
    // file0 holds "new " once, which proves the package replaced the old contents.
    QCOMPARE(TestFiles::read(dir.filePath(QStringLiteral("install/part0/file0.txt"))), QByteArray("new "));
}

int main(int argc, char **argv)
{
    // Must be set before QApplication exists for the web view to work, which is why this file has
    // its own main instead of a test macro.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestUpgradeMainWidget test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_upgrademainwidget.moc"
