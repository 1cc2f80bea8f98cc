#include "common/filesystem.h"
#include "tests/support/treelisting.h"
#include "tools/devsupport/loopbackhttpserver.h"
#include "tools/devsupport/testfiles.h"
#include "tools/devsupport/updaterrun.h"
#include "tools/devsupport/zipbuilder.h"
#include "upgrade/journalrecords.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <tuple>

namespace {

const QString executable = QStringLiteral(UPDATE_EXECUTABLE);
const QString crashPoint = QStringLiteral(CRASHPOINT_LIBRARY);
// The version the interrupted runs install, and the next one, which no
// longer carries profile.ini.
const QString packageName = QStringLiteral("setup_3.0.zip");
const QString nextPackageName = QStringLiteral("setup_3.1.zip");
constexpr int PackageFiles = 300;
// The installation holds the older version of the first files; the rest,
// and the folder "extras", are new.
constexpr int InstalledFiles = 270;
constexpr int ExtraFiles = 20;

QByteArray content(const char *version, int number)
{
    QByteArray bytes = QByteArray(version) + " of file " + QByteArray::number(number) + "\n";
    return bytes.repeated(1 + number % 97);
}

QString packageFile(int number)
{
    return QStringLiteral("part%1/file%2.dat").arg(number % 5).arg(number);
}

// What the user, or the client started again, does after an update was
// ended and before the next start.
enum class UserAction { WritesWhereThePackageAddsAFile, WritesIntoAFolderThePackageAdds, DeletesAFileThePackageReplaces,
                        HoldsAFileOpen };

} // namespace

Q_DECLARE_METATYPE(UserAction)

// Real update runs, each ended at an exact moment by SIGKILL (a preloaded
// library stands in for the power cut, the crash or the user who ends the
// task), followed by normal runs. The installation must never be left a mix
// of two versions that no journal describes, and the next run must repair it
// and leave no staged file, backup or journal behind.
class TestInterruptedUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void killedRunIsRepairedByTheNext_data();
    void killedRunIsRepairedByTheNext();
    void failedRemovalDuringTheRollBackIsReported();
    void unreadableJournalIsSetAsideAndTheUpdateGoesOn();
    void usersFilesOutliveAKilledRunAndTheNextUpdate_data();
    void usersFilesOutliveAKilledRunAndTheNextUpdate();
    void usersFilesOutliveTheRecoveryWhenTheNextDownloadFails();
    void failedFlushOfTheCommitRecordLeavesTheUpdateForTheNextStart();
    void installationGivenAsALinkIsUpdatedWhereItLeads();

private:
    struct Package
    {
        QString name;
        QString md5;
    };

    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    QString install() const { return path(QStringLiteral("install")); }
    QStringList arguments(const Package &package, const QString &installPath);
    // Runs the updater with the rules of the crash library (none for a
    // normal run) on package, by default the one the interrupted runs
    // install; returns the run's report log.
    QString run(const QString &crashRules, int &exitCode, const Package *package = nullptr);

    LoopbackHttpServerThread m_http;
    QScopedPointer<QTemporaryDir> m_dir;
    Package m_package;
    qint64 m_packageBytes = 0;
    Package m_nextPackage;
    QMap<QString, QString> m_oldVersion;
    QMap<QString, QString> m_newVersion;
    QMap<QString, QString> m_nextVersion;
    int m_runs = 0;
};

void TestInterruptedUpdate::initTestCase()
{
    QString error;
    QVERIFY2(m_http.start(error), qPrintable(error));
}

void TestInterruptedUpdate::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    // Each file is written into the tree of each version that has it.
    ZipBuilder package;
    ZipBuilder nextPackage;
    m_packageBytes = 0;
    const auto addFile = [&](const QString &name, const QByteArray &bytes, bool inNext) {
        package.file(name, bytes);
        m_packageBytes += bytes.size();
        QVERIFY(TestFiles::write(path(QStringLiteral("new/") + name), bytes));
        if (!inNext)
            return;
        nextPackage.file(name, bytes);
        QVERIFY(TestFiles::write(path(QStringLiteral("next/") + name), bytes));
    };
    for (int number = 0; number < PackageFiles; ++number) {
        addFile(packageFile(number), content("version 3", number), true);
        if (number < InstalledFiles)
            QVERIFY(TestFiles::write(path(QStringLiteral("install/") + packageFile(number)), content("version 2", number)));
    }
    for (int number = 0; number < ExtraFiles; ++number)
        addFile(QStringLiteral("extras/tool%1.dat").arg(number), content("extra", number), true);
    addFile(QStringLiteral("profile.ini"), "the package's defaults", false);
    for (const QString &kept : {QStringLiteral("user.cfg"), QStringLiteral("part0/local.ini")}) {
        for (const char *tree : {"install/", "new/", "next/"})
            QVERIFY(TestFiles::write(path(QLatin1String(tree) + kept), "the user's"));
    }
    const struct
    {
        const ZipBuilder &zip;
        Package &served;
        QString name;
    } packages[] = {{package, m_package, packageName}, {nextPackage, m_nextPackage, nextPackageName}};
    for (const auto &each : packages) {
        each.served.name = each.name;
        const QString file = path(QStringLiteral("served/") + each.name);
        QVERIFY(each.zip.write(file));
        each.served.md5 = QString::fromLatin1(QCryptographicHash::hash(TestFiles::read(file), QCryptographicHash::Md5).toHex());
        m_http.server().serveFile(QStringLiteral("/pkg/") + each.name, file);
    }
    // The client only records that it was started again.
    QVERIFY(TestFiles::write(path(QStringLiteral("client/Lumacast.exe")), "#!/bin/sh\necho started >> \"$0.starts\"\n"));
    QVERIFY(QFile::setPermissions(path(QStringLiteral("client/Lumacast.exe")), QFile::ReadOwner | QFile::ExeOwner));
    m_oldVersion = treeListing(install());
    m_newVersion = treeListing(path(QStringLiteral("new")));
    m_nextVersion = treeListing(path(QStringLiteral("next")));
}

QStringList TestInterruptedUpdate::arguments(const Package &package, const QString &installPath)
{
    return {QStringLiteral("--DownloadAddress"), m_http.server().url(QStringLiteral("/pkg/") + package.name).toString(),
            QStringLiteral("--DownLoadFileMD5"), package.md5,
            QStringLiteral("--LumacastUpdatePath"), installPath,
            QStringLiteral("--LumacastProgressPath"), path(QStringLiteral("client/")),
            QStringLiteral("--LumacastKillTryNum"), QStringLiteral("1"),
            QStringLiteral("--LumacastKillTryInterval"), QStringLiteral("1")};
}

QString TestInterruptedUpdate::run(const QString &crashRules, int &exitCode, const Package *package)
{
    UpdaterRun updater(executable, path(QStringLiteral("data%1").arg(++m_runs)));
    if (!crashRules.isEmpty()) {
        updater.setEnvironmentVariable(QStringLiteral("LD_PRELOAD"), crashPoint);
        updater.setEnvironmentVariable(QStringLiteral("CRASHPOINT"), crashRules);
    }
    exitCode = -2000;
    if (!updater.start(arguments(package ? *package : m_package, install())))
        return QString();
    if (crashRules.contains(QLatin1String("fail:")))
        updater.closeErrorBox();
    if (updater.waitForExit())
        exitCode = updater.exitCode();
    return updater.reportLog();
}

void TestInterruptedUpdate::killedRunIsRepairedByTheNext_data()
{
    QTest::addColumn<QStringList>("crashRules");
    QTest::addColumn<QString>("repair");
    const QString stage = QStringLiteral(".update-stage-");
    const QString backup = QStringLiteral(".update-backup-");
    const QString rolledBack = QStringLiteral("Rolled back the interrupted update:");
    const QString finished = QStringLiteral("Finished the interrupted update:");
    const QString failSwap = QStringLiteral("fail:rename:%1:150:%2").arg(stage).arg(EIO);
    // The installation's own files: only a roll-back or a recovery removes
    // any of them.
    const QString installed = QStringLiteral("/install/part");

    // The installed files of the older version have the size of the new
    // ones: each is read and compared before it is staged.
    QTest::newRow("while comparing") << QStringList{QStringLiteral("kill:read:%1:100").arg(installed)} << rolledBack;
    QTest::newRow("while staging") << QStringList{QStringLiteral("kill:create:%1:150").arg(stage)} << rolledBack;
    QTest::newRow("at the first swap rename") << QStringList{QStringLiteral("kill:rename:%1:1").arg(backup)} << rolledBack;
    QTest::newRow("in the middle of the swap") << QStringList{QStringLiteral("kill:rename:.update-:300")} << rolledBack;
    QTest::newRow("just before the backups go") << QStringList{QStringLiteral("kill:unlink:%1:1").arg(backup)} << finished;
    QTest::newRow("while the backups go") << QStringList{QStringLiteral("kill:unlink:%1:100").arg(backup)} << finished;
    QTest::newRow("during a roll-back")
        << QStringList{failSwap + QStringLiteral(",kill:unlink:%1:40").arg(installed)} << rolledBack;
    QTest::newRow("during the recovery too")
        << QStringList{QStringLiteral("kill:rename:.update-:300"), QStringLiteral("kill:unlink:%1:30").arg(installed)}
        << rolledBack;
}

void TestInterruptedUpdate::killedRunIsRepairedByTheNext()
{
    QFETCH(QStringList, crashRules);
    QFETCH(QString, repair);
    for (const QString &rules : qAsConst(crashRules)) {
        int exitCode = 0;
        const QString log = run(rules, exitCode);
        QVERIFY2(exitCode == -1000, qPrintable(QStringLiteral("exit code %1 with %2:\n%3").arg(exitCode).arg(rules, log)));
        // Ended at any moment, the installation is either one version or the
        // other, or the journal is there for the next start.
        const QMap<QString, QString> now = treeListing(install());
        QVERIFY2(now.contains(QStringLiteral(".update-journal")) || now == m_oldVersion || now == m_newVersion,
                 qPrintable(rules));
    }

    int exitCode = 0;
    const QString log = run(QString(), exitCode);
    QVERIFY2(exitCode == 0, qPrintable(log));
    QVERIFY2(log.contains(repair), qPrintable(log));
    QVERIFY2(!log.contains(QLatin1String("[ERROR]")), qPrintable(log));
    QCOMPARE(treeListing(install()), m_newVersion);
    QTRY_VERIFY(QFileInfo::exists(path(QStringLiteral("client/Lumacast.exe.starts"))));
}

void TestInterruptedUpdate::failedRemovalDuringTheRollBackIsReported()
{
    // The swap fails half way; during the roll-back the first staged file
    // cannot be removed, as if someone held it.
    const QString rules = QStringLiteral("fail:rename:.update-stage-:150:%1,fail:unlink:.update-stage-:1:%2")
                              .arg(EIO)
                              .arg(EACCES);
    int exitCode = 0;
    const QString log = run(rules, exitCode);
    QCOMPARE(exitCode, 255);
    const QStringList lines = TestFiles::logMessages(log);
    QVERIFY2(lines.size() >= 3, qPrintable(log));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\[ERROR\\] Swap error:.*/\\.update-stage-[0-9a-f]{16}-\\d+ \\(%1\\)$")
                                    .arg(QRegularExpression::escape(qt_error_string(EIO))))
                 .match(lines.at(lines.size() - 3))
                 .hasMatch(),
             qPrintable(log));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\[ERROR\\] Remove error:.*/\\.update-stage-[0-9a-f]{16}-\\d+ \\(%1\\)$")
                                    .arg(QRegularExpression::escape(qt_error_string(EACCES))))
                 .match(lines.at(lines.size() - 2))
                 .hasMatch(),
             qPrintable(log));
    QCOMPARE(lines.last(), QStringLiteral("[ERROR] UpgradeLumacast: error!"));
    QVERIFY(QFileInfo::exists(install() + QStringLiteral("/.update-journal")));

    const QString repaired = run(QString(), exitCode);
    QCOMPARE(exitCode, 0);
    QVERIFY2(repaired.contains(QLatin1String("Rolled back the interrupted update: 0 files restored, 0 added files and 0 added folders removed.")),
             qPrintable(repaired));
    QCOMPARE(treeListing(install()), m_newVersion);
}

void TestInterruptedUpdate::unreadableJournalIsSetAsideAndTheUpdateGoesOn()
{
    // A journal of this updater's whose plan names a file it never makes:
    // it cannot be replayed, and it must not stop every later update either.
    const QString journalPath = install() + QStringLiteral("/.update-journal");
    FileSystem::Identity folder;
    std::string reason;
    QVERIFY(FileSystem::identityAt(install().toStdString(), folder, reason));
    const QByteArray journal =
        JournalRecords::seal({"update-journal", "2", JournalRecords::textField(install()),
                              JournalRecords::folderIdentityText(folder)})
        + JournalRecords::seal({"file", "a.txt", "not-a-staged-name", "-", "-"}) + JournalRecords::seal({"planned"});
    QVERIFY(TestFiles::write(journalPath, journal));
    QVERIFY(QFile::setPermissions(journalPath, QFile::ReadOwner | QFile::WriteOwner));
    int exitCode = 0;
    const QStringList lines = TestFiles::logMessages(run(QString(), exitCode));
    QCOMPARE(exitCode, 0);
    QVERIFY(lines.size() > 2);
    QCOMPARE(lines.at(0), QStringLiteral("[WARN] Journal error:%1 (not a journal this updater wrote)").arg(journalPath));
    const QString aside = QDir(install()).entryList({QStringLiteral(".update-journal-not-replayed-*")}, QDir::Files | QDir::Hidden).value(0);
    QCOMPARE(lines.at(1), QStringLiteral("[WARN] Moved the journal above aside to %1/%2 without replaying it; the update "
                                         "that follows installs every file of its package anew.")
                              .arg(install(), aside));
    QMap<QString, QString> now = treeListing(install());
    QCOMPARE(TestFiles::read(install() + QLatin1Char('/') + aside), journal);
    QVERIFY(now.remove(aside) == 1);
    QCOMPARE(now, m_newVersion);
}

void TestInterruptedUpdate::usersFilesOutliveAKilledRunAndTheNextUpdate_data()
{
    QTest::addColumn<QString>("crashRules");
    QTest::addColumn<QString>("repair");
    QTest::addColumn<UserAction>("action");
    const QString rolledBack = QStringLiteral("Rolled back the interrupted update:");
    const QString finished = QStringLiteral("Finished the interrupted update:");
    const QList<std::tuple<const char *, QString, QString>> kills{
        {"killed while staging", QStringLiteral("kill:create:.update-stage-:150"), rolledBack},
        {"killed in the swap", QStringLiteral("kill:rename:.update-:300"), rolledBack},
        {"killed while the backups go", QStringLiteral("kill:unlink:.update-backup-:100"), finished},
        {"killed during a roll-back",
         QStringLiteral("fail:rename:.update-stage-:150:%1,kill:unlink:/install/part:40").arg(EIO), rolledBack}};
    const QList<std::pair<const char *, UserAction>> actions{
        {"the user writes where the package adds a file", UserAction::WritesWhereThePackageAddsAFile},
        {"the user writes into a folder the package adds", UserAction::WritesIntoAFolderThePackageAdds},
        {"the user deletes a file the package replaces", UserAction::DeletesAFileThePackageReplaces},
        {"the user holds a file open", UserAction::HoldsAFileOpen}};
    for (const auto &kill : kills) {
        for (const auto &action : actions)
            QTest::addRow("%s, %s", std::get<0>(kill), action.first) << std::get<1>(kill) << std::get<2>(kill) << action.second;
    }
}

void TestInterruptedUpdate::usersFilesOutliveAKilledRunAndTheNextUpdate()
{
    QFETCH(QString, crashRules);
    QFETCH(QString, repair);
    QFETCH(UserAction, action);
    int exitCode = 0;
    QString log = run(crashRules, exitCode);
    QVERIFY2(exitCode == -1000, qPrintable(QStringLiteral("exit code %1:\n%2").arg(exitCode).arg(log)));

    // The user, or the client started again after the crash.
    QMap<QString, QByteArray> usersFiles;
    QFile held(install() + QStringLiteral("/part2/file2.dat"));
    switch (action) {
    case UserAction::WritesWhereThePackageAddsAFile:
        usersFiles.insert(QStringLiteral("profile.ini"), "the user's settings");
        break;
    case UserAction::WritesIntoAFolderThePackageAdds:
        usersFiles.insert(QStringLiteral("extras/client.log"), "the user's log");
        break;
    case UserAction::DeletesAFileThePackageReplaces:
        QVERIFY(QFile::remove(install() + QStringLiteral("/part1/file1.dat")));
        break;
    case UserAction::HoldsAFileOpen:
        QVERIFY(held.open(QIODevice::ReadOnly));
        break;
    }
    for (auto file = usersFiles.cbegin(); file != usersFiles.cend(); ++file)
        QVERIFY(TestFiles::write(install() + QLatin1Char('/') + file.key(), file.value()));

    log = run(QString(), exitCode, &m_nextPackage);
    held.close();
    QVERIFY2(exitCode == 0, qPrintable(log));
    QVERIFY2(log.contains(repair), qPrintable(log));
    QVERIFY2(!log.contains(QLatin1String("[ERROR]")), qPrintable(log));
    // Every file of the next version in place, the user's files as the user
    // left them, and nothing of the updater's own.
    QMap<QString, QString> now = treeListing(install());
    for (auto file = m_nextVersion.cbegin(); file != m_nextVersion.cend(); ++file)
        QVERIFY2(now.take(file.key()) == file.value(), qPrintable(file.key()));
    for (auto file = usersFiles.cbegin(); file != usersFiles.cend(); ++file) {
        QCOMPARE(TestFiles::read(install() + QLatin1Char('/') + file.key()), file.value());
        now.remove(file.key());
    }
    // The next version does not name the profile.ini of the one before: once
    // that was finished, it stays.
    if (now.contains(QStringLiteral("profile.ini")) && !usersFiles.contains(QStringLiteral("profile.ini"))) {
        QCOMPARE(TestFiles::read(install() + QStringLiteral("/profile.ini")), QByteArray("the package's defaults"));
        now.remove(QStringLiteral("profile.ini"));
    }
    QCOMPARE(now, (QMap<QString, QString>()));
}

void TestInterruptedUpdate::usersFilesOutliveTheRecoveryWhenTheNextDownloadFails()
{
    // Ended right after its journal and the new folder "extras"; then the
    // client starts and writes its settings and its log.
    int exitCode = 0;
    QString log = run(QStringLiteral("kill:create:.update-stage-:1"), exitCode);
    QVERIFY2(exitCode == -1000, qPrintable(log));
    const QMap<QString, QByteArray> usersFiles{{QStringLiteral("profile.ini"), "the user's settings"},
                                               {QStringLiteral("extras/client.log"), "the user's log"}};
    for (auto file = usersFiles.cbegin(); file != usersFiles.cend(); ++file)
        QVERIFY(TestFiles::write(install() + QLatin1Char('/') + file.key(), file.value()));
    QMap<QString, QString> usersInstallation = treeListing(install());
    QVERIFY(usersInstallation.remove(QStringLiteral(".update-journal")) == 1);

    // The next update's download fails its check: only the recovery ran.
    UpdaterRun updater(executable, path(QStringLiteral("failing")));
    Package damaged = m_nextPackage;
    damaged.md5 = QString(32, QLatin1Char('0'));
    QString problem;
    QVERIFY2(updater.runToFailure(arguments(damaged, install()), problem), qPrintable(problem));
    const QStringList lines = TestFiles::logMessages(updater.reportLog());
    QCOMPARE(lines.mid(0, 4),
             QStringList({QStringLiteral("[INFO] Found the journal of an interrupted update of %1.").arg(install()),
                          QStringLiteral("[WARN] Kept %1/profile.ini: not what the update left there.").arg(install()),
                          QStringLiteral("[WARN] Remove error:%1/extras (%2)").arg(install(), qt_error_string(ENOTEMPTY)),
                          QStringLiteral("[INFO] Rolled back the interrupted update: 0 files restored, 0 added files "
                                         "and 0 added folders removed; the paths above are left as they are.")}));
    QCOMPARE(lines.last(), QStringLiteral("[ERROR] DetectFileMD5: error!"));
    QCOMPARE(treeListing(install()), usersInstallation);

    // Nobody is locked out: the update after that one works.
    log = run(QString(), exitCode, &m_nextPackage);
    QVERIFY2(exitCode == 0, qPrintable(log));
    QMap<QString, QString> now = treeListing(install());
    for (auto file = usersFiles.cbegin(); file != usersFiles.cend(); ++file) {
        QCOMPARE(TestFiles::read(install() + QLatin1Char('/') + file.key()), file.value());
        now.remove(file.key());
    }
    QCOMPARE(now, m_nextVersion);
}

void TestInterruptedUpdate::failedFlushOfTheCommitRecordLeavesTheUpdateForTheNextStart()
{
    // The second flush of the journal is that of its commit record. Whether
    // it reached the disk is not known: the run must not roll back over it.
    int exitCode = 0;
    const QString log = run(QStringLiteral("fail:sync:.update-journal:2:%1").arg(EIO), exitCode);
    QCOMPARE(exitCode, 255);
    const QStringList lines = TestFiles::logMessages(log);
    const QString journal = install() + QStringLiteral("/.update-journal");
    QCOMPARE(lines.mid(lines.size() - 3),
             QStringList({QStringLiteral("[ERROR] Journal error:%1 (%2)").arg(journal, qt_error_string(EIO)),
                          QStringLiteral("[ERROR] The update of %1 is left as it is, its new files in place and the old "
                                         "ones in their backups: whether its commit record reached the disk is not "
                                         "known, so the next start finishes or undoes it by what its journal says.")
                              .arg(install()),
                          QStringLiteral("[ERROR] UpgradeLumacast: error!")}));
    // No file was rolled back: each of the package is the new one.
    const QMap<QString, QString> left = treeListing(install());
    for (auto file = m_newVersion.cbegin(); file != m_newVersion.cend(); ++file)
        QVERIFY2(left.value(file.key()) == file.value(), qPrintable(file.key()));
    QVERIFY(left.contains(QStringLiteral(".update-journal")));

    // Here the record did reach the disk: the next start finishes the update.
    const QString repaired = run(QString(), exitCode);
    QCOMPARE(exitCode, 0);
    QVERIFY2(repaired.contains(QLatin1String("[INFO] Finished the interrupted update: its new files were all in place; "
                                             "270 backups removed.")),
             qPrintable(repaired));
    QCOMPARE(treeListing(install()), m_newVersion);
}

void TestInterruptedUpdate::installationGivenAsALinkIsUpdatedWhereItLeads()
{
    // A common layout: the installation path is a link to the folder of the
    // version.
    const QString link = path(QStringLiteral("lumacast"));
    QVERIFY(QFile::link(install(), link));
    UpdaterRun updater(executable, path(QStringLiteral("data")));
    QVERIFY(updater.start(arguments(m_package, link)));
    QVERIFY(updater.waitForExit());
    QCOMPARE(updater.exitCode(), 0);
    // What it installed, and where the time went.
    const QStringList lines = TestFiles::logMessages(updater.reportLog());
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.first(), QStringLiteral("[INFO] Installed the package into %1: 0 files unchanged (0 of them with new "
                                           "permissions), 51 added, 270 replaced; %2 bytes written.")
                                .arg(install())
                                .arg(m_packageBytes));
    QCOMPARE(treeListing(install()), m_newVersion);
    QCOMPARE(QFileInfo(link).symLinkTarget(), install());
}

QTEST_GUILESS_MAIN(TestInterruptedUpdate)
#include "tst_interruptedupdate.moc"
