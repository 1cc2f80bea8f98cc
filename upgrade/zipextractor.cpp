#include "upgrade/zipextractor.h"

#include "common/filesystem.h"
#include "common/joinpath.h"
#include "common/logger.h"
#include "common/openwithoutfollowing.h"
#include "upgrade/codepage437.h"
#include "upgrade/unpackedfilesink.h"
#include "upgrade/zipdirectoryend.h"

#include <quazip.h>
#include <unzip.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QThread>

namespace {

constexpr qint64 PieceSize = 256 * 1024;
// "Version made by" names the system that wrote the entry in its upper byte.
constexpr int MadeOnUnix = 3;
constexpr std::uint32_t UnixPermissionBits = 0777;
constexpr std::uint32_t UnixWriteByOthers = 0022;
// A central directory record is 46 bytes before its name, extra field and
// comment.
constexpr quint64 CentralRecordSize = 46;
const QString LinkInTheWay = QStringLiteral("a link stands in its place");

// The cause first, with the system's words for it, then the line that names
// the file and the failing operation's QFileDevice::FileError.
QString fileError(const QString &action, const QString &path, const QString &reason, QFileDevice::FileError code)
{
    return QStringLiteral("Cannot %1 %2: %3").arg(action, path, reason) + QLatin1Char('\n')
           + QStringLiteral("File:%1 Extract-Error:%2").arg(path, QString::number(int(code)));
}

QString entryError(const QString &entryName, int zipError)
{
    return QStringLiteral("Entry:%1 Read-Error:%2").arg(entryName, QString::number(zipError));
}

// A name as stored, each byte outside printable ASCII as %XX: two names that
// decode alike are told apart.
QString storedNameText(const QByteArray &name)
{
    QString text;
    for (const char byte : name) {
        const auto value = uchar(byte);
        if (value >= 0x20 && value < 0x7f && byte != '%')
            text += QLatin1Char(byte);
        else
            text += QLatin1Char('%') + QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
    }
    return text;
}

std::string nativePath(const QString &path)
{
    return path.toStdString();
}

// The system's reason for a failure at path, unless a link is what stands
// there: then that is the reason.
QString reasonAt(const QString &path, const QString &reason)
{
    if (FileSystem::entryType(nativePath(path)) == FileSystem::EntryType::Link)
        return LinkInTheWay;
    return reason;
}

// The updater runs with administrator rights, so an entry must not reach
// outside the folder it is unpacked into. Backslashes count as separators,
// as they do on Windows.
bool staysInside(const QString &root, const QString &entryName)
{
    const QString name = QString(entryName).replace(QLatin1Char('\\'), QLatin1Char('/'));
    const bool absolute = name.startsWith(QLatin1Char('/')) || (name.size() >= 2 && name.at(1) == QLatin1Char(':'));
    if (absolute)
        return false;
    const QString resolved = QDir::cleanPath(root + QLatin1Char('/') + name);
    return resolved.startsWith(root + QLatin1Char('/')) || (name.endsWith(QLatin1Char('/')) && resolved == root);
}

// One folder, never a link: an existing folder is taken as it is, a link in
// its place is refused rather than followed.
bool makeFolder(const QString &path, QString &reason)
{
    switch (FileSystem::entryType(nativePath(path))) {
    case FileSystem::EntryType::Directory:
        return true;
    case FileSystem::EntryType::Link:
        reason = LinkInTheWay;
        return false;
    default:
        break;
    }
    std::string systemReason;
    if (FileSystem::makeDirectory(nativePath(path), systemReason))
        return true;
    // Made meanwhile by another entry's unpacking.
    if (FileSystem::entryType(nativePath(path)) == FileSystem::EntryType::Directory)
        return true;
    reason = reasonAt(path, QString::fromStdString(systemReason));
    return false;
}

// The extraction folder and whichever of its parents are missing. Existing
// parents are the caller's; the folder itself must be a folder, not a link.
bool makeExtractionFolder(const QString &root, QString &error)
{
    QStringList levels{root};
    for (QString parent = QFileInfo(root).path();
         parent != levels.first() && FileSystem::entryType(nativePath(parent)) == FileSystem::EntryType::Missing;
         parent = QFileInfo(parent).path())
        levels.prepend(parent);
    for (const QString &level : qAsConst(levels)) {
        QString reason;
        if (!makeFolder(level, reason)) {
            error = QStringLiteral("Cannot create the folder %1: %2").arg(level, reason);
            return false;
        }
    }
    return true;
}

// Creates the folders of relativePath below prefix one level at a time, the
// last one too when withLast is set. False when one cannot be made;
// entryPath names the entry in the line that follows the cause.
bool makeEntryFolders(const QString &prefix, const QString &relativePath, bool withLast, const QString &entryPath,
                      QString &error)
{
    const QStringList parts = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString folder = prefix;
    for (int i = 0; i < parts.size() - (withLast ? 0 : 1); ++i) {
        folder += (i == 0 ? QString() : QStringLiteral("/")) + parts.at(i);
        QString reason;
        if (!makeFolder(folder, reason)) {
            error = QStringLiteral("Cannot create the folder %1: %2").arg(folder, reason) + QLatin1Char('\n')
                    + QStringLiteral("File:%1 Extract-Error:%2").arg(entryPath, QString::number(int(QFileDevice::OpenError)));
            return false;
        }
    }
    return true;
}

// Reads the current record, its name exactly as stored: QuaZip's
// getCurrentFileName cuts names at a fixed buffer, and Qt's
// fromUtf8(QByteArray) would stop at a NUL byte. A name without the UTF-8
// flag is in code page 437, as the zip format says. recordEnd becomes the
// offset just past the record. Returns the zip reader's error code.
int readRecord(QuaZip &zip, ZipExtractor::Entry &record, quint64 &recordEnd)
{
    unzFile archive = zip.getUnzFile();
    unz_file_info64 info;
    int zipError = unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (zipError != UNZ_OK)
        return zipError;
    QByteArray name(int(info.size_filename), Qt::Uninitialized);
    zipError = unzGetCurrentFileInfo64(archive, nullptr, name.data(), info.size_filename, nullptr, 0, nullptr, 0);
    if (zipError != UNZ_OK)
        return zipError;
    record.name = (info.flag & UNZ_ENCODING_UTF8) != 0 ? QString::fromUtf8(name.constData(), name.size())
                                                       : fromCodePage437(name);
    record.storedName = name;
    record.nameHoldsNul = name.contains('\0');
    record.size = info.uncompressed_size;
    record.crc = quint32(info.crc);
    // Files that the updater installs with administrator rights must not be
    // writable by every user, whatever mode the package gives them (a
    // symbolic link entry comes with 0777), nor run as another user.
    const std::uint32_t unixMode = std::uint32_t(info.external_fa >> 16);
    if ((info.version >> 8) == MadeOnUnix && unixMode != 0)
        record.unixMode = unixMode & UnixPermissionBits & ~UnixWriteByOthers;
    recordEnd = unzGetOffset64(archive) + CentralRecordSize + info.size_filename + info.size_file_extra
                + info.size_file_comment;
    record.path = QDir::cleanPath(QDir::fromNativeSeparators(record.name));
    record.isFolder = record.name.endsWith(QLatin1Char('/'));
    unz64_file_pos position;
    zipError = unzGetFilePos64(archive, &position);
    record.directoryOffset = position.pos_in_zip_directory;
    record.number = position.num_of_file;
    return zipError;
}

// Reads the whole central directory before anything is written: every record
// up to the last one the end record counts, ending exactly where the
// directory ends, each with a name that is safe to unpack. error says why it
// fails.
bool readDirectory(QuaZip &zip, const ZipDirectoryEnd &end, const QString &zipPath, const QString &root,
                   QList<ZipExtractor::Entry> &entries, QString &error)
{
    const auto refuse = [&](const QString &reason) {
        error = QStringLiteral("Cannot unpack %1: %2").arg(zipPath, reason);
        return false;
    };
    const auto unreadable = [&](int zipError) {
        const QString after = entries.isEmpty() ? QString() : QStringLiteral(", after entry %1").arg(entries.last().name);
        return refuse(QStringLiteral("record %1 of the central directory cannot be read (error %2)%3")
                          .arg(QString::number(entries.size() + 1), QString::number(zipError), after));
    };
    quint64 recordEnd = end.directoryOffset;
    const quint64 directoryEnd = end.directoryOffset + end.directorySize;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        ZipExtractor::Entry record;
        const int zipError = readRecord(zip, record, recordEnd);
        if (zipError != UNZ_OK)
            return unreadable(zipError);
        if (record.nameHoldsNul) {
            error = QStringLiteral("Refused package entry whose name holds a NUL byte:%1")
                        .arg(QString(record.name).replace(QChar(0), QLatin1String("\\0")));
            return false;
        }
        if (!staysInside(root, record.name)) {
            error = QStringLiteral("Refused package entry outside the extraction folder:%1").arg(record.name);
            return false;
        }
        entries.append(record);
    }
    // A failed step past the last record is the end record counting more
    // records than there are; that is said below.
    if (zip.getZipError() != UNZ_OK && recordEnd != directoryEnd)
        return unreadable(zip.getZipError());
    if (quint64(entries.size()) != end.entryCount)
        return refuse(QStringLiteral("the end record counts %1 entries, but the central directory holds %2")
                          .arg(QString::number(end.entryCount), QString::number(entries.size())));
    if (recordEnd != directoryEnd)
        return refuse(QStringLiteral("the central directory ends at byte %1, but its %2 records end at byte %3")
                          .arg(QString::number(directoryEnd), QString::number(entries.size()), QString::number(recordEnd)));
    return true;
}

// Refuses, before anything is written, a package whose entries would not
// each become a file or folder of their own: a file and a folder of one name,
// two stored names that decode to one, and two names that differ only in
// letter case, which are one on Windows (refused everywhere, so that every
// system shows what Windows would do); and names this system cannot hold.
bool checkNames(const QString &zipPath, const QList<ZipExtractor::Entry> &entries, QString &error)
{
    const auto refuse = [&](const QString &reason) {
        error = QStringLiteral("Cannot unpack %1: %2").arg(zipPath, reason);
        return false;
    };
    QHash<QString, QByteArray> storedNames;
    QSet<QString> folders;
    QHash<QString, QString> byFoldedCase;
    for (const ZipExtractor::Entry &entry : entries) {
        const QStringList parts = entry.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        QString path;
        for (int i = 0; i < parts.size(); ++i) {
            if (parts.at(i) == QLatin1String("."))
                continue;
            std::string reason;
            if (!FileSystem::canHoldName(parts.at(i).toStdString(), reason))
                return refuse(QStringLiteral("this system cannot hold the name %1 of the entry %2: %3")
                                  .arg(parts.at(i), entry.name, QString::fromStdString(reason)));
            path += (path.isEmpty() ? QString() : QStringLiteral("/")) + parts.at(i);
            if (i + 1 < parts.size() || entry.isFolder)
                folders.insert(path);
            const QString other = byFoldedCase.value(path.toCaseFolded(), path);
            if (other != path)
                return refuse(QStringLiteral("the names %1 and %2 differ only in letter case").arg(other, path));
            byFoldedCase.insert(path.toCaseFolded(), path);
        }
        if (entry.isFolder)
            continue;
        // The same stored name twice is one file, whose later entry wins.
        const QByteArray stored = storedNames.value(entry.path, entry.storedName);
        if (stored != entry.storedName)
            return refuse(QStringLiteral("the entries %1 and %2 both become %3")
                              .arg(storedNameText(stored), storedNameText(entry.storedName), entry.path));
        storedNames.insert(entry.path, entry.storedName);
    }
    for (const ZipExtractor::Entry &entry : entries) {
        if (!entry.isFolder && folders.contains(entry.path))
            return refuse(QStringLiteral("it holds both a file and a folder named %1").arg(entry.path));
    }
    return true;
}

// Opens a new file at path that nothing can redirect: an entry that stands
// at path already, a link above all, makes it fail. replace removes a file
// this extraction wrote itself for an earlier entry of the same name.
bool createFile(QFile &file, const QString &path, bool replace, QString &error)
{
    std::string systemReason;
    if (replace && !FileSystem::removeFile(nativePath(path), systemReason)) {
        error = fileError(QStringLiteral("replace"), path, reasonAt(path, QString::fromStdString(systemReason)),
                          QFileDevice::OpenError);
        return false;
    }
    QString reason;
    if (!openWithoutFollowing(file, path, QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered, reason)) {
        qDebug() << "file:" << path;
        error = fileError(QStringLiteral("create"), path, reasonAt(path, reason), QFileDevice::OpenError);
        return false;
    }
    return true;
}

// The file is unbuffered: its descriptor takes the data at once, and a write
// that stores less than asked (a file reaching the size limit, for one) is
// continued, so that a failure ends with the system's reason.
bool writeAll(QFile &file, const char *data, qint64 size, const QString &path, QString &error)
{
    std::string reason;
    if (FileSystem::writeAll(file.handle(), data, std::size_t(size), reason))
        return true;
    error = fileError(QStringLiteral("write"), path, QString::fromStdString(reason), QFileDevice::WriteError);
    return false;
}

// Closes the entry that the zip reader has open on every way out.
class OpenEntry
{
public:
    explicit OpenEntry(unzFile archive) : m_archive(archive) {}
    ~OpenEntry()
    {
        if (m_open)
            unzCloseCurrentFile(m_archive);
    }
    OpenEntry(const OpenEntry &) = delete;
    OpenEntry &operator=(const OpenEntry &) = delete;

    int open(const ZipExtractor::Entry &record)
    {
        unz64_file_pos position;
        position.pos_in_zip_directory = record.directoryOffset;
        position.num_of_file = record.number;
        int zipError = unzGoToFilePos64(m_archive, &position);
        if (zipError == UNZ_OK)
            zipError = unzOpenCurrentFile(m_archive);
        m_open = zipError == UNZ_OK;
        return zipError;
    }
    int read(char *data, unsigned size) { return unzReadCurrentFile(m_archive, data, size); }
    // Checks the CRC-32, once all of the entry has been read.
    int close()
    {
        m_open = false;
        return unzCloseCurrentFile(m_archive);
    }

private:
    unzFile m_archive;
    bool m_open = false;
};

// Streams an entry into a new file at path, and into its copy in sink when
// there is one, and checks what came out against the entry's record. The zip
// reader may end a damaged or cut short stream early without an error, and
// checks the CRC-32 only once the whole recorded size has been read, so the
// size is counted here.
bool writeEntry(unzFile archive, const ZipExtractor::Entry &record, const QString &path, bool replace,
                UnpackedFileSink *sink, QString &error)
{
    OpenEntry entry(archive);
    const int opened = entry.open(record);
    if (opened != UNZ_OK) {
        error = entryError(record.name, opened);
        return false;
    }
    QFile file(path);
    if (!createFile(file, path, replace, error))
        return false;
    const FileSystem::Descriptor copy(sink ? sink->openCopy(record.path) : -1);
    if (sink && !copy.isValid()) {
        error = sink->errorString();
        return false;
    }
    QByteArray piece(PieceSize, Qt::Uninitialized);
    quint64 size = 0;
    for (;;) {
        const int read = entry.read(piece.data(), PieceSize);
        if (read < 0) {
            error = entryError(record.name, read);
            return false;
        }
        if (read == 0)
            break;
        size += quint64(read);
        if (!writeAll(file, piece.constData(), read, path, error))
            return false;
        if (sink && !sink->writeCopy(record.path, copy.get(), piece.constData(), read)) {
            error = sink->errorString();
            return false;
        }
    }
    if (size != record.size) {
        error = QStringLiteral("Entry:%1 is damaged: it holds %2 bytes, the archive records %3")
                    .arg(record.name, QString::number(size), QString::number(record.size));
        return false;
    }
    const int closed = entry.close();
    if (closed == UNZ_CRCERROR) {
        error = QStringLiteral("Entry:%1 is damaged: its CRC-32 is not the %2 the archive records")
                    .arg(record.name, QStringLiteral("%1").arg(record.crc, 8, 16, QLatin1Char('0')));
        return false;
    }
    if (closed != UNZ_OK) {
        error = entryError(record.name, closed);
        return false;
    }
    std::string reason;
    if (record.unixMode && !FileSystem::setUnixMode(file.handle(), *record.unixMode, reason)) {
        error = fileError(QStringLiteral("set the permissions of"), path, QString::fromStdString(reason),
                          QFileDevice::PermissionsError);
        return false;
    }
    if (sink && !sink->finishCopy(record.path, copy.get(), record.unixMode)) {
        error = sink->errorString();
        return false;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        error = fileError(QStringLiteral("close"), path, file.errorString(), file.error());
        return false;
    }
    return true;
}

} // namespace

ZipExtractor::ZipExtractor() = default;

ZipExtractor::~ZipExtractor() = default;

QString ZipExtractor::errorString() const
{
    QMutexLocker locker(&m_errorMutex);
    return m_error;
}

bool ZipExtractor::fail(const QString &error)
{
    QMutexLocker locker(&m_errorMutex);
    // The first failure stops the unpacking; what fails after it on the
    // other thread is a consequence.
    if (m_error.isEmpty())
        m_error = error;
    return false;
}

bool ZipExtractor::open(const QString &zipPath, const QString &targetDir)
{
    m_error.clear();
    m_filePrefix = joinPath({targetDir});
    m_root = QDir::cleanPath(QDir(targetDir).absolutePath());
    QString reason;
    if (!openWithoutFollowing(m_archive, zipPath, QIODevice::ReadOnly, reason))
        return fail(QStringLiteral("Cannot open %1: %2").arg(zipPath, reason));
    ZipDirectoryEnd end;
    QString error;
    if (!readZipDirectoryEnd(m_archive, end, error)) {
        // A file without an end record is no zip archive at all; the caller
        // says so.
        if (!error.isEmpty())
            fail(QStringLiteral("Cannot unpack %1: %2").arg(zipPath, error));
        return false;
    }
    // The zip reader cannot open an archive made of nothing but its end
    // record; there is nothing to unpack either.
    if (end.directorySize == 0)
        return true;
    m_zip = std::make_unique<QuaZip>(&m_archive);
    if (!m_zip->open(QuaZip::mdUnzip))
        return fail(QStringLiteral("Cannot unpack %1: the zip reader refuses it (error %2)")
                        .arg(zipPath, QString::number(m_zip->getZipError())));
    if (!readDirectory(*m_zip, end, zipPath, m_root, m_entries, error) || !checkNames(zipPath, m_entries, error))
        return fail(error);
    QSet<QString> seen;
    for (const Entry &entry : qAsConst(m_entries)) {
        if (!entry.isFolder && !seen.contains(entry.path))
            seen.insert(entry.path);
        else if (!entry.isFolder)
            m_repeatedFiles.insert(entry.path);
    }
    return true;
}

QByteArray ZipExtractor::fileIdentity() const
{
    std::string identity;
    std::string reason;
    if (!m_archive.isOpen() || !FileSystem::fileIdentity(m_archive.handle(), identity, reason))
        return {};
    return QByteArray::fromStdString(identity);
}

qint64 ZipExtractor::unpackedBytes(qint64 blockSize) const
{
    qint64 bytes = 0;
    for (const Entry &entry : m_entries) {
        if (!entry.isFolder)
            bytes += qint64((entry.size + quint64(blockSize) - 1) / quint64(blockSize)) * blockSize;
    }
    return bytes;
}

QStringList ZipExtractor::folders() const
{
    QSet<QString> found;
    for (const Entry &entry : m_entries) {
        const QStringList parts = entry.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        QString folder;
        for (int i = 0; i < parts.size() - (entry.isFolder ? 0 : 1); ++i) {
            folder += (i == 0 ? QString() : QStringLiteral("/")) + parts.at(i);
            if (folder != QLatin1String("."))
                found.insert(folder);
        }
    }
    QStringList sorted(found.cbegin(), found.cend());
    sorted.sort();
    return sorted;
}

QStringList ZipExtractor::files() const
{
    QSet<QString> found;
    for (const Entry &entry : m_entries) {
        if (!entry.isFolder)
            found.insert(entry.path);
    }
    QStringList sorted(found.cbegin(), found.cend());
    sorted.sort();
    return sorted;
}

bool ZipExtractor::unpackEntries(QuaZip &zip, EntryQueue &queue, UnpackedFileSink *sink, QSet<QString> *written)
{
    for (int index; !queue.failed && (index = queue.next++) < m_entries.size();) {
        const Entry &entry = m_entries.at(index);
        bool unchanged = false;
        if (sink && !entry.isFolder && !m_repeatedFiles.contains(entry.path)
            && !sink->compareInstalled(entry.path, entry.size, entry.crc, entry.unixMode, unchanged)) {
            queue.failed = true;
            return fail(sink->errorString());
        }
        if (unchanged) {
            queue.entryDone();
            continue;
        }
        const QString path = m_filePrefix + entry.path;
        QString error;
        bool unpacked = makeEntryFolders(m_filePrefix, entry.path, entry.isFolder, path, error);
        if (unpacked && !entry.isFolder) {
            unpacked = writeEntry(zip.getUnzFile(), entry, path, written && written->contains(entry.path), sink, error);
            if (written)
                written->insert(entry.path);
        }
        if (!unpacked) {
            queue.failed = true;
            return fail(error);
        }
        queue.entryDone();
    }
    return !queue.failed;
}

bool ZipExtractor::extract(UnpackedFileSink *sink, const ExtractionProgress &progress)
{
    m_error.clear();
    m_warning.clear();
    QString error;
    if (!makeExtractionFolder(m_root, error))
        return fail(error);
    // An archive without entries has no zip reader either: nothing is left
    // to do.
    if (m_entries.isEmpty())
        return true;
    // Progress comes in order, one entry at a time, whichever thread
    // unpacked it.
    QMutex progressMutex;
    int done = 0;
    EntryQueue queue;
    queue.entryDone = [&] {
        QMutexLocker locker(&progressMutex);
        progress(++done, m_entries.size());
    };
    // Paths this extraction has written: a later entry of the same name
    // replaces the earlier one, as it would in any unzip tool, but nothing
    // else that stands in the folder is ever replaced. Entries that share a
    // name are unpacked in their order, on one thread.
    QSet<QString> written;
    if (!m_repeatedFiles.isEmpty() || m_entries.size() < 2 || QThread::idealThreadCount() < 2)
        return unpackEntries(*m_zip, queue, sink, &written);

    // Inflating, checking and writing take both cores: a second reader with a
    // file position of its own, on the same open package, unpacks every
    // other entry.
    std::string reason;
    QFile secondArchive;
    const int descriptor = FileSystem::reopenForReading(m_archive.handle(), reason);
    if (descriptor < 0 || !secondArchive.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        m_warning = QStringLiteral("Unpacking on one thread: cannot open the package a second time: %1")
                        .arg(descriptor < 0 ? QString::fromStdString(reason) : secondArchive.errorString());
        return unpackEntries(*m_zip, queue, sink, &written);
    }
    QuaZip secondZip(&secondArchive);
    if (!secondZip.open(QuaZip::mdUnzip)) {
        m_warning = QStringLiteral("Unpacking on one thread: the zip reader refuses the second opening (error %1)")
                        .arg(secondZip.getZipError());
        return unpackEntries(*m_zip, queue, sink, &written);
    }
    bool secondUnpacked = false;
    const std::unique_ptr<QThread> second(
        QThread::create([&] { secondUnpacked = unpackEntries(secondZip, queue, sink, nullptr); }));
    second->start();
    const bool firstUnpacked = unpackEntries(*m_zip, queue, sink, nullptr);
    second->wait();
    return firstUnpacked && secondUnpacked;
}

bool extractZipFile(const QString &zipPath, const QString &targetDir, const ExtractionProgress &progress)
{
    ZipExtractor extractor;
    const bool extracted = extractor.open(zipPath, targetDir) && extractor.extract(nullptr, progress);
    CLogger::instance()->writeLines(LogLevel::Error, extractor.warningString(), LogCategory::UpgradeReport);
    CLogger::instance()->writeLines(LogLevel::Error, extractor.errorString(), LogCategory::UpgradeReport);
    return extracted;
}
