#include "http/httpbase.h"
#include "tools/devsupport/testfiles.h"
#include "upgrade/partialdownload.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString address = QStringLiteral("https://alice:secret@updates.example/pkg/setup_2.3.zip");
const QString md5 = QStringLiteral("0123456789abcdef0123456789abcdef");
constexpr qint64 wholeLength = 1000;

} // namespace

// What a run makes of the partial download an earlier run left: only the
// start of the very same download is continued, anything else goes.
class TestPartialDownload : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void takeUpKeepsOnlyTheSameDownload_data();
    void takeUpKeepsOnlyTheSameDownload();
    void keptOnlyWhatCanBeContinued_data();
    void keptOnlyWhatCanBeContinued();

private:
    QString packagePath() const { return m_dir->filePath(QStringLiteral("setup_2.3.zip")); }
    // A partial download of size bytes, described as the start of a file of
    // wholeLength bytes with the given validators.
    bool leave(qint64 size, const QByteArray &etag = "\"2.3\"", const QByteArray &lastModified = QByteArray());

    QScopedPointer<QTemporaryDir> m_dir;
};

void TestPartialDownload::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
}

bool TestPartialDownload::leave(qint64 size, const QByteArray &etag, const QByteArray &lastModified)
{
    PartialDownload earlier(packagePath(), address, md5);
    DownloadResponse response;
    response.totalLength = wholeLength;
    response.etag = etag;
    response.lastModified = lastModified;
    return TestFiles::write(earlier.path(), QByteArray(int(size), 'p')) && earlier.describe(response);
}

void TestPartialDownload::takeUpKeepsOnlyTheSameDownload_data()
{
    // What the earlier run left, then changed, and why it is removed; an
    // empty reason: it is continued.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("md5");
    QTest::addColumn<QString>("reason");
    QTest::newRow("the same download") << QString() << address << md5 << QString();
    QTest::newRow("the same download, another password")
        << QString() << QStringLiteral("https://alice:other@updates.example/pkg/setup_2.3.zip") << md5 << QString();
    QTest::newRow("another address") << QString() << QStringLiteral("https://updates.example/pkg/setup_2.4.zip") << md5
                                     << QStringLiteral("it is part of another download");
    QTest::newRow("another digest") << QString() << address << QStringLiteral("fedcba9876543210fedcba9876543210")
                                    << QStringLiteral("it is part of another download");
    QTest::newRow("no description") << QStringLiteral("undescribed") << address << md5
                                    << QStringLiteral("it has no description");
    QTest::newRow("damaged description") << QStringLiteral("damaged") << address << md5
                                         << QStringLiteral("its description is damaged");
    QTest::newRow("empty") << QStringLiteral("empty") << address << md5 << QStringLiteral("it is empty");
    QTest::newRow("as long as the whole file") << QStringLiteral("whole") << address << md5
                                               << QStringLiteral("it is as long as the whole file or longer");
    QTest::newRow("the partial file gone") << QStringLiteral("gone") << address << md5
                                           << QStringLiteral("the partial file is gone");
}

void TestPartialDownload::takeUpKeepsOnlyTheSameDownload()
{
    QFETCH(QString, change);
    QFETCH(QString, address);
    QFETCH(QString, md5);
    QFETCH(QString, reason);
    QVERIFY(leave(change == QLatin1String("empty") ? 0 : change == QLatin1String("whole") ? wholeLength : 600));
    PartialDownload partial(packagePath(), address, md5);
    if (change == QLatin1String("undescribed"))
        QVERIFY(QFile::remove(partial.descriptionPath()));
    else if (change == QLatin1String("gone"))
        QVERIFY(QFile::remove(partial.path()));
    else if (change == QLatin1String("damaged"))
        QVERIFY(TestFiles::write(partial.descriptionPath(), TestFiles::read(partial.descriptionPath()).replace("1000", "1001")));
    // The password has no place in the description.
    QVERIFY(!TestFiles::read(partial.descriptionPath()).contains("secret"));

    QVERIFY2(partial.takeUp(), qPrintable(partial.errorString()));
    const bool continued = reason.isEmpty();
    QCOMPARE(partial.validator(), continued ? QByteArray("\"2.3\"") : QByteArray());
    QCOMPARE(partial.size(), continued ? qint64(600) : qint64(0));
    QCOMPARE(partial.notes(), continued ? QString()
                                        : QStringLiteral("Removed the partial download %1: %2.").arg(partial.path(), reason));
    QCOMPARE(QFileInfo::exists(partial.path()), continued);
    QCOMPARE(QFileInfo::exists(partial.descriptionPath()), continued);
}

void TestPartialDownload::keptOnlyWhatCanBeContinued_data()
{
    // The server's validators, and whether a cut transfer can be continued.
    QTest::addColumn<QByteArray>("etag");
    QTest::addColumn<QByteArray>("lastModified");
    QTest::addColumn<QByteArray>("validator");
    QTest::newRow("strong ETag") << QByteArray("\"2.3\"") << QByteArray("Sun, 13 Dec 2026 08:00:00 GMT")
                                 << QByteArray("\"2.3\"");
    // A weak ETag does not promise the same bytes.
    QTest::newRow("weak ETag, time of change") << QByteArray("W/\"2.3\"") << QByteArray("Sun, 13 Dec 2026 08:00:00 GMT")
                                               << QByteArray("Sun, 13 Dec 2026 08:00:00 GMT");
    QTest::newRow("no validator") << QByteArray() << QByteArray() << QByteArray();
}

void TestPartialDownload::keptOnlyWhatCanBeContinued()
{
    QFETCH(QByteArray, etag);
    QFETCH(QByteArray, lastModified);
    QFETCH(QByteArray, validator);
    QVERIFY(leave(600, etag, lastModified));
    PartialDownload cut(packagePath(), address, md5);
    QVERIFY2(cut.keep(), qPrintable(cut.errorString()));
    const bool kept = !validator.isEmpty();
    QCOMPARE(cut.notes(), kept ? QStringLiteral("Kept 600 bytes of the package in %1 for the next run.").arg(cut.path())
                               : QString());
    QCOMPARE(QFileInfo::exists(cut.path()), kept);

    PartialDownload next(packagePath(), address, md5);
    QVERIFY2(next.takeUp(), qPrintable(next.errorString()));
    QCOMPARE(next.validator(), validator);
}

QTEST_GUILESS_MAIN(TestPartialDownload)
#include "tst_partialdownload.moc"
