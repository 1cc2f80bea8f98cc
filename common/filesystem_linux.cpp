/*
 * Implements the FileSystem interface with POSIX and Linux calls. Each failure turns errno into
 * the reason text through fail, failDescriptor or closeAndFail. Opening uses O_NOFOLLOW and, for
 * regular files, an fstat check on the descriptor actually obtained, so a link, pipe or device at
 * the path is refused by what was opened, not by an earlier look at the path. Identities come from
 * one stat record through describe, whose file text is the same device:inode text that
 * fileIdentity returns, so the two can be compared. Several operations that only Windows needs
 * return true without acting.
 */
#include "common/filesystem.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Reads errno as it stands, so it must run before any other call can change it; returning false
// lets callers write "call() == 0 || fail(reason)".
bool fail(std::string &reason)
{
    reason = std::strerror(errno);
    return false;
}

// The counterpart of fail for functions whose failure value is -1.
int failDescriptor(std::string &reason)
{
    reason = std::strerror(errno);
    return -1;
}

// 0 when the descriptor is open on a regular file, otherwise the error
// number that refuses it.
int regularFileError(int descriptor)
{
    struct stat status;
    if (::fstat(descriptor, &status) != 0)
        return errno;
    // EINVAL stands for anything but a regular file, so a directory, pipe or device is reported as
    // an invalid argument.
    return S_ISREG(status.st_mode) ? 0 : EINVAL;
}

// Takes the error as a parameter and closes first, because close may overwrite errno; callers
// capture errno before calling.
int closeAndFail(int descriptor, int error, std::string &reason)
{
    ::close(descriptor);
    reason = std::strerror(error);
    return -1;
}

// Device 2049 and inode 131 give "2049:131"; two descriptors on the same file give equal text,
// whatever path opened them.
std::string fileId(const struct stat &status)
{
    return std::to_string(status.st_dev) + ':' + std::to_string(status.st_ino);
}

FileSystem::EntryType typeOf(const struct stat &status)
{
    // Only an lstat result can be a link; fstat and stat always report what a link leads to.
    if (S_ISLNK(status.st_mode))
        return FileSystem::EntryType::Link;
    if (S_ISDIR(status.st_mode))
        return FileSystem::EntryType::Directory;
    if (S_ISREG(status.st_mode))
        return FileSystem::EntryType::File;
    return FileSystem::EntryType::Other;
}

void describe(const struct stat &status, FileSystem::Identity &identity)
{
    identity.type = typeOf(status);
    identity.file = fileId(status);
    identity.size = static_cast<std::uint64_t>(status.st_size);
    // Seconds and nanoseconds become one nanosecond count: 5 s and 250 ns give 5000000250.
    identity.modified = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

// Opens the regular file at path for writing, with the extra open flags
// (O_CREAT or none), never through a link. O_NONBLOCK keeps the open itself
// from waiting: a pipe without a reader would block it for good. Only a
// regular file passes the check, and it is put back into blocking mode.
int openRegularForWriting(const std::string &path, int flags, std::string &reason)
{
    // With O_CREAT the 0666 mode is narrowed by the process umask.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | flags, 0666);
    if (descriptor < 0)
        return failDescriptor(reason);
    int error = regularFileError(descriptor);
    int statusFlags = 0;
    // O_NONBLOCK is cleared only once the regular-file check has passed; a failure of either fcntl
    // call closes the descriptor and reports that errno.
    if (error == 0
        && ((statusFlags = ::fcntl(descriptor, F_GETFL)) < 0
            || ::fcntl(descriptor, F_SETFL, statusFlags & ~O_NONBLOCK) != 0))
        error = errno;
    return error == 0 ? descriptor : closeAndFail(descriptor, error, reason);
}

} // namespace

namespace FileSystem {

EntryType entryType(const std::string &path)
{
    struct stat status;
    // lstat describes a link itself; any failure, not only a missing entry, is reported as
    // Missing.
    if (::lstat(path.c_str(), &status) != 0)
        return EntryType::Missing;
    return typeOf(status);
}

int openForWriting(const std::string &path, bool exclusive, std::string &reason)
{
    // A file created here cannot be anything but a new, empty, regular file.
    if (exclusive) {
        // O_EXCL with O_CREAT fails with EEXIST when anything is at path, a dangling link
        // included, so no existing file is opened here.
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        return descriptor < 0 ? failDescriptor(reason) : descriptor;
    }
    // O_TRUNC would act on a device or a pipe as well; only a regular file
    // is emptied.
    const int descriptor = openRegularForWriting(path, O_CREAT, reason);
    // Truncation comes after the regular-file check; if it fails, the descriptor is closed.
    if (descriptor >= 0 && ::ftruncate(descriptor, 0) != 0)
        return closeAndFail(descriptor, errno, reason);
    return descriptor;
}

int openForReading(const std::string &path, std::string &reason)
{
    // As for writing, a pipe must not make the open wait; O_NONBLOCK changes
    // nothing for the regular file that passes.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return failDescriptor(reason);
    // A directory opens read-only without error and is refused here with EINVAL.
    const int error = regularFileError(descriptor);
    return error == 0 ? descriptor : closeAndFail(descriptor, error, reason);
}

int openForAppending(const std::string &path, std::string &reason)
{
    const int descriptor = openRegularForWriting(path, 0, reason);
    // The position is moved once to the current end; O_APPEND is not used.
    if (descriptor >= 0 && ::lseek(descriptor, 0, SEEK_END) < 0)
        return closeAndFail(descriptor, errno, reason);
    return descriptor;
}

bool fileIdentity(int descriptor, std::string &identity, std::string &reason)
{
    struct stat status;
    if (::fstat(descriptor, &status) != 0)
        return fail(reason);
    identity = fileId(status);
    return true;
}

bool identityAt(const std::string &path, Identity &identity, std::string &reason)
{
    // Resetting first means a missing entry returns true with type Missing and empty fields.
    identity = Identity();
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
        return errno == ENOENT || fail(reason);
    describe(status, identity);
    return true;
}

bool identityOf(int descriptor, Identity &identity, std::string &reason)
{
    identity = Identity();
    struct stat status;
    if (::fstat(descriptor, &status) != 0)
        return fail(reason);
    describe(status, identity);
    return true;
}

bool resolvedPath(const std::string &path, std::string &resolved, std::string &reason)
{
    // With a null buffer realpath allocates the result, which is freed after copying; it fails
    // when any component is missing.
    char *real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return fail(reason);
    resolved = real;
    std::free(real);
    return true;
}

bool canHoldName(const std::string &, std::string &)
{
    // A Linux name may hold any byte but "/" and NUL, which never reach here:
    // they end or split a path.
    return true;
}

int reopenForReading(int descriptor, std::string &reason)
{
    // The descriptor's entry in /proc names the open file itself, not a path.
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    // O_NOFOLLOW is left out because the /proc entry is itself a link, which must be followed to
    // reach the open file.
    const int reopened = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    return reopened < 0 ? failDescriptor(reason) : reopened;
}

int openDirectory(const std::string &path, std::string &reason)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return descriptor < 0 ? failDescriptor(reason) : descriptor;
}

void closeDescriptor(int descriptor)
{
    ::close(descriptor);
}

bool makeDirectory(const std::string &path, std::string &reason)
{
    // The 0777 mode is narrowed by the umask, as for files.
    return ::mkdir(path.c_str(), 0777) == 0 || fail(reason);
}

bool makePrivateDirectory(const std::string &path, std::string &reason)
{
    // S_IRWXU gives the owner alone read, write and search; the umask can only narrow it further.
    return ::mkdir(path.c_str(), S_IRWXU) == 0 || fail(reason);
}

bool removeFile(const std::string &path, std::string &reason)
{
    return ::unlink(path.c_str()) == 0 || fail(reason);
}

bool removeDirectory(const std::string &path, std::string &reason)
{
    // rmdir refuses a link, so a link to a directory is unlinked itself and its target is left
    // untouched.
    if (entryType(path) == EntryType::Link)
        return removeFile(path, reason);
    return ::rmdir(path.c_str()) == 0 || fail(reason);
}

bool removeAtRestart(const std::string &, std::string &)
{
    return true;
}

bool renameEntry(const std::string &from, const std::string &to, std::string &reason)
{
    // RENAME_NOREPLACE makes the kernel fail with EEXIST when to exists, in one step.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // File systems without the flag: check, then rename. Only this process
    // creates names like these, so nothing comes in between.
    if (errno != EINVAL && errno != ENOSYS)
        return fail(reason);
    if (entryType(to) != EntryType::Missing) {
        // Setting errno lets fail produce the same EEXIST text that renameat2 would.
        errno = EEXIST;
        return fail(reason);
    }
    return ::rename(from.c_str(), to.c_str()) == 0 || fail(reason);
}

bool syncFile(int descriptor, std::string &reason)
{
    // fdatasync leaves out metadata such as times, which reading the data back does not need.
    return ::fdatasync(descriptor) == 0 || fail(reason);
}

bool syncDirectory(const std::string &path, std::string &reason)
{
    const int descriptor = openDirectory(path, reason);
    if (descriptor < 0)
        return false;
    // fsync on a directory descriptor writes its entries; the descriptor is closed whether or not
    // it succeeds.
    const bool synced = ::fsync(descriptor) == 0 || fail(reason);
    ::close(descriptor);
    return synced;
}

// The file lists go unused here: syncfs writes back the whole file system that holds path, which
// covers them.
bool syncFileSystem(const std::string &path, const std::vector<std::string> &, const std::vector<int> &,
                    std::string &reason)
{
    // path may be any file or directory on that file system; without O_NOFOLLOW a link there is
    // followed.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return fail(reason);
    const bool synced = ::syncfs(descriptor) == 0 || fail(reason);
    ::close(descriptor);
    return synced;
}

bool emptyFile(int descriptor, std::string &reason)
{
    // Truncating does not move the position, so the seek back to 0 keeps the next write from
    // leaving a run of zeros before it.
    return (::ftruncate(descriptor, 0) == 0 && ::lseek(descriptor, 0, SEEK_SET) == 0) || fail(reason);
}

bool writeAll(int descriptor, const char *data, std::size_t size, std::string &reason)
{
    while (size > 0) {
        // write may take less than asked; the loop advances by what was written and retries on
        // EINTR until size reaches 0, and a zero size returns true at once.
        const ssize_t written = ::write(descriptor, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(reason);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool isOwnedByCurrentUser(int descriptor, std::string &reason)
{
    struct stat status;
    if (::fstat(descriptor, &status) != 0)
        return fail(reason);
    // The effective user, not the real one, is compared, so a root process checks against root.
    if (status.st_uid != ::geteuid()) {
        reason = "owned by user " + std::to_string(status.st_uid) + ", not by user " + std::to_string(::geteuid());
        return false;
    }
    // Group or other write bits refuse the file even when the owner matches: mode 0664 fails, 0644
    // passes.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        reason = "writable by other users";
        return false;
    }
    return true;
}

bool restrictToOwner(int descriptor, std::string &reason)
{
    // Mode 0600: owner read and write, nothing for group or others.
    return ::fchmod(descriptor, S_IRUSR | S_IWUSR) == 0 || fail(reason);
}

bool setHidden(const std::string &, bool, std::string &)
{
    return true;
}

bool setUnixMode(int descriptor, std::uint32_t mode, std::string &reason)
{
    // Only the 0777 bits are kept, so setuid, setgid and sticky bits from a package are dropped:
    // 04755 becomes 0755.
    return ::fchmod(descriptor, static_cast<mode_t>(mode & 0777)) == 0 || fail(reason);
}

bool unixMode(int descriptor, std::optional<std::uint32_t> &mode, std::string &reason)
{
    struct stat status;
    if (::fstat(descriptor, &status) != 0)
        return fail(reason);
    // Masked as in setUnixMode, so the value compares directly with what was set.
    mode = static_cast<std::uint32_t>(status.st_mode & 0777);
    return true;
}

bool ownerForNewEntries(const std::string &directory, Owner &owner, std::string &reason)
{
    owner = Owner();
    // A process that is not root cannot give files away, so change stays false.
    if (::geteuid() != 0)
        return true;
    struct stat status;
    // stat follows a link, so the owner comes from the directory it leads to.
    if (::stat(directory.c_str(), &status) != 0)
        return fail(reason);
    owner.user = status.st_uid;
    owner.group = status.st_gid;
    // A directory owned by uid 1000 gives change true; one owned by root with root's group gives
    // false.
    owner.change = status.st_uid != ::geteuid() || status.st_gid != ::getegid();
    return true;
}

bool giveOwnership(int descriptor, const Owner &owner, std::string &reason)
{
    // With change unset nothing is called and the result is true.
    return !owner.change || ::fchown(descriptor, owner.user, owner.group) == 0 || fail(reason);
}

bool giveOwnership(const std::string &path, const Owner &owner, std::string &reason)
{
    // lchown changes a link itself, not its target.
    return !owner.change || ::lchown(path.c_str(), owner.user, owner.group) == 0 || fail(reason);
}

} // namespace FileSystem
