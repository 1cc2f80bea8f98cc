#include "tests/support/fakeclient.h"
#include "tests/support/treelisting.h"
#include "tests/upgrade/packagetree.h"
#include "tools/devsupport/testfiles.h"
#include "upgrade/installtransaction.h"
#include "upgrade/leftoverlist.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>

namespace {

bool isHidden(const QString &path)
{
    const DWORD attributes =
        GetFileAttributesW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
}

} // namespace

// What only Windows makes of a staged install: the scratch files are
// hidden and the installed ones are not, a program that runs from the
// installation is moved aside rather than in the way, and paths may be
// longer than MAX_PATH.
class TestInstallTransactionWindows : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void scratchFilesAreHidden();
    void unchangedFileKeepsItsAttributes();
    void runningProgramIsMovedAside();
    void pathsLongerThanMaxPath();

private:
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    QString install(const QString &relative = QString()) const { return path(QStringLiteral("install/") + relative); }

    QScopedPointer<QTemporaryDir> m_dir;
};

void TestInstallTransactionWindows::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    QVERIFY(TestFiles::write(install(QStringLiteral("bin/a.dll")), "old library"));
    QVERIFY(TestFiles::write(path(QStringLiteral("new/bin/a.dll")), "new library"));
    QVERIFY(TestFiles::write(path(QStringLiteral("new/added.txt")), "added"));
}

void TestInstallTransactionWindows::scratchFilesAreHidden()
{
    const PackageTree package(path(QStringLiteral("new")));
    InstallTransaction transaction(install());
    QVERIFY(package.plan(transaction) && package.stage(transaction));
    const QStringList staged = scratchFiles(install(QStringLiteral("bin")), "stage");
    QCOMPARE(staged.size(), 1);
    QVERIFY(isHidden(install(QStringLiteral("bin/") + staged.first())));

    QVERIFY(transaction.swap());
    const QStringList backups = scratchFiles(install(QStringLiteral("bin")), "backup");
    QCOMPARE(backups.size(), 1);
    QVERIFY(isHidden(install(QStringLiteral("bin/") + backups.first())));
    for (const char *installed : {"bin/a.dll", "added.txt"})
        QVERIFY2(!isHidden(install(QLatin1String(installed))), installed);
    QVERIFY(transaction.commit());
    QCOMPARE(treeListing(install()).keys(),
             QStringList({QStringLiteral("added.txt"), QStringLiteral("bin"), QStringLiteral("bin/a.dll")}));
}

void TestInstallTransactionWindows::unchangedFileKeepsItsAttributes()
{
    // A file that already holds the package's bytes is not touched at all:
    // the swap shows staged files, not files the user chose to hide.
    const QString installed = install(QStringLiteral("bin/same.dat"));
    QVERIFY(TestFiles::write(installed, "same bytes"));
    QVERIFY(TestFiles::write(path(QStringLiteral("new/bin/same.dat")), "same bytes"));
    const std::wstring wide = QDir::toNativeSeparators(installed).toStdWString();
    QVERIFY(SetFileAttributesW(wide.c_str(), GetFileAttributesW(wide.c_str()) | FILE_ATTRIBUTE_HIDDEN));

    QStringList lines;
    QVERIFY2(PackageTree(path(QStringLiteral("new"))).install(install(), &lines), qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY(isHidden(installed));
    QVERIFY(!isHidden(install(QStringLiteral("bin/a.dll"))));
}

void TestInstallTransactionWindows::runningProgramIsMovedAside()
{
    // A running image cannot be replaced or removed, but it can be renamed:
    // it becomes the backup, and what cannot go now goes later.
    QVERIFY(FakeClient::install(install(QStringLiteral("bin")), QStringLiteral("tool.exe")));
    QVERIFY(TestFiles::write(path(QStringLiteral("new/bin/tool.exe")), "new tool"));
    FakeClient running(install(QStringLiteral("bin/tool.exe")));
    QVERIFY(running.start());

    QStringList lines;
    QVERIFY2(PackageTree(path(QStringLiteral("new"))).install(install(), &lines), qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(TestFiles::read(install(QStringLiteral("bin/tool.exe"))), QByteArray("new tool"));
    QVERIFY(isProcessRunning(running.pid()));
    const QStringList backups = scratchFiles(install(QStringLiteral("bin")), "backup");
    // The old image, held by its process, stays listed for a later start.
    QCOMPARE(backups.isEmpty(), !QFileInfo::exists(LeftoverList::path(QDir::cleanPath(install()))));
}

void TestInstallTransactionWindows::pathsLongerThanMaxPath()
{
    QString deep;
    for (int level = 0; level < 7; ++level)
        deep += QString(39, QLatin1Char('a' + level)) + QString::number(level) + QLatin1Char('/');
    QVERIFY(TestFiles::write(path(QStringLiteral("new/") + deep + QStringLiteral("deep.dll")), "deep library"));
    QVERIFY(TestFiles::write(install(deep + QStringLiteral("deep.dll")), "old deep library"));
    QVERIFY(install(deep).size() > MAX_PATH);

    QStringList lines;
    QVERIFY2(PackageTree(path(QStringLiteral("new"))).install(install(), &lines), qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(TestFiles::read(install(deep + QStringLiteral("deep.dll"))), QByteArray("deep library"));
    QCOMPARE(treeListing(install()), treeListing(path(QStringLiteral("new"))));
}

QTEST_GUILESS_MAIN(TestInstallTransactionWindows)
#include "tst_installtransaction_win.moc"
