/*
 * Tests staged package installs into an "install" tree that only Linux can check. QtTest runs init
 * before each test: it builds fresh "install" and "new" trees in a temporary directory and saves
 * the install tree's listing. fullDiskWhileStaging caps the file size so staging fails, then
 * checks that the tree is unchanged and that exactly one stage error was reported.
 * installationKeepsItsOwner runs as root, gives every entry to uid 1234 and gid 5678, and checks
 * that the installed tree keeps that owner.
 */
#include "tests/support/filesizelimit.h"
#include "tests/support/treelisting.h"
#include "tests/upgrade/packagetree.h"
#include "tools/devsupport/testfiles.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include <cerrno>

// What only Linux makes of a staged install: a file size limit stands in for
// a full disk, and root gives what it adds to a user's installation to that
// user.
class TestInstallTransactionLinux : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void fullDiskWhileStaging();
    void installationKeepsItsOwner();

private:
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    QString install(const QString &relative = QString()) const { return path(QStringLiteral("install/") + relative); }

    QScopedPointer<QTemporaryDir> m_dir;
    // Listing of the install tree taken at the end of init; a failed install must leave the tree
    // equal to it.
    QMap<QString, QString> m_before;
};

void TestInstallTransactionLinux::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    for (const char *file : {"a.txt", "bin/a.dll", "bin/old.dll"})
        QVERIFY(TestFiles::write(install(QLatin1String(file)), "old"));
    for (const char *file : {"a.txt", "bin/a.dll", "added/c.txt"})
        QVERIFY(TestFiles::write(path(QStringLiteral("new/") + QLatin1String(file)), "new"));
    m_before = treeListing(install());
}

void TestInstallTransactionLinux::fullDiskWhileStaging()
{
    // Past the limit writes fail as they would on a full disk.
    QVERIFY(TestFiles::write(path(QStringLiteral("new/bin/a.dll")), QByteArray(64 * 1024, 'x')));
    QStringList lines;
    bool copied = true;
    {
        // The block limits the limit object's lifetime to the install call; the 64 KiB a.dll
        // written above is larger than the 16 KiB cap.
        FileSizeLimit limit(16 * 1024);
        QVERIFY(limit.isActive());
        copied = PackageTree(path(QStringLiteral("new"))).install(install(), &lines);
    }

    QVERIFY(!copied);
    QCOMPARE(treeListing(install()), m_before);
    QCOMPARE(lines.size(), 1);
    // The single line must name a stage file in install/bin (16 hex digits, then a decimal number)
    // and the EFBIG message.
    QVERIFY2(QRegularExpression(QStringLiteral("^Stage error:%1/\\.update-stage-[0-9a-f]{16}-\\d+ \\(%2\\)$")
                                    .arg(QRegularExpression::escape(QDir::cleanPath(install(QStringLiteral("bin")))),
                                         QRegularExpression::escape(qt_error_string(EFBIG))))
                 .match(lines.first())
                 .hasMatch(),
             qPrintable(lines.first()));
}

void TestInstallTransactionLinux::installationKeepsItsOwner()
{
    if (::geteuid() != 0)
        QSKIP("giving an installation to another user takes root");
    // The appended empty QString makes install(QString()) the install root itself, so the root is
    // chowned too.
    const QStringList before = treeListing(install()).keys() << QString();
    for (const QString &entry : before)
        QVERIFY(::lchown(install(entry).toLocal8Bit().constData(), 1234, 5678) == 0);

    QVERIFY(PackageTree(path(QStringLiteral("new"))).install(install()));
    // Listed again after the install so that added entries, such as added/c.txt, must also carry
    // the old owner.
    const QStringList after = treeListing(install()).keys() << QString();
    for (const QString &entry : after) {
        const QFileInfo info(install(entry));
        QVERIFY2(info.ownerId() == 1234 && info.groupId() == 5678, qPrintable(entry));
    }
}

QTEST_GUILESS_MAIN(TestInstallTransactionLinux)
#include "tst_installtransaction_linux.moc"
