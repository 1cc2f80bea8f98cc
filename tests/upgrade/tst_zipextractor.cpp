#include "common/logger.h"
#include "tests/support/testfiles.h"
#include "tests/support/treelisting.h"
#include "tests/support/zipbuilder.h"
#include "upgrade/zipextractor.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

const ExtractionProgress ignoreProgress = [](int, int) {};

QStringList reportMessages()
{
    return TestFiles::logMessages(
        QString::fromUtf8(TestFiles::logText(appDataDir(), QStringLiteral("upgradeReport"))));
}

// Byte surgery on built archives, to damage them the way real damage looks.

quint16 field16(const QByteArray &zip, int at)
{
    return qFromLittleEndian<quint16>(zip.constData() + at);
}

quint32 field32(const QByteArray &zip, int at)
{
    return qFromLittleEndian<quint32>(zip.constData() + at);
}

void setField32(QByteArray &zip, int at, quint32 value)
{
    qToLittleEndian(value, zip.data() + at);
}

int endRecordAt(const QByteArray &zip)
{
    return zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
}

// The offsets of the central directory's records, in order.
QList<int> centralRecords(const QByteArray &zip)
{
    const int end = endRecordAt(zip);
    QList<int> records;
    for (int at = int(field32(zip, end + 16)); at < end;
         at += 46 + field16(zip, at + 28) + field16(zip, at + 30) + field16(zip, at + 32))
        records.append(at);
    return records;
}

// Where the data of the entry with the given central record begins.
int entryDataAt(const QByteArray &zip, int centralRecord)
{
    const int local = int(field32(zip, centralRecord + 42));
    return local + 30 + field16(zip, local + 26) + field16(zip, local + 28);
}

// The bytes of an archive built in a folder of its own.
QByteArray build(const ZipBuilder &builder)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("built.zip"));
    return dir.isValid() && builder.write(path) ? TestFiles::read(path) : QByteArray();
}

} // namespace

class TestZipExtractor : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void writesEveryEntry();
    void reportsEachEntry();
    void emptyArchiveWritesNothing();
    void archiveThatCannotBeOpened();
    void entriesOutsideTheFolderAreRefused_data();
    void entriesOutsideTheFolderAreRefused();
    void keepsUnixModes();
    void fileThatCannotBeCreated();
    void damagedEntriesFail_data();
    void damagedEntriesFail();

private:
    QString zipPath() const { return m_dir->filePath(QStringLiteral("Lumacast/setup_2.3.zip")); }
    QString target() const { return m_dir->filePath(QStringLiteral("Lumacast/setup_2/")); }
    // The log lines written since the test function began, without their
    // time stamps.
    QStringList newMessages() const { return reportMessages().mid(m_messagesBefore); }

    QScopedPointer<QTemporaryDir> m_dir;
    int m_messagesBefore = 0;
};

void TestZipExtractor::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    m_messagesBefore = reportMessages().size();
}

void TestZipExtractor::writesEveryEntry()
{
    const QByteArray large = TestFiles::randomBytes(3 * 1024 * 1024 + 17);
    // Most packaging tools write no folder entries: "deep/" and "deep/er/"
    // exist only through their files.
    QVERIFY(ZipBuilder()
                .directory(QStringLiteral("bin/"))
                .file(QStringLiteral("bin/a.dll"), "library")
                .file(QStringLiteral("deep/er/data.bin"), large)
                .file(QStringLiteral(".hidden"), "dot file")
                .file(QStringLiteral("empty.txt"), QByteArray())
                .directory(QStringLiteral("logs/"))
                .write(zipPath()));
    QVERIFY(extractZipFile(zipPath(), target(), ignoreProgress));

    const QMap<QString, QString> listing = treeListing(target());
    QCOMPARE(listing.keys(), QStringList({QStringLiteral(".hidden"), QStringLiteral("bin"), QStringLiteral("bin/a.dll"),
                                          QStringLiteral("deep"), QStringLiteral("deep/er"),
                                          QStringLiteral("deep/er/data.bin"), QStringLiteral("empty.txt"),
                                          QStringLiteral("logs")}));
    QCOMPARE(TestFiles::read(target() + QStringLiteral("bin/a.dll")), QByteArray("library"));
    QCOMPARE(TestFiles::read(target() + QStringLiteral("deep/er/data.bin")), large);
    QCOMPARE(TestFiles::read(target() + QStringLiteral(".hidden")), QByteArray("dot file"));
}

void TestZipExtractor::reportsEachEntry()
{
    QVERIFY(ZipBuilder()
                .directory(QStringLiteral("bin/"))
                .file(QStringLiteral("bin/a.dll"), "a")
                .file(QStringLiteral("b.txt"), "b")
                .file(QStringLiteral("c.txt"), "c")
                .write(zipPath()));
    QList<QPair<int, int>> reports;
    QVERIFY(extractZipFile(zipPath(), target(), [&](int number, int count) { reports.append({number, count}); }));
    QCOMPARE(reports, (QList<QPair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
}

void TestZipExtractor::emptyArchiveWritesNothing()
{
    QVERIFY(ZipBuilder().write(zipPath()));
    int reports = 0;
    QVERIFY(extractZipFile(zipPath(), target(), [&](int, int) { ++reports; }));
    QCOMPARE(reports, 0);
    QVERIFY(QFileInfo(target()).isDir());
    QVERIFY(treeListing(target()).isEmpty());
}

void TestZipExtractor::archiveThatCannotBeOpened()
{
    QVERIFY(TestFiles::write(zipPath(), "Rar!\x1a\x07\x00 not a zip archive"));
    QVERIFY(!extractZipFile(zipPath(), target(), ignoreProgress));
    QVERIFY(!extractZipFile(m_dir->filePath(QStringLiteral("missing.zip")), target(), ignoreProgress));
}

void TestZipExtractor::entriesOutsideTheFolderAreRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent") << QStringLiteral("../evil.txt");
    QTest::newRow("parent after a folder") << QStringLiteral("bin/../../evil.txt");
    QTest::newRow("sibling sharing the prefix") << QStringLiteral("../setup_2x/evil.txt");
    QTest::newRow("absolute") << QStringLiteral("/tmp/evil.txt");
    QTest::newRow("drive letter") << QStringLiteral("C:/evil.txt");
    QTest::newRow("backslashes") << QStringLiteral("..\\evil.txt");
    QTest::newRow("folder entry") << QStringLiteral("../evil/");
}

void TestZipExtractor::entriesOutsideTheFolderAreRefused()
{
    QFETCH(QString, name);
    QVERIFY(ZipBuilder().file(QStringLiteral("first.txt"), "fine").file(name, "escaped").write(zipPath()));
    const QMap<QString, QString> before = treeListing(m_dir->path());

    QVERIFY(!extractZipFile(zipPath(), target(), ignoreProgress));
    QCOMPARE(newMessages(),
             QStringList(QStringLiteral("[ERROR] Refused package entry outside the extraction folder:%1").arg(name)));
    QMap<QString, QString> after = treeListing(m_dir->path());
    QCOMPARE(after.take(QStringLiteral("Lumacast/setup_2")), QStringLiteral("folder"));
    QVERIFY(after.take(QStringLiteral("Lumacast/setup_2/first.txt")).startsWith(QLatin1String("4 ")));
    QCOMPARE(after, before);
}

void TestZipExtractor::keepsUnixModes()
{
    const QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                          | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    const QFile::Permissions privateData = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    QVERIFY(ZipBuilder()
                .file(QStringLiteral("Lumacast.exe"), "#!/bin/sh\n", executable)
                .file(QStringLiteral("data/private.txt"), "secret", privateData)
                .write(zipPath()));
    QVERIFY(extractZipFile(zipPath(), target(), ignoreProgress));
    const auto modeBits = [](QFile::Permissions permissions) {
        // The "user" bits mirror the owner's for the current user.
        return permissions & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    };
    QCOMPARE(modeBits(QFile::permissions(target() + QStringLiteral("Lumacast.exe"))), executable);
    QCOMPARE(modeBits(QFile::permissions(target() + QStringLiteral("data/private.txt"))), privateData);
}

void TestZipExtractor::fileThatCannotBeCreated()
{
    // A folder stands where the entry's file belongs.
    QVERIFY(QDir().mkpath(target() + QStringLiteral("bin/a.dll")));
    QVERIFY(ZipBuilder().file(QStringLiteral("bin/a.dll"), "library").write(zipPath()));
    QVERIFY(!extractZipFile(zipPath(), target(), ignoreProgress));
    // The folder already ends with "/", and the entry's path adds one more.
    QCOMPARE(newMessages(), QStringList(QStringLiteral("[ERROR] File:%1/bin/a.dll Extract-Error:%2")
                                            .arg(target())
                                            .arg(int(QFileDevice::OpenError))));
}

void TestZipExtractor::damagedEntriesFail_data()
{
    QTest::addColumn<QByteArray>("zip");
    QTest::addColumn<QString>("message");
    const QByteArray text = QByteArray("the client's main library, repeated ").repeated(200);
    const quint32 textCrc = ZipBuilder::crc32(text);
    const auto damaged = [](ZipBuilder builder) { return build(builder.file(QStringLiteral("after.txt"), "a")); };
    const auto hex = [](quint32 crc) { return QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0')); };

    QByteArray zip = damaged(ZipBuilder().file(QStringLiteral("lib.dll"), text));
    zip.data()[entryDataAt(zip, centralRecords(zip).first()) + 5] ^= 0x55;
    QTest::newRow("compressed data garbled") << zip << QStringLiteral("Entry:lib.dll Read-Error:-3");

    QTest::newRow("stream ends before the recorded size")
        << damaged(ZipBuilder().misrecordedFile(QStringLiteral("lib.dll"), text, text.size() + 54, textCrc))
        << QStringLiteral("Entry:lib.dll is damaged: it holds %1 bytes, the archive records %2")
               .arg(text.size())
               .arg(text.size() + 54);
    QTest::newRow("content other than the recorded one")
        << damaged(ZipBuilder().misrecordedFile(QStringLiteral("lib.dll"), text, text.size(), textCrc ^ 1))
        << QStringLiteral("Entry:lib.dll is damaged: its CRC-32 is not the %1 the archive records").arg(hex(textCrc ^ 1));

    zip = damaged(ZipBuilder().storedFile(QStringLiteral("lib.dll"), text));
    zip.data()[entryDataAt(zip, centralRecords(zip).first()) + 100] ^= 0x01;
    QTest::newRow("stored data garbled")
        << zip << QStringLiteral("Entry:lib.dll is damaged: its CRC-32 is not the %1 the archive records").arg(hex(textCrc));

    // The reader runs out of data and ends the entry without an error. Both
    // the central and the local record say so, as they must agree.
    zip = damaged(ZipBuilder().storedFile(QStringLiteral("lib.dll"), text));
    const int central = centralRecords(zip).first();
    setField32(zip, central + 20, 1000);
    setField32(zip, int(field32(zip, central + 42)) + 18, 1000);
    QTest::newRow("compressed size cut short")
        << zip << QStringLiteral("Entry:lib.dll is damaged: it holds 1000 bytes, the archive records %1").arg(text.size());
}

void TestZipExtractor::damagedEntriesFail()
{
    QFETCH(QByteArray, zip);
    QFETCH(QString, message);
    QVERIFY(TestFiles::write(zipPath(), zip));
    QVERIFY(!extractZipFile(zipPath(), target(), ignoreProgress));
    QCOMPARE(newMessages(), QStringList(QStringLiteral("[ERROR] ") + message));
    QVERIFY(!QFileInfo::exists(target() + QStringLiteral("after.txt")));
}

QTEST_GUILESS_MAIN(TestZipExtractor)
#include "tst_zipextractor.moc"
