#pragma once

#include <QString>

// Room on the file systems that an update writes to, checked before the
// writing starts, so that a full disk stops an update with a clear message
// instead of half way.
struct SpaceShortage
{
    // The folder whose file system has too little room.
    QString folder;
    qint64 needed = 0;
    qint64 available = 0;
};

// True when the file system that holds folder has needed bytes free for this
// process; false, with the figures in shortage, when it has not. Free space
// that cannot be read counts as room: the writes then say what fails.
bool hasRoomFor(const QString &folder, qint64 needed, SpaceShortage &shortage);

// The block size of the file system that holds folder, by which files take
// their room; 4096 when it cannot be read.
qint64 fileSystemBlockSize(const QString &folder);

// True when both folders are on one file system, so that their needs add up.
bool onSameFileSystem(const QString &first, const QString &second);

// "Not enough disk space: needs 1,460 MB, 312 MB free on <folder>", in
// English for the log; the need is rounded up and the free space down, so
// that the two never read the same.
QString shortageLogText(const SpaceShortage &shortage);
// The same, translated, for the error box.
QString shortageBoxText(const SpaceShortage &shortage);
