#include "common/filesystem.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t CopyPieceSize = 1024 * 1024;

bool fail(std::string &reason)
{
    reason = std::strerror(errno);
    return false;
}

int failDescriptor(std::string &reason)
{
    reason = std::strerror(errno);
    return -1;
}

std::string parentOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool copyByReading(int from, int to, std::string &reason)
{
    std::vector<char> piece(CopyPieceSize);
    for (;;) {
        const ssize_t read = ::read(from, piece.data(), piece.size());
        if (read < 0) {
            if (errno == EINTR)
                continue;
            return fail(reason);
        }
        if (read == 0)
            return true;
        for (ssize_t written = 0; written < read;) {
            const ssize_t step = ::write(to, piece.data() + written, static_cast<std::size_t>(read - written));
            if (step < 0) {
                if (errno == EINTR)
                    continue;
                return fail(reason);
            }
            written += step;
        }
    }
}

} // namespace

namespace FileSystem {

EntryType entryType(const std::string &path)
{
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
        return EntryType::Missing;
    if (S_ISLNK(status.st_mode))
        return EntryType::Link;
    if (S_ISDIR(status.st_mode))
        return EntryType::Directory;
    if (S_ISREG(status.st_mode))
        return EntryType::File;
    return EntryType::Other;
}

int openForWriting(const std::string &path, bool exclusive, std::string &reason)
{
    // O_NONBLOCK keeps the open itself from waiting: a pipe without a reader
    // would block it for good. Only a regular file passes the checks below,
    // and it is put back into blocking mode.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (exclusive ? O_EXCL : 0);
    const int descriptor = ::open(path.c_str(), flags, 0666);
    if (descriptor < 0)
        return failDescriptor(reason);
    // O_TRUNC would act on a device or a pipe as well; only a regular file
    // is emptied.
    struct stat status;
    int error = 0;
    int statusFlags = 0;
    if (::fstat(descriptor, &status) != 0)
        error = errno;
    else if (!S_ISREG(status.st_mode))
        error = EINVAL;
    else if ((statusFlags = ::fcntl(descriptor, F_GETFL)) < 0
             || ::fcntl(descriptor, F_SETFL, statusFlags & ~O_NONBLOCK) != 0)
        error = errno;
    else if (::ftruncate(descriptor, 0) != 0)
        error = errno;
    if (error != 0) {
        ::close(descriptor);
        reason = std::strerror(error);
        return -1;
    }
    return descriptor;
}

int openForReading(const std::string &path, std::string &reason)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    return descriptor < 0 ? failDescriptor(reason) : descriptor;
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
    return ::mkdir(path.c_str(), 0777) == 0 || fail(reason);
}

bool makePrivateDirectory(const std::string &path, std::string &reason)
{
    return ::mkdir(path.c_str(), S_IRWXU) == 0 || fail(reason);
}

bool removeFile(const std::string &path, std::string &reason)
{
    return ::unlink(path.c_str()) == 0 || fail(reason);
}

bool removeDirectory(const std::string &path, std::string &reason)
{
    if (entryType(path) == EntryType::Link)
        return removeFile(path, reason);
    return ::rmdir(path.c_str()) == 0 || fail(reason);
}

bool renameEntry(const std::string &from, const std::string &to, std::string &reason)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // File systems without the flag: check, then rename. Only this process
    // creates names like these, so nothing comes in between.
    if (errno != EINVAL && errno != ENOSYS)
        return fail(reason);
    if (entryType(to) != EntryType::Missing) {
        errno = EEXIST;
        return fail(reason);
    }
    return ::rename(from.c_str(), to.c_str()) == 0 || fail(reason);
}

bool syncFile(int descriptor, std::string &reason)
{
    return ::fdatasync(descriptor) == 0 || fail(reason);
}

bool syncDirectory(const std::string &path, std::string &reason)
{
    const int descriptor = openDirectory(path, reason);
    if (descriptor < 0)
        return false;
    const bool synced = ::fsync(descriptor) == 0 || fail(reason);
    ::close(descriptor);
    return synced;
}

bool syncFileSystem(const std::string &path, std::string &reason)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return fail(reason);
    const bool synced = ::syncfs(descriptor) == 0 || fail(reason);
    ::close(descriptor);
    return synced;
}

bool copyContents(int from, int to, std::string &reason)
{
    for (;;) {
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, CopyPieceSize * 64, 0);
        if (copied == 0)
            return true;
        if (copied > 0)
            continue;
        if (errno == EINTR)
            continue;
        // Across file systems on older kernels, or where the kernel cannot
        // copy at all: plain reads and writes do it.
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM)
            return copyByReading(from, to, reason);
        return fail(reason);
    }
}

bool copyPermissions(int from, int to, std::string &reason)
{
    struct stat status;
    if (::fstat(from, &status) != 0)
        return fail(reason);
    return ::fchmod(to, status.st_mode & 07777) == 0 || fail(reason);
}

bool isOwnedByCurrentUser(int descriptor, std::string &reason)
{
    struct stat status;
    if (::fstat(descriptor, &status) != 0)
        return fail(reason);
    if (status.st_uid != ::geteuid()) {
        reason = "owned by user " + std::to_string(status.st_uid) + ", not by user " + std::to_string(::geteuid());
        return false;
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        reason = "writable by other users";
        return false;
    }
    return true;
}

bool restrictToOwner(int descriptor, std::string &reason)
{
    return ::fchmod(descriptor, S_IRUSR | S_IWUSR) == 0 || fail(reason);
}

bool adoptParentOwner(const std::string &path, std::string &reason)
{
    if (::geteuid() != 0)
        return true;
    struct stat parent;
    if (::stat(parentOf(path).c_str(), &parent) != 0)
        return fail(reason);
    return ::lchown(path.c_str(), parent.st_uid, parent.st_gid) == 0 || fail(reason);
}

} // namespace FileSystem
