#pragma once

#include <QString>
#include <QtGlobal>

class QIODevice;

// Where a zip archive's central directory lies and how many records it
// holds, as the archive's end records state them.
struct ZipDirectoryEnd
{
    quint64 entryCount = 0;
    quint64 directoryOffset = 0;
    quint64 directorySize = 0;
};

// Reads the end record (and the zip64 end record it refers to) of the archive
// and checks that they describe this very file: the end record is the last
// one, its comment runs exactly to the end of the file and holds no other end
// record, a zip64 locator sits directly before it, and the central directory
// ends where the end records begin. These are the records the zip reader
// relies on, so an archive that passes cannot make it read a different
// directory. Returns false with error empty when the file has no end record
// at all (it is no zip archive), and with error saying what is wrong when its
// end records contradict the file or cannot be read.
bool readZipDirectoryEnd(QIODevice &archive, ZipDirectoryEnd &end, QString &error);
