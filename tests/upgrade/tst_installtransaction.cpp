#include "common/filesystem.h"
#include "tests/support/testplatform.h"
#include "tests/support/treelisting.h"
#include "tests/support/undeletablefile.h"
#include "tests/upgrade/packagetree.h"
#include "tools/devsupport/testfiles.h"
#include "tools/devsupport/zipbuilder.h"
#include "upgrade/installjournal.h"
#include "upgrade/installrecovery.h"
#include "upgrade/installtransaction.h"
#include "upgrade/journalrecords.h"
#include "upgrade/leftoverlist.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// How far an update got before its process ended.
enum class Reached { Plan, Stage, Swap, CommitRecord };

QStringList allLogLines()
{
    return TestFiles::logMessages(TestFiles::reportLog());
}

QByteArray identityOf(const QString &path)
{
    FileSystem::Identity identity;
    std::string reason;
    FileSystem::identityAt(path.toStdString(), identity, reason);
    return JournalRecords::identityText(identity);
}

// Files the installation holds with the package's bytes already: one as it
// is, one whose mode the package changes.
const QStringList unchangedFiles{QStringLiteral("same.txt"), QStringLiteral("tools/run.sh")};
// Where files have Unix modes, the one whose mode the package changes gets
// it in place, and a roll-back counts its old mode as a file restored.
#ifdef Q_OS_WIN
constexpr int modesRestored = 0;
#else
constexpr int modesRestored = 1;
#endif

// The journal of a run that reached the swap holds 22 records: the header,
// 2 added folders, 8 files, "planned", 2 folders made, 6 files staged and 2
// found unchanged.
constexpr int recordsAtTheSwap = 22;

// How the journal of a run that reached the swap is damaged in a row of
// the journal-damage table.
enum class Damage { TornAfter, TornInside, ZerosFromInside, FlippedByte, OtherInstallation, OtherVersion, WritableByOthers,
                    OtherOwner };

} // namespace

Q_DECLARE_METATYPE(Reached)
Q_DECLARE_METATYPE(Damage)

// The staged install in-process: what each phase leaves behind when the
// process ends after it, what the next start makes of it, whatever the user
// did meanwhile and however its journal was damaged, and how every failure
// is named.
class TestInstallTransaction : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void updateLeavesNothingBehind();
    void endedProcessIsRecoveredAtTheNextStart_data();
    void endedProcessIsRecoveredAtTheNextStart();
    void recoveryKeepsWhatItCannotProve();
    void failedSwapIsRolledBack();
    void vanishedBackupIsReportedNeverRestored();
    void foreignJournalIsNeverReplayed_data();
    void foreignJournalIsNeverReplayed();
    void journalDamageIsNeverReplayedWrongly_data();
    void journalDamageIsNeverReplayedWrongly();
    void conflictsAreNamed_data();
    void conflictsAreNamed();
    void fileChangedSinceThePlanIsNotSwapped();
    void missingInstallationFolderIsCreated();
    void failedUpdateRemovesTheInstallationFolderItMade_data();
    void failedUpdateRemovesTheInstallationFolderItMade();
    void backupThatCannotGoIsTriedAtEveryStart();
    void leftoversOfEarlierRunsGoWithTheNextUpdate();
    void pathsOutsideTheInstallationAreRefused_data();
    void pathsOutsideTheInstallationAreRefused();

private:
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    QString install(const QString &relative = QString()) const { return path(QStringLiteral("install/") + relative); }
    QString root() const { return QDir::cleanPath(install()); }
    // Runs the phases of an update of the package in "new" up to reached and
    // then drops the transaction, as a process that ends there would.
    void runUntil(Reached reached);
    // What a user or the restarted client does after the process ended: its
    // own settings where the package adds profile.ini, and notes in a folder
    // the package adds.
    void writeUsersFiles();
    // The installation after a recovery from any journal: every file there
    // with its old or its new content, and the user's files as the user left
    // them; then an update installs the new version and leaves nothing of
    // ours behind.
    void checkNothingLostNorBlocked();
    // The log lines written since the test began, without time stamps.
    QStringList logSinceStart() const;
    // Staged files, backups, journals and lists of leftovers anywhere in the
    // installation.
    QStringList leftovers() const;
    // The files that held the package's bytes from the start are the very
    // files they were: never moved, written or replaced.
    void checkUnchangedFilesKept() const;
    // The installation updated: the new version, and the files of the old
    // one that the package does not name.
    QMap<QString, QString> updatedListing() const;

    QScopedPointer<QTemporaryDir> m_dir;
    QMap<QString, QString> m_before;
    QMap<QString, QByteArray> m_unchangedIdentities;
    int m_logLinesBefore = 0;
};

void TestInstallTransaction::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    for (const auto &file : {std::make_pair("a.txt", "old a"), std::make_pair("bin/a.dll", "old library"),
                             std::make_pair("bin/old.dll", "kept library"), std::make_pair("user.cfg", "settings")})
        QVERIFY(TestFiles::write(install(QLatin1String(file.first)), file.second));
    // A link that the package replaces with a file; where no link can be
    // made (Wine), a file stands in for it.
    QString noLink;
    if (!TestFiles::makeLink(install(QStringLiteral("gone")), install(QStringLiteral("bin/dangling")), noLink))
        QVERIFY(TestFiles::write(install(QStringLiteral("bin/dangling")), "a file where a link would be"));
    for (const auto &file : {std::make_pair("a.txt", "new a, longer"), std::make_pair("bin/a.dll", "new library"),
                             std::make_pair("bin/dangling", "a file where a link was"),
                             std::make_pair("added/deeper/c.txt", "added"), std::make_pair(".hidden", "hidden"),
                             std::make_pair("profile.ini", "the package's defaults")})
        QVERIFY(TestFiles::write(path(QStringLiteral("new/") + QLatin1String(file.first)), file.second));
    for (const QString &file : unchangedFiles) {
        for (const char *tree : {"install/", "new/"})
            QVERIFY(TestFiles::write(path(QLatin1String(tree) + file), "the same bytes in both versions"));
        const QFile::Permissions readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
        const QFile::Permissions runnable = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        QVERIFY(QFile::setPermissions(install(file), readable));
        QVERIFY(QFile::setPermissions(path(QStringLiteral("new/") + file),
                                      file == QLatin1String("tools/run.sh") ? readable | runnable : readable));
        m_unchangedIdentities.insert(file, identityOf(install(file)));
    }
    m_before = treeListing(install());
    m_logLinesBefore = allLogLines().size();
}

QStringList TestInstallTransaction::logSinceStart() const
{
    return allLogLines().mid(m_logLinesBefore);
}

void TestInstallTransaction::checkUnchangedFilesKept() const
{
    for (const QString &file : unchangedFiles)
        QVERIFY2(identityOf(install(file)) == m_unchangedIdentities.value(file), qPrintable(file));
}

QMap<QString, QString> TestInstallTransaction::updatedListing() const
{
    QMap<QString, QString> updated = treeListing(path(QStringLiteral("new")));
    for (const char *kept : {"bin/old.dll", "user.cfg"})
        updated.insert(QLatin1String(kept), m_before.value(QLatin1String(kept)));
    return updated;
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
    {
        const PackageTree package(path(QStringLiteral("new")));
        InstallTransaction transaction(install());
        QVERIFY(package.plan(transaction));
        if (reached >= Reached::Stage)
            QVERIFY(package.stage(transaction));
        if (reached >= Reached::Swap)
            QVERIFY(transaction.swap());
    }
    // The commit record reaches the disk, and the process ends before it
    // can say so; the journal, which the process held, is free by then.
    if (reached >= Reached::CommitRecord) {
        QFile journal(InstallJournal::path(install()));
        QVERIFY(journal.open(QIODevice::Append));
        const QByteArray record = JournalRecords::seal({"committed"});
        QVERIFY(journal.write(record) == record.size());
    }
}

void TestInstallTransaction::writeUsersFiles()
{
    QVERIFY(TestFiles::write(install(QStringLiteral("profile.ini")), "the user's settings"));
    QVERIFY(TestFiles::write(install(QStringLiteral("added/deeper/notes.txt")), "the user's notes"));
}

void TestInstallTransaction::checkNothingLostNorBlocked()
{
    const QMap<QString, QString> newVersion = treeListing(path(QStringLiteral("new")));
    QMap<QString, QString> now = treeListing(install());
    for (auto entry = m_before.cbegin(); entry != m_before.cend(); ++entry) {
        const QString version = now.value(entry.key());
        QVERIFY2(version == entry.value() || version == newVersion.value(entry.key()), qPrintable(entry.key()));
    }
    QCOMPARE(TestFiles::read(install(QStringLiteral("profile.ini"))), QByteArray("the user's settings"));
    QCOMPARE(TestFiles::read(install(QStringLiteral("added/deeper/notes.txt"))), QByteArray("the user's notes"));

    // A journal set aside for a person to look at is named in the log, and
    // stays; nothing else of ours does.
    QStringList lines;
    QVERIFY(PackageTree(path(QStringLiteral("new"))).install(install(), &lines));
    now = treeListing(install());
    for (const QString &entry : now.keys()) {
        if (QFileInfo(entry).fileName().startsWith(QLatin1String(".update-journal-not-replayed-"))) {
            QVERIFY2(logSinceStart().join(QLatin1Char('\n')).contains(install(entry)), qPrintable(entry));
            now.remove(entry);
        }
    }
    QMap<QString, QString> expected = updatedListing();
    expected.insert(QStringLiteral("added/deeper/notes.txt"), now.value(QStringLiteral("added/deeper/notes.txt")));
    QCOMPARE(now, expected);
    QCOMPARE(TestFiles::read(install(QStringLiteral("added/deeper/notes.txt"))), QByteArray("the user's notes"));
    checkUnchangedFilesKept();
}

void TestInstallTransaction::updateLeavesNothingBehind()
{
    QStringList lines;
    QVERIFY(PackageTree(path(QStringLiteral("new"))).install(install(), &lines));
    QCOMPARE(lines, QStringList());
    QCOMPARE(treeListing(install()), updatedListing());
    checkUnchangedFilesKept();
    QVERIFY(recoverInstallation(install()));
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
    // The mode that the swap set in place counts as a file restored.
    QTest::newRow("files swapped") << Reached::Swap << false << rolledBack.arg(3 + modesRestored).arg(3).arg(2);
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

    QVERIFY(recoverInstallation(install()));
    QCOMPARE(leftovers(), QStringList());
    QCOMPARE(logSinceStart(),
             QStringList({QStringLiteral("[INFO] Found the journal of an interrupted update of %1.").arg(root()), message}));
    checkUnchangedFilesKept();
    QCOMPARE(treeListing(install()), newVersion ? updatedListing() : m_before);
}

void TestInstallTransaction::recoveryKeepsWhatItCannotProve()
{
    runUntil(Reached::Swap);
    writeUsersFiles();
    // A file of another run's name that the journal does not account for.
    const QString stranger = install(QStringLiteral("bin/.update-backup-0123456789abcdef-1"));
    QVERIFY(TestFiles::write(stranger, "not this run's"));

    QVERIFY(recoverInstallation(install()));
    const QString notEmpty = TestPlatform::folderNotEmptyText();
    QCOMPARE(logSinceStart(),
             QStringList({QStringLiteral("[INFO] Found the journal of an interrupted update of %1.").arg(root()),
                          QStringLiteral("[WARN] Kept %1/profile.ini: not what the update left there.").arg(root()),
                          QStringLiteral("[WARN] Remove error:%1/added/deeper (%2)").arg(root(), notEmpty),
                          QStringLiteral("[WARN] Remove error:%1/added (%2)").arg(root(), notEmpty),
                          QStringLiteral("[INFO] Rolled back the interrupted update: %1 files restored, 2 added files "
                                         "and 0 added folders removed; the paths above are left as they are.")
                              .arg(3 + modesRestored)}));
    QCOMPARE(TestFiles::read(stranger), QByteArray("not this run's"));
    QMap<QString, QString> expected = m_before;
    for (const char *users : {"profile.ini", "added", "added/deeper", "added/deeper/notes.txt",
                              "bin/.update-backup-0123456789abcdef-1"})
        expected.insert(QLatin1String(users), treeListing(install()).value(QLatin1String(users)));
    QCOMPARE(treeListing(install()), expected);

    // The update that follows takes the stranger away, as the journal that
    // could have named it is gone.
    QStringList lines;
    QVERIFY(PackageTree(path(QStringLiteral("new"))).install(install(), &lines));
    QCOMPARE(lines, QStringList(QStringLiteral("Removed 1 staged and backup files that earlier updates left in %1 and "
                                               "no journal accounts for.")
                                    .arg(root())));
    QVERIFY(!QFileInfo::exists(stranger));
    QCOMPARE(TestFiles::read(install(QStringLiteral("added/deeper/notes.txt"))), QByteArray("the user's notes"));
}

void TestInstallTransaction::failedSwapIsRolledBack()
{
    const PackageTree package(path(QStringLiteral("new")));
    InstallTransaction transaction(install());
    QVERIFY(package.plan(transaction));
    QVERIFY(package.stage(transaction));
    // The staged copy of the last file vanishes before the swap reaches it.
    const QStringList staged = scratchFiles(install(QStringLiteral("bin")), "stage");
    QCOMPARE(staged.size(), 2);
    const QString lost = install(QStringLiteral("bin/") + staged.last());
    QVERIFY(QFile::remove(lost));

    QVERIFY(!transaction.swap());
    QCOMPARE(transaction.errorString(), QStringLiteral("Swap error:%1 (%2)").arg(lost, TestPlatform::missingFileText()));
    QVERIFY(transaction.rollBack());
    QCOMPARE(treeListing(install()), m_before);
}

void TestInstallTransaction::vanishedBackupIsReportedNeverRestored()
{
    const PackageTree package(path(QStringLiteral("new")));
    {
        InstallTransaction transaction(install());
        QVERIFY(package.plan(transaction) && package.stage(transaction) && transaction.swap());
        const QStringList backups = scratchFiles(install(), "backup");
        QCOMPARE(backups.size(), 1);
        QVERIFY(QFile::remove(install(backups.first())));

        QVERIFY(!transaction.rollBack());
        QCOMPARE(transaction.errorString(),
                 QStringLiteral("Restore error:%1/%2 (the backup is gone)").arg(root(), backups.first()));
    }
    // Everything else is back, and a.txt keeps its new version rather than
    // none; the journal stays for the next start, which says the same and
    // goes on.
    QCOMPARE(TestFiles::read(install(QStringLiteral("bin/a.dll"))), QByteArray("old library"));
    QCOMPARE(TestFiles::read(install(QStringLiteral("a.txt"))), QByteArray("new a, longer"));
    QVERIFY(!QFileInfo::exists(install(QStringLiteral("added"))));
    QVERIFY(QFileInfo::exists(InstallJournal::path(install())));

    QVERIFY(recoverInstallation(install()));
    const QStringList log = logSinceStart();
    QCOMPARE(log.size(), 3);
    QVERIFY2(log.at(1).startsWith(QStringLiteral("[WARN] Restore error:%1/.update-backup-").arg(root()))
                 && log.at(1).endsWith(QLatin1String(" (the backup is gone)")),
             qPrintable(log.at(1)));
    QCOMPARE(log.at(2), QStringLiteral("[INFO] Rolled back the interrupted update: 0 files restored, 0 added files and "
                                       "0 added folders removed; the paths above are left as they are."));
    QCOMPARE(leftovers(), QStringList());
    QVERIFY(package.install(install()));
}

void TestInstallTransaction::foreignJournalIsNeverReplayed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("writable by others") << QStringLiteral("writable") << QStringLiteral("writable by other users");
    QTest::newRow("a link") << QStringLiteral("link") << QStringLiteral("not a regular file");
    QTest::newRow("another owner") << QStringLiteral("owner") << TestPlatform::anotherOwnerText();
}

void TestInstallTransaction::foreignJournalIsNeverReplayed()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    // Replayed, this journal would put the planted "backup" over a.txt.
    QVERIFY(TestFiles::write(install(QStringLiteral(".update-backup-1-1")), "planted"));
    const QByteArray journal = JournalRecords::seal({"update-journal", "2", JournalRecords::textField(root()), "1:1"})
                               + JournalRecords::seal({"file", "a.txt", ".update-stage-1-2", ".update-backup-1-1", "1:1/7/0"})
                               + JournalRecords::seal({"planned"});
    const QString written = kind == QLatin1String("link") ? path(QStringLiteral("elsewhere")) : InstallJournal::path(install());
    QVERIFY(TestFiles::write(written, journal));
    QString refused;
    if (kind == QLatin1String("link"))
        MAKE_LINK_OR_SKIP(written, InstallJournal::path(install()));
    else if (kind == QLatin1String("writable"))
        QVERIFY2(TestPlatform::letOthersWrite(written, refused), qPrintable(refused));
    else if (!TestPlatform::giveToAnotherUser(written, refused))
        QSKIP(qPrintable(refused));
    const QMap<QString, QString> before = treeListing(install());

    QVERIFY(recoverInstallation(install()));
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

void TestInstallTransaction::journalDamageIsNeverReplayedWrongly_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<int>("record");
    // Torn after the last record is the whole journal.
    for (int record = 0; record <= recordsAtTheSwap; ++record)
        QTest::addRow("torn after %d records", record) << Damage::TornAfter << record;
    for (int record = 0; record < recordsAtTheSwap; ++record)
        QTest::addRow("torn inside record %d", record) << Damage::TornInside << record;
    for (const int record : {0, 10, 11, 21})
        QTest::addRow("zeros from inside record %d on", record) << Damage::ZerosFromInside << record;
    for (const int record : {0, 3, 11, 12, 14, 20, 21})
        QTest::addRow("a byte flipped in record %d", record) << Damage::FlippedByte << record;
    QTest::newRow("of another installation") << Damage::OtherInstallation << 0;
    QTest::newRow("of another version") << Damage::OtherVersion << 0;
    QTest::newRow("writable by others") << Damage::WritableByOthers << 0;
    QTest::newRow("owned by another user") << Damage::OtherOwner << 0;
}

void TestInstallTransaction::journalDamageIsNeverReplayedWrongly()
{
    QFETCH(Damage, damage);
    QFETCH(int, record);
    runUntil(Reached::Swap);
    writeUsersFiles();
    const QString journalPath = InstallJournal::path(install());
    QByteArray journal = TestFiles::read(journalPath);
    QList<int> ends;
    for (int end = journal.indexOf('\n'); end >= 0; end = journal.indexOf('\n', end + 1))
        ends << end + 1;
    QCOMPARE(ends.size(), recordsAtTheSwap);
    const int start = record == 0 ? 0 : ends.value(record - 1);
    const int inside = start + (ends.value(record, journal.size()) - start) / 2;
    switch (damage) {
    case Damage::TornAfter:
        journal.truncate(start);
        break;
    case Damage::TornInside:
        journal.truncate(inside);
        break;
    case Damage::ZerosFromInside:
        journal = journal.left(inside) + QByteArray(journal.size() - inside, '\0');
        break;
    case Damage::FlippedByte:
        journal[inside] = char(journal.at(inside) ^ 0x20);
        break;
    case Damage::OtherInstallation: {
        const QByteArray header = JournalRecords::seal({"update-journal", "2", JournalRecords::textField(path(QStringLiteral("other"))), "1:2"});
        journal = header + journal.mid(ends.first());
        break;
    }
    case Damage::OtherVersion:
        journal = "update-journal 3\n" + journal.mid(ends.first());
        break;
    case Damage::WritableByOthers:
    case Damage::OtherOwner:
        break;
    }
    QVERIFY(TestFiles::write(journalPath, journal));
    QString refused;
    if (damage == Damage::WritableByOthers)
        QVERIFY2(TestPlatform::letOthersWrite(journalPath, refused), qPrintable(refused));
    if (damage == Damage::OtherOwner && !TestPlatform::giveToAnotherUser(journalPath, refused))
        QSKIP(qPrintable(refused));

    QVERIFY(recoverInstallation(install()));
    QVERIFY(!QFileInfo::exists(journalPath));
    checkNothingLostNorBlocked();
}

void TestInstallTransaction::conflictsAreNamed_data()
{
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("folder where the package has a file")
        << QStringLiteral("a.txt") << QStringLiteral("folder")
        << QStringLiteral("Install error:%1 (a folder stands where the package has a file)");
    QTest::newRow("file where the package has a folder")
        << QStringLiteral("added") << QStringLiteral("file")
        << QStringLiteral("Install error:%1 (a file stands where the package has a folder)");
    // Whatever the package wrote below it would land wherever it leads.
    QTest::newRow("link where the package has a folder")
        << QStringLiteral("added") << QStringLiteral("link")
        << QStringLiteral("Install error:%1 (a link stands where the package has a folder)");
    QTest::newRow("the installation is a file")
        << QString() << QStringLiteral("file") << QStringLiteral("Install error:%1 (not a folder)");
    QTest::newRow("the installation is a link")
        << QString() << QStringLiteral("link") << QStringLiteral("Install error:%1 (not a folder)");
}

void TestInstallTransaction::conflictsAreNamed()
{
    QFETCH(QString, blocker);
    QFETCH(QString, kind);
    QFETCH(QString, message);
    const QString blocked = QDir::cleanPath(install(blocker));
    if (blocker.isEmpty())
        QVERIFY(QDir(install()).removeRecursively());
    else if (QFileInfo::exists(blocked))
        QVERIFY(QFile::remove(blocked));
    const QString elsewhere = path(QStringLiteral("elsewhere"));
    if (kind == QLatin1String("link")) {
        QVERIFY(QDir().mkpath(elsewhere));
        MAKE_LINK_OR_SKIP(elsewhere, blocked);
    } else {
        QVERIFY(TestFiles::write(kind == QLatin1String("folder") ? blocked + QStringLiteral("/inside") : blocked, "in the way"));
    }
    const QMap<QString, QString> before = treeListing(path(QString()));

    QStringList lines;
    QVERIFY(!PackageTree(path(QStringLiteral("new"))).install(install(), &lines));
    QCOMPARE(treeListing(path(QString())), before);
    QCOMPARE(lines, QStringList(message.arg(blocked)));
}

void TestInstallTransaction::fileChangedSinceThePlanIsNotSwapped()
{
    const PackageTree package(path(QStringLiteral("new")));
    InstallTransaction transaction(install());
    QVERIFY(package.plan(transaction) && package.stage(transaction));
    // Written meanwhile by someone else: as a backup, it could not be told
    // from a file that is not the update's own.
    QVERIFY(TestFiles::write(install(QStringLiteral("bin/a.dll")), "patched library"));

    QVERIFY(!transaction.swap());
    QCOMPARE(transaction.errorString(),
             QStringLiteral("Swap error:%1/bin/a.dll (changed since the update began)").arg(root()));
    QVERIFY(transaction.rollBack());
    QMap<QString, QString> expected = m_before;
    expected.insert(QStringLiteral("bin/a.dll"), treeListing(install()).value(QStringLiteral("bin/a.dll")));
    QCOMPARE(treeListing(install()), expected);
    QCOMPARE(TestFiles::read(install(QStringLiteral("bin/a.dll"))), QByteArray("patched library"));
}

void TestInstallTransaction::missingInstallationFolderIsCreated()
{
    // Relative folders name the same trees. Windows keeps a process's
    // current folder from being removed, so it goes back afterwards.
    const QString previous = QDir::currentPath();
    const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
    QVERIFY(QDir::setCurrent(path(QString())));
    QVERIFY(PackageTree(QStringLiteral("new")).install(QStringLiteral("missing/install")));
    QCOMPARE(treeListing(path(QStringLiteral("missing/install"))), treeListing(path(QStringLiteral("new"))));
}

void TestInstallTransaction::failedUpdateRemovesTheInstallationFolderItMade_data()
{
    QTest::addColumn<bool>("usersFile");
    QTest::newRow("nothing else in it") << false;
    QTest::newRow("a file of the user's in it") << true;
}

void TestInstallTransaction::failedUpdateRemovesTheInstallationFolderItMade()
{
    QFETCH(bool, usersFile);
    const QString made = path(QStringLiteral("missing/install"));
    const PackageTree package(path(QStringLiteral("new")));
    InstallTransaction transaction(made);
    QVERIFY(package.plan(transaction) && package.stage(transaction));
    // The swap fails on a staged copy that vanished.
    const QStringList staged = scratchFiles(made, "stage");
    QVERIFY(!staged.isEmpty());
    QVERIFY(QFile::remove(made + QLatin1Char('/') + staged.first()));
    if (usersFile)
        QVERIFY(TestFiles::write(made + QStringLiteral("/notes.txt"), "the user's"));
    QVERIFY(!transaction.swap());

    QCOMPARE(transaction.rollBack(), !usersFile);
    if (!usersFile) {
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("missing"))));
        return;
    }
    QCOMPARE(transaction.errorString(), QStringLiteral("Remove error:%1 (%2)").arg(made, TestPlatform::folderNotEmptyText()));
    QCOMPARE(treeListing(path(QStringLiteral("missing"))).keys(),
             QStringList({QStringLiteral("install"), QStringLiteral("install/notes.txt")}));
}

void TestInstallTransaction::backupThatCannotGoIsTriedAtEveryStart()
{
    const PackageTree package(path(QStringLiteral("new")));
    InstallTransaction transaction(install());
    QVERIFY(package.plan(transaction) && package.stage(transaction) && transaction.swap());
    const QStringList backups = scratchFiles(install(), "backup");
    QCOMPARE(backups.size(), 1);
    const QString stuck = install(backups.first());
    UndeletableFile held(stuck);
    if (!held.isHeld())
        QSKIP(qPrintable(held.problem()));
    const QString notPermitted = TestPlatform::undeletableFileText();

    // The update is done all the same, and nobody is locked out.
    QVERIFY(transaction.commit());
    QCOMPARE(transaction.warningString(), QStringLiteral("Remove error:%1 (%2)").arg(QDir::cleanPath(stuck), notPermitted));
    QVERIFY(!QFileInfo::exists(InstallJournal::path(install())));
    QVERIFY(QFileInfo::exists(LeftoverList::path(install())));
    QVERIFY(recoverInstallation(install()));
    QCOMPARE(logSinceStart(), QStringList(QStringLiteral("[WARN] Remove error:%1 (%2)").arg(QDir::cleanPath(stuck), notPermitted)));

    held.release();
    QVERIFY(recoverInstallation(install()));
    QCOMPARE(logSinceStart().mid(1), QStringList(QStringLiteral("[INFO] Removed 1 files that earlier updates could not "
                                                                "remove from %1.")
                                                     .arg(root())));
    QCOMPARE(leftovers(), QStringList());
}

void TestInstallTransaction::leftoversOfEarlierRunsGoWithTheNextUpdate()
{
    // Scratch names of earlier runs, of this version and of one that named
    // them after its process ID, that no journal accounts for.
    const QStringList strangers{QStringLiteral(".update-backup-0123456789abcdef-1"), QStringLiteral("bin/.update-stage-42-7"),
                                QStringLiteral("added/.update-stage-0123456789abcdef-2")};
    for (const QString &stranger : strangers)
        QVERIFY(TestFiles::write(install(stranger), "left by an earlier run"));
    // Names like them that this updater never gives out.
    QVERIFY(TestFiles::write(install(QStringLiteral(".update-backup-notes.txt")), "the user's"));
    QVERIFY(QDir().mkpath(install(QStringLiteral("bin/.update-stage-1-1"))));

    QStringList lines;
    QVERIFY(PackageTree(path(QStringLiteral("new"))).install(install(), &lines));
    QCOMPARE(lines, QStringList(QStringLiteral("Removed 3 staged and backup files that earlier updates left in %1 and "
                                               "no journal accounts for.")
                                    .arg(root())));
    QCOMPARE(leftovers(), QStringList({QStringLiteral(".update-backup-notes.txt"), QStringLiteral("bin/.update-stage-1-1")}));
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
    QCOMPARE(transaction.errorString(), QStringLiteral("Install error:%1 (not a path inside the installation)").arg(refused));
}

QTEST_GUILESS_MAIN(TestInstallTransaction)
#include "tst_installtransaction.moc"
