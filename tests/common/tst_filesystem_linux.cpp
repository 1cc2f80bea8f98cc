/*
 * Checks the Linux behaviour of the FileSystem layer against real entries made in a fresh
 * temporary folder: a FIFO, a file given a Unix mode, a path that runs through a regular file, and
 * files whose modes or owners are changed with the system calls directly. Each slot builds its own
 * entries, calls the FileSystem functions, and compares their results and reason texts with what
 * stat and the system error strings report. QtTest calls init before every slot, so each slot
 * starts with an empty folder of its own. The two root-only checks skip themselves when the
 * effective user is not root.
 */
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

// Converts a Qt path to the std::string form that the FileSystem functions take, as the bytes
// toStdString gives (UTF-8).
std::string native(const QString &path)
{
    return path.toStdString();
}

} // namespace

// What only the Linux file-system layer does: pipes and devices are never
// waited for, Unix modes and owners are what the system says.
class TestFileSystemLinux : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void pipesAreNeverWaitedFor();
    void unixModeIsApplied();
    void identityBelowAFileFails();
    void ownership();
    void newEntriesTakeTheFolderOwnerAsRoot();

private:
    // Joins name onto the folder made by init, so it is valid only after init has run for the
    // current slot.
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Replaced by each init call; reset destroys the previous QTemporaryDir, which by default
    // removes its folder with everything in it.
    QScopedPointer<QTemporaryDir> m_dir;
};

void TestFileSystemLinux::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
}

void TestFileSystemLinux::pipesAreNeverWaitedFor()
{
    const QString pipe = path(QStringLiteral("pipe"));
    // A FIFO, whose plain open for writing would block until some reader opens it.
    QVERIFY(::mkfifo(native(pipe).c_str(), 0600) == 0);
    // A pipe must be reported as neither a file, a folder nor a link.
    QCOMPARE(FileSystem::entryType(native(pipe)), FileSystem::EntryType::Other);
    std::string reason;
    // Without a reader, an open that waited for one would never return.
    QCOMPARE(FileSystem::openForWriting(native(pipe), false, reason), -1);
    // Opened non-blocking so the test itself does not wait for a writer; with a reader present a
    // plain write-open would now succeed, yet openForWriting is still expected to refuse the pipe.
    const int reader = ::open(native(pipe).c_str(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    QCOMPARE(FileSystem::openForWriting(native(pipe), false, reason), -1);
    ::close(reader);
    // Nor may reading wait for a writer, or take anything but a file.
    QCOMPARE(FileSystem::openForReading(native(pipe), reason), -1);
    // The refusal to read carries the system text for EINVAL, as qt_error_string gives it.
    QCOMPARE(QString::fromStdString(reason), qt_error_string(EINVAL));
}

void TestFileSystemLinux::unixModeIsApplied()
{
    std::string reason;
    // The file tool does not exist before this call, so passing true here must create it; the pipe
    // test passes false.
    const FileSystem::Descriptor file(FileSystem::openForWriting(native(path(QStringLiteral("tool"))), true, reason));
    QVERIFY2(file.isValid(), reason.c_str());
    QVERIFY2(FileSystem::setUnixMode(file.get(), 0750, reason), reason.c_str());
    struct stat status;
    QVERIFY(::fstat(file.get(), &status) == 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits, so exactly 0750 must come back.
    QCOMPARE(status.st_mode & 07777, mode_t(0750));
}

void TestFileSystemLinux::identityBelowAFileFails()
{
    // Nothing can be there, and the system says why (Windows calls it
    // missing).
    const QString file = path(QStringLiteral("file"));
    QVERIFY(TestFiles::write(file, "content"));
    std::string reason;
    FileSystem::Identity below;
    // The path runs through a regular file, so the lookup fails with ENOTDIR rather than ENOENT,
    // and identityAt passes that code's text on as the reason.
    QVERIFY(!FileSystem::identityAt(native(file + QStringLiteral("/below")), below, reason));
    QCOMPARE(QString::fromStdString(reason), qt_error_string(ENOTDIR));
}

void TestFileSystemLinux::ownership()
{
    const QString file = path(QStringLiteral("file"));
    QVERIFY(TestFiles::write(file, "x"));
    // 0644 lets only the owner write, so the descriptor opened next counts as owned.
    QVERIFY(::chmod(native(file).c_str(), 0644) == 0);
    std::string reason;
    int descriptor = FileSystem::openForReading(native(file), reason);
    QVERIFY(FileSystem::isOwnedByCurrentUser(descriptor, reason));
    // 0664 adds group write; the owner is unchanged, yet the descriptor must now be refused as
    // writable by others.
    QVERIFY(::fchmod(descriptor, 0664) == 0);
    QVERIFY(!FileSystem::isOwnedByCurrentUser(descriptor, reason));
    QCOMPARE(QString::fromStdString(reason), QStringLiteral("writable by other users"));
    FileSystem::closeDescriptor(descriptor);

    // A regular file must not open as a directory.
    QVERIFY(FileSystem::openDirectory(native(file), reason) < 0);
    descriptor = FileSystem::openDirectory(native(m_dir->path()), reason);
    QVERIFY(descriptor >= 0);
    QVERIFY2(FileSystem::isOwnedByCurrentUser(descriptor, reason), reason.c_str());
    FileSystem::closeDescriptor(descriptor);

    if (::geteuid() != 0)
        QSKIP("giving a file to another user takes root");
    // Mode set back to 0644 so that the owner is the only reason left for refusal.
    QVERIFY(::chmod(native(file).c_str(), 0644) == 0);
    QVERIFY(::chown(native(file).c_str(), 65534, 65534) == 0);
    descriptor = FileSystem::openForReading(native(file), reason);
    QVERIFY(!FileSystem::isOwnedByCurrentUser(descriptor, reason));
    // The reason gives the file's uid first, then the effective uid, which is 0 because this part
    // runs only as root.
    QCOMPARE(QString::fromStdString(reason), QStringLiteral("owned by user 65534, not by user 0"));
    FileSystem::closeDescriptor(descriptor);
}

void TestFileSystemLinux::newEntriesTakeTheFolderOwnerAsRoot()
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
    // Any owner but root makes change true; chown takes bare numbers, so 1234 and 5678 need no
    // existing accounts.
    QVERIFY(::chown(native(folder).c_str(), 1234, 5678) == 0);
    QVERIFY2(FileSystem::ownerForNewEntries(native(folder), owner, reason), reason.c_str());
    QVERIFY(owner.change);
    const FileSystem::Descriptor file(FileSystem::openForWriting(native(folder + QStringLiteral("/new")), true, reason));
    QVERIFY(file.isValid());
    QVERIFY2(FileSystem::giveOwnership(file.get(), owner, reason), reason.c_str());
    const QString outside = path(QStringLiteral("outside"));
    QVERIFY(TestFiles::write(outside, "root's"));
    QVERIFY(QFile::link(outside, folder + QStringLiteral("/link")));
    // The path form is given a symbolic link; the loop below reads with lstat, so it sees the
    // link's own owner, not the target's.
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

QTEST_GUILESS_MAIN(TestFileSystemLinux)
#include "tst_filesystem_linux.moc"
