#include "common/filesystem.h"
#include "tests/support/testplatform.h"
#include "tests/support/treelisting.h"
#include "tools/devsupport/testfiles.h"
#include "upgrade/installjournal.h"
#include "upgrade/installtransaction.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>
#include <csignal>
#include <unistd.h>

namespace {

// How far an update got before its process ended.
enum class Reached { Plan, Stage, Swap, CommitRecord };

QStringList allLogLines()
{
    return TestFiles::logMessages(TestFiles::reportLog());
}

// The package in a folder, as the unpacking hands it to an installation: its
// folders and files, relative and sorted, and each file's content and mode.
class PackageTree
{
public:
    explicit PackageTree(const QString &root) : m_root(QDir(root).absolutePath())
    {
        const QDir dir(m_root);
        QDirIterator entries(m_root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            entries.next();
            (entries.fileInfo().isDir() ? m_folders : m_files).append(dir.relativeFilePath(entries.filePath()));
        }
        m_folders.sort();
        m_files.sort();
    }

    bool plan(InstallTransaction &transaction) const { return transaction.plan(m_folders, m_files); }

    // Writes every file's staged copy through the transaction, as the
    // unpacking does, and flushes them.
    bool stage(InstallTransaction &transaction) const
    {
        if (!transaction.prepareStaging())
            return false;
        for (const QString &file : m_files) {
            const QByteArray content = TestFiles::read(m_root + QLatin1Char('/') + file);
            const FileSystem::Descriptor copy(transaction.openCopy(file));
            if (!copy.isValid() || !transaction.writeCopy(file, copy.get(), content.constData(), content.size())
                || !transaction.finishCopy(file, copy.get(), std::nullopt))
                return false;
        }
        return transaction.finishStaging();
    }

    // The whole update, rolled back when a step fails.
    bool install(const QString &installDir) const
    {
        InstallTransaction transaction(installDir);
        if (plan(transaction) && stage(transaction) && transaction.swap() && transaction.commit())
            return true;
        transaction.rollBack();
        return false;
    }

private:
    QString m_root;
    QStringList m_folders;
    QStringList m_files;
};

} // namespace

Q_DECLARE_METATYPE(Reached)

// The staged install in-process: what each phase leaves behind when the
// process ends after it, what the next start makes of it, and how every
// failure is named.
class TestInstallTransaction : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void updateLeavesNothingBehind();
    void endedProcessIsRecoveredAtTheNextStart_data();
    void endedProcessIsRecoveredAtTheNextStart();
    void failedSwapIsRolledBack();
    void vanishedBackupIsReportedAndTheJournalKept();
    void foreignJournalIsNeverReplayed_data();
    void foreignJournalIsNeverReplayed();
    void journalCutShortIsRemoved();
    void damagedJournalFailsTheRecovery();
    void conflictsAreNamed_data();
    void conflictsAreNamed();
    void fullDiskWhileStaging();
    void installationKeepsItsOwner();
    void missingInstallationFolderIsCreated();
    void pathsOutsideTheInstallationAreRefused_data();
    void pathsOutsideTheInstallationAreRefused();

private:
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    QString install(const QString &relative = QString()) const { return path(QStringLiteral("install/") + relative); }
    // Runs the phases of an update of the package in "new" up to reached and
    // then drops the transaction, as a process that ends there would.
    void runUntil(Reached reached);
    // The log lines written since the test began, without time stamps.
    QStringList logSinceStart() const;
    // Staged files, backups and journals anywhere in the installation.
    QStringList leftovers() const;

    QScopedPointer<QTemporaryDir> m_dir;
    QMap<QString, QString> m_before;
    int m_logLinesBefore = 0;
};

void TestInstallTransaction::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    for (const auto &file : {std::make_pair("a.txt", "old a"), std::make_pair("bin/a.dll", "old library"),
                             std::make_pair("bin/old.dll", "kept library"), std::make_pair("user.cfg", "settings")})
        QVERIFY(TestFiles::write(install(QLatin1String(file.first)), file.second));
    MAKE_LINK_OR_SKIP(install(QStringLiteral("gone")), install(QStringLiteral("bin/dangling")));
    for (const auto &file : {std::make_pair("a.txt", "new a, longer"), std::make_pair("bin/a.dll", "new library"),
                             std::make_pair("bin/dangling", "a file where a link was"),
                             std::make_pair("added/deeper/c.txt", "added"), std::make_pair(".hidden", "hidden")})
        QVERIFY(TestFiles::write(path(QStringLiteral("new/") + QLatin1String(file.first)), file.second));
    m_before = treeListing(install());
    m_logLinesBefore = allLogLines().size();
}

QStringList TestInstallTransaction::logSinceStart() const
{
    return allLogLines().mid(m_logLinesBefore);
}

QStringList TestInstallTransaction::leftovers() const
{
    QStringList found;
    for (const QString &entry : treeListing(install()).keys()) {
        if (QFileInfo(entry).fileName().startsWith(QLatin1String(".update-")))
            found << entry;
    }
    return found;
}

void TestInstallTransaction::runUntil(Reached reached)
{
    const PackageTree package(path(QStringLiteral("new")));
    InstallTransaction transaction(install());
    QVERIFY(package.plan(transaction));
    if (reached >= Reached::Stage)
        QVERIFY(package.stage(transaction));
    if (reached >= Reached::Swap)
        QVERIFY(transaction.swap());
    if (reached >= Reached::CommitRecord) {
        QFile journal(InstallJournal::path(install()));
        QVERIFY(journal.open(QIODevice::Append));
        QVERIFY(journal.write("committed\n") == 10);
    }
}

void TestInstallTransaction::updateLeavesNothingBehind()
{
    QVERIFY(PackageTree(path(QStringLiteral("new"))).install(install()));
    QMap<QString, QString> installed = treeListing(install());
    for (const char *kept : {"bin/old.dll", "user.cfg"})
        QCOMPARE(installed.take(QLatin1String(kept)), m_before.value(QLatin1String(kept)));
    QCOMPARE(installed, treeListing(path(QStringLiteral("new"))));
    QVERIFY(InstallTransaction::recover(install()));
    QCOMPARE(logSinceStart(), QStringList());
}

void TestInstallTransaction::endedProcessIsRecoveredAtTheNextStart_data()
{
    QTest::addColumn<Reached>("reached");
    QTest::addColumn<bool>("newVersion");
    QTest::addColumn<QString>("message");
    const QString rolledBack = QStringLiteral("[INFO] Rolled back the interrupted update: %1 files restored, "
                                              "%2 added files and %3 added folders removed.");
    QTest::newRow("journal written") << Reached::Plan << false << rolledBack.arg(0).arg(0).arg(0);
    QTest::newRow("files staged") << Reached::Stage << false << rolledBack.arg(0).arg(0).arg(2);
    QTest::newRow("files swapped") << Reached::Swap << false << rolledBack.arg(3).arg(2).arg(2);
    QTest::newRow("commit recorded")
        << Reached::CommitRecord << true
        << QStringLiteral("[INFO] Finished the interrupted update: its new files were all in place; 3 backups removed.");
}

void TestInstallTransaction::endedProcessIsRecoveredAtTheNextStart()
{
    QFETCH(Reached, reached);
    QFETCH(bool, newVersion);
    QFETCH(QString, message);
    runUntil(reached);
    QVERIFY(QFileInfo::exists(InstallJournal::path(install())));

    QVERIFY(InstallTransaction::recover(install()));
    QCOMPARE(leftovers(), QStringList());
    QVERIFY(!QFileInfo::exists(InstallJournal::path(install())));
    QCOMPARE(logSinceStart(),
             QStringList({QStringLiteral("[INFO] Found the journal of an interrupted update of %1.")
                              .arg(QDir::cleanPath(install())),
                          message}));
    if (!newVersion) {
        QCOMPARE(treeListing(install()), m_before);
        return;
    }
    QMap<QString, QString> installed = treeListing(install());
    for (const char *kept : {"bin/old.dll", "user.cfg"})
        QCOMPARE(installed.take(QLatin1String(kept)), m_before.value(QLatin1String(kept)));
    QCOMPARE(installed, treeListing(path(QStringLiteral("new"))));
}

void TestInstallTransaction::failedSwapIsRolledBack()
{
    const PackageTree package(path(QStringLiteral("new")));
    InstallTransaction transaction(install());
    QVERIFY(package.plan(transaction));
    QVERIFY(package.stage(transaction));
    // The staged copy of the last file vanishes before the swap reaches it.
    const QStringList staged = QDir(install(QStringLiteral("bin"))).entryList({QStringLiteral(".update-stage-*")},
                                                                              QDir::Files | QDir::Hidden, QDir::Name);
    QCOMPARE(staged.size(), 2);
    const QString lost = install(QStringLiteral("bin/") + staged.last());
    QVERIFY(QFile::remove(lost));

    QVERIFY(!transaction.swap());
    QVERIFY(transaction.rollBack());
    QCOMPARE(treeListing(install()), m_before);
    QCOMPARE(logSinceStart(), QStringList(QStringLiteral("[ERROR] Swap error:%1 (No such file or directory)").arg(lost)));
}

void TestInstallTransaction::vanishedBackupIsReportedAndTheJournalKept()
{
    const PackageTree package(path(QStringLiteral("new")));
    InstallTransaction transaction(install());
    QVERIFY(package.plan(transaction) && package.stage(transaction) && transaction.swap());
    const QStringList backups = QDir(install()).entryList({QStringLiteral(".update-backup-*")}, QDir::Files | QDir::Hidden);
    QCOMPARE(backups.size(), 1);
    QVERIFY(QFile::remove(install(backups.first())));

    QVERIFY(!transaction.rollBack());
    QCOMPARE(logSinceStart(), QStringList(QStringLiteral("[ERROR] Restore error:%1 (the backup is gone)")
                                              .arg(QDir::cleanPath(install(backups.first())))));
    // Everything else is back; the journal stays for the next start.
    QCOMPARE(TestFiles::read(install(QStringLiteral("bin/a.dll"))), QByteArray("old library"));
    QCOMPARE(TestFiles::read(install(QStringLiteral("a.txt"))), QByteArray("new a, longer"));
    QVERIFY(!QFileInfo::exists(install(QStringLiteral("added"))));
    QVERIFY(QFileInfo::exists(InstallJournal::path(install())));
}

void TestInstallTransaction::foreignJournalIsNeverReplayed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("writable by others") << QStringLiteral("writable") << QStringLiteral("writable by other users");
    QTest::newRow("a link") << QStringLiteral("link") << QStringLiteral("not a regular file");
    if (::geteuid() == 0)
        QTest::newRow("another owner") << QStringLiteral("owner")
                                       << QStringLiteral("owned by user 65534, not by user 0");
}

void TestInstallTransaction::foreignJournalIsNeverReplayed()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    // Replayed, this journal would put the planted "backup" over a.txt.
    QVERIFY(TestFiles::write(install(QStringLiteral(".update-backup-1-1")), "planted"));
    const QByteArray journal = "update-journal 1\ninstallation " + install().toUtf8().toPercentEncoding()
                               + "\nfile a.txt .update-stage-1-2 .update-backup-1-1\nplanned\n";
    const QString written = kind == QLatin1String("link") ? path(QStringLiteral("elsewhere")) : InstallJournal::path(install());
    QVERIFY(TestFiles::write(written, journal));
    if (kind == QLatin1String("link"))
        MAKE_LINK_OR_SKIP(written, InstallJournal::path(install()));
    else if (kind == QLatin1String("writable"))
        QVERIFY(QFile::setPermissions(written, QFile::ReadOwner | QFile::WriteOwner | QFile::WriteOther));
    else
        QVERIFY(::chown(written.toLocal8Bit().constData(), 65534, 65534) == 0);
    const QMap<QString, QString> before = treeListing(install());

    QVERIFY(InstallTransaction::recover(install()));
    QMap<QString, QString> after = treeListing(install());
    QMap<QString, QString> expected = before;
    expected.remove(QStringLiteral(".update-journal"));
    QCOMPARE(after, expected);
    QCOMPARE(TestFiles::read(written), kind == QLatin1String("link") ? journal : QByteArray());
    QCOMPARE(logSinceStart(),
             QStringList({QStringLiteral("[WARN] Journal error:%1 (%2)").arg(InstallJournal::path(install()), reason),
                          QStringLiteral("[WARN] Ignored the journal above: this updater did not write it. "
                                         "It is removed, not replayed.")}));
}

void TestInstallTransaction::journalCutShortIsRemoved()
{
    QVERIFY(TestFiles::write(InstallJournal::path(install()), "update-journal 1\ninstallation /x\nfile a.txt .upd"));
    QVERIFY(QFile::setPermissions(InstallJournal::path(install()), QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(InstallTransaction::recover(install()));
    QCOMPARE(treeListing(install()), m_before);
    QCOMPARE(logSinceStart(), QStringList(QStringLiteral("[INFO] Removed the journal of an update that had not yet changed %1.")
                                              .arg(QDir::cleanPath(install()))));
}

void TestInstallTransaction::damagedJournalFailsTheRecovery()
{
    const QByteArray journal = "update-journal 1\ninstallation /x\nfile ../outside.txt .update-stage-1-2 -\nplanned\n";
    QVERIFY(TestFiles::write(InstallJournal::path(install()), journal));
    QVERIFY(QFile::setPermissions(InstallJournal::path(install()), QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(!InstallTransaction::recover(install()));
    QCOMPARE(TestFiles::read(InstallJournal::path(install())), journal);
    QCOMPARE(logSinceStart(),
             QStringList({QStringLiteral("[ERROR] Journal error:%1 (not a journal this updater wrote)")
                              .arg(InstallJournal::path(install())),
                          QStringLiteral("[ERROR] Recovery of an interrupted update failed: its journal cannot be read.")}));
}

void TestInstallTransaction::conflictsAreNamed_data()
{
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<bool>("blockerIsFolder");
    QTest::addColumn<QString>("message");
    QTest::newRow("folder where the package has a file")
        << QStringLiteral("a.txt") << true << QStringLiteral("Install error:%1 (a folder stands where the package has a file)");
    QTest::newRow("file where the package has a folder")
        << QStringLiteral("added") << false
        << QStringLiteral("Install error:%1 (a file stands where the package has a folder)");
    QTest::newRow("the installation is a file")
        << QString() << false << QStringLiteral("Install error:%1 (not a folder)");
}

void TestInstallTransaction::conflictsAreNamed()
{
    QFETCH(QString, blocker);
    QFETCH(bool, blockerIsFolder);
    QFETCH(QString, message);
    const QString blocked = QDir::cleanPath(install(blocker));
    if (blocker.isEmpty())
        QVERIFY(QDir(install()).removeRecursively());
    else if (QFileInfo::exists(blocked))
        QVERIFY(QFile::remove(blocked));
    QVERIFY(TestFiles::write(blockerIsFolder ? blocked + QStringLiteral("/inside") : blocked, "in the way"));
    const QMap<QString, QString> before = treeListing(path(QString()));

    QVERIFY(!PackageTree(path(QStringLiteral("new"))).install(install()));
    QCOMPARE(treeListing(path(QString())), before);
    QCOMPARE(logSinceStart(), QStringList(QStringLiteral("[ERROR] ") + message.arg(blocked)));
}

void TestInstallTransaction::fullDiskWhileStaging()
{
    // Past the limit writes fail as they would on a full disk.
    QVERIFY(TestFiles::write(path(QStringLiteral("new/bin/a.dll")), QByteArray(64 * 1024, 'x')));
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit original;
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &original) == 0);
    rlimit limited = original;
    limited.rlim_cur = 16 * 1024;
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &limited) == 0);
    const bool copied = PackageTree(path(QStringLiteral("new"))).install(install());
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &original) == 0);

    QVERIFY(!copied);
    QCOMPARE(treeListing(install()), m_before);
    const QStringList log = logSinceStart();
    QCOMPARE(log.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^\\[ERROR\\] Stage error:%1/\\.update-stage-\\d+-\\d+ \\(File too large\\)$")
                                    .arg(QRegularExpression::escape(QDir::cleanPath(install(QStringLiteral("bin"))))))
                 .match(log.first())
                 .hasMatch(),
             qPrintable(log.first()));
}

void TestInstallTransaction::installationKeepsItsOwner()
{
    if (::geteuid() != 0)
        QSKIP("giving an installation to another user takes root");
    const QStringList before = treeListing(install()).keys() << QString();
    for (const QString &entry : before)
        QVERIFY(::lchown(install(entry).toLocal8Bit().constData(), 1234, 5678) == 0);

    QVERIFY(PackageTree(path(QStringLiteral("new"))).install(install()));
    const QStringList after = treeListing(install()).keys() << QString();
    for (const QString &entry : after) {
        const QFileInfo info(install(entry));
        QVERIFY2(info.ownerId() == 1234 && info.groupId() == 5678, qPrintable(entry));
    }
}

void TestInstallTransaction::missingInstallationFolderIsCreated()
{
    // Relative folders name the same trees.
    QVERIFY(QDir::setCurrent(path(QString())));
    QVERIFY(PackageTree(QStringLiteral("new")).install(QStringLiteral("missing/install")));
    QCOMPARE(treeListing(path(QStringLiteral("missing/install"))), treeListing(path(QStringLiteral("new"))));
}

void TestInstallTransaction::pathsOutsideTheInstallationAreRefused_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("file");
    QTest::newRow("parent folder") << QString() << QStringLiteral("../outside.txt");
    QTest::newRow("absolute") << QString() << QStringLiteral("/etc/outside.txt");
    // A separator on Windows.
    QTest::newRow("backslash") << QString() << QStringLiteral("bin\\..\\..\\outside.txt");
    QTest::newRow("drive") << QStringLiteral("C:") << QStringLiteral("C:/outside.txt");
    QTest::newRow("empty component") << QString() << QStringLiteral("bin//a.dll");
}

void TestInstallTransaction::pathsOutsideTheInstallationAreRefused()
{
    QFETCH(QString, folder);
    QFETCH(QString, file);
    InstallTransaction transaction(install());
    QVERIFY(!transaction.plan(folder.isEmpty() ? QStringList() : QStringList(folder), {QStringLiteral("a.txt"), file}));
    QCOMPARE(treeListing(install()), m_before);
    const QString refused = folder.isEmpty() ? file : folder;
    QCOMPARE(logSinceStart(),
             QStringList(QStringLiteral("[ERROR] Install error:%1 (not a path inside the installation)").arg(refused)));
}

QTEST_GUILESS_MAIN(TestInstallTransaction)
#include "tst_installtransaction.moc"
