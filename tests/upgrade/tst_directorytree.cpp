/*
 * Checks removeDirectoryContents on throwaway trees. It must empty a folder but keep the folder
 * itself, and succeed on a folder that does not exist. It must also clear hidden files, read-only
 * entries and broken links. It must fail and log when an entry cannot be removed, refuse a folder
 * that is itself a link, and remove links inside without touching their targets. init gives every
 * test a fresh temporary folder.
 */
#include "tests/support/testplatform.h"
#include "tests/support/treelisting.h"
#include "tests/support/undeletablefile.h"
#include "tools/devsupport/testfiles.h"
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

private:
    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    // Reset in init, so each test starts empty and the previous test's folder is deleted along
    // with its QTemporaryDir.
    QScopedPointer<QTemporaryDir> m_dir;
};

void TestDirectoryTree::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
}

void TestDirectoryTree::clearingRemovesEverythingButTheFolder()
{
    // Hidden files and a dot-folder are included because a plain listing could skip them.
    for (const char *file : {"x/a.txt", "x/.hidden", "x/sub/b.txt", "x/sub/deeper/c.txt", "x/sub/.dots/d"})
        QVERIFY(TestFiles::write(path(QLatin1String(file)), "content"));
    // Empty folders, nested ones too, have to go as well.
    QVERIFY(QDir().mkpath(path(QStringLiteral("x/empty/nested"))));
    QVERIFY(removeDirectoryContents(path(QStringLiteral("x"))));
    QVERIFY(QFileInfo(path(QStringLiteral("x"))).isDir());
    QVERIFY(treeListing(path(QStringLiteral("x"))).isEmpty());
}

void TestDirectoryTree::clearingAMissingFolderSucceeds()
{
    QVERIFY(removeDirectoryContents(path(QStringLiteral("missing"))));
    // A missing folder counts as already cleared, and clearing it does not create it.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("missing"))));
}

void TestDirectoryTree::leftoversOfEveryKindAreCleared()
{
    // Broken links, read-only files and read-only folders would otherwise
    // stay and mix with the next package.
    QVERIFY(TestFiles::write(path(QStringLiteral("x/sub/read-only.txt")), "a"));
    QVERIFY(QFile::setPermissions(path(QStringLiteral("x/sub/read-only.txt")), QFile::ReadOwner));
    // The target "nowhere" does not exist, so both links are broken.
    MAKE_LINK_OR_SKIP(path(QStringLiteral("nowhere")), path(QStringLiteral("x/sub/broken")));
    MAKE_LINK_OR_SKIP(path(QStringLiteral("nowhere")), path(QStringLiteral("x/broken")));
    QVERIFY(TestFiles::write(path(QStringLiteral("x/locked/inside.txt")), "b"));
    // With read and execute but no write, entries inside "locked" cannot be removed until its
    // permissions change, yet the test expects it cleared.
    QVERIFY(QFile::setPermissions(path(QStringLiteral("x/locked")), QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY(removeDirectoryContents(path(QStringLiteral("x"))));
    // Compared against an empty map so that a failure prints whatever is left.
    QCOMPARE(treeListing(path(QStringLiteral("x"))), (QMap<QString, QString>()));
}

void TestDirectoryTree::entryThatCannotGoFailsTheClearing()
{
    const QString stuck = path(QStringLiteral("x/sub/stuck.txt"));
    QVERIFY(TestFiles::write(stuck, "a"));
    UndeletableFile held(stuck);
    if (!held.isHeld())
        QSKIP(qPrintable(held.problem()));
    const bool cleared = removeDirectoryContents(path(QStringLiteral("x")));
    // Released before the checks, because a failed QVERIFY returns at once and would otherwise
    // leave the file held when the temporary folder is deleted.
    held.release();
    QVERIFY(!cleared);
    QVERIFY(QFileInfo::exists(stuck));
    const QString log = TestFiles::reportLog();
    // The log has to end with the failing path and the platform's reason for it.
    QVERIFY2(log.endsWith(QStringLiteral(" [INFO] Remove error:%1 (%2)\n").arg(stuck, TestPlatform::undeletableFileText())),
             qPrintable(log));
}

void TestDirectoryTree::clearingRefusesALinkedFolder()
{
    QVERIFY(TestFiles::write(path(QStringLiteral("victim/keep.txt")), "keep"));
    // Here "x" is a link to "victim"; clearing through it would empty "victim".
    MAKE_LINK_OR_SKIP(path(QStringLiteral("victim")), path(QStringLiteral("x")));
    QVERIFY(!removeDirectoryContents(path(QStringLiteral("x"))));
    QCOMPARE(TestFiles::read(path(QStringLiteral("victim/keep.txt"))), QByteArray("keep"));
}

void TestDirectoryTree::clearingNeverFollowsLinks()
{
    QVERIFY(TestFiles::write(path(QStringLiteral("outside/keep.txt")), "keep"));
    QVERIFY(TestFiles::write(path(QStringLiteral("x/a.txt")), "a"));
    MAKE_LINK_OR_SKIP(path(QStringLiteral("outside")), path(QStringLiteral("x/link")));
    QVERIFY(removeDirectoryContents(path(QStringLiteral("x"))));
    // The link inside "x" is removed, but the test expects its target "outside" and the file in it
    // to survive.
    QVERIFY(treeListing(path(QStringLiteral("x"))).isEmpty());
    QCOMPARE(TestFiles::read(path(QStringLiteral("outside/keep.txt"))), QByteArray("keep"));
}

QTEST_GUILESS_MAIN(TestDirectoryTree)
#include "tst_directorytree.moc"
