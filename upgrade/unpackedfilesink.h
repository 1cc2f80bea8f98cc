#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// Receives a second copy of each file of a package while it is unpacked, so
// that every entry is inflated once: the installation's staged files take it.
// Called from the unpacking threads, at the same time for different files.
class UnpackedFileSink
{
public:
    virtual ~UnpackedFileSink() = default;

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
