#include "tests/support/testfiles.h"
#include "tests/support/treelisting.h"
#include "upgrade/directorytree.h"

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
    void leftoversOfEveryKindAreCleared();
    void entryThatCannotGoFailsTheClearing();
    void clearingRefusesALinkedFolder();
    void clearingNeverFollowsLinks();
    void copyReplacesAndKeeps();
    void failedCopyLeavesTheInstallationAsItWas_data();
    void failedCopyLeavesTheInstallationAsItWas();
    void copyIntoAMissingFolderCreatesIt();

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

void TestDirectoryTree::leftoversOfEveryKindAreCleared()
{
    // Broken links, read-only files and read-only folders would otherwise
    // stay and mix with the next package.
    QVERIFY(TestFiles::write(path(QStringLiteral("x/sub/read-only.txt")), "a"));
    QVERIFY(QFile::setPermissions(path(QStringLiteral("x/sub/read-only.txt")), QFile::ReadOwner));
    QVERIFY(QFile::link(path(QStringLiteral("nowhere")), path(QStringLiteral("x/sub/broken"))));
    QVERIFY(QFile::link(path(QStringLiteral("nowhere")), path(QStringLiteral("x/broken"))));
    QVERIFY(TestFiles::write(path(QStringLiteral("x/locked/inside.txt")), "b"));
    QVERIFY(QFile::setPermissions(path(QStringLiteral("x/locked")), QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY(removeDirectoryContents(path(QStringLiteral("x"))));
    QCOMPARE(treeListing(path(QStringLiteral("x"))), (QMap<QString, QString>()));
}

void TestDirectoryTree::entryThatCannotGoFailsTheClearing()
{
    const QString stuck = path(QStringLiteral("x/sub/stuck.txt"));
    QVERIFY(TestFiles::write(stuck, "a"));
    if (!TestFiles::setImmutable(stuck, true))
        QSKIP("this file system or process cannot make a file immutable");
    const bool cleared = removeDirectoryContents(path(QStringLiteral("x")));
    QVERIFY(TestFiles::setImmutable(stuck, false));
    QVERIFY(!cleared);
    QVERIFY(QFileInfo::exists(stuck));
    const QString log = TestFiles::reportLog();
    QVERIFY2(log.endsWith(QStringLiteral(" [INFO] Remove error:%1 (Operation not permitted)\n").arg(stuck)), qPrintable(log));
}

void TestDirectoryTree::clearingRefusesALinkedFolder()
{
    QVERIFY(TestFiles::write(path(QStringLiteral("victim/keep.txt")), "keep"));
    QVERIFY(QFile::link(path(QStringLiteral("victim")), path(QStringLiteral("x"))));
    QVERIFY(!removeDirectoryContents(path(QStringLiteral("x"))));
    QCOMPARE(TestFiles::read(path(QStringLiteral("victim/keep.txt"))), QByteArray("keep"));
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

    // Relative folders name the same trees.
    QVERIFY(QDir::setCurrent(path(QString())));
    QVERIFY(copyDirectoryTree(QStringLiteral("new/"), QStringLiteral("missing/install")));
    QCOMPARE(treeListing(path(QStringLiteral("missing"))).keys(),
             QStringList({QStringLiteral("install"), QStringLiteral("install/bin"), QStringLiteral("install/bin/a.dll")}));
}

QTEST_GUILESS_MAIN(TestDirectoryTree)
#include "tst_directorytree.moc"
