#include "tests/support/testplatform.h"
#include "tools/devsupport/testfiles.h"
#include "upgrade/packagelocation.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QtTest>

class TestPackageLocation : public QObject
{
    Q_OBJECT

private slots:
    void init();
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
    void unusableNamesAreRefused_data();
    void unusableNamesAreRefused();
    void linkInPlaceOfThePackageFolderIsRemoved_data();
    void linkInPlaceOfThePackageFolderIsRemoved();
    void leftoverLinkAtThePackagePathGoesItself();

private:
    QString packageFolder() const { return QDir::tempPath() + QStringLiteral("/Lumacast"); }
    // The lines logged since the test began, without time stamps.
    QStringList logSinceStart() const { return TestFiles::logMessages(TestFiles::reportLog().mid(m_logged)); }

    int m_logged = 0;
};

void TestPackageLocation::init()
{
    // Each test starts without a package folder; a link there goes itself.
    const QFileInfo folder(packageFolder());
    if (folder.isSymLink())
        QVERIFY(QFile::remove(packageFolder()));
    else if (folder.exists())
        QVERIFY(QDir(packageFolder()).removeRecursively());
    for (const QString &fresh : QDir(QDir::tempPath()).entryList({QStringLiteral("Lumacast-*")}, QDir::Dirs))
        QVERIFY(QDir(QDir::tempPath() + QLatin1Char('/') + fresh).removeRecursively());
    m_logged = TestFiles::reportLog().size();
}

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
    // Absolute on every system: on Windows the path names a drive.
    const QString root = QFileInfo(QStringLiteral("/tmp/x")).absolutePath();
    package.replace(0, 4, root);
    folder.replace(0, 4, root);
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

void TestPackageLocation::unusableNamesAreRefused_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("only a suffix") << QStringLiteral("http://host/pkg/.zip");
    QTest::newRow("encoded parent folders") << QStringLiteral("http://host/pkg/..%2F..%2Fx.zip");
    QTest::newRow("parent folder") << QStringLiteral("http://host/pkg/..");
    QTest::newRow("backslashes") << QStringLiteral("http://host/pkg/..\\..\\x.zip");
}

void TestPackageLocation::unusableNamesAreRefused()
{
    QFETCH(QString, address);
    // Another package and its extraction folder must survive.
    QVERIFY(TestFiles::write(packageFolder() + QStringLiteral("/other.zip"), "another package"));
    QVERIFY(TestFiles::write(packageFolder() + QStringLiteral("/other/file.txt"), "its files"));
    const QString name = packageFileName(address);
    QCOMPARE(buildDownloadFilePath(name), QString());
    QCOMPARE(logSinceStart(), QStringList(QStringLiteral("[ERROR] Download File Name Is Not Usable:") + name));
    QCOMPARE(TestFiles::read(packageFolder() + QStringLiteral("/other.zip")), QByteArray("another package"));
    QCOMPARE(TestFiles::read(packageFolder() + QStringLiteral("/other/file.txt")), QByteArray("its files"));
}

void TestPackageLocation::linkInPlaceOfThePackageFolderIsRemoved_data()
{
    QTest::addColumn<bool>("dangling");
    QTest::newRow("to another program's folder") << false;
    QTest::newRow("dangling") << true;
}

void TestPackageLocation::linkInPlaceOfThePackageFolderIsRemoved()
{
    QFETCH(bool, dangling);
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    if (!dangling)
        QVERIFY(TestFiles::write(victim + QStringLiteral("/setup_2.3.zip"), "another program's package"));
    MAKE_LINK_OR_SKIP(victim, packageFolder());

    QCOMPARE(buildDownloadFilePath(QStringLiteral("setup_2.3.zip")), packageFolder() + QStringLiteral("/setup_2.3.zip"));
    const QFileInfo folder(packageFolder());
    QVERIFY(folder.isDir() && !folder.isSymLink());
    QCOMPARE(QFileInfo::exists(victim), !dangling);
    if (!dangling)
        QCOMPARE(TestFiles::read(victim + QStringLiteral("/setup_2.3.zip")), QByteArray("another program's package"));
    QCOMPARE(logSinceStart(), QStringList(QStringLiteral("[WARN] Removed the link that stood where the package folder belongs:")
                                          + packageFolder()));
}

void TestPackageLocation::leftoverLinkAtThePackagePathGoesItself()
{
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("victim.zip"));
    QVERIFY(TestFiles::write(victim, "another program's file"));
    QVERIFY(QDir().mkpath(packageFolder()));
    MAKE_LINK_OR_SKIP(victim, packageFolder() + QStringLiteral("/setup.zip"));
    MAKE_LINK_OR_SKIP(elsewhere.filePath(QStringLiteral("nowhere")), packageFolder() + QStringLiteral("/dangling.zip"));

    for (const QString &name : {QStringLiteral("setup.zip"), QStringLiteral("dangling.zip")}) {
        QCOMPARE(buildDownloadFilePath(name), packageFolder() + QLatin1Char('/') + name);
        QVERIFY(!QFileInfo(packageFolder() + QLatin1Char('/') + name).isSymLink());
    }
    QCOMPARE(TestFiles::read(victim), QByteArray("another program's file"));
    QVERIFY(!QFileInfo::exists(elsewhere.filePath(QStringLiteral("nowhere"))));
}

QTEST_GUILESS_MAIN(TestPackageLocation)
#include "tst_packagelocation.moc"
