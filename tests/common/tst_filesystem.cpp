/*
 * Tests the FileSystem functions on real files in a new temporary directory for each test. It
 * covers entry types, opening for writing that refuses links and, in exclusive mode, existing
 * files, renames that do not replace, removal of links and folders, a large write with syncing,
 * reopening an open file, file identities and resolved paths. Paths are passed as std::string, and
 * failures come back in a reason string that is compared with TestPlatform's text for the system
 * in use. Parts that need a link are skipped when the system cannot make one.
 */
#include "common/filesystem.h"
#include "tests/support/testplatform.h"
#include "tools/devsupport/testfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// QString::toStdString gives UTF-8.
std::string native(const QString &path)
{
    return path.toStdString();
}

// What the open descriptor reads from its position on.
QByteArray readAll(int descriptor)
{
    // DontCloseHandle leaves the descriptor open for the caller's Descriptor; a failed open gives
    // an empty array.
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return {};
    return file.readAll();
}

} // namespace

// The file-system layer against real files, on every system: links are
// never followed, nothing is overwritten by a rename, and every failure comes
// with the system's own words for it.
class TestFileSystem : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void entryTypes();
    void writingNeverFollowsALink_data();
    void writingNeverFollowsALink();
    void writingEmptiesOnlyARegularFile();
    void renameNeverReplaces();
    void removalTakesTheLinkNotItsTarget();
    void writeAndFlush();
    void reopenedFileIsTheOpenOne();
    void identityFollowsTheFileNotItsPath();
    void resolvedPathFollowsEveryLink();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    // Makes a link, or skips the test with the system's reason.
    bool makeLink(const QString &target, const QString &link);

    QScopedPointer<QTemporaryDir> m_dir;
};

void TestFileSystem::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
}

// QTest::qSkip only records the skip and does not leave the test, so every caller must return at
// once when this gives false.
bool TestFileSystem::makeLink(const QString &target, const QString &link)
{
    QString reason;
    if (TestFiles::makeLink(target, link, reason))
        return true;
    QTest::qSkip(qPrintable(QStringLiteral("no link can be made here: ") + reason), __FILE__, __LINE__);
    return false;
}

void TestFileSystem::entryTypes()
{
    QVERIFY(TestFiles::write(path(QStringLiteral("file")), "x"));
    QVERIFY(QDir().mkdir(path(QStringLiteral("folder"))));
    using FileSystem::EntryType;
    QCOMPARE(FileSystem::entryType(native(path(QStringLiteral("file")))), EntryType::File);
    QCOMPARE(FileSystem::entryType(native(path(QStringLiteral("folder")))), EntryType::Directory);
    QCOMPARE(FileSystem::entryType(native(path(QStringLiteral("gone")))), EntryType::Missing);

    // The second link points at a path that does not exist, so it dangles.
    if (!makeLink(path(QStringLiteral("folder")), path(QStringLiteral("link")))
        || !makeLink(path(QStringLiteral("gone")), path(QStringLiteral("dangling"))))
        return;
    // Both links report Link, whether the target is a folder or missing, so entryType does not
    // follow them.
    QCOMPARE(FileSystem::entryType(native(path(QStringLiteral("link")))), EntryType::Link);
    QCOMPARE(FileSystem::entryType(native(path(QStringLiteral("dangling")))), EntryType::Link);
}

void TestFileSystem::writingNeverFollowsALink_data()
{
    // Every mix of open mode and target state, so neither mode follows a link to an existing file
    // or to a missing one.
    QTest::addColumn<bool>("exclusive");
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("truncating, to a file") << false << true;
    QTest::newRow("truncating, dangling") << false << false;
    QTest::newRow("exclusive, to a file") << true << true;
    QTest::newRow("exclusive, dangling") << true << false;
}

void TestFileSystem::writingNeverFollowsALink()
{
    QFETCH(bool, exclusive);
    QFETCH(bool, targetExists);
    const QString victim = path(QStringLiteral("victim"));
    if (targetExists)
        QVERIFY(TestFiles::write(victim, "precious"));
    if (!makeLink(victim, path(QStringLiteral("link"))))
        return;

    std::string reason;
    QCOMPARE(FileSystem::openForWriting(native(path(QStringLiteral("link"))), exclusive, reason), -1);
    QVERIFY(!reason.empty());
    // A missing target is not created, and an existing one keeps its bytes.
    QCOMPARE(QFileInfo::exists(victim), targetExists);
    if (targetExists)
        QCOMPARE(TestFiles::read(victim), QByteArray("precious"));
}

void TestFileSystem::writingEmptiesOnlyARegularFile()
{
    const QString file = path(QStringLiteral("file"));
    QVERIFY(TestFiles::write(file, "old content"));
    std::string reason;
    // An exclusive open refuses an existing file with the system's file-exists text.
    QCOMPARE(FileSystem::openForWriting(native(file), true, reason), -1);
    QCOMPARE(QString::fromStdString(reason), TestPlatform::fileExistsText());

    // A non-exclusive open truncates: writing "new" over "old content" must leave exactly "new",
    // not "new content".
    const FileSystem::Descriptor descriptor(FileSystem::openForWriting(native(file), false, reason));
    QVERIFY2(descriptor.isValid(), reason.c_str());
    QVERIFY2(FileSystem::writeAll(descriptor.get(), "new", 3, reason), reason.c_str());
    QCOMPARE(TestFiles::read(file), QByteArray("new"));

    // Nor does reading take anything but a file.
    QCOMPARE(FileSystem::openForReading(native(m_dir->path()), reason), -1);
    QCOMPARE(FileSystem::openForReading(native(path(QStringLiteral("missing"))), reason), -1);
    QCOMPARE(QString::fromStdString(reason), TestPlatform::missingFileText());
}

void TestFileSystem::renameNeverReplaces()
{
    QVERIFY(TestFiles::write(path(QStringLiteral("a")), "a"));
    QVERIFY(TestFiles::write(path(QStringLiteral("b")), "b"));
    std::string reason;
    // The rename onto the existing "b" fails, and "b" keeps its content.
    QVERIFY(!FileSystem::renameEntry(native(path(QStringLiteral("a"))), native(path(QStringLiteral("b"))), reason));
    QCOMPARE(QString::fromStdString(reason), TestPlatform::entryExistsText());
    QCOMPARE(TestFiles::read(path(QStringLiteral("b"))), QByteArray("b"));
    QVERIFY(FileSystem::renameEntry(native(path(QStringLiteral("a"))), native(path(QStringLiteral("c"))), reason));
    QCOMPARE(TestFiles::read(path(QStringLiteral("c"))), QByteArray("a"));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("a"))));
}

void TestFileSystem::removalTakesTheLinkNotItsTarget()
{
    QVERIFY(TestFiles::write(path(QStringLiteral("folder/inside")), "kept"));
    std::string reason;
    // A folder that still holds a file is not removed.
    QVERIFY(!FileSystem::removeDirectory(native(path(QStringLiteral("folder"))), reason));
    QCOMPARE(QString::fromStdString(reason), TestPlatform::folderNotEmptyText());
    QVERIFY(!FileSystem::removeFile(native(path(QStringLiteral("missing"))), reason));
    QCOMPARE(QString::fromStdString(reason), TestPlatform::missingFileText());

    if (!makeLink(path(QStringLiteral("folder")), path(QStringLiteral("link"))))
        return;
    // Removing the link takes only the link; the folder it points to and its file stay.
    QVERIFY2(FileSystem::removeDirectory(native(path(QStringLiteral("link"))), reason), reason.c_str());
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("link"))));
    QCOMPARE(TestFiles::read(path(QStringLiteral("folder/inside"))), QByteArray("kept"));
}

void TestFileSystem::writeAndFlush()
{
    // 3145745 random bytes, so a misplaced or lost block shows up when the file is read back.
    const QByteArray content = TestFiles::randomBytes(3 * 1024 * 1024 + 17);
    const QString written = path(QStringLiteral("new"));
    std::string reason;
    {
        // The block ends the descriptor's lifetime before the file is read back and the directory
        // is synced.
        const FileSystem::Descriptor file(FileSystem::openForWriting(native(written), true, reason));
        QVERIFY2(file.isValid(), reason.c_str());
        QVERIFY2(FileSystem::writeAll(file.get(), content.constData(), std::size_t(content.size()), reason),
                 reason.c_str());
        QVERIFY2(FileSystem::syncFile(file.get(), reason), reason.c_str());
    }
    QCOMPARE(TestFiles::read(written), content);
    QVERIFY2(FileSystem::syncDirectory(native(m_dir->path()), reason), reason.c_str());
    // Files written and closed, as the staged files of an update are.
    QVERIFY2(FileSystem::syncFileSystem(native(m_dir->path()), {native(written)}, {}, reason), reason.c_str());
}

void TestFileSystem::reopenedFileIsTheOpenOne()
{
    const QString file = path(QStringLiteral("package.zip"));
    QVERIFY(TestFiles::write(file, "the verified package"));
    std::string reason;
    const FileSystem::Descriptor first(FileSystem::openForReading(native(file), reason));
    QVERIFY(first.isValid());
    // This read leaves the first descriptor at the end of the file.
    QCOMPARE(readAll(first.get()), QByteArray("the verified package"));
    // Whatever now stands at the path, a second reader reads the open file,
    // from its own beginning, or there is none.
    QVERIFY(QFile::rename(file, path(QStringLiteral("moved.zip"))));
    QVERIFY(TestFiles::write(file, "a swapped package"));
    // The second descriptor must read the moved original from its own start, not the new file at
    // the path and not from the first reader's position.
    const FileSystem::Descriptor second(FileSystem::reopenForReading(first.get(), reason));
    if (!second.isValid() && TestPlatform::isWine())
        QSKIP("Wine's ReOpenFile opens the path once more, not the open file: the file IDs differ and the reopening "
              "is refused");
    QVERIFY2(second.isValid(), reason.c_str());
    QCOMPARE(readAll(second.get()), QByteArray("the verified package"));
}

void TestFileSystem::identityFollowsTheFileNotItsPath()
{
    const QString file = path(QStringLiteral("file"));
    QVERIFY(TestFiles::write(file, "content"));
    std::string reason;
    FileSystem::Identity first;
    QVERIFY2(FileSystem::identityAt(native(file), first, reason), reason.c_str());
    QCOMPARE(first.type, FileSystem::EntryType::File);
    // 7 is the byte length of "content".
    QCOMPARE(first.size, std::uint64_t(7));
    {
        const FileSystem::Descriptor open(FileSystem::openForReading(native(file), reason));
        FileSystem::Identity ofOpen;
        std::string fileId;
        // The identity found through the descriptor matches the one found through the path and the
        // separate fileIdentity string.
        QVERIFY(FileSystem::identityOf(open.get(), ofOpen, reason) && FileSystem::fileIdentity(open.get(), fileId, reason));
        QCOMPARE(ofOpen.file, first.file);
        QCOMPARE(ofOpen.file, fileId);
    }

    // A rename keeps it whole; new content changes it.
    const QString moved = path(QStringLiteral("moved"));
    QVERIFY(QFile::rename(file, moved));
    FileSystem::Identity renamed;
    QVERIFY(FileSystem::identityAt(native(moved), renamed, reason));
    QVERIFY(renamed.file == first.file && renamed.size == first.size && renamed.modified == first.modified);
    // A short pause so the rewrite can get a different modification time.
    QTest::qSleep(20);
    QVERIFY(TestFiles::write(moved, "content"));
    FileSystem::Identity rewritten;
    QVERIFY(FileSystem::identityAt(native(moved), rewritten, reason));
    // The rewrite keeps the file's identity but changes its modification time.
    QCOMPARE(rewritten.file, first.file);
    QVERIFY(rewritten.modified != first.modified);

    FileSystem::Identity missing;
    // A missing path is not an error: the call succeeds and reports the Missing type.
    QVERIFY(FileSystem::identityAt(native(path(QStringLiteral("missing"))), missing, reason));
    QCOMPARE(missing.type, FileSystem::EntryType::Missing);

    // A link is itself, not what it points to.
    MAKE_LINK_OR_SKIP(moved, path(QStringLiteral("link")));
    FileSystem::Identity link;
    QVERIFY(FileSystem::identityAt(native(path(QStringLiteral("link"))), link, reason));
    QCOMPARE(link.type, FileSystem::EntryType::Link);
    // The link has its own identity, not its target's.
    QVERIFY(link.file != first.file);
}

void TestFileSystem::resolvedPathFollowsEveryLink()
{
    // The canonical form of the temporary directory is used, so the expected path matches a fully
    // resolved one.
    const QString real = QDir(m_dir->path()).canonicalPath() + QStringLiteral("/lumacast-2.3");
    QVERIFY(QDir().mkpath(real + QStringLiteral("/bin")));
    std::string resolved;
    std::string reason;
    QVERIFY2(FileSystem::resolvedPath(native(real + QStringLiteral("/bin")), resolved, reason), reason.c_str());
    // fromNativeSeparators lets a result with backslashes compare equal to the forward-slash form.
    QCOMPARE(QDir::fromNativeSeparators(QString::fromStdString(resolved)), real + QStringLiteral("/bin"));
    QVERIFY(!FileSystem::resolvedPath(native(path(QStringLiteral("gone"))), resolved, reason));
    QCOMPARE(QString::fromStdString(reason), TestPlatform::missingFileText());

    MAKE_LINK_OR_SKIP(real, path(QStringLiteral("lumacast")));
    // A chain of two links, current to lumacast to the real folder, must resolve through both to
    // the real path.
    MAKE_LINK_OR_SKIP(path(QStringLiteral("lumacast")), path(QStringLiteral("current")));
    QVERIFY2(FileSystem::resolvedPath(native(path(QStringLiteral("current/bin"))), resolved, reason), reason.c_str());
    QCOMPARE(QDir::fromNativeSeparators(QString::fromStdString(resolved)), real + QStringLiteral("/bin"));
    MAKE_LINK_OR_SKIP(path(QStringLiteral("gone")), path(QStringLiteral("dangling")));
    QVERIFY(!FileSystem::resolvedPath(native(path(QStringLiteral("dangling"))), resolved, reason));
    QCOMPARE(QString::fromStdString(reason), TestPlatform::missingFileText());
}

QTEST_GUILESS_MAIN(TestFileSystem)
#include "tst_filesystem.moc"
