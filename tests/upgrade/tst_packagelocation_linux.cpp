#include "tests/support/testplatform.h"
#include "tools/devsupport/testfiles.h"
#include "upgrade/packagelocation.h"

#include <QDir>
#include <QRegularExpression>
#include <QtTest>

// What only Linux decides about the package folder: who owns it and who may
// write to it, by its owner and mode.
class TestPackageLocationLinux : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void packageFolderIsPrivate();
    void foreignPackageFolderIsNotUsed_data();
    void foreignPackageFolderIsNotUsed();

private:
    QString packageFolder() const { return QDir::tempPath() + QStringLiteral("/Lumacast"); }
    // The lines logged since the test began, without time stamps.
    QStringList logSinceStart() const { return TestFiles::logMessages(TestFiles::reportLog().mid(m_logged)); }

    int m_logged = 0;
};

void TestPackageLocationLinux::init()
{
    QVERIFY(QDir(packageFolder()).removeRecursively());
    for (const QString &fresh : QDir(QDir::tempPath()).entryList({QStringLiteral("Lumacast-*")}, QDir::Dirs))
        QVERIFY(QDir(QDir::tempPath() + QLatin1Char('/') + fresh).removeRecursively());
    m_logged = TestFiles::reportLog().size();
}

void TestPackageLocationLinux::packageFolderIsPrivate()
{
    QCOMPARE(buildDownloadFilePath(QStringLiteral("setup_2.3.zip")), packageFolder() + QStringLiteral("/setup_2.3.zip"));
    QCOMPARE(QFileInfo(packageFolder()).permissions() & (QFile::WriteGroup | QFile::WriteOther | QFile::ReadOther),
             QFile::Permissions());
}

void TestPackageLocationLinux::foreignPackageFolderIsNotUsed_data()
{
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<QString>("reason");
    QTest::newRow("writable by others") << false << QStringLiteral("writable by other users");
    QTest::newRow("another owner") << true << TestPlatform::anotherOwnerText();
}

void TestPackageLocationLinux::foreignPackageFolderIsNotUsed()
{
    QFETCH(bool, otherOwner);
    QFETCH(QString, reason);
    QVERIFY(TestFiles::write(packageFolder() + QStringLiteral("/setup_2.3.zip"), "planted"));
    QString refused;
    if (otherOwner && !TestPlatform::giveToAnotherUser(packageFolder(), refused))
        QSKIP(qPrintable(refused));
    if (!otherOwner)
        QVERIFY2(TestPlatform::letOthersWrite(packageFolder(), refused), qPrintable(refused));

    const QString path = buildDownloadFilePath(QStringLiteral("setup_2.3.zip"));
    const QString fresh = QFileInfo(path).path();
    QVERIFY2(QRegularExpression(QStringLiteral("^%1-.{6}$").arg(QRegularExpression::escape(packageFolder())))
                 .match(fresh)
                 .hasMatch(),
             qPrintable(path));
    QVERIFY(QFileInfo(fresh).isDir());
    QCOMPARE(QFileInfo(fresh).permissions() & (QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
    QCOMPARE(TestFiles::read(packageFolder() + QStringLiteral("/setup_2.3.zip")), QByteArray("planted"));
    QCOMPARE(logSinceStart(),
             QStringList({QStringLiteral("[WARN] Package folder error:%1 (%2)").arg(packageFolder(), reason),
                          QStringLiteral("[WARN] The package goes to the private folder %1 instead.").arg(fresh)}));
}

QTEST_GUILESS_MAIN(TestPackageLocationLinux)
#include "tst_packagelocation_linux.moc"
