/*
 * Tests installPackage against a throwaway installation kept in a temporary directory. Each test
 * writes a zip with ZipBuilder under Lumacast/ and runs the installer through install(). It then
 * checks three things: the extraction folder beside the package, the installation folder, and the
 * progress values and report log lines the run produced. init rebuilds the temporary directory and
 * the installation before every test, so tests share no files. The tests cover plain installs,
 * progress, files that need no copy, refused packages, leftover or linked extraction folders and a
 * client process that must end before files are replaced.
 */
#include "app/clienttermination.h"
#include "app/upgradeparams.h"
#include "common/filesystem.h"
#include "tests/support/fakeclient.h"
#include "tests/support/testplatform.h"
#include "tests/support/treelisting.h"
#include "tests/support/undeletablefile.h"
#include "tools/devsupport/testfiles.h"
#include "tools/devsupport/zipbuilder.h"
#include "upgrade/packageinstaller.h"
#include "upgrade/progressscale.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// What becomes of a file of the installation that the package carries too.
enum class Outcome { Untouched, Replaced, Refused };

// A single kill try with an interval of 1 keeps the tests that involve a client process, above all
// the one whose client keeps coming back, from waiting long.
UpgradeParams quickTermination()
{
    UpgradeParams params;
    params.lumacastKillTryNum = 1;
    params.lumacastKillTryInterval = 1;
    return params;
}

// The failure reason is dropped; callers only compare the returned identity with another taken the
// same way.
FileSystem::Identity identityAt(const QString &path)
{
    FileSystem::Identity identity;
    std::string reason;
    FileSystem::identityAt(path.toStdString(), identity, reason);
    return identity;
}

// Compares the on-disk entry rather than its bytes, so a file rewritten with identical content
// still counts as a different file when its file identity or modification time changed.
bool isSameFile(const FileSystem::Identity &one, const FileSystem::Identity &other)
{
    return one.type == other.type && one.file == other.file && one.size == other.size && one.modified == other.modified;
}

} // namespace

// Lets Outcome be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Outcome)

class TestPackageInstaller : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void installsBesideThePackageAndOverTheInstallation();
    void barFollowsTheEntries();
    void emptyArchiveInstallsNothing();
    void unchangedFilesAreLeftAlone_data();
    void unchangedFilesAreLeftAlone();
    void emptyInstallationPathIsRefused();
    void packagesThatAreNotZip_data();
    void packagesThatAreNotZip();
    void clashingNamesAreRefusedBeforeAnyChange_data();
    void clashingNamesAreRefusedBeforeAnyChange();
    void oldExtractionIsCleared();
    void fallbackFolderWhenClearingFails();
    void readOnlyPackageInstallsTwice();
    void linkedExtractionFolderIsNeverFollowed_data();
    void linkedExtractionFolderIsNeverFollowed();
    void runningClientEndsBeforeTheCopy();
    void clientThatSurvivesLeavesTheInstallationAlone();

private:
    // The tests expect the default setup_2.3.zip to unpack into Lumacast/setup_2, a folder beside
    // the package.
    QString packagePath(const QString &name = QStringLiteral("setup_2.3.zip")) const
    {
        return m_dir->filePath(QStringLiteral("Lumacast/") + name);
    }
    // The trailing slash lets callers append relative entry names directly.
    QString installDir() const { return m_dir->filePath(QStringLiteral("install/")); }
    // Runs installPackage with an empty QByteArray as its second argument and this test's
    // installation folder. With a null bar the callbacks still run but record nothing.
    bool install(const QString &package, QList<int> *bar = nullptr,
                 const UpgradeParams &params = quickTermination())
    {
        InstallCallbacks callbacks;
        // Each unpacked entry is mapped to a bar value; for four entries barFollowsTheEntries
        // expects 83, 85, 88 and 90.
        callbacks.unpacked = [bar](int number, int count) {
            if (bar)
                bar->append(ProgressScale::unpackValue(number, count));
        };
        // Values for the copy into the installation follow the unpack values; the same four
        // entries give 91, 92, 92 and 93, so two steps may repeat a value.
        callbacks.installed = [bar](int number, int count) {
            if (bar)
                bar->append(ProgressScale::installValue(number, count));
        };
        return installPackage(package, QByteArray(), installDir(), params, callbacks);
    }

    // Replaced in init before every test; resetting the pointer deletes the previous
    // QTemporaryDir, which removes its files.
    QScopedPointer<QTemporaryDir> m_dir;
};

void TestPackageInstaller::init()
{
    // QtTest calls init before each test function, so every test starts from a new, empty tree.
    m_dir.reset(new QTemporaryDir);
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    // The installation starts with bin/old.dll and readme.txt; no package here carries old.dll,
    // which shows whether the installer deletes files the package lacks.
    QVERIFY(TestFiles::write(installDir() + QStringLiteral("bin/old.dll"), "old library"));
    QVERIFY(TestFiles::write(installDir() + QStringLiteral("readme.txt"), "old readme"));
}

void TestPackageInstaller::installsBesideThePackageAndOverTheInstallation()
{
    // The package holds an explicit bin/ folder entry, a file in that folder, a replacement for
    // readme.txt and a name starting with a dot.
    QVERIFY(ZipBuilder()
                .directory(QStringLiteral("bin/"))
                .file(QStringLiteral("bin/a.dll"), "new library")
                .file(QStringLiteral("readme.txt"), "new readme")
                .file(QStringLiteral(".settings"), "dot file")
                .write(packagePath()));
    QVERIFY(install(packagePath()));

    const QString extracted = m_dir->filePath(QStringLiteral("Lumacast/setup_2"));
    // treeListing keys list folders as well as files in sorted order, so ".settings" comes before
    // "bin".
    QCOMPARE(treeListing(extracted).keys(), QStringList({QStringLiteral(".settings"), QStringLiteral("bin"),
                                                         QStringLiteral("bin/a.dll"), QStringLiteral("readme.txt")}));
    QMap<QString, QString> installed = treeListing(installDir());
    // old.dll survives, so installing adds and replaces files but removes none. Once it is dropped
    // from the listing, the installation must equal the extraction entry for entry.
    QCOMPARE(TestFiles::read(installDir() + QStringLiteral("bin/old.dll")), QByteArray("old library"));
    installed.remove(QStringLiteral("bin/old.dll"));
    QCOMPARE(installed, treeListing(extracted));
    // The package itself stays where it was after the install.
    QVERIFY(QFileInfo::exists(packagePath()));
}

void TestPackageInstaller::barFollowsTheEntries()
{
    QVERIFY(ZipBuilder()
                .file(QStringLiteral("a"), "a")
                .file(QStringLiteral("b"), "b")
                .file(QStringLiteral("c"), "c")
                .file(QStringLiteral("d"), "d")
                .write(packagePath()));
    QList<int> bar;
    // Unpacking and copying each report once per file, giving eight values for four files.
    QVERIFY(install(packagePath(), &bar));
    // 80 to 90 while unpacking, then on to 93 while the files move in.
    QCOMPARE(bar, QList<int>({83, 85, 88, 90, 91, 92, 92, 93}));
}

void TestPackageInstaller::emptyArchiveInstallsNothing()
{
    const QMap<QString, QString> before = treeListing(installDir());
    // An archive with no entries triggers no callback, still counts as a success and changes
    // nothing.
    QVERIFY(ZipBuilder().write(packagePath()));
    QList<int> bar;
    QVERIFY(install(packagePath(), &bar));
    QVERIFY(bar.isEmpty());
    QCOMPARE(treeListing(installDir()), before);
}

void TestPackageInstaller::unchangedFilesAreLeftAlone_data()
{
    // What stands where the package has readme.txt.
    QTest::addColumn<QString>("installed");
    QTest::addColumn<Outcome>("outcome");
    QTest::newRow("the package's bytes, as the user copied them") << QStringLiteral("same") << Outcome::Untouched;
    QTest::newRow("the same size, one byte flipped") << QStringLiteral("flipped") << Outcome::Replaced;
    QTest::newRow("another size") << QStringLiteral("longer") << Outcome::Replaced;
    // A link holding the right bytes is still replaced, and the test checks below that the link's
    // target is left as it was.
    QTest::newRow("a link to the package's bytes") << QStringLiteral("link") << Outcome::Replaced;
    // The bytes match, but the installer cannot read them to compare, so the file is replaced.
    QTest::newRow("the package's bytes, unreadable") << QStringLiteral("unreadable") << Outcome::Replaced;
    // A folder where the package has a file makes the whole install fail, and the user's file
    // inside it survives.
    QTest::newRow("a folder") << QStringLiteral("folder") << Outcome::Refused;
}

void TestPackageInstaller::unchangedFilesAreLeftAlone()
{
    QFETCH(QString, installed);
    QFETCH(Outcome, outcome);
    const QByteArray packaged = "new readme";
    const QString target = installDir() + QStringLiteral("readme.txt");
    const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere.txt"));
    // The readme.txt written by init is removed so each row can put its own kind of entry at that
    // path.
    QVERIFY(QFile::remove(target));
    // Held across the install and released right after it, so the reads of target below succeed.
    std::unique_ptr<TestPlatform::ReadBlock> block;
    if (installed == QLatin1String("same") || installed == QLatin1String("unreadable")) {
        QVERIFY(TestFiles::write(target, packaged));
    } else if (installed == QLatin1String("flipped")) {
        QVERIFY(TestFiles::write(target, "new reaDme"));
    } else if (installed == QLatin1String("longer")) {
        QVERIFY(TestFiles::write(target, "new readme, longer"));
    } else if (installed == QLatin1String("link")) {
        QVERIFY(TestFiles::write(elsewhere, packaged));
        MAKE_LINK_OR_SKIP(elsewhere, target);
    } else {
        // The folder row: target becomes a folder holding one user file.
        QVERIFY(TestFiles::write(target + QStringLiteral("/notes.txt"), "the user's"));
    }
    if (installed == QLatin1String("unreadable")) {
        block = std::make_unique<TestPlatform::ReadBlock>(target);
        QString problem;
        // Where the read block cannot be put in place, the row is skipped with the reason given.
        if (!block->isBlocking(problem))
            QSKIP(qPrintable(problem));
    }
    QVERIFY(ZipBuilder().file(QStringLiteral("readme.txt"), packaged).file(QStringLiteral("bin/a.dll"), "new library").write(packagePath()));
    // Taken before the install, so the checks below can tell an untouched file from a replaced
    // one.
    const FileSystem::Identity before = identityAt(target);
    // Log offset, so only the messages written by this install are compared.
    const int logged = TestFiles::reportLog().size();

    const bool done = install(packagePath());
    block.reset();
    if (outcome == Outcome::Refused) {
        QVERIFY(!done);
        QCOMPARE(TestFiles::read(target + QStringLiteral("/notes.txt")), QByteArray("the user's"));
        return;
    }
    QVERIFY(done);
    QCOMPARE(TestFiles::read(target), packaged);
    const bool untouched = outcome == Outcome::Untouched;
    // Left alone, the file is the very one it was; and it was never inflated.
    QCOMPARE(isSameFile(identityAt(target), before), untouched);
    // Even in the link row the result is a regular file: the link is replaced, not written
    // through.
    QCOMPARE(identityAt(target).type, FileSystem::EntryType::File);
    QCOMPARE(QFileInfo::exists(m_dir->filePath(QStringLiteral("Lumacast/setup_2/readme.txt"))), !untouched);
    if (installed == QLatin1String("link"))
        QCOMPARE(TestFiles::read(elsewhere), packaged);
    // Worked numbers: bin/a.dll is always the one added file, at 11 bytes ("new library"). When
    // readme.txt is replaced, its 10 bytes ("new readme") are written too, giving 21; otherwise it
    // counts as 1 unchanged and only 11 bytes are written.
    QCOMPARE(TestFiles::logMessages(TestFiles::reportLog().mid(logged)),
             QStringList(QStringLiteral("[INFO] Installed the package into %1: %2 files unchanged (0 of them with new "
                                        "permissions), 1 added, %3 replaced; %4 bytes written.")
                             .arg(QDir::cleanPath(installDir()))
                             .arg(untouched ? 1 : 0)
                             .arg(untouched ? 0 : 1)
                             .arg(untouched ? 11 : 21)));
}

void TestPackageInstaller::emptyInstallationPathIsRefused()
{
    QVERIFY(ZipBuilder().file(QStringLiteral("a"), "a").write(packagePath()));
    // Called directly with an empty installation path. The install fails, logs that the path is
    // empty and never creates the extraction folder.
    QVERIFY(!installPackage(packagePath(), QByteArray(), QString(), quickTermination(), InstallCallbacks()));
    QVERIFY(TestFiles::reportLog().endsWith(QLatin1String(" [INFO] DstPathDir Is Empty: true !\n")));
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("Lumacast/setup_2"))));
}

void TestPackageInstaller::packagesThatAreNotZip_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("lastLine");
    // A real zip whose suffix is upper case is refused by the name test alone.
    QTest::newRow("upper-case suffix") << QStringLiteral("setup.ZIP") << QByteArray() << QStringLiteral(" [INFO] File is not zip or rar\n");
    // The .rar suffix passes the name test, but the bytes are not a zip, so the install fails
    // later, at extraction.
    QTest::newRow("rar passes the name test only")
        << QStringLiteral("setup.rar") << QByteArray("Rar!\x1a\x07\x00") << QStringLiteral(" [ERROR] Extract error\n");
}

void TestPackageInstaller::packagesThatAreNotZip()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, lastLine);
    // An empty content column means "write a real zip under this name".
    if (content.isEmpty())
        QVERIFY(ZipBuilder().file(QStringLiteral("a"), "a").write(packagePath(name)));
    else
        QVERIFY(TestFiles::write(packagePath(name), content));
    const QMap<QString, QString> before = treeListing(installDir());

    QVERIFY(!install(packagePath(name)));
    QVERIFY2(TestFiles::reportLog().endsWith(lastLine), qPrintable(TestFiles::reportLog()));
    // Neither refusal touches the installation.
    QCOMPARE(treeListing(installDir()), before);
}

void TestPackageInstaller::clashingNamesAreRefusedBeforeAnyChange_data()
{
    QTest::addColumn<QStringList>("names");
    // Pairs of byte strings replaced in the written package.
    QTest::addColumn<QByteArrayList>("garbling");
    QTest::addColumn<QString>("cause");
    // Here a/b.txt implies a folder named a next to the file a.
    QTest::newRow("a file, and a folder of its name")
        << QStringList({QStringLiteral("a"), QStringLiteral("a/b.txt")}) << QByteArrayList()
        << QStringLiteral("it holds both a file and a folder named a");
    // A folder entry docs/ and a file docs.
    QTest::newRow("a file, and a folder entry of its name")
        << QStringList({QStringLiteral("docs/"), QStringLiteral("docs")}) << QByteArrayList()
        << QStringLiteral("it holds both a file and a folder named docs");
    // Bytes that are not UTF-8 both decode to the replacement character.
    QTest::newRow("two stored names that decode to one")
        << QStringList({QStringLiteral("caf1A.txt"), QStringLiteral("caf2A.txt")})
        << QByteArrayList({"caf1A", "caf\xff" "A", "caf2A", "caf\xfe" "A"})
        << QStringLiteral("the entries caf%FFA.txt and caf%FEA.txt both become caf\uFFFDA.txt");
    // Different stored paths that name one location after a/./ is reduced.
    QTest::newRow("two names of one path")
        << QStringList({QStringLiteral("a/b.txt"), QStringLiteral("a/./b.txt")}) << QByteArrayList()
        << QStringLiteral("the entries a/b.txt and a/./b.txt both become a/b.txt");
    // Rows for names that differ only in letter case are refused on every system, not only on
    // case-insensitive ones.
    QTest::newRow("files that differ only in case")
        << QStringList({QStringLiteral("README.txt"), QStringLiteral("readme.txt")}) << QByteArrayList()
        << QStringLiteral("the names README.txt and readme.txt differ only in letter case");
    QTest::newRow("folders that differ only in case")
        << QStringList({QStringLiteral("Bin/a.dll"), QStringLiteral("bin/b.dll")}) << QByteArrayList()
        << QStringLiteral("the names Bin and bin differ only in letter case");
    // Refused only where the system cannot hold them (Windows).
    for (const QString &name : {QStringLiteral("CON.txt"), QStringLiteral("readme."), QStringLiteral("a:b")}) {
        // A row is added only where canHoldName rejects the name on this system, and the expected
        // cause quotes that same reason.
        std::string reason;
        if (!FileSystem::canHoldName(name.toStdString(), reason))
            QTest::addRow("the name %s", qPrintable(name))
                << QStringList({QStringLiteral("docs/") + name}) << QByteArrayList()
                << QStringLiteral("this system cannot hold the name %1 of the entry docs/%1: %2")
                       .arg(name, QString::fromStdString(reason));
    }
}

void TestPackageInstaller::clashingNamesAreRefusedBeforeAnyChange()
{
    QFETCH(QStringList, names);
    QFETCH(QByteArrayList, garbling);
    QFETCH(QString, cause);
    ZipBuilder package;
    // Names ending in '/' become folder entries; every file holds its own name as content.
    for (const QString &name : qAsConst(names)) {
        if (name.endsWith(QLatin1Char('/')))
            package.directory(name);
        else
            package.file(name, name.toUtf8());
    }
    QVERIFY(package.write(packagePath()));
    QByteArray bytes = TestFiles::read(packagePath());
    // Pairs are applied in order, and an odd last element is ignored. QByteArray::replace changes
    // every occurrence, so a name is altered both in the entry headers and in the central
    // directory. Each replacement here has the same length as the original, so the archive's
    // offsets stay valid.
    for (int pair = 0; pair + 1 < garbling.size(); pair += 2)
        bytes.replace(garbling.at(pair), garbling.at(pair + 1));
    QVERIFY(TestFiles::write(packagePath(), bytes));
    const QMap<QString, QString> before = treeListing(installDir());
    const int logged = TestFiles::reportLog().size();

    // The refusal happens before any change: two error lines are logged, the installation is
    // unchanged and the extraction folder lists nothing.
    QVERIFY(!install(packagePath()));
    QCOMPARE(TestFiles::logMessages(TestFiles::reportLog().mid(logged)),
             QStringList({TestFiles::asLogged(QStringLiteral("[ERROR] Cannot unpack %1: %2").arg(packagePath(), cause)),
                          QStringLiteral("[ERROR] Extract error")}));
    // Nothing unpacked, no journal, the installation as it was.
    QCOMPARE(treeListing(installDir()), before);
    QCOMPARE(treeListing(m_dir->filePath(QStringLiteral("Lumacast/setup_2"))), (QMap<QString, QString>()));
}

void TestPackageInstaller::oldExtractionIsCleared()
{
    // A file left by an earlier run sits inside the extraction folder.
    QVERIFY(TestFiles::write(m_dir->filePath(QStringLiteral("Lumacast/setup_2/stale/file.txt")), "from the last run"));
    QVERIFY(ZipBuilder().file(QStringLiteral("a.txt"), "a").write(packagePath()));
    QVERIFY(install(packagePath()));
    // The leftover is cleared from the extraction folder and is never copied into the
    // installation.
    QVERIFY(!QFileInfo::exists(installDir() + QStringLiteral("stale")));
    QCOMPARE(treeListing(m_dir->filePath(QStringLiteral("Lumacast/setup_2"))).keys(), QStringList(QStringLiteral("a.txt")));
}

void TestPackageInstaller::fallbackFolderWhenClearingFails()
{
    const QString extracted = m_dir->filePath(QStringLiteral("Lumacast/setup_2/"));
    const QString stuck = extracted + QStringLiteral("stuck/file");
    QVERIFY(TestFiles::write(stuck, "cannot go"));
    // Keeps stuck/file from being deleted so clearing the extraction folder fails; where that
    // cannot be arranged, the test is skipped.
    UndeletableFile held(stuck);
    if (!held.isHeld())
        QSKIP(qPrintable(held.problem()));
    QVERIFY(ZipBuilder().file(QStringLiteral("a.txt"), "new a").write(packagePath()));
    // Lower bound for the seconds-since-epoch name of the fallback folder.
    const qint64 before = QDateTime::currentSecsSinceEpoch();

    const bool installed = install(packagePath());
    // Released before any check, because a failing check returns early and would leave the file
    // held.
    held.release();
    QVERIFY(installed);
    QVERIFY(TestFiles::reportLog().contains(
        QStringLiteral(" [INFO] Remove error:%1 (%2)\n").arg(stuck, TestPlatform::undeletableFileText())));
    QVERIFY(TestFiles::reportLog().contains(QLatin1String(" [INFO] StrFileExtractDir:delete dir error\n")));
    // QDir sorts by name by default, and a digit sorts before 's', so the numeric fallback folder
    // comes first and stuck comes last.
    const QStringList folders = QDir(extracted).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(folders.size(), 2);
    QCOMPARE(folders.last(), QStringLiteral("stuck"));
    const qint64 stamp = folders.first().toLongLong();
    // The fallback folder is named with a time taken during this install, so its number lies
    // between the two readings.
    QVERIFY(stamp >= before && stamp <= QDateTime::currentSecsSinceEpoch());
    QCOMPARE(TestFiles::read(extracted + folders.first() + QStringLiteral("/a.txt")), QByteArray("new a"));
    QCOMPARE(TestFiles::read(installDir() + QStringLiteral("a.txt")), QByteArray("new a"));
    // The stuck leftover is not copied into the installation.
    QVERIFY(!QFileInfo::exists(installDir() + QStringLiteral("stuck")));
}

void TestPackageInstaller::readOnlyPackageInstallsTwice()
{
    // The files of the first run stay read-only in the extraction folder;
    // the second run, of the next version, must clear them, not fall back
    // or fail.
    const auto writePackage = [this](const QByteArray &version) {
        return ZipBuilder()
            .directory(QStringLiteral("docs/"))
            .file(QStringLiteral("docs/licence.txt"), "read only " + version, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther)
            .file(QStringLiteral("readme.txt"), "new readme " + version, QFile::ReadOwner)
            .write(packagePath());
    };
    QVERIFY(writePackage("1"));
    QVERIFY(install(packagePath()));
    // The docs folder also loses write permission, so the second run must clear a folder that, as
    // it stands, cannot be written into.
    QVERIFY(QFile::setPermissions(m_dir->filePath(QStringLiteral("Lumacast/setup_2/docs")), QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY(writePackage("2"));
    const int logged = TestFiles::reportLog().size();
    QVERIFY(install(packagePath()));
    const QStringList lines = TestFiles::logMessages(TestFiles::reportLog().mid(logged));
    // The only log line is the install summary: no remove error and no fallback folder were
    // logged.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QLatin1String("[INFO] Installed the package into ")), qPrintable(lines.first()));
    QCOMPARE(treeListing(m_dir->filePath(QStringLiteral("Lumacast/setup_2"))).keys(),
             QStringList({QStringLiteral("docs"), QStringLiteral("docs/licence.txt"), QStringLiteral("readme.txt")}));
    QCOMPARE(TestFiles::read(installDir() + QStringLiteral("docs/licence.txt")), QByteArray("read only 2"));
}

void TestPackageInstaller::linkedExtractionFolderIsNeverFollowed_data()
{
    // Whether the link points at an existing folder or at nothing.
    QTest::addColumn<bool>("dangling");
    QTest::newRow("to another folder") << false;
    QTest::newRow("dangling") << true;
}

void TestPackageInstaller::linkedExtractionFolderIsNeverFollowed()
{
    QFETCH(bool, dangling);
    const QString victim = m_dir->filePath(QStringLiteral("victim"));
    if (!dangling)
        QVERIFY(TestFiles::write(victim + QStringLiteral("/precious.txt"), "precious"));
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("Lumacast"))));
    // Lumacast/setup_2 is made a link to victim before the install runs.
    MAKE_LINK_OR_SKIP(victim, m_dir->filePath(QStringLiteral("Lumacast/setup_2")));
    const QMap<QString, QString> victimBefore = treeListing(victim);
    QVERIFY(ZipBuilder().file(QStringLiteral("a.txt"), "new a").write(packagePath()));

    QVERIFY(install(packagePath()));
    // Nothing is unpacked through the link: victim keeps its listing, and in the dangling row it
    // is not created.
    QCOMPARE(treeListing(victim), victimBefore);
    QCOMPARE(QFileInfo::exists(victim), !dangling);
    const QFileInfo extracted(m_dir->filePath(QStringLiteral("Lumacast/setup_2")));
    // The link is replaced by a real folder, and the install still succeeds.
    QVERIFY(extracted.isDir() && !extracted.isSymLink());
    QCOMPARE(TestFiles::read(installDir() + QStringLiteral("a.txt")), QByteArray("new a"));
}

void TestPackageInstaller::runningClientEndsBeforeTheCopy()
{
    // A fake client runs from the installation as Lumacast.exe, and the package carries a new
    // Lumacast.exe.
    QVERIFY(FakeClient::install(installDir()));
    FakeClient client(installDir() + QStringLiteral("Lumacast.exe"));
    QVERIFY(client.start());
    QVERIFY(ZipBuilder().file(QStringLiteral("Lumacast.exe"), "#!/bin/sh\necho new client\n").write(packagePath()));

    QVERIFY(install(packagePath()));
    // The install succeeds only once the running client is ended; waitUntilEnded then confirms its
    // process is gone within the given wait.
    QVERIFY(waitUntilEnded(client.pid(), 5000));
    QCOMPARE(TestFiles::read(installDir() + QStringLiteral("Lumacast.exe")), QByteArray("#!/bin/sh\necho new client\n"));
}

void TestPackageInstaller::clientThatSurvivesLeavesTheInstallationAlone()
{
    // A parent that starts the client again as soon as it ends.
    const QString clientFolder = m_dir->filePath(QStringLiteral("client"));
    QVERIFY(FakeClient::install(clientFolder));
    // The client runs from a separate folder, yet the installer still finds it by process name.
    TestProcess parent(FakeClient::installRestartingParent(clientFolder), {clientFolder + QStringLiteral("/Lumacast.exe")});
    QVERIFY(parent.start());
    // Waits until the client process is visible by name before installing.
    QTRY_VERIFY(findProcessByName(QStringLiteral("Lumacast.exe")) != 0);
    QVERIFY(ZipBuilder().file(QStringLiteral("readme.txt"), "new readme").write(packagePath()));
    const QMap<QString, QString> before = treeListing(installDir());

    // With one kill try, the restarted client outlives the termination step, so the install fails.
    // The installation is unchanged, but the package has already been unpacked and the run ends
    // with the kill error.
    QVERIFY(!install(packagePath()));
    QCOMPARE(treeListing(installDir()), before);
    QCOMPARE(TestFiles::read(m_dir->filePath(QStringLiteral("Lumacast/setup_2/readme.txt"))), QByteArray("new readme"));
    QVERIFY2(TestFiles::reportLog().endsWith(QLatin1String(" [ERROR] Lumacast process kill error.\n")), qPrintable(TestFiles::reportLog()));
}

// Runs the tests without a GUI application; the moc include below supplies the meta-object code
// for the Q_OBJECT class defined in this file.
QTEST_GUILESS_MAIN(TestPackageInstaller)
#include "tst_packageinstaller.moc"
