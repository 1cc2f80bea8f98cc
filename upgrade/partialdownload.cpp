/*
 * Keeps a cut-short package download resumable across runs: "<package>.partial" holds the bytes
 * received and "<package>.partial-info" holds one sealed record that describes them. takeUp() runs
 * at start and either keeps a partial file with a matching description, setting the validator,
 * size and length to continue from, or removes both files. describe() rewrites the description for
 * each server response before any bytes are written. The transfer then ends in complete(), keep()
 * or discard(). m_validator and m_length carry what takeUp() or describe() last established.
 */
#include "upgrade/partialdownload.h"

#include "common/fileerror.h"
#include "common/filesystem.h"
#include "http/httpbase.h"
#include "http/passwordredaction.h"
#include "upgrade/journalrecords.h"

using JournalRecords::Record;

namespace {

const QString partialStep = QStringLiteral("Partial download");
const QByteArray descriptionKind = "update-partial-download";
const QByteArray version = "1";

std::string native(const QString &path)
{
    return path.toStdString();
}

// The validator that If-Range may carry: a strong ETag, else the time of the
// last change. A weak ETag ("W/...") does not promise the same bytes.
QByteArray validatorOf(const DownloadResponse &response)
{
    // When neither validator exists the result is empty, and describe() then writes no
    // description, so the download cannot be continued.
    if (!response.etag.isEmpty() && !response.etag.startsWith("W/"))
        return response.etag;
    return response.lastModified;
}

} // namespace

// Descriptions are compared against this redacted address, so two addresses that differ only in
// their password count as the same download.
PartialDownload::PartialDownload(const QString &packagePath, const QString &address, const QString &expectedMd5)
    // The description names the address without its password, which has
    // no place in a file; the digest tells the package apart all the same.
    : m_packagePath(packagePath), m_address(redactPasswords(address)), m_md5(expectedMd5)
{
}

QString PartialDownload::path() const
{
    return m_packagePath + QStringLiteral(".partial");
}

QString PartialDownload::descriptionPath() const
{
    return m_packagePath + QStringLiteral(".partial-info");
}

bool PartialDownload::fail(const QString &path, const std::string &reason)
{
    m_errors << fileErrorText(partialStep, path, reason);
    return false;
}

bool PartialDownload::remove(const QString &path)
{
    std::string reason;
    // A link goes itself; whatever it points to is not ours.
    if (FileSystem::entryType(native(path)) == FileSystem::EntryType::Missing
        || FileSystem::removeFile(native(path), reason))
        return true;
    return fail(path, reason);
}

// The description must unseal without any damage at all and hold exactly one record of six fields:
// kind, version, address, MD5, validator and length.
QString PartialDownload::refusal(qint64 size, Description &found)
{
    QByteArray text;
    QString error;
    switch (JournalRecords::readOwnFile(descriptionPath(), text, error)) {
    case JournalRecords::Found::None:
        return QStringLiteral("it has no description");
    case JournalRecords::Found::Foreign:
    case JournalRecords::Found::Unreadable:
        return error;
    case JournalRecords::Found::Read:
        break;
    }
    QList<Record> records;
    const QString damaged = QStringLiteral("its description is damaged");
    if (JournalRecords::unseal(text, records) != JournalRecords::Damage::None || records.size() != 1)
        return damaged;
    const Record &record = records.first();
    bool isNumber = false;
    if (record.size() != 6 || record.at(0) != descriptionKind || record.at(1) != version)
        return damaged;
    found.address = JournalRecords::fieldText(record.at(2));
    found.md5 = JournalRecords::fieldText(record.at(3));
    found.validator = JournalRecords::fieldText(record.at(4)).toUtf8();
    found.length = record.at(5).toLongLong(&isNumber);
    // A length of zero or less, or an empty validator, would give nothing to continue on condition
    // of.
    if (!isNumber || found.length <= 0 || found.validator.isEmpty())
        return damaged;
    if (found.address != m_address || found.md5 != m_md5)
        return QStringLiteral("it is part of another download");
    // For example, a length of 1000 with a 400-byte partial file is accepted and the download goes
    // on from byte 400, while 1000 bytes is refused.
    if (size == 0)
        return QStringLiteral("it is empty");
    if (size >= found.length)
        return QStringLiteral("it is as long as the whole file or longer");
    return {};
}

bool PartialDownload::takeUp()
{
    // Every field is reset first, so that a refused or absent partial file leaves validator()
    // empty and size() zero.
    m_errors.clear();
    m_notes.clear();
    m_validator.clear();
    m_size = 0;
    FileSystem::Identity partial;
    std::string reason;
    if (!FileSystem::identityAt(native(path()), partial, reason))
        return fail(path(), reason);
    const bool described = FileSystem::entryType(native(descriptionPath())) != FileSystem::EntryType::Missing;
    // Neither file is there: a fresh start, and not an error.
    if (partial.type == FileSystem::EntryType::Missing && !described)
        return true;
    Description found;
    QString why;
    if (partial.type == FileSystem::EntryType::Missing)
        why = QStringLiteral("the partial file is gone");
    else if (partial.type != FileSystem::EntryType::File)
        why = QStringLiteral("it is not a regular file");
    else
        why = refusal(qint64(partial.size), found);
    if (!why.isEmpty()) {
        m_notes << QStringLiteral("Removed the partial download %1: %2.").arg(path(), why);
        // The note stays even though discard() clears the errors; discard()'s result becomes the
        // result.
        return discard();
    }
    m_validator = found.validator;
    m_size = qint64(partial.size);
    m_length = found.length;
    return true;
}

bool PartialDownload::describe(const DownloadResponse &response)
{
    m_errors.clear();
    const QByteArray validator = validatorOf(response);
    // Continued where it is described so already.
    if (response.offset > 0 && validator == m_validator && response.totalLength == m_length)
        return true;
    // Any other response starts over, so the old description has to go before new bytes can be
    // written over it.
    m_validator.clear();
    if (!remove(descriptionPath()))
        return false;
    // Without a validator or a whole length the transfer cannot be continued, so it goes on
    // without a description.
    if (validator.isEmpty() || response.totalLength <= 0)
        return true;
    const QByteArray text = JournalRecords::seal({descriptionKind, version, JournalRecords::textField(m_address),
                                                  JournalRecords::textField(m_md5),
                                                  JournalRecords::textField(QString::fromUtf8(validator)),
                                                  QByteArray::number(response.totalLength)});
    std::string reason;
    const FileSystem::Descriptor description(JournalRecords::createOwnFile(descriptionPath(), reason));
    if (!description.isValid()
        || !FileSystem::writeAll(description.get(), text.constData(), std::size_t(text.size()), reason))
        return fail(descriptionPath(), reason);
    // Set only after the write succeeded, so m_validator never names a description that is not on
    // the disk.
    m_validator = validator;
    m_length = response.totalLength;
    return true;
}

bool PartialDownload::complete()
{
    m_errors.clear();
    // A description left behind finds no partial file at the next run, and
    // goes then.
    remove(descriptionPath());
    std::string reason;
    return FileSystem::renameEntry(native(path()), native(m_packagePath), reason) || fail(path(), reason);
}

bool PartialDownload::keep()
{
    m_errors.clear();
    m_notes.clear();
    // No download was started.
    if (m_packagePath.isEmpty())
        return true;
    FileSystem::Identity partial;
    std::string reason;
    if (!FileSystem::identityAt(native(path()), partial, reason))
        return fail(path(), reason);
    // Here the description has to be a regular file, not merely present as in takeUp().
    const bool described = FileSystem::entryType(native(descriptionPath())) == FileSystem::EntryType::File;
    if (partial.type != FileSystem::EntryType::File || partial.size == 0 || !described)
        return discard();
    m_notes << QStringLiteral("Kept %1 bytes of the package in %2 for the next run.").arg(partial.size).arg(path());
    return true;
}

bool PartialDownload::discard()
{
    m_errors.clear();
    // The partial file is removed first into a variable, so the description is always tried too,
    // even when that removal fails.
    const bool removed = remove(path());
    return remove(descriptionPath()) && removed;
}
