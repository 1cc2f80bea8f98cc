#include "common/logger.h"
#include "tests/support/testfiles.h"
#include "tests/support/treelisting.h"
#include "tests/support/zipbuilder.h"
#include "upgrade/zipextractor.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const ExtractionProgress ignoreProgress = [](int, int) {};

QString reportLog()
{
    return QString::fromLocal8Bit(TestFiles::logText(appDataDir(), QStringLiteral("upgradeReport")));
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
    void damagedEntryFails();

private:
    QString zipPath() const { return m_dir->filePath(QStringLiteral("Lumacast/setup_2.3.zip")); }
    QString target() const { return m_dir->filePath(QStringLiteral("Lumacast/setup_2/")); }

    QScopedPointer<QTemporaryDir> m_dir;
};

void TestZipExtractor::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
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
    QVERIFY(reportLog().endsWith(QStringLiteral(" [ERROR] Refused package entry outside the extraction folder:%1\n").arg(name)));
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
    QVERIFY(reportLog().endsWith(QStringLiteral(" [ERROR] File:%1/bin/a.dll Extract-Error:%2\n")
                                     .arg(target())
                                     .arg(int(QFileDevice::OpenError))));
}

void TestZipExtractor::damagedEntryFails()
{
    const QByteArray content = QByteArray("the client's main library, repeated ").repeated(200);
    QVERIFY(ZipBuilder().file(QStringLiteral("lib.dll"), content).write(zipPath()));
    QByteArray zip = TestFiles::read(zipPath());
    // The entry's data follows its 30-byte local header, name and extra field.
    const int dataStart = 30 + qFromLittleEndian<quint16>(zip.constData() + 26) + qFromLittleEndian<quint16>(zip.constData() + 28);
    zip[dataStart + 5] = static_cast<char>(zip.at(dataStart + 5) ^ 0x55);
    QVERIFY(TestFiles::write(zipPath(), zip));

    QVERIFY(!extractZipFile(zipPath(), target(), ignoreProgress));
    QVERIFY2(reportLog().contains(QLatin1String(" [ERROR] Entry:lib.dll Read-Error:")), qPrintable(reportLog()));
}

QTEST_GUILESS_MAIN(TestZipExtractor)
#include "tst_zipextractor.moc"
