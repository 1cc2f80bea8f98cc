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

namespace {

const QString executable = QStringLiteral(UPDATE_EXECUTABLE);
const QString crashPoint = QStringLiteral(CRASHPOINT_LIBRARY);
const QString packageName = QStringLiteral("setup_3.0.zip");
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

} // namespace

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

private:
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    QString install() const { return path(QStringLiteral("install")); }
    QStringList arguments();
    // Runs the updater with the rules of the crash library (none for a
    // normal run); returns the run's report log.
    QString run(const QString &crashRules, int &exitCode);

    LoopbackHttpServerThread m_http;
    QScopedPointer<QTemporaryDir> m_dir;
    QString m_md5;
    QMap<QString, QString> m_oldVersion;
    QMap<QString, QString> m_newVersion;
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
    ZipBuilder package;
    for (int number = 0; number < PackageFiles; ++number) {
        package.file(packageFile(number), content("version 3", number));
        QVERIFY(TestFiles::write(path(QStringLiteral("new/") + packageFile(number)), content("version 3", number)));
        if (number < InstalledFiles)
            QVERIFY(TestFiles::write(path(QStringLiteral("install/") + packageFile(number)), content("version 2", number)));
    }
    for (int number = 0; number < ExtraFiles; ++number) {
        const QString name = QStringLiteral("extras/tool%1.dat").arg(number);
        package.file(name, content("extra", number));
        QVERIFY(TestFiles::write(path(QStringLiteral("new/") + name), content("extra", number)));
    }
    for (const QString &kept : {QStringLiteral("user.cfg"), QStringLiteral("part0/local.ini")}) {
        QVERIFY(TestFiles::write(path(QStringLiteral("install/") + kept), "the user's"));
        QVERIFY(TestFiles::write(path(QStringLiteral("new/") + kept), "the user's"));
    }
    const QString served = path(QStringLiteral("served/") + packageName);
    QVERIFY(package.write(served));
    m_md5 = QString::fromLatin1(QCryptographicHash::hash(TestFiles::read(served), QCryptographicHash::Md5).toHex());
    m_http.server().serveFile(QStringLiteral("/pkg/") + packageName, served);
    // The client only records that it was started again.
    QVERIFY(TestFiles::write(path(QStringLiteral("client/Lumacast.exe")), "#!/bin/sh\necho started >> \"$0.starts\"\n"));
    QVERIFY(QFile::setPermissions(path(QStringLiteral("client/Lumacast.exe")), QFile::ReadOwner | QFile::ExeOwner));
    m_oldVersion = treeListing(install());
    m_newVersion = treeListing(path(QStringLiteral("new")));
}

QStringList TestInterruptedUpdate::arguments()
{
    return {QStringLiteral("--DownloadAddress"), m_http.server().url(QStringLiteral("/pkg/") + packageName).toString(),
            QStringLiteral("--DownLoadFileMD5"), m_md5,
            QStringLiteral("--LumacastUpdatePath"), install(),
            QStringLiteral("--LumacastProgressPath"), path(QStringLiteral("client/")),
            QStringLiteral("--LumacastKillTryNum"), QStringLiteral("1"),
            QStringLiteral("--LumacastKillTryInterval"), QStringLiteral("1")};
}

QString TestInterruptedUpdate::run(const QString &crashRules, int &exitCode)
{
    UpdaterRun updater(executable, path(QStringLiteral("data%1").arg(++m_runs)));
    if (!crashRules.isEmpty()) {
        updater.setEnvironmentVariable(QStringLiteral("LD_PRELOAD"), crashPoint);
        updater.setEnvironmentVariable(QStringLiteral("CRASHPOINT"), crashRules);
    }
    exitCode = -2000;
    if (!updater.start(arguments()))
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

QTEST_GUILESS_MAIN(TestInterruptedUpdate)
#include "tst_interruptedupdate.moc"
