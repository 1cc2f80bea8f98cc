#include "tests/support/testfiles.h"
#include "upgrade/packagelocation.h"

#include <QDir>
#include <QStandardPaths>
#include <QtTest>

class TestPackageLocation : public QObject
{
    Q_OBJECT

private slots:
    void fileNameIsTheLastComponent_data();
    void fileNameIsTheLastComponent();
    void packagePathIsBelowTheTemporaryFolder();
    void emptyFileNameGivesNoPath();
    void leftoverPackageIsRemoved();
    void leftoverThatCannotBeRemovedGivesNoPath();
    void extractionFolders_data();
    void extractionFolders();
    void archiveSuffix_data();
    void archiveSuffix();
};

void TestPackageLocation::fileNameIsTheLastComponent_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("plain") << QStringLiteral("https://host/pkg/setup_2.3.zip") << QStringLiteral("setup_2.3.zip");
    QTest::newRow("query stays") << QStringLiteral("http://host/pkg/get?f=a.zip") << QStringLiteral("get?f=a.zip");
    QTest::newRow("ends with slash") << QStringLiteral("http://host/pkg/") << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("no slash") << QStringLiteral("setup.zip") << QStringLiteral("setup.zip");
}

void TestPackageLocation::fileNameIsTheLastComponent()
{
    QFETCH(QString, address);
    QFETCH(QString, fileName);
    QCOMPARE(packageFileName(address), fileName);
}

void TestPackageLocation::packagePathIsBelowTheTemporaryFolder()
{
    const QString temp = QStandardPaths::standardLocations(QStandardPaths::TempLocation).first();
    QCOMPARE(temp, QDir::tempPath());
    QCOMPARE(buildDownloadFilePath(QStringLiteral("setup_2.3.zip")), temp + QStringLiteral("/Lumacast/setup_2.3.zip"));
    QCOMPARE(buildDownloadFilePath(QStringLiteral("get?f=a.zip")), temp + QStringLiteral("/Lumacast/get?f=a.zip"));
}

void TestPackageLocation::emptyFileNameGivesNoPath()
{
    QCOMPARE(buildDownloadFilePath(QString()), QString());
    QVERIFY(TestFiles::reportLog().endsWith(QLatin1String(" [INFO] Download File Path Is Empty:1\n")));
}

void TestPackageLocation::leftoverPackageIsRemoved()
{
    const QString path = QDir::tempPath() + QStringLiteral("/Lumacast/leftover.zip");
    QVERIFY(TestFiles::write(path, "old package"));
    QCOMPARE(buildDownloadFilePath(QStringLiteral("leftover.zip")), path);
    QVERIFY(!QFileInfo::exists(path));
}

void TestPackageLocation::leftoverThatCannotBeRemovedGivesNoPath()
{
    // A folder of the package's name stands where the file would go.
    const QString path = QDir::tempPath() + QStringLiteral("/Lumacast/blocked.zip");
    QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
    QCOMPARE(buildDownloadFilePath(QStringLiteral("blocked.zip")), QString());
    QVERIFY(TestFiles::reportLog().endsWith(QLatin1String(" [ERROR] Download File has exist in local, remove localfile error\n")));
    QVERIFY(QFileInfo(path).isDir());
}

void TestPackageLocation::extractionFolders_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("folder");
    QTest::newRow("base name ends at the first dot")
        << QStringLiteral("/tmp/x/Lumacast/setup_2.3.zip") << QStringLiteral("/tmp/x/Lumacast/setup_2/");
    QTest::newRow("no suffix") << QStringLiteral("/tmp/x/Lumacast/setup") << QStringLiteral("/tmp/x/Lumacast/setup/");
}

void TestPackageLocation::extractionFolders()
{
    QFETCH(QString, package);
    QFETCH(QString, folder);
    QCOMPARE(extractionDirectory(package), folder);
    QCOMPARE(fallbackExtractionDirectory(folder, 1700000000), folder + QStringLiteral("/1700000000/"));
}

void TestPackageLocation::archiveSuffix_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("zip") << QStringLiteral("/t/setup_2.3.zip") << true;
    QTest::newRow("rar") << QStringLiteral("/t/setup.rar") << true;
    QTest::newRow("zipx contains zip") << QStringLiteral("/t/setup.zipx") << true;
    QTest::newRow("upper case ZIP") << QStringLiteral("/t/setup.ZIP") << false;
    QTest::newRow("7z") << QStringLiteral("/t/setup.7z") << false;
    QTest::newRow("no suffix") << QStringLiteral("/t/setup") << false;
}

void TestPackageLocation::archiveSuffix()
{
    QFETCH(QString, package);
    QFETCH(bool, accepted);
    QCOMPARE(hasArchiveSuffix(package), accepted);
}

QTEST_GUILESS_MAIN(TestPackageLocation)
#include "tst_packagelocation.moc"
