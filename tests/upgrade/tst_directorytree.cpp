#include "tests/support/testfiles.h"
#include "tests/support/treelisting.h"
#include "upgrade/directorytree.h"
#include "upgrade/installtransaction.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

class TestDirectoryTree : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void clearingRemovesEverythingButTheFolder();
    void clearingAMissingFolderSucceeds();
    void unlistedEntryInASubfolderFailsTheClearing();
    void clearingNeverFollowsLinks();
    void copyReplacesAndKeeps();
    void failedCopyLeavesTheInstallationAsItWas_data();
    void failedCopyLeavesTheInstallationAsItWas();
    void copyIntoAMissingFolderCreatesIt();
    void failedRestoreKeepsEveryBackup();

private:
    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    QScopedPointer<QTemporaryDir> m_dir;
};

void TestDirectoryTree::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
}

void TestDirectoryTree::clearingRemovesEverythingButTheFolder()
{
    for (const char *file : {"x/a.txt", "x/.hidden", "x/sub/b.txt", "x/sub/deeper/c.txt", "x/sub/.dots/d"})
        QVERIFY(TestFiles::write(path(QLatin1String(file)), "content"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("x/empty/nested"))));
    QVERIFY(removeDirectoryContents(path(QStringLiteral("x"))));
    QVERIFY(QFileInfo(path(QStringLiteral("x"))).isDir());
    QVERIFY(treeListing(path(QStringLiteral("x"))).isEmpty());
}

void TestDirectoryTree::clearingAMissingFolderSucceeds()
{
    QVERIFY(removeDirectoryContents(path(QStringLiteral("missing"))));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("missing"))));
}

void TestDirectoryTree::unlistedEntryInASubfolderFailsTheClearing()
{
    // A broken link is neither file nor folder to the listing, so it stays and
    // keeps its folder.
    QVERIFY(TestFiles::write(path(QStringLiteral("x/sub/a.txt")), "a"));
    QVERIFY(QFile::link(path(QStringLiteral("nowhere")), path(QStringLiteral("x/sub/broken"))));
    QVERIFY(!removeDirectoryContents(path(QStringLiteral("x"))));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("x/sub/a.txt"))));
    QVERIFY(QFileInfo(path(QStringLiteral("x/sub/broken"))).isSymLink());
}

void TestDirectoryTree::clearingNeverFollowsLinks()
{
    QVERIFY(TestFiles::write(path(QStringLiteral("outside/keep.txt")), "keep"));
    QVERIFY(TestFiles::write(path(QStringLiteral("x/a.txt")), "a"));
    QVERIFY(QFile::link(path(QStringLiteral("outside")), path(QStringLiteral("x/link"))));
    QVERIFY(removeDirectoryContents(path(QStringLiteral("x"))));
    QVERIFY(treeListing(path(QStringLiteral("x"))).isEmpty());
    QCOMPARE(TestFiles::read(path(QStringLiteral("outside/keep.txt"))), QByteArray("keep"));
}

void TestDirectoryTree::copyReplacesAndKeeps()
{
    QVERIFY(TestFiles::write(path(QStringLiteral("new/bin/a.dll")), "new a"));
    QVERIFY(TestFiles::write(path(QStringLiteral("new/bin/.config")), "new dot file"));
    QVERIFY(TestFiles::write(path(QStringLiteral("new/readme.txt")), "new readme"));
    QVERIFY(TestFiles::write(path(QStringLiteral("new/added/c.txt")), "new c"));
    QVERIFY(QFile::setPermissions(path(QStringLiteral("new/bin/a.dll")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
                                      | QFile::WriteUser | QFile::ExeUser));
    QVERIFY(TestFiles::write(path(QStringLiteral("install/bin/a.dll")), "old a"));
    QVERIFY(TestFiles::write(path(QStringLiteral("install/bin/old.dll")), "old library"));
    QVERIFY(TestFiles::write(path(QStringLiteral("install/readme.txt")), "old readme"));
    QVERIFY(TestFiles::write(path(QStringLiteral("install/user.cfg")), "user settings"));

    const QMap<QString, QString> before = treeListing(path(QStringLiteral("install")));

    QVERIFY(copyDirectoryTree(path(QStringLiteral("new")), path(QStringLiteral("install/"))));
    // Files the package does not carry stay as they were; the rest is the
    // package's, modes included.
    QMap<QString, QString> installed = treeListing(path(QStringLiteral("install")));
    for (const char *kept : {"bin/old.dll", "user.cfg"})
        QCOMPARE(installed.take(QLatin1String(kept)), before.value(QLatin1String(kept)));
    QCOMPARE(installed, treeListing(path(QStringLiteral("new"))));
}

void TestDirectoryTree::failedCopyLeavesTheInstallationAsItWas_data()
{
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<bool>("blockerIsFolder");
    // Entries are copied in name order, so "zz" comes after everything else
    // has been replaced or added.
    QTest::newRow("folder where the package has a file") << QStringLiteral("zz.txt") << true;
    QTest::newRow("file where the package has a folder") << QStringLiteral("zz") << false;
}

void TestDirectoryTree::failedCopyLeavesTheInstallationAsItWas()
{
    QFETCH(QString, blocker);
    QFETCH(bool, blockerIsFolder);
    const QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
                                          | QFile::WriteUser | QFile::ExeUser | QFile::ReadOther;
    QVERIFY(TestFiles::write(path(QStringLiteral("install/Lumacast.exe")), "old client"));
    QVERIFY(QFile::setPermissions(path(QStringLiteral("install/Lumacast.exe")), executable));
    QVERIFY(TestFiles::write(path(QStringLiteral("install/bin/a.dll")), "old a"));
    QVERIFY(TestFiles::write(path(QStringLiteral("install/.profile")), "old dot file"));
    QVERIFY(TestFiles::write(path(QStringLiteral("install/user.cfg")), "user settings"));
    QVERIFY(QFile::link(path(QStringLiteral("elsewhere")), path(QStringLiteral("install/bin/dangling"))));
    if (blockerIsFolder)
        QVERIFY(TestFiles::write(path(QStringLiteral("install/") + blocker + QStringLiteral("/inside")), "kept"));
    else
        QVERIFY(TestFiles::write(path(QStringLiteral("install/") + blocker), "kept"));

    QVERIFY(TestFiles::write(path(QStringLiteral("new/Lumacast.exe")), "new client, a little longer"));
    QVERIFY(TestFiles::write(path(QStringLiteral("new/bin/a.dll")), "new a"));
    QVERIFY(TestFiles::write(path(QStringLiteral("new/bin/added.dll")), "added"));
    QVERIFY(TestFiles::write(path(QStringLiteral("new/bin/dangling")), "replaces a link"));
    QVERIFY(TestFiles::write(path(QStringLiteral("new/.profile")), "new dot file"));
    QVERIFY(TestFiles::write(path(QStringLiteral("new/added/deeper/file.txt")), "added deep"));
    QVERIFY(TestFiles::write(path(QStringLiteral("new/") + (blockerIsFolder ? blocker : blocker + QStringLiteral("/file"))),
                             "cannot be installed"));
    const QMap<QString, QString> before = treeListing(path(QStringLiteral("install")));

    QVERIFY(!copyDirectoryTree(path(QStringLiteral("new")), path(QStringLiteral("install/"))));
    QCOMPARE(treeListing(path(QStringLiteral("install"))), before);
}

void TestDirectoryTree::copyIntoAMissingFolderCreatesIt()
{
    QVERIFY(TestFiles::write(path(QStringLiteral("new/bin/a.dll")), "new a"));
    QVERIFY(TestFiles::write(path(QStringLiteral("install/old.txt")), "old"));
    QVERIFY(TestFiles::write(path(QStringLiteral("install/bin/a.dll")), "old a"));
    QVERIFY(copyDirectoryTree(path(QStringLiteral("new")), path(QStringLiteral("install"))));
    // No backup is left behind after a successful copy.
    QCOMPARE(treeListing(path(QStringLiteral("install"))).keys(),
             QStringList({QStringLiteral("bin"), QStringLiteral("bin/a.dll"), QStringLiteral("old.txt")}));

    QVERIFY(copyDirectoryTree(path(QStringLiteral("new")), path(QStringLiteral("missing/install"))));
    QCOMPARE(treeListing(path(QStringLiteral("missing"))).keys(),
             QStringList({QStringLiteral("install"), QStringLiteral("install/bin"), QStringLiteral("install/bin/a.dll")}));
}

void TestDirectoryTree::failedRestoreKeepsEveryBackup()
{
    QVERIFY(TestFiles::write(path(QStringLiteral("new/a.txt")), "new a"));
    QVERIFY(TestFiles::write(path(QStringLiteral("new/b.txt")), "new b"));
    QVERIFY(TestFiles::write(path(QStringLiteral("new/c.txt")), "new c"));
    QVERIFY(TestFiles::write(path(QStringLiteral("install/a.txt")), "old a"));
    QVERIFY(TestFiles::write(path(QStringLiteral("install/b.txt")), "old b"));

    InstallTransaction transaction;
    QVERIFY(transaction.makeFolder(path(QStringLiteral("install/added"))));
    QVERIFY(transaction.copyFile(path(QStringLiteral("new/a.txt")), path(QStringLiteral("install/a.txt"))));
    QVERIFY(transaction.copyFile(path(QStringLiteral("new/b.txt")), path(QStringLiteral("install/b.txt"))));
    QVERIFY(transaction.copyFile(path(QStringLiteral("new/c.txt")), path(QStringLiteral("install/added/c.txt"))));
    // The backup of a.txt vanishes, as on a disk that is gone.
    QStringList backups = QDir(path(QStringLiteral("install"))).entryList({QStringLiteral(".update-backup-*")},
                                                                          QDir::Files | QDir::Hidden, QDir::Name);
    QCOMPARE(backups.size(), 2);
    QCOMPARE(TestFiles::read(path(QStringLiteral("install/") + backups.first())), QByteArray("old a"));
    QVERIFY(QFile::remove(path(QStringLiteral("install/") + backups.first())));

    QVERIFY(!transaction.rollBack());
    const QString log = TestFiles::reportLog();
    QVERIFY2(log.contains(QStringLiteral(" [ERROR] Restore error:%1 backup:%2\n")
                              .arg(path(QStringLiteral("install/a.txt")), path(QStringLiteral("install/") + backups.first()))),
             qPrintable(log));
    // b.txt is back; a.txt keeps its new copy, and nothing was removed after
    // the failure.
    QCOMPARE(TestFiles::read(path(QStringLiteral("install/b.txt"))), QByteArray("old b"));
    QCOMPARE(TestFiles::read(path(QStringLiteral("install/a.txt"))), QByteArray("new a"));
    QCOMPARE(TestFiles::read(path(QStringLiteral("install/added/c.txt"))), QByteArray("new c"));
}

QTEST_GUILESS_MAIN(TestDirectoryTree)
#include "tst_directorytree.moc"
