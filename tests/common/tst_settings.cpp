/*
 * Tests CSettings, the process-wide settings store: that the first instance call makes the data
 * folder and an INI file in it, how writeValue and readValue treat the compressed flag, and that a
 * write reaches the file at once. The first slot runs in a fresh process to see the data folder
 * absent; the later slots share the one instance and file, each row using a key of its own.
 */
#include "common/logger.h"
#include "common/settings.h"
#include "tests/support/freshprocess.h"
#include "tools/devsupport/testfiles.h"

#include <QDir>
#include <QtTest>

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void instanceCreatesMissingDataFolder();
    void valuesRoundTrip_data();
    void valuesRoundTrip();
    void valueIsInTheFileAtOnce();
};

void TestSettings::instanceCreatesMissingDataFolder()
{
    RUN_IN_FRESH_PROCESS();
    QVERIFY(!QFileInfo::exists(appDataDir()));
    CSettings *settings = CSettings::instance();
    QVERIFY(settings);
    // A second call must return the same object.
    QCOMPARE(CSettings::instance(), settings);
    QCOMPARE(settings->fileName(), appDataDir() + QStringLiteral("/system.ini"));
    QVERIFY(QFileInfo(appDataDir()).isDir());
    QCOMPARE(settings->format(), QSettings::IniFormat);
}

void TestSettings::valuesRoundTrip_data()
{
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<bool>("writeCompressed");
    QTest::addColumn<bool>("readCompressed");
    QTest::addColumn<QVariant>("expected");
    // Compression turns text into bytes, so it comes back as a QByteArray.
    QTest::newRow("compressed text comes back as bytes")
        << QVariant(QStringLiteral("abc")) << true << true << QVariant(QByteArray("abc"));
    // Plain text read as compressed yields an empty byte array, not the text and not an error.
    QTest::newRow("plain text read as compressed is empty")
        << QVariant(QStringLiteral("abc")) << false << true << QVariant(QByteArray());
    QTest::newRow("plain text")
        << QVariant(QStringLiteral("abc")) << false << false << QVariant(QStringLiteral("abc"));
    QTest::newRow("compressed binary")
        << QVariant(QByteArray("\0\1\2\xff", 4)) << true << true << QVariant(QByteArray("\0\1\2\xff", 4));
}

void TestSettings::valuesRoundTrip()
{
    QFETCH(QVariant, written);
    QFETCH(bool, writeCompressed);
    QFETCH(bool, readCompressed);
    QFETCH(QVariant, expected);
    // The row's tag names the key, so rows never read each other's values.
    const QString key = QStringLiteral("group/") + QString::fromLatin1(QTest::currentDataTag());
    CSettings::instance()->writeValue(key, written, writeCompressed);

    const QVariant read = CSettings::instance()->readValue(key, QVariant(), readCompressed);
    // Types are compared on their own so that a text value cannot pass for bytes.
    QCOMPARE(read.userType(), expected.userType());
    QCOMPARE(read, expected);
}

void TestSettings::valueIsInTheFileAtOnce()
{
    CSettings::instance()->writeValue(QStringLiteral("written/now"), QStringLiteral("on disk"), false);
    // Read straight from disk with no sync, so writeValue must already have written the file.
    const QByteArray file = TestFiles::read(appDataDir() + QStringLiteral("/system.ini"));
    QVERIFY2(file.contains("[written]"), file.constData());
    QVERIFY2(file.contains("now=on disk"), file.constData());
    // A separate QSettings on the same file reads the value back as plain text.
    QSettings reader(appDataDir() + QStringLiteral("/system.ini"), QSettings::IniFormat);
    QCOMPARE(reader.value(QStringLiteral("written/now")).toString(), QStringLiteral("on disk"));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
