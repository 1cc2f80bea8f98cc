#include "common/filesystem.h"
#include "tools/devsupport/testfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string native(const QString &path)
{
    return path.toStdString();
}

} // namespace

// The Linux file-system layer against real files: links are never followed,
// nothing is overwritten by a rename, and ownership is what the system says.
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
    void ownership();
    void newEntriesTakeTheFolderOwnerAsRoot();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }

    QScopedPointer<QTemporaryDir> m_dir;
};

void TestFileSystem::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
}

void TestFileSystem::entryTypes()
{
    QVERIFY(TestFiles::write(path(QStringLiteral("file")), "x"));
    QVERIFY(QDir().mkdir(path(QStringLiteral("folder"))));
    QVERIFY(QFile::link(path(QStringLiteral("folder")), path(QStringLiteral("link"))));
    QVERIFY(QFile::link(path(QStringLiteral("gone")), path(QStringLiteral("dangling"))));
    QVERIFY(::mkfifo(native(path(QStringLiteral("pipe"))).c_str(), 0600) == 0);

    using FileSystem::EntryType;
    QCOMPARE(FileSystem::entryType(native(path(QStringLiteral("file")))), EntryType::File);
    QCOMPARE(FileSystem::entryType(native(path(QStringLiteral("folder")))), EntryType::Directory);
    QCOMPARE(FileSystem::entryType(native(path(QStringLiteral("link")))), EntryType::Link);
    QCOMPARE(FileSystem::entryType(native(path(QStringLiteral("dangling")))), EntryType::Link);
    QCOMPARE(FileSystem::entryType(native(path(QStringLiteral("pipe")))), EntryType::Other);
    QCOMPARE(FileSystem::entryType(native(path(QStringLiteral("gone")))), EntryType::Missing);
}

void TestFileSystem::writingNeverFollowsALink_data()
{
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
    QVERIFY(QFile::link(victim, path(QStringLiteral("link"))));

    std::string reason;
    QCOMPARE(FileSystem::openForWriting(native(path(QStringLiteral("link"))), exclusive, reason), -1);
    QVERIFY(!reason.empty());
    QCOMPARE(QFileInfo::exists(victim), targetExists);
    if (targetExists)
        QCOMPARE(TestFiles::read(victim), QByteArray("precious"));
}

void TestFileSystem::writingEmptiesOnlyARegularFile()
{
    const QString file = path(QStringLiteral("file"));
    QVERIFY(TestFiles::write(file, "old content"));
    std::string reason;
    QCOMPARE(FileSystem::openForWriting(native(file), true, reason), -1);
    QCOMPARE(QString::fromStdString(reason), QStringLiteral("File exists"));

    const int descriptor = FileSystem::openForWriting(native(file), false, reason);
    QVERIFY2(descriptor >= 0, reason.c_str());
    QCOMPARE(::write(descriptor, "new", 3), ssize_t(3));
    FileSystem::closeDescriptor(descriptor);
    QCOMPARE(TestFiles::read(file), QByteArray("new"));

    const QString pipe = path(QStringLiteral("pipe"));
    QVERIFY(::mkfifo(native(pipe).c_str(), 0600) == 0);
    // Without a reader, an open that waited for one would never return.
    QCOMPARE(FileSystem::openForWriting(native(pipe), false, reason), -1);
    const int reader = ::open(native(pipe).c_str(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    QCOMPARE(FileSystem::openForWriting(native(pipe), false, reason), -1);
    ::close(reader);
    // Nor may reading wait for a writer, or take anything but a file.
    QCOMPARE(FileSystem::openForReading(native(pipe), reason), -1);
    QCOMPARE(QString::fromStdString(reason), QStringLiteral("Invalid argument"));
    QCOMPARE(FileSystem::openForReading(native(m_dir->path()), reason), -1);
}

void TestFileSystem::renameNeverReplaces()
{
    QVERIFY(TestFiles::write(path(QStringLiteral("a")), "a"));
    QVERIFY(TestFiles::write(path(QStringLiteral("b")), "b"));
    std::string reason;
    QVERIFY(!FileSystem::renameEntry(native(path(QStringLiteral("a"))), native(path(QStringLiteral("b"))), reason));
    QCOMPARE(QString::fromStdString(reason), QStringLiteral("File exists"));
    QCOMPARE(TestFiles::read(path(QStringLiteral("b"))), QByteArray("b"));
    QVERIFY(FileSystem::renameEntry(native(path(QStringLiteral("a"))), native(path(QStringLiteral("c"))), reason));
    QCOMPARE(TestFiles::read(path(QStringLiteral("c"))), QByteArray("a"));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("a"))));
}

void TestFileSystem::removalTakesTheLinkNotItsTarget()
{
    QVERIFY(TestFiles::write(path(QStringLiteral("folder/inside")), "kept"));
    QVERIFY(QFile::link(path(QStringLiteral("folder")), path(QStringLiteral("link"))));
    std::string reason;
    QVERIFY2(FileSystem::removeDirectory(native(path(QStringLiteral("link"))), reason), reason.c_str());
    QCOMPARE(TestFiles::read(path(QStringLiteral("folder/inside"))), QByteArray("kept"));

    QVERIFY(!FileSystem::removeDirectory(native(path(QStringLiteral("folder"))), reason));
    QCOMPARE(QString::fromStdString(reason), QStringLiteral("Directory not empty"));
    QVERIFY(!FileSystem::removeFile(native(path(QStringLiteral("missing"))), reason));
    QCOMPARE(QString::fromStdString(reason), QStringLiteral("No such file or directory"));
}

void TestFileSystem::writeAndFlush()
{
    const QByteArray content = TestFiles::randomBytes(3 * 1024 * 1024 + 17);
    std::string reason;
    const FileSystem::Descriptor file(FileSystem::openForWriting(native(path(QStringLiteral("new"))), true, reason));
    QVERIFY2(file.isValid(), reason.c_str());
    QVERIFY2(FileSystem::writeAll(file.get(), content.constData(), std::size_t(content.size()), reason), reason.c_str());
    QVERIFY2(FileSystem::syncFile(file.get(), reason), reason.c_str());
    QCOMPARE(TestFiles::read(path(QStringLiteral("new"))), content);
    QVERIFY2(FileSystem::syncDirectory(native(m_dir->path()), reason), reason.c_str());
    QVERIFY2(FileSystem::syncFileSystem(native(m_dir->path()), {native(path(QStringLiteral("new")))}, reason), reason.c_str());
}

void TestFileSystem::reopenedFileIsTheOpenOne()
{
    const QString file = path(QStringLiteral("package.zip"));
    QVERIFY(TestFiles::write(file, "the verified package"));
    std::string reason;
    const FileSystem::Descriptor first(FileSystem::openForReading(native(file), reason));
    QVERIFY(first.isValid());
    char start[4] = {};
    QCOMPARE(::read(first.get(), start, 4), ssize_t(4));
    // Whatever now stands at the path, the second reader reads the open
    // file, from its own beginning.
    QVERIFY(QFile::rename(file, path(QStringLiteral("moved.zip"))));
    QVERIFY(TestFiles::write(file, "a swapped package"));
    const FileSystem::Descriptor second(FileSystem::reopenForReading(first.get(), reason));
    QVERIFY2(second.isValid(), reason.c_str());
    char content[64] = {};
    const ssize_t read = ::read(second.get(), content, sizeof(content));
    QCOMPARE(QByteArray(content, int(read)), QByteArray("the verified package"));
}

void TestFileSystem::identityFollowsTheFileNotItsPath()
{
    const QString file = path(QStringLiteral("file"));
    QVERIFY(TestFiles::write(file, "content"));
    std::string reason;
    FileSystem::Identity first;
    QVERIFY2(FileSystem::identityAt(native(file), first, reason), reason.c_str());
    QCOMPARE(first.type, FileSystem::EntryType::File);
    QCOMPARE(first.size, std::uint64_t(7));
    const FileSystem::Descriptor open(FileSystem::openForReading(native(file), reason));
    FileSystem::Identity ofOpen;
    std::string fileId;
    QVERIFY(FileSystem::identityOf(open.get(), ofOpen, reason) && FileSystem::fileIdentity(open.get(), fileId, reason));
    QCOMPARE(ofOpen.file, first.file);
    QCOMPARE(ofOpen.file, fileId);

    // A rename keeps it whole; new content changes it.
    const QString moved = path(QStringLiteral("moved"));
    QVERIFY(QFile::rename(file, moved));
    FileSystem::Identity renamed;
    QVERIFY(FileSystem::identityAt(native(moved), renamed, reason));
    QVERIFY(renamed.file == first.file && renamed.size == first.size && renamed.modified == first.modified);
    QVERIFY(TestFiles::write(moved, "content"));
    FileSystem::Identity rewritten;
    QVERIFY(FileSystem::identityAt(native(moved), rewritten, reason));
    QCOMPARE(rewritten.file, first.file);
    QVERIFY(rewritten.modified != first.modified);

    // A link is itself, not what it points to.
    QVERIFY(QFile::link(moved, path(QStringLiteral("link"))));
    FileSystem::Identity link;
    QVERIFY(FileSystem::identityAt(native(path(QStringLiteral("link"))), link, reason));
    QCOMPARE(link.type, FileSystem::EntryType::Link);
    QVERIFY(link.file != first.file);

    FileSystem::Identity missing;
    QVERIFY(FileSystem::identityAt(native(path(QStringLiteral("missing"))), missing, reason));
    QCOMPARE(missing.type, FileSystem::EntryType::Missing);
    // Below a file, nothing can be there, and the system says why.
    QVERIFY(!FileSystem::identityAt(native(moved + QStringLiteral("/below")), missing, reason));
    QCOMPARE(QString::fromStdString(reason), qt_error_string(ENOTDIR));
}

void TestFileSystem::resolvedPathFollowsEveryLink()
{
    const QString real = QDir(m_dir->path()).canonicalPath() + QStringLiteral("/lumacast-2.3");
    QVERIFY(QDir().mkpath(real + QStringLiteral("/bin")));
    QVERIFY(QFile::link(real, path(QStringLiteral("lumacast"))));
    QVERIFY(QFile::link(path(QStringLiteral("lumacast")), path(QStringLiteral("current"))));
    std::string resolved;
    std::string reason;
    QVERIFY2(FileSystem::resolvedPath(native(path(QStringLiteral("current/bin"))), resolved, reason), reason.c_str());
    QCOMPARE(QString::fromStdString(resolved), real + QStringLiteral("/bin"));

    QVERIFY(QFile::link(path(QStringLiteral("gone")), path(QStringLiteral("dangling"))));
    QVERIFY(!FileSystem::resolvedPath(native(path(QStringLiteral("dangling"))), resolved, reason));
    QCOMPARE(QString::fromStdString(reason), qt_error_string(ENOENT));
}

void TestFileSystem::ownership()
{
    const QString file = path(QStringLiteral("file"));
    QVERIFY(TestFiles::write(file, "x"));
    QVERIFY(::chmod(native(file).c_str(), 0644) == 0);
    std::string reason;
    int descriptor = FileSystem::openForReading(native(file), reason);
    QVERIFY(FileSystem::isOwnedByCurrentUser(descriptor, reason));
    QVERIFY(::fchmod(descriptor, 0664) == 0);
    QVERIFY(!FileSystem::isOwnedByCurrentUser(descriptor, reason));
    QCOMPARE(QString::fromStdString(reason), QStringLiteral("writable by other users"));
    FileSystem::closeDescriptor(descriptor);

    QVERIFY(FileSystem::openDirectory(native(file), reason) < 0);
    descriptor = FileSystem::openDirectory(native(m_dir->path()), reason);
    QVERIFY(descriptor >= 0);
    QVERIFY2(FileSystem::isOwnedByCurrentUser(descriptor, reason), reason.c_str());
    FileSystem::closeDescriptor(descriptor);

    if (::geteuid() != 0)
        QSKIP("giving a file to another user takes root");
    QVERIFY(::chmod(native(file).c_str(), 0644) == 0);
    QVERIFY(::chown(native(file).c_str(), 65534, 65534) == 0);
    descriptor = FileSystem::openForReading(native(file), reason);
    QVERIFY(!FileSystem::isOwnedByCurrentUser(descriptor, reason));
    QCOMPARE(QString::fromStdString(reason), QStringLiteral("owned by user 65534, not by user 0"));
    FileSystem::closeDescriptor(descriptor);
}

void TestFileSystem::newEntriesTakeTheFolderOwnerAsRoot()
{
    if (::geteuid() != 0)
        QSKIP("changing owners takes root");
    std::string reason;
    FileSystem::Owner owner;
    // A folder of root's own needs no change.
    QVERIFY2(FileSystem::ownerForNewEntries(native(m_dir->path()), owner, reason), reason.c_str());
    QVERIFY(!owner.change);

    const QString folder = path(QStringLiteral("users"));
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(::chown(native(folder).c_str(), 1234, 5678) == 0);
    QVERIFY2(FileSystem::ownerForNewEntries(native(folder), owner, reason), reason.c_str());
    QVERIFY(owner.change);
    const FileSystem::Descriptor file(FileSystem::openForWriting(native(folder + QStringLiteral("/new")), true, reason));
    QVERIFY(file.isValid());
    QVERIFY2(FileSystem::giveOwnership(file.get(), owner, reason), reason.c_str());
    const QString outside = path(QStringLiteral("outside"));
    QVERIFY(TestFiles::write(outside, "root's"));
    QVERIFY(QFile::link(outside, folder + QStringLiteral("/link")));
    QVERIFY2(FileSystem::giveOwnership(native(folder + QStringLiteral("/link")), owner, reason), reason.c_str());

    for (const QString &name : {QStringLiteral("/new"), QStringLiteral("/link")}) {
        struct stat status;
        QVERIFY(::lstat(native(folder + name).c_str(), &status) == 0);
        QCOMPARE(status.st_uid, uid_t(1234));
        QCOMPARE(status.st_gid, gid_t(5678));
    }
    // A link changes owner itself; what it points to stays root's.
    struct stat target;
    QVERIFY(::stat(native(outside).c_str(), &target) == 0);
    QCOMPARE(target.st_uid, uid_t(0));
}

QTEST_GUILESS_MAIN(TestFileSystem)
#include "tst_filesystem.moc"
