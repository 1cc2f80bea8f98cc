#pragma once

// File-system operations that Qt does not offer, or offers without the
// system's reason for a failure: opening without following links, flushing
// to the disk, ownership. The same interface on every system; each system has
// its own implementation file. Plain standard C++, so that the Windows
// implementation needs nothing but Win32.
//
// Paths are UTF-8. An operation that fails returns false (or -1) and puts the
// system's own words for the cause into reason.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace FileSystem {

enum class EntryType {
    Missing,
    File,
    Directory,
    // A symbolic link, or on Windows any reparse point (a junction too),
    // whether or not what it points to exists.
    Link,
    // A device, socket or pipe.
    Other,
};

// What is at path itself, without following a link. Missing also when path
// cannot be examined.
EntryType entryType(const std::string &path);

// Opens path for writing and returns a descriptor that the caller owns (a C
// runtime descriptor on Windows, so that QFile::open(int, ...) takes it).
// A link at path is never followed: opening fails instead. With exclusive the
// file must not exist yet; otherwise a regular file there is emptied.
int openForWriting(const std::string &path, bool exclusive, std::string &reason);
// Opens the regular file at path for reading without following a link at
// path; anything else there makes it fail.
int openForReading(const std::string &path, std::string &reason);
// Opens the regular file at path, which must exist, for writing without
// emptying it and without following a link at path, positioned at its end,
// so that what is written continues it.
int openForAppending(const std::string &path, std::string &reason);
// A text that names the open file itself, whatever its path: two
// descriptors of the same file give the same identity.
bool fileIdentity(int descriptor, std::string &identity, std::string &reason);
// What tells one file from every other, and from itself with other
// content: its ID on its volume (device and inode; on Windows the volume's
// serial number and the file's index), its size and the time its content
// last changed. A rename keeps all of it; writing into the file changes the
// size or the time, and a new file that is given the ID of a removed one
// differs in them too.
struct Identity
{
    EntryType type = EntryType::Missing;
    // The same text as fileIdentity().
    std::string file;
    std::uint64_t size = 0;
    // In the system's own unit (nanoseconds on Linux, 100 ns on Windows).
    std::int64_t modified = 0;
};

// The identity of the entry at path itself, of a link rather than what it
// points to; type Missing when nothing is there. False when what is there
// cannot be examined.
bool identityAt(const std::string &path, Identity &identity, std::string &reason);
// The identity of an open file.
bool identityOf(int descriptor, Identity &identity, std::string &reason);
// The path with every link in it followed, as the system names what it leads
// to (on Windows with backslashes). False when it leads nowhere.
bool resolvedPath(const std::string &path, std::string &resolved, std::string &reason);
// True when this system can hold an entry of that name, one path component.
// Windows cannot hold device names (CON, NUL, COM1..., with or without an
// extension), a name that ends with a dot or a blank, nor the characters
// <>:"/\|?* and those below 32; reason then says which rule it breaks.
bool canHoldName(const std::string &name, std::string &reason);

// Opens the file that an open descriptor refers to once more, with a file
// position of its own, whatever has become of its path meanwhile. Fails
// rather than open another file that has taken the path.
int reopenForReading(int descriptor, std::string &reason);
// Opens a directory, not a link to one, for the checks and flushes below.
int openDirectory(const std::string &path, std::string &reason);
void closeDescriptor(int descriptor);

bool makeDirectory(const std::string &path, std::string &reason);
// Creates a directory that only its owner may enter (on Windows, one that
// takes its access rules from its parent, as any other).
bool makePrivateDirectory(const std::string &path, std::string &reason);
// Removes a file, or a link itself; a read-only file is removed too.
bool removeFile(const std::string &path, std::string &reason);
// Removes an empty directory, or a link to a directory itself.
bool removeDirectory(const std::string &path, std::string &reason);
// Asks the system to remove the file at path when the computer next starts:
// on Windows, a file that a running program holds cannot go before. Linux
// removes any file at once, so there is nothing to ask for there, and
// nothing happens.
bool removeAtRestart(const std::string &path, std::string &reason);
// Renames within one file system; fails when anything is at to already, so
// that nothing is ever overwritten by accident.
bool renameEntry(const std::string &from, const std::string &to, std::string &reason);

// Flushes the file's data to the disk.
bool syncFile(int descriptor, std::string &reason);
// Flushes the directory's entries, so that files created, renamed or removed
// in it stay so after a power cut.
bool syncDirectory(const std::string &path, std::string &reason);
// Flushes the named files and the open ones to the disk, by flushing
// everything written to the file system that holds path where the system
// lets us: for many files at once far cheaper than one flush per file. On
// Windows that takes a handle of the whole volume, which needs administrator
// rights and does not exist for a folder mounted into a folder or for a
// network share; then each file is flushed instead, a named one through a
// handle of its own (which a file held open without write sharing refuses:
// such a file is passed open). Renames and removals are not named: they reach
// the disk through syncDirectory(), or, on Windows, as they are made.
bool syncFileSystem(const std::string &path, const std::vector<std::string> &files,
                    const std::vector<int> &openFiles, std::string &reason);

// Empties the open file and puts its position back to its start.
bool emptyFile(int descriptor, std::string &reason);

// Writes all of data, however many writes it takes.
bool writeAll(int descriptor, const char *data, std::size_t size, std::string &reason);

// True when the open file or directory belongs to the user this process
// runs as (on Windows, to that user or to the Administrators group) and
// nobody else may change it: on Linux by its mode, on Windows by its access
// list, which may grant writing to nobody but that user, SYSTEM and the
// Administrators. A file that another user could have written must not
// steer a process that runs with administrator rights.
bool isOwnedByCurrentUser(int descriptor, std::string &reason);

// Lets only the owner read or write the open file (on Windows: an access
// list of its own for this process's user, SYSTEM and the Administrators,
// instead of the one it took from its folder). On Windows the file must
// have been opened by openForWriting() as a new file.
bool restrictToOwner(int descriptor, std::string &reason);

// Hides the entry at path from the system's file browsers, or shows it
// again: the updater's own scratch files in an installation. On Linux their
// names, which begin with a dot, hide them; nothing changes there.
bool setHidden(const std::string &path, bool hidden, std::string &reason);

// Gives the open file the Unix permission bits of mode (0777 and below), as
// a package made on a Unix system records them: the executable bit above
// all. Windows files have no such bits; nothing changes there.
bool setUnixMode(int descriptor, std::uint32_t mode, std::string &reason);
// The Unix permission bits of the open file (0777 and below), as
// setUnixMode() gives them; none on Windows, whose files have no such bits.
bool unixMode(int descriptor, std::optional<std::uint32_t> &mode, std::string &reason);

// The owner that entries this process creates in a directory are to get.
// change is set only when the process runs as root and the directory is
// someone else's: what an update adds to a user's installation stays the
// user's. On Windows, where new entries take their access rules from their
// folder, it is never set.
struct Owner
{
    std::uint32_t user = 0;
    std::uint32_t group = 0;
    bool change = false;
};

bool ownerForNewEntries(const std::string &directory, Owner &owner, std::string &reason);
// Gives the open entry that owner, when owner.change is set.
bool giveOwnership(int descriptor, const Owner &owner, std::string &reason);
// The same for the entry at path, a link itself rather than what it points to.
bool giveOwnership(const std::string &path, const Owner &owner, std::string &reason);

// Owns a descriptor and closes it when it goes.
class Descriptor
{
public:
    explicit Descriptor(int descriptor) : m_descriptor(descriptor) {}
    ~Descriptor()
    {
        if (m_descriptor >= 0)
            closeDescriptor(m_descriptor);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    bool isValid() const { return m_descriptor >= 0; }
    int get() const { return m_descriptor; }

private:
    int m_descriptor;
};

} // namespace FileSystem
