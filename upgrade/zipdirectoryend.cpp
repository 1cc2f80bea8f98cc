/*
 * Finds and cross-checks a zip archive's end records. readZipDirectoryEnd reads the file's tail
 * into one window, takes the last end record signature in it, checks its comment length and that
 * no earlier end record's comment swallows it, and matches any zip64 locator against it. The entry
 * count and directory extent come from the zip64 end record when there is one, else from the plain
 * record, and the directory must end exactly where that record begins.
 */
#include "upgrade/zipdirectoryend.h"

#include <QByteArray>
#include <QIODevice>
#include <QtEndian>

namespace {

// Signatures are matched as raw bytes anywhere in the window, so one may also turn up inside a
// comment.
const QByteArray EndSignature("PK\x05\x06", 4);
const QByteArray LocatorSignature("PK\x06\x07", 4);
const QByteArray Zip64EndSignature("PK\x06\x06", 4);

// 22 bytes of fixed record plus at most 65535 of comment and the 20-byte locator before it bound
// how far back the search must reach.
constexpr int EndRecordSize = 22;
constexpr int MaxCommentSize = 0xffff;
constexpr int LocatorSize = 20;
constexpr int Zip64EndRecordSize = 56;
// The zip64 end record's own size field counts everything after its first
// 12 bytes.
constexpr quint64 Zip64EndRecordLead = 12;

// No bounds check here: each read lies within a record whose length was checked first.
template <typename T>
T field(const QByteArray &bytes, int offset)
{
    return qFromLittleEndian<T>(bytes.constData() + offset);
}

QString number(quint64 value)
{
    return QString::number(value);
}

bool readAt(QIODevice &archive, qint64 offset, qint64 size, QByteArray &bytes, QString &error)
{
    if (archive.seek(offset)) {
        bytes = archive.read(size);
        if (bytes.size() == size)
            return true;
    }
    error = QStringLiteral("cannot read %1 bytes at byte %2: %3").arg(number(size), number(offset), archive.errorString());
    return false;
}

// What the zip reader takes for the archive's zip64 end record: the last
// locator in the archive's tail counts when it names disk 0 of 1 and leads to
// a zip64 end record signature. Returns -1 when there is none.
qint64 zip64EndRecordOf(QIODevice &archive, const QByteArray &window, int locator, QString &error)
{
    if (window.size() - locator < LocatorSize || field<quint32>(window, locator + 4) != 0
        || field<quint32>(window, locator + 16) != 1)
        return -1;
    const quint64 recordAt = field<quint64>(window, locator + 8);
    // Room must remain for the 4-byte signature; the unsigned subtraction cannot wrap, as a file
    // holding an end record has at least 22 bytes.
    if (recordAt > quint64(archive.size()) - Zip64EndSignature.size())
        return -1;
    QByteArray signature;
    if (!readAt(archive, qint64(recordAt), Zip64EndSignature.size(), signature, error))
        return -1;
    return signature == Zip64EndSignature ? qint64(recordAt) : -1;
}

} // namespace

bool readZipDirectoryEnd(QIODevice &archive, ZipDirectoryEnd &end, QString &error)
{
    error.clear();
    const qint64 fileSize = archive.size();
    // Example: a 100000-byte file gives windowAt 100000 - 65577 = 34423; a file under 65577 bytes
    // is read whole.
    const qint64 windowAt = qMax<qint64>(0, fileSize - (EndRecordSize + MaxCommentSize + LocatorSize));
    QByteArray window;
    if (!readAt(archive, windowAt, fileSize - windowAt, window, error))
        return false;

    // The zip reader takes the last end record signature it finds.
    const int record = window.lastIndexOf(EndSignature);
    if (record < 0)
        return false;
    const qint64 recordAt = windowAt + record;
    if (window.size() - record < EndRecordSize) {
        error = QStringLiteral("the end record at byte %1 is cut short").arg(recordAt);
        return false;
    }
    const int following = window.size() - record - EndRecordSize;
    // E.g. a record starting 30 bytes before the end must announce a comment of 8 bytes.
    if (field<quint16>(window, record + 20) != following) {
        error = QStringLiteral("the end record at byte %1 announces a comment of %2 bytes, but %3 bytes follow it")
                    .arg(number(recordAt), number(field<quint16>(window, record + 20)), number(following));
        return false;
    }
    // An earlier end record whose comment runs to the end of the file holds
    // this one in its comment: other tools would read the archive that one
    // describes.
    for (int other = window.indexOf(EndSignature); other < record; other = window.indexOf(EndSignature, other + 1)) {
        if (window.size() - other - EndRecordSize == field<quint16>(window, other + 20)) {
            error = QStringLiteral("the end record at byte %1 lies in the comment of another end record at byte %2")
                        .arg(number(recordAt), number(windowAt + other));
            return false;
        }
    }

    qint64 directoryEndAt = recordAt;
    QString directoryEndName = QStringLiteral("the end record");
    const int locator = window.lastIndexOf(LocatorSignature);
    // A read error inside zip64EndRecordOf returns -1 but sets error, which aborts here.
    const qint64 zip64RecordAt = locator < 0 ? -1 : zip64EndRecordOf(archive, window, locator, error);
    if (!error.isEmpty())
        return false;
    // A locator signature elsewhere that leads to nothing is ignored, but one that leads to a
    // zip64 record is refused unless it sits directly before the end record.
    if (locator >= 0 && locator + LocatorSize == record) {
        if (zip64RecordAt < 0) {
            error = QStringLiteral("the zip64 locator at byte %1 leads to no zip64 end record").arg(windowAt + locator);
            return false;
        }
    } else if (zip64RecordAt >= 0) {
        error = QStringLiteral("a zip64 locator at byte %1 is not directly before the end record at byte %2")
                    .arg(number(windowAt + locator), number(recordAt));
        return false;
    }

    if (zip64RecordAt >= 0) {
        QByteArray zip64;
        if (!readAt(archive, zip64RecordAt, Zip64EndRecordSize, zip64, error))
            return false;
        const qint64 locatorAt = windowAt + locator;
        // The size field at 4 counts bytes after the first 12, so it must equal the distance to
        // the locator minus 12; a record 56 bytes before its locator must state 44.
        if (zip64RecordAt >= locatorAt || quint64(locatorAt - zip64RecordAt) - Zip64EndRecordLead != field<quint64>(zip64, 4)) {
            error = QStringLiteral("the zip64 end record at byte %1 does not end at its locator at byte %2")
                        .arg(number(zip64RecordAt), number(locatorAt));
            return false;
        }
        // Offsets 16 and 20 hold this disk's number and the directory's start disk; the entries on
        // this disk, at 24, must equal the total at 32.
        if (field<quint32>(zip64, 16) != 0 || field<quint32>(zip64, 20) != 0
            || field<quint64>(zip64, 24) != field<quint64>(zip64, 32)) {
            error = QStringLiteral("the zip64 end record at byte %1 describes an archive split into parts").arg(zip64RecordAt);
            return false;
        }
        end.entryCount = field<quint64>(zip64, 32);
        end.directorySize = field<quint64>(zip64, 40);
        end.directoryOffset = field<quint64>(zip64, 48);
        directoryEndAt = zip64RecordAt;
        directoryEndName = QStringLiteral("the zip64 end record");
    } else {
        if (field<quint16>(window, record + 4) != 0 || field<quint16>(window, record + 6) != 0
            || field<quint16>(window, record + 8) != field<quint16>(window, record + 10)) {
            error = QStringLiteral("the end record at byte %1 describes an archive split into parts").arg(recordAt);
            return false;
        }
        end.entryCount = field<quint16>(window, record + 10);
        end.directorySize = field<quint32>(window, record + 12);
        end.directoryOffset = field<quint32>(window, record + 16);
    }

    // The zip reader would take bytes between the directory and its end
    // records for a prefix and shift every offset by it.
    if (end.directoryOffset > quint64(directoryEndAt) || quint64(directoryEndAt) - end.directoryOffset != end.directorySize) {
        // E.g. a directory at byte 1000 of 200 bytes needs its end record at byte 1200; at 1250 it
        // fails.
        error = QStringLiteral("the central directory (%1 bytes from byte %2) does not end where %3 at byte %4 begins")
                    .arg(number(end.directorySize), number(end.directoryOffset), directoryEndName, number(directoryEndAt));
        return false;
    }
    if (end.directorySize == 0 && end.entryCount != 0) {
        error = QStringLiteral("%1 counts %2 entries in an empty central directory").arg(directoryEndName, number(end.entryCount));
        return false;
    }
    // end was filled before the last two checks, so on their failure it still holds the values
    // found.
    return true;
}
