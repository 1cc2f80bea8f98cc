/*
 * Turns journal records into sealed lines and back, and reads and creates the files that hold
 * them. seal() joins the fields with blanks and appends the zero-padded hex CRC-32 of that text.
 * unseal() keeps records only while open() finds each checksum matching, then tells a torn tail
 * from damage in the middle. Text fields are percent-encoded so that no blank or line break can
 * split a record, and readOwnFile() checks the type and owner before any content is taken.
 */
#include "upgrade/journalrecords.h"

#include "common/fileerror.h"
#include "common/openwithoutfollowing.h"

#include <QFile>

#include <zlib.h>

namespace {

const QString journalStep = QStringLiteral("Journal");
// Stands for an empty field.
const QByteArray noText = "-";

QByteArray checksum(const QByteArray &data)
{
    // Starts from crc32(0, nullptr, 0), zlib's initial value; a CRC of 0xabc prints as "00000abc",
    // so every checksum has eight characters.
    const uLong crc = ::crc32(::crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size()));
    return QByteArray::number(quint32(crc), 16).rightJustified(8, '0');
}

// The record of a line: its fields without the checksum; false when the
// checksum does not match.
bool open(const QByteArray &line, JournalRecords::Record &record)
{
    // The checksum is the last field, so a line without a blank, an empty one included, fails.
    const int separator = line.lastIndexOf(' ');
    if (separator < 0 || line.mid(separator + 1) != checksum(line.left(separator)))
        return false;
    record = line.left(separator).split(' ');
    return true;
}

} // namespace

namespace JournalRecords {

QByteArray seal(const Record &fields)
{
    const QByteArray data = fields.join(' ');
    return data + ' ' + checksum(data) + '\n';
}

Damage unseal(const QByteArray &text, QList<Record> &records)
{
    records.clear();
    // Every record ends with a line break; what follows the last one was cut
    // short.
    QList<QByteArray> lines = text.split('\n');
    // Splitting leaves the text after the last break as the final element: "a b c1\nx y" gives one
    // complete line and "x y" cut short, hence TornTail.
    const bool cutShort = !lines.takeLast().isEmpty();
    int intact = 0;
    for (; intact < lines.size(); ++intact) {
        Record record;
        if (!open(lines.at(intact), record))
            break;
        records.append(record);
    }
    // Starts past the first failing line; any intact line after it means the failure is not at the
    // tail.
    for (int later = intact + 1; later < lines.size(); ++later) {
        Record record;
        if (open(lines.at(later), record))
            return Damage::InTheMiddle;
    }
    return intact < lines.size() || cutShort ? Damage::TornTail : Damage::None;
}

Record firstFields(const QByteArray &text)
{
    return text.left(text.indexOf('\n')).split(' ');
}

QByteArray textField(const QString &text)
{
    // "-" itself is encoded, so that it never reads as an empty field.
    return text.isEmpty() ? noText : text.toUtf8().toPercentEncoding(QByteArray(), noText);
}

QString fieldText(const QByteArray &field)
{
    return field == noText ? QString() : QString::fromUtf8(QByteArray::fromPercentEncoding(field));
}

QByteArray identityText(const FileSystem::Identity &identity)
{
    return QByteArray::fromStdString(identity.file) + '/' + QByteArray::number(quint64(identity.size)) + '/'
           + QByteArray::number(qint64(identity.modified));
}

QByteArray folderIdentityText(const FileSystem::Identity &identity)
{
    return QByteArray::fromStdString(identity.file);
}

Found readOwnFile(const QString &path, QByteArray &content, QString &error)
{
    switch (FileSystem::entryType(path.toStdString())) {
    case FileSystem::EntryType::Missing:
        return Found::None;
    case FileSystem::EntryType::File:
        break;
    default:
        error = fileErrorText(journalStep, path, QStringLiteral("not a regular file"));
        return Found::Foreign;
    }
    QFile file;
    QString openReason;
    if (!openWithoutFollowing(file, path, QIODevice::ReadOnly, openReason)) {
        error = fileErrorText(journalStep, path, openReason);
        return Found::Unreadable;
    }
    std::string reason;
    // Ownership is checked on the opened handle rather than the path, so the file checked is the
    // file read.
    if (!FileSystem::isOwnedByCurrentUser(file.handle(), reason)) {
        error = fileErrorText(journalStep, path, reason);
        return Found::Foreign;
    }
    content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        error = fileErrorText(journalStep, path, file.errorString());
        return Found::Unreadable;
    }
    return Found::Read;
}

int createOwnFile(const QString &path, std::string &reason)
{
    const int descriptor = FileSystem::openForWriting(path.toStdString(), true, reason);
    // A file that cannot be restricted is closed again, and reason says why.
    if (descriptor >= 0 && !FileSystem::restrictToOwner(descriptor, reason)) {
        FileSystem::closeDescriptor(descriptor);
        return -1;
    }
    return descriptor;
}

} // namespace JournalRecords
