#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// Receives a second copy of each file of a package while it is unpacked, so
// that every entry is inflated once: the installation's staged files take it.
// Entries that the installation holds already are not unpacked at all.
// Called from the unpacking threads, at the same time for different files.
class UnpackedFileSink
{
public:
    virtual ~UnpackedFileSink() = default;

    // Finds out whether the installation holds the package file at path
    // (relative, "/"-separated) already: a regular file of size bytes whose
    // CRC-32 is crc. Then unchanged is set, the entry need not be unpacked at
    // all, and the file is left as it is; only Unix mode bits that differ
    // from unixMode are set in place. Reads the installed file only when its
    // size is size; anything else there, or a file that cannot be read, is
    // not unchanged. False only when what was found cannot be recorded.
    virtual bool compareInstalled(const QString &path, quint64 size, quint32 crc,
                                  std::optional<std::uint32_t> unixMode, bool &unchanged) = 0;
    // Opens the copy of the package file at path (relative, "/"-separated)
    // for writing; -1 when it cannot. The caller closes the descriptor. A
    // second call for the same path starts its copy anew.
    virtual int openCopy(const QString &path) = 0;
    // Appends all of data to the copy.
    virtual bool writeCopy(const QString &path, int descriptor, const char *data, qint64 size) = 0;
    // Gives the written copy the Unix mode bits that the package records for
    // it, if any (FileSystem::setUnixMode).
    virtual bool finishCopy(const QString &path, int descriptor, std::optional<std::uint32_t> unixMode) = 0;
    // Why the last call that failed failed, with the path and the system's
    // reason.
    virtual QString errorString() const = 0;
};
