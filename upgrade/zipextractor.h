#pragma once

#include <QFile>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QuaZip;
class UnpackedFileSink;

// Called after each entry with its number, counted from 1, and the number of
// entries in the archive.
using ExtractionProgress = std::function<void(int entryNumber, int entryCount)>;

// A zip package opened once and read whole before anything is written: its
// central directory, checked against the archive's end records, and every
// name, checked against the folder it is to be unpacked into. Each entry is
// then inflated once and streamed to a new file, and to a second copy when
// asked, checked against its recorded size and CRC-32.
class ZipExtractor
{
public:
    // One entry as the central directory records it.
    struct Entry
    {
        // The name decoded: as UTF-8 where the entry says so, otherwise as
        // code page 437, as the zip format has it.
        QString name;
        QByteArray storedName;
        // The name as a path relative to the extraction folder, "/"-separated.
        QString path;
        bool isFolder = false;
        bool nameHoldsNul = false;
        quint64 size = 0;
        quint32 crc = 0;
        // The Unix permission bits that the package records, if any.
        std::optional<std::uint32_t> unixMode;
        // Where the zip reader finds the entry again.
        quint64 directoryOffset = 0;
        quint64 number = 0;
    };

    ZipExtractor();
    ~ZipExtractor();
    Q_DISABLE_COPY(ZipExtractor)

    // Opens the package, without following a link, and reads its directory
    // for unpacking below targetDir. Refuses, before anything is written, a
    // package whose entries would not each become a file or folder of their
    // own: a file and a folder of one name, two stored names that decode to
    // one, two names that differ only in letter case (one file on Windows,
    // refused everywhere), or a name this system cannot hold. errorString()
    // says why it fails, except for a file that is no zip archive at all.
    bool open(const QString &zipPath, const QString &targetDir);
    // The identity of the open package (FileSystem::fileIdentity); empty
    // when it cannot be read.
    QByteArray fileIdentity() const;
    // The folders and the files of the package, as paths relative to the
    // extraction folder, sorted; every folder that holds an entry is there.
    QStringList folders() const;
    QStringList files() const;
    // The room the files take once unpacked, as the central directory
    // records their sizes, each rounded up to whole blocks of blockSize.
    qint64 unpackedBytes(qint64 blockSize) const;
    // Writes every entry below the extraction folder, creating the folders
    // the entries need one level at a time, and a copy of each file into sink
    // unless it is null. A file that the sink finds unchanged in the
    // installation is neither inflated nor written anywhere; one that the
    // package carries more than once is always unpacked, so that its last
    // entry wins. Calls progress after each entry.
    bool extract(UnpackedFileSink *sink, const ExtractionProgress &progress);

    // Why the last step failed, with the path and the system's reason; the
    // sink's own words when it failed. Some failures take two lines: the
    // cause, then the entry's "File:<path> Extract-Error:<code>".
    QString errorString() const;
    // What the last extraction worked around without failing: a package that
    // could not be opened a second time is unpacked on one thread.
    QString warningString() const { return m_warning; }

private:
    // The entries that are still to be unpacked, shared by the unpacking
    // threads.
    struct EntryQueue
    {
        std::atomic<int> next{0};
        std::atomic<bool> failed{false};
        std::function<void()> entryDone;
    };

    // Unpacks the queue's entries through zip until none is left or one
    // fails. written, when given, holds the paths written so far.
    bool unpackEntries(QuaZip &zip, EntryQueue &queue, UnpackedFileSink *sink, QSet<QString> *written);
    // Keeps the first error of a step, from whichever thread, and returns
    // false.
    bool fail(const QString &error);

    QFile m_archive;
    std::unique_ptr<QuaZip> m_zip;
    QList<Entry> m_entries;
    QString m_filePrefix;
    QString m_root;
    // The paths of files that the package carries more than once.
    QSet<QString> m_repeatedFiles;
    QString m_error;
    QString m_warning;
    mutable QMutex m_errorMutex;
};

// Writes every entry of the zip archive below targetDir, creating the folders
// the entries need one level at a time. The central directory is read whole
// and checked against the archive's end records before anything is written.
// Entries are then streamed to new files in pieces, each checked against its
// recorded size and CRC-32, and the Unix permissions stored with an entry are
// applied to its file. An entry whose name is absolute, leads outside
// targetDir or holds a NUL byte is refused, and so is a package whose names
// clash (ZipExtractor::open); nothing is written through a link or over a
// file that this extraction did not write itself. Every failure is logged
// with its cause, except a file that is no zip archive at all.
bool extractZipFile(const QString &zipPath, const QString &targetDir, const ExtractionProgress &progress);
