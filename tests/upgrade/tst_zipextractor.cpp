/*
 * Tests extractZipFile by building zip archives with ZipBuilder, writing them under a fresh
 * temporary folder, extracting them and comparing the resulting tree listing, file contents,
 * progress reports and new log lines with what each case expects. init runs before every test
 * function, giving it its own temporary folder and recording how many log lines already exist, so
 * only the lines a test produced are compared. The helpers in the anonymous namespace read and
 * patch little-endian fields of built archives at zip-format offsets. Tests use them to damage
 * central records, end records and entry data in exact ways, or to append zip64 and forged end
 * records. Data-driven tests pair a _data slot that builds each row with a test slot that fetches
 * the row and checks the failure and its single logged error.
 */
#include "common/logger.h"
#include "tests/support/testplatform.h"
#include "tests/support/treelisting.h"
#include "tools/devsupport/testfiles.h"
#include "tools/devsupport/zipbuilder.h"
#include "upgrade/zipextractor.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

// Progress callback for tests that do not check the (number, count) reports.
const ExtractionProgress ignoreProgress = [](int, int) {};

// Reads the upgradeReport log from the application data folder and splits it into messages; init
// keeps the message count so later reads can skip lines from earlier tests.
QStringList reportMessages()
{
    return TestFiles::logMessages(
        QString::fromUtf8(TestFiles::logText(appDataDir(), QStringLiteral("upgradeReport"))));
}

// Byte surgery on built archives, to damage them the way real damage looks.

const QByteArray EndSignature("PK\x05\x06", 4);

// Reads the little-endian 16-bit field that starts at byte at; at + 2 must not pass the end of
// zip.
quint16 field16(const QByteArray &zip, int at)
{
    return qFromLittleEndian<quint16>(zip.constData() + at);
}

quint32 field32(const QByteArray &zip, int at)
{
    return qFromLittleEndian<quint32>(zip.constData() + at);
}

// Overwrites two bytes in place; used to forge record counts and comment lengths.
void setField16(QByteArray &zip, int at, quint16 value)
{
    qToLittleEndian(value, zip.data() + at);
}

// Overwrites four bytes in place; used to forge sizes and offsets.
void setField32(QByteArray &zip, int at, quint32 value)
{
    qToLittleEndian(value, zip.data() + at);
}

template <typename T>
QByteArray littleEndian(T value)
{
    // Uninitialized is enough because qToLittleEndian fills all sizeof(T) bytes; for example
    // quint16 0x0102 gives the bytes 0x02, 0x01.
    QByteArray bytes(int(sizeof(T)), Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// The last match wins, so in an archive whose comment holds a forged end record this finds the
// forged one; the tests that forge such records take end from the unchanged archive first.
int endRecordAt(const QByteArray &zip)
{
    return zip.lastIndexOf(EndSignature);
}

// The offsets of the central directory's records, in order.
QList<int> centralRecords(const QByteArray &zip)
{
    const int end = endRecordAt(zip);
    QList<int> records;
    // The walk starts at the directory offset stored 16 bytes into the end record and stops at the
    // end record. Each central record is 46 fixed bytes followed by its name, extra field and
    // comment, whose lengths sit at 28, 30 and 32. For "file01.txt" with no extra field or
    // comment, the next record starts 56 bytes later.
    for (int at = int(field32(zip, end + 16)); at < end;
         at += 46 + field16(zip, at + 28) + field16(zip, at + 30) + field16(zip, at + 32))
        records.append(at);
    return records;
}

// Where the data of the entry with the given central record begins.
int entryDataAt(const QByteArray &zip, int centralRecord)
{
    // The central record keeps the local header's offset at byte 42.
    const int local = int(field32(zip, centralRecord + 42));
    // A local header is 30 fixed bytes followed by its name and extra field, whose lengths sit at
    // 26 and 28 of that header; they can differ from the central record's, so the local ones are
    // read.
    return local + 30 + field16(zip, local + 26) + field16(zip, local + 28);
}

// An end record for a directory of count records, size bytes from offset,
// followed by comment.
QByteArray endRecord(quint16 count, quint32 size, quint32 offset, const QByteArray &comment = QByteArray())
{
    // Fields in zip order after the signature: this disk and the directory's disk (both 0),
    // entries on this disk and in all (both count), directory size, directory offset, comment
    // length; 22 bytes come before the comment.
    return EndSignature + littleEndian<quint16>(0) + littleEndian<quint16>(0) + littleEndian(count)
           + littleEndian(count) + littleEndian(size) + littleEndian(offset)
           + littleEndian(quint16(comment.size())) + comment;
}

QByteArray zip64EndRecord(quint64 count, quint64 size, quint64 offset)
{
    // 56 bytes in all; the size field holds 44, the record's length less the 12 bytes of signature
    // and size field. Both entry counts, the directory size and its offset are 64-bit.
    return QByteArray("PK\x06\x06", 4) + littleEndian<quint64>(44) + littleEndian<quint16>(45)
           + littleEndian<quint16>(45) + littleEndian<quint32>(0) + littleEndian<quint32>(0) + littleEndian(count)
           + littleEndian(count) + littleEndian(size) + littleEndian(offset);
}

QByteArray zip64Locator(quint64 zip64EndRecordAt)
{
    // 20 bytes: signature, the disk holding the zip64 end record (0), that record's offset, and a
    // total of one disk.
    return QByteArray("PK\x06\x07", 4) + littleEndian<quint32>(0) + littleEndian(zip64EndRecordAt)
           + littleEndian<quint32>(1);
}

// Replaces the archive's comment (it has none) with comment.
QByteArray withComment(QByteArray zip, const QByteArray &comment)
{
    // The comment length sits 20 bytes into the end record. The archive must have no comment yet:
    // the new one is appended after the end, not put in place of an old one.
    setField16(zip, endRecordAt(zip) + 20, quint16(comment.size()));
    return zip + comment;
}

// The bytes of an archive built in a folder of its own.
QByteArray build(const ZipBuilder &builder)
{
    // The folder and the archive in it are removed when dir goes out of scope, after the bytes
    // have been read.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("built.zip"));
    // Yields an empty array if the folder could not be made or the write failed.
    return dir.isValid() && builder.write(path) ? TestFiles::read(path) : QByteArray();
}

// Sixteen small entries, file01.txt to file16.txt.
QByteArray sixteenEntries()
{
    ZipBuilder builder;
    // Width 2 padded with '0' gives file01.txt for 1 and file16.txt for 16, so the names sort in
    // number order.
    for (int i = 1; i <= 16; ++i)
        builder.file(QStringLiteral("file%1.txt").arg(i, 2, 10, QLatin1Char('0')), "content " + QByteArray::number(i));
    return build(builder);
}

} // namespace

// Each private slot is a test function run in declaration order; a slot ending in _data supplies
// the rows for the slot of the same name without it.
class TestZipExtractor : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void writesEveryEntry();
    void reportsEachEntry();
    void emptyArchiveWritesNothing();
    void archiveThatCannotBeOpened();
    void longNamesAreReadWhole();
    void laterEntryOfTheSameNameReplacesTheEarlier();
    void namesWithoutTheUtf8FlagAreCodePage437();
    void entriesOutsideTheFolderAreRefused_data();
    void entriesOutsideTheFolderAreRefused();
    void nameWithANulByteIsRefused();
    void unixModesNeverStopAnEntry();
    void nothingIsWrittenThroughWhatStandsInTheWay_data();
    void nothingIsWrittenThroughWhatStandsInTheWay();
    void damagedEntriesFail_data();
    void damagedEntriesFail();
    void damagedDirectoriesFail_data();
    void damagedDirectoriesFail();
    void readsZip64EndRecords();

private:
    // The archive sits in a subfolder of the temporary folder, next to the extraction folder.
    QString zipPath() const { return m_dir->filePath(QStringLiteral("Lumacast/setup_2.3.zip")); }
    // The trailing slash matters: tests append entry names to it directly, and the log shows it
    // doubled as "//".
    QString target() const { return m_dir->filePath(QStringLiteral("Lumacast/setup_2/")); }
    // The extraction folder as the log lines name it: entry paths follow it
    // with "//", as the folder passed in already ends with "/".
    QString loggedTarget() const { return QDir::cleanPath(target()); }
    // The log lines written since the test function began, without their
    // time stamps.
    QStringList newMessages() const { return reportMessages().mid(m_messagesBefore); }

    // Replaced in each init, which deletes the previous test function's folder together with its
    // files.
    QScopedPointer<QTemporaryDir> m_dir;
    int m_messagesBefore = 0;
};

void TestZipExtractor::init()
{
    // Qt Test calls init before each test function and before each data row, so every row starts
    // from an empty folder.
    m_dir.reset(new QTemporaryDir);
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    // Counts the lines already in the log so newMessages returns only this test's.
    m_messagesBefore = reportMessages().size();
}

void TestZipExtractor::writesEveryEntry()
{
    // Large, of an odd size and random, so compression cannot shrink it much and the whole of it
    // must pass through extraction.
    const QByteArray large = TestFiles::randomBytes(3 * 1024 * 1024 + 17);
    // Most packaging tools write no folder entries: "deep/" and "deep/er/"
    // exist only through their files.
    QVERIFY(ZipBuilder()
                .directory(QStringLiteral("bin/"))
                .file(QStringLiteral("bin/a.dll"), "library")
                .file(QStringLiteral("deep/er/data.bin"), large)
                .file(QStringLiteral(".hidden"), "dot file")
                .file(QStringLiteral("empty.txt"), QByteArray())
                .storedFile(QStringLiteral("stored.txt"), "kept as it is")
                .directory(QStringLiteral("logs/"))
                .write(zipPath()));
    QVERIFY(extractZipFile(zipPath(), target(), ignoreProgress));

    // treeListing keys are paths relative to the target, sorted as QMap keys, so ".hidden" comes
    // first. Folders appear both from their own entries and from the files under them.
    const QMap<QString, QString> listing = treeListing(target());
    QCOMPARE(listing.keys(), QStringList({QStringLiteral(".hidden"), QStringLiteral("bin"), QStringLiteral("bin/a.dll"),
                                          QStringLiteral("deep"), QStringLiteral("deep/er"),
                                          QStringLiteral("deep/er/data.bin"), QStringLiteral("empty.txt"),
                                          QStringLiteral("logs"), QStringLiteral("stored.txt")}));
    QCOMPARE(TestFiles::read(target() + QStringLiteral("bin/a.dll")), QByteArray("library"));
    QCOMPARE(TestFiles::read(target() + QStringLiteral("deep/er/data.bin")), large);
    QCOMPARE(TestFiles::read(target() + QStringLiteral(".hidden")), QByteArray("dot file"));
    QCOMPARE(TestFiles::read(target() + QStringLiteral("stored.txt")), QByteArray("kept as it is"));
    // A successful extraction logs nothing.
    QCOMPARE(newMessages(), QStringList());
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
    // The callback gets the entry's number, counted from 1, and the total count.
    QVERIFY(extractZipFile(zipPath(), target(), [&](int number, int count) { reports.append({number, count}); }));
    // The "bin/" folder entry counts as an entry, so there are four reports for three files and
    // one folder.
    QCOMPARE(reports, (QList<QPair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
}

void TestZipExtractor::emptyArchiveWritesNothing()
{
    QVERIFY(ZipBuilder().write(zipPath()));
    int reports = 0;
    QVERIFY(extractZipFile(zipPath(), target(), [&](int, int) { ++reports; }));
    // No entries, so the callback is never called, yet the extraction folder is still created.
    QCOMPARE(reports, 0);
    QVERIFY(QFileInfo(target()).isDir());
    QVERIFY(treeListing(target()).isEmpty());
    QCOMPARE(newMessages(), QStringList());
}

void TestZipExtractor::archiveThatCannotBeOpened()
{
    // Not being a zip archive at all is the caller's to say.
    QVERIFY(TestFiles::write(zipPath(), "Rar!\x1a\x07\x00 not a zip archive"));
    // A file that is not a zip archive fails without a log line.
    QVERIFY(!extractZipFile(zipPath(), target(), ignoreProgress));
    QCOMPARE(newMessages(), QStringList());

    const QString missing = m_dir->filePath(QStringLiteral("missing.zip"));
    // A missing archive fails with one error naming the path and the platform's text for a missing
    // file, and the extraction folder is not made.
    QVERIFY(!extractZipFile(missing, target(), ignoreProgress));
    QCOMPARE(newMessages(), QStringList(QStringLiteral("[ERROR] Cannot open %1: %2").arg(missing, TestPlatform::missingFileText())));
    QVERIFY(!QFileInfo::exists(target()));
}

void TestZipExtractor::longNamesAreReadWhole()
{
    // Multi-byte characters make the names long in bytes: each of these
    // takes three.
    const QString folder = QString(40, QChar(0x4E2D)) + QLatin1Char('/') + QString(40, QChar(0x6587)) + QLatin1Char('/');
    const QString file = folder + QString(18, QChar(0x4EF6)) + QStringLiteral(".txt");
    const QString subfolder = folder + QString(15, QChar(0x5939)) + QLatin1Char('/');
    // 242 + 18 * 3 + 4 = 300 bytes.
    QCOMPARE(file.toUtf8().size(), 300);
    // 242 + 15 * 3 + 1 = 288 bytes; the trailing slash makes it a folder entry.
    QCOMPARE(subfolder.toUtf8().size(), 288);
    QVERIFY(ZipBuilder().directory(subfolder).file(file, "whole name").write(zipPath()));

    QVERIFY(extractZipFile(zipPath(), target(), ignoreProgress));
    const QMap<QString, QString> listing = treeListing(target());
    // Expected keys in sorted order: the first folder, the two-level folder, then the file before
    // the subfolder, because U+4EF6 sorts before U+5939.
    QCOMPARE(listing.keys(), QStringList({folder.section(QLatin1Char('/'), 0, 0), folder.chopped(1), file,
                                          subfolder.chopped(1)}));
    // The listing marks folders with the value "folder"; the subfolder entry made one even though
    // no file lies in it.
    QCOMPARE(listing.value(subfolder.chopped(1)), QStringLiteral("folder"));
    QCOMPARE(TestFiles::read(target() + file), QByteArray("whole name"));
}

void TestZipExtractor::laterEntryOfTheSameNameReplacesTheEarlier()
{
    QVERIFY(ZipBuilder()
                .file(QStringLiteral("bin/a.dll"), "first")
                .file(QStringLiteral("b.txt"), "b")
                .file(QStringLiteral("bin/a.dll"), "second")
                .write(zipPath()));
    QVERIFY(extractZipFile(zipPath(), target(), ignoreProgress));
    // Entries are written in directory order, so the later "second" overwrites "first".
    QCOMPARE(TestFiles::read(target() + QStringLiteral("bin/a.dll")), QByteArray("second"));
    // Only one bin/a.dll remains, and the duplicate causes no error.
    QCOMPARE(treeListing(target()).keys(),
             QStringList({QStringLiteral("b.txt"), QStringLiteral("bin"), QStringLiteral("bin/a.dll")}));
}

void TestZipExtractor::namesWithoutTheUtf8FlagAreCodePage437()
{
    // As an old zip tool stores them: "caf\x82.txt" and "caf\x8a.txt".
    const QString acute = QStringLiteral("caf\u00e9.txt");
    const QString grave = QStringLiteral("caf\u00e8.txt");
    // codePage437Names makes the builder store the names in that code page, without the UTF-8
    // flag.
    QVERIFY(ZipBuilder().codePage437Names().file(acute, "acute").file(grave, "grave").write(zipPath()));
    // Checks that the stored name bytes are not UTF-8, so the test really exercises the decoding.
    QVERIFY(TestFiles::read(zipPath()).contains("caf\x82.txt"));
    QVERIFY(extractZipFile(zipPath(), target(), ignoreProgress));
    // grave (U+00E8) sorts before acute (U+00E9) in the listing.
    QCOMPARE(treeListing(target()).keys(), QStringList({grave, acute}));
    QCOMPARE(TestFiles::read(target() + acute), QByteArray("acute"));
    QCOMPARE(TestFiles::read(target() + grave), QByteArray("grave"));
}

void TestZipExtractor::entriesOutsideTheFolderAreRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent") << QStringLiteral("../evil.txt");
    QTest::newRow("parent after a folder") << QStringLiteral("bin/../../evil.txt");
    // The target folder is setup_2, so this lands in a sibling whose path begins with the same
    // characters; a comparison of string prefixes would not tell the two apart.
    QTest::newRow("sibling sharing the prefix") << QStringLiteral("../setup_2x/evil.txt");
    QTest::newRow("absolute") << QStringLiteral("/tmp/evil.txt");
    QTest::newRow("drive letter") << QStringLiteral("C:/evil.txt");
    // Expected to be refused just like "../evil.txt".
    QTest::newRow("backslashes") << QStringLiteral("..\\evil.txt");
    // A folder entry is checked in the same way as a file entry.
    QTest::newRow("folder entry") << QStringLiteral("../evil/");
}

void TestZipExtractor::entriesOutsideTheFolderAreRefused()
{
    QFETCH(QString, name);
    // The bad entry comes second, after a harmless one.
    QVERIFY(ZipBuilder().file(QStringLiteral("first.txt"), "fine").file(name, "escaped").write(zipPath()));
    // Snapshot of the whole temporary folder, archive included, so the comparison below catches
    // any file written anywhere in it, first.txt too.
    const QMap<QString, QString> before = treeListing(m_dir->path());

    // The whole directory is read before anything is written.
    QVERIFY(!extractZipFile(zipPath(), target(), ignoreProgress));
    // The message shows the entry name exactly as stored.
    QCOMPARE(newMessages(),
             QStringList(QStringLiteral("[ERROR] Refused package entry outside the extraction folder:%1").arg(name)));
    QCOMPARE(treeListing(m_dir->path()), before);
}

void TestZipExtractor::nameWithANulByteIsRefused()
{
    // QuaZip cannot write such a name, so a harmless one is patched.
    QByteArray zip = build(ZipBuilder().file(QStringLiteral("first.txt"), "fine").file(QStringLiteral("bin/a.dll.txt"), "a"));
    // Record 1 is bin/a.dll.txt; its name starts 46 bytes into the record, and index 9 is the
    // second dot, so the name becomes "bin/a.dll\0txt". Only the central directory's copy of the
    // name changes.
    zip[centralRecords(zip).at(1) + 46 + 9] = '\0';
    QVERIFY(TestFiles::write(zipPath(), zip));

    QVERIFY(!extractZipFile(zipPath(), target(), ignoreProgress));
    // The log writes the NUL as the two characters \0.
    QCOMPARE(newMessages(),
             QStringList(QStringLiteral("[ERROR] Refused package entry whose name holds a NUL byte:bin/a.dll\\0txt")));
    // Refused before the extraction folder is made.
    QVERIFY(!QFileInfo::exists(target()));
}

void TestZipExtractor::unixModesNeverStopAnEntry()
{
    // Packages made on Linux or macOS record Unix modes, which only a system
    // that has them applies (tst_zipextractor_linux); everywhere else such
    // entries unpack like any other.
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    QVERIFY(ZipBuilder()
                .file(QStringLiteral("Lumacast.exe"), "client", readOnly | QFile::ExeOwner | QFile::ExeOther)
                .file(QStringLiteral("data/read-only.txt"), "read only", readOnly)
                .write(zipPath()));
    // The recorded modes are read-only and executable; extraction still succeeds, with the
    // contents intact and no log line.
    QVERIFY(extractZipFile(zipPath(), target(), ignoreProgress));
    QCOMPARE(newMessages(), QStringList());
    QCOMPARE(TestFiles::read(target() + QStringLiteral("Lumacast.exe")), QByteArray("client"));
    QCOMPARE(TestFiles::read(target() + QStringLiteral("data/read-only.txt")), QByteArray("read only"));
}

// What the test puts at place before extracting: a folder, a file, or a link to a missing target,
// to a file or to a folder outside the extraction folder.
enum class InTheWay { Folder, File, DanglingLink, LinkToFile, LinkToFolder };

void TestZipExtractor::nothingIsWrittenThroughWhatStandsInTheWay_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<int>("inTheWay");
    // %1 is the extraction folder as the log names it.
    QTest::addColumn<QStringList>("messages");
    // The second line every failing row expects, naming the entry that failed; only the last row,
    // where the extraction folder itself cannot be made, lacks it.
    const QString fileLine = QStringLiteral("[ERROR] File:%1//bin/a.dll Extract-Error:5");
    const QString linkInPlace = QStringLiteral("a link stands in its place");

    QTest::newRow("folder where the file belongs")
        << QStringLiteral("bin/a.dll") << int(InTheWay::Folder)
        << QStringList({QStringLiteral("[ERROR] Cannot create %1//bin/a.dll: ") + TestPlatform::fileExistsText(), fileLine});
    QTest::newRow("file left where the file belongs")
        << QStringLiteral("bin/a.dll") << int(InTheWay::File)
        << QStringList({QStringLiteral("[ERROR] Cannot create %1//bin/a.dll: ") + TestPlatform::fileExistsText(), fileLine});
    QTest::newRow("dangling link where the file belongs")
        << QStringLiteral("bin/a.dll") << int(InTheWay::DanglingLink)
        << QStringList({QStringLiteral("[ERROR] Cannot create %1//bin/a.dll: ") + linkInPlace, fileLine});
    QTest::newRow("link to a file where the file belongs")
        << QStringLiteral("bin/a.dll") << int(InTheWay::LinkToFile)
        << QStringList({QStringLiteral("[ERROR] Cannot create %1//bin/a.dll: ") + linkInPlace, fileLine});
    QTest::newRow("link where a folder belongs")
        << QStringLiteral("bin") << int(InTheWay::LinkToFolder)
        << QStringList({QStringLiteral("[ERROR] Cannot create the folder %1//bin: ") + linkInPlace, fileLine});
    QTest::newRow("dangling link where a folder belongs")
        << QStringLiteral("bin") << int(InTheWay::DanglingLink)
        << QStringList({QStringLiteral("[ERROR] Cannot create the folder %1//bin: ") + linkInPlace, fileLine});
    QTest::newRow("file where a folder belongs")
        << QStringLiteral("bin") << int(InTheWay::File)
        << QStringList({QStringLiteral("[ERROR] Cannot create the folder %1//bin: ") + TestPlatform::entryExistsText(), fileLine});
    // An empty place puts the link at the extraction folder itself; only one line is logged, as
    // nothing is extracted.
    QTest::newRow("the extraction folder is a link")
        << QString() << int(InTheWay::LinkToFolder)
        << QStringList(QStringLiteral("[ERROR] Cannot create the folder %1: ") + linkInPlace);
}

void TestZipExtractor::nothingIsWrittenThroughWhatStandsInTheWay()
{
    QFETCH(QString, place);
    QFETCH(int, inTheWay);
    QFETCH(QStringList, messages);
    QVERIFY(ZipBuilder().file(QStringLiteral("first.txt"), "fine").file(QStringLiteral("bin/a.dll"), "library").write(zipPath()));

    // cleanPath drops the trailing slash, so for the empty place the path is the extraction folder
    // itself.
    const QString path = QDir::cleanPath(target() + place);
    // The link target lies beside the extraction folder, not inside it.
    const QString outside = m_dir->filePath(QStringLiteral("outside"));
    // Creates the parent of path: bin/ when a.dll is in the way, the folder holding setup_2 when
    // the folder itself is.
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    switch (InTheWay(inTheWay)) {
    case InTheWay::Folder:
        QVERIFY(QDir().mkpath(path));
        break;
    case InTheWay::File:
        QVERIFY(TestFiles::write(path, "left from before"));
        break;
    case InTheWay::DanglingLink:
        // outside is never created, so the link dangles.
        MAKE_LINK_OR_SKIP(outside, path);
        break;
    case InTheWay::LinkToFile:
        QVERIFY(TestFiles::write(outside, "not the updater's"));
        MAKE_LINK_OR_SKIP(outside, path);
        break;
    case InTheWay::LinkToFolder:
        QVERIFY(QDir().mkpath(outside));
        MAKE_LINK_OR_SKIP(outside, path);
        break;
    }
    // For a dangling link outside does not exist and the listing is empty; afterwards outside must
    // still not exist, so nothing was made through the link.
    const QMap<QString, QString> outsideBefore = treeListing(outside);
    const bool outsideExisted = QFileInfo::exists(outside);

    QVERIFY(!extractZipFile(zipPath(), target(), ignoreProgress));
    QStringList expected;
    for (const QString &message : qAsConst(messages))
        expected << message.arg(loggedTarget());
    QCOMPARE(newMessages(), expected);
    QCOMPARE(QFileInfo::exists(outside), outsideExisted);
    QCOMPARE(treeListing(outside), outsideBefore);
    // For a link to a file, the file's content must be unchanged, not overwritten with "library".
    if (inTheWay == int(InTheWay::LinkToFile))
        QCOMPARE(TestFiles::read(outside), QByteArray("not the updater's"));
}

void TestZipExtractor::damagedEntriesFail_data()
{
    QTest::addColumn<QByteArray>("zip");
    QTest::addColumn<QString>("message");
    // 36 bytes repeated 200 times make 7200 bytes, which compress well, so deflated data exists to
    // garble.
    const QByteArray text = QByteArray("the client's main library, repeated ").repeated(200);
    // CRC-32 of the intact text, used to forge recorded CRCs.
    const quint32 textCrc = ZipBuilder::crc32(text);
    // Each damaged entry is followed by after.txt, so the damaged entry is never the last one.
    const auto damaged = [](ZipBuilder builder) { return build(builder.file(QStringLiteral("after.txt"), "a")); };
    // Formats a CRC as eight lowercase hexadecimal digits, padded with zeros, as the log shows it.
    const auto hex = [](quint32 crc) { return QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0')); };

    QByteArray zip = damaged(ZipBuilder().file(QStringLiteral("lib.dll"), text));
    // Flips bits in the sixth byte of the deflated data, which makes reading the entry fail.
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
    // Stored data is copied as it is, so flipping one bit at byte 100 shows only as a mismatch
    // with the intact text's CRC.
    zip.data()[entryDataAt(zip, centralRecords(zip).first()) + 100] ^= 0x01;
    QTest::newRow("stored data garbled")
        << zip << QStringLiteral("Entry:lib.dll is damaged: its CRC-32 is not the %1 the archive records").arg(hex(textCrc));

    // The reader runs out of data and ends the entry without an error. Both
    // the central and the local record say so, as they must agree.
    zip = damaged(ZipBuilder().storedFile(QStringLiteral("lib.dll"), text));
    const int central = centralRecords(zip).first();
    // Compressed size at byte 20 of the central record.
    setField32(zip, central + 20, 1000);
    // Compressed size at byte 18 of the local header, found through the offset at byte 42.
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
    // Entries that the other unpacking thread took meanwhile may stay in the
    // extraction folder; the failure is what counts.
    QCOMPARE(newMessages(), QStringList(QStringLiteral("[ERROR] ") + message));
}

void TestZipExtractor::damagedDirectoriesFail_data()
{
    QTest::addColumn<QByteArray>("zip");
    QTest::addColumn<QString>("reason");
    // Built once; each row patches a copy.
    const QByteArray good = sixteenEntries();
    const int end = endRecordAt(good);
    // The directory offset is at byte 16 of the end record and its size at byte 12.
    const quint32 offset = field32(good, end + 16);
    const quint32 size = field32(good, end + 12);
    const QList<int> records = centralRecords(good);
    QCOMPARE(records.size(), 16);

    QByteArray zip = good;
    // Overwrites the first signature byte of the ninth record; the message counts from 1 and names
    // file08.txt, the last entry read before it.
    zip[records.at(8)] = 'X';
    QTest::newRow("ninth of sixteen records damaged")
        << zip << QStringLiteral("record 9 of the central directory cannot be read (error -103), after entry file08.txt");

    // 17 is one more than the directory holds; 0xffff is the highest 16-bit count.
    for (const quint16 count : {quint16(17), quint16(0xffff)}) {
        zip = good;
        // Both the count on this disk (byte 8) and the total (byte 10) change, so the archive
        // still looks unsplit.
        setField16(zip, end + 8, count);
        setField16(zip, end + 10, count);
        QTest::addRow("end record counts %d", count)
            << zip << QStringLiteral("the end record counts %1 entries, but the central directory holds 16").arg(count);
    }
    zip = good;
    // With 15 counted, reading stops at the sixteenth record, records.at(15), short of the end
    // record at end.
    setField16(zip, end + 8, 15);
    setField16(zip, end + 10, 15);
    QTest::newRow("end record counts one record fewer")
        << zip << QStringLiteral("the central directory ends at byte %1, but its 15 records end at byte %2").arg(end).arg(records.at(15));

    zip = good;
    // Only the count on this disk changes, 15 against 16 in all, which reads as an archive split
    // into parts.
    setField16(zip, end + 8, 15);
    QTest::newRow("fewer entries on this disk than in all")
        << zip << QStringLiteral("the end record at byte %1 describes an archive split into parts").arg(end);

    zip = good;
    // With the offset one too high, the directory of size bytes would reach one byte into the end
    // record.
    setField32(zip, end + 16, offset + 1);
    QTest::newRow("directory offset one too high")
        << zip << QStringLiteral("the central directory (%1 bytes from byte %2) does not end where the end record at byte %3 begins")
                      .arg(size)
                      .arg(offset + 1)
                      .arg(end);
    zip = good;
    // With size - 1, the directory would end one byte before the end record.
    setField32(zip, end + 12, size - 1);
    QTest::newRow("directory size one too small")
        << zip << QStringLiteral("the central directory (%1 bytes from byte %2) does not end where the end record at byte %3 begins")
                      .arg(size - 1)
                      .arg(offset)
                      .arg(end);

    QTest::newRow("bytes after the end record")
        << QByteArray(good + "extra") << QStringLiteral("the end record at byte %1 announces a comment of 0 bytes, but 5 bytes follow it").arg(end);
    QTest::newRow("end record cut short")
        << good.chopped(10) << QStringLiteral("the end record at byte %1 is cut short").arg(end);

    // An end record of an empty archive at the end of the comment: a reader
    // that takes the last end record would find nothing to install.
    const QByteArray notes("Release notes: ");
    // The forged record begins after the 22-byte real end record and the 15 bytes of notes.
    const int hiddenAt = end + 22 + notes.size();
    QTest::newRow("end record hidden in the comment")
        << withComment(good, notes + endRecord(0, 0, 0))
        << QStringLiteral("the end record at byte %1 lies in the comment of another end record at byte %2").arg(hiddenAt).arg(end);
    QTest::newRow("end record inside the comment, more comment after it")
        << withComment(good, notes + endRecord(0, 0, 0) + "more")
        << QStringLiteral("the end record at byte %1 announces a comment of 0 bytes, but 4 bytes follow it").arg(hiddenAt);
    QTest::newRow("zip64 end records hidden in the comment")
        << withComment(good, notes + zip64EndRecord(0, 0, 0) + zip64Locator(quint64(hiddenAt)))
        << QStringLiteral("a zip64 locator at byte %1 is not directly before the end record at byte %2").arg(hiddenAt + 56).arg(end);

    // Legal, but the zip reader looks for the end record only in the last
    // 65535 bytes.
    QTest::newRow("comment too long for the zip reader")
        << withComment(good, QByteArray(0xffff, 'x')) << QStringLiteral("the zip reader refuses it (error -1000)");

    QTest::newRow("empty directory that counts entries")
        << endRecord(3, 0, 0) << QStringLiteral("the end record counts 3 entries in an empty central directory");
}

void TestZipExtractor::damagedDirectoriesFail()
{
    QFETCH(QByteArray, zip);
    QFETCH(QString, reason);
    QVERIFY(TestFiles::write(zipPath(), zip));
    QVERIFY(!extractZipFile(zipPath(), target(), ignoreProgress));
    // Each row logs one line naming the archive and the reason.
    QCOMPARE(newMessages(), QStringList(QStringLiteral("[ERROR] Cannot unpack %1: %2").arg(zipPath(), reason)));
    // The directory is read whole before anything is written.
    QVERIFY(!QFileInfo::exists(target()));
}

void TestZipExtractor::readsZip64EndRecords()
{
    // Archives of more than 65535 entries or 4 GiB keep the directory's place
    // in a zip64 end record, found through a locator before the end record,
    // whose own fields then hold only 0xffff and 0xffffffff.
    const QByteArray good = sixteenEntries();
    const int end = endRecordAt(good);
    // Keeps the entries and the central directory, puts a zip64 end record where the end record
    // began, then a locator pointing to it, then an end record whose count, size and offset hold
    // the marker values.
    const QByteArray zip = good.left(end) + zip64EndRecord(16, field32(good, end + 12), field32(good, end + 16))
                           + zip64Locator(quint64(end)) + endRecord(0xffff, 0xffffffff, 0xffffffff);
    QVERIFY(TestFiles::write(zipPath(), zip));
    QVERIFY(extractZipFile(zipPath(), target(), ignoreProgress));
    // All 16 files appear, so the directory was found through the zip64 record.
    QCOMPARE(treeListing(target()).size(), 16);
    QCOMPARE(TestFiles::read(target() + QStringLiteral("file16.txt")), QByteArray("content 16"));
    QCOMPARE(newMessages(), QStringList());
}

// Runs the tests with a QCoreApplication rather than a GUI application.
QTEST_GUILESS_MAIN(TestZipExtractor)
#include "tst_zipextractor.moc"
