#pragma once

#include "common/filesystem.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The form of the files in which the updater records what it does to an
// installation (the journal, the list of leftovers): one record a line, its
// fields separated by blanks, the last one the CRC-32 of the others, so that
// a record cut short or damaged shows as such.
namespace JournalRecords {

using Record = QList<QByteArray>;

// The record as a line, with its checksum.
QByteArray seal(const Record &fields);

enum class Damage {
    None,
    // The last records were cut short or never reached the disk whole: what
    // they would have described did not happen, as each record is flushed
    // before what it describes.
    TornTail,
    // A damaged record with intact ones after it: the file was damaged after
    // it had been written, and cannot be trusted.
    InTheMiddle,
};

// The intact records of text, in order, up to the first that is cut short or
// fails its checksum.
Damage unseal(const QByteArray &text, QList<Record> &records);
// The fields of the first line of text, whether it is intact or not.
Record firstFields(const QByteArray &text);

// A field that holds any text, blanks and line breaks included.
QByteArray textField(const QString &text);
QString fieldText(const QByteArray &field);

// An identity as records hold it: a file's ID, size and time of its last
// change; a folder's ID alone, as its size and time change with its entries.
QByteArray identityText(const FileSystem::Identity &identity);
QByteArray folderIdentityText(const FileSystem::Identity &identity);

enum class Found {
    None,
    Read,
    // Not written by this updater: another owner, writable by others, or
    // not a regular file. It must never steer the updater.
    Foreign,
    Unreadable,
};

// Reads the record file at path without following a link; error says why it
// is Foreign or Unreadable, with the path.
Found readOwnFile(const QString &path, QByteArray &content, QString &error);
// Creates the record file at path, which must not exist, so that
// readOwnFile() takes it: nobody but this updater's account may change it.
// Returns its descriptor for writing, which the caller closes; -1, with the
// system's reason, when it cannot.
int createOwnFile(const QString &path, std::string &reason);

} // namespace JournalRecords
