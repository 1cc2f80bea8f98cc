/*
 * Answers the update's space questions through QStorageInfo: whether a folder's file system has
 * room for a byte count, its block size, and whether two folders share one file system. It also
 * builds the shortage message from one untranslated pattern, kept in English for the log and
 * passed through tr() for the error box.
 */
#include "upgrade/diskspace.h"

#include <QLocale>
#include <QObject>
#include <QStorageInfo>

namespace {

constexpr qint64 Megabyte = 1024 * 1024;
constexpr qint64 DefaultBlockSize = 4096;

const char *const shortageText = QT_TRANSLATE_NOOP("QObject", "Not enough disk space: needs %1 MB, %2 MB free on %3");

QString megabytes(qint64 count)
{
    // A fixed English locale gives the same thousands separators in every run, whatever the system
    // locale.
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(count);
}

QString formatted(const QString &text, const SpaceShortage &shortage)
{
    // The need is rounded up and the free space rounded down to whole megabytes. For example,
    // needed 1,500,000 gives 2 and available 1,048,575 gives 0.
    return text.arg(megabytes((shortage.needed + Megabyte - 1) / Megabyte),
                    megabytes(shortage.available / Megabyte), shortage.folder);
}

} // namespace

bool hasRoomFor(const QString &folder, qint64 needed, SpaceShortage &shortage)
{
    const QStorageInfo storage(folder);
    if (!storage.isValid() || !storage.isReady())
        return true;
    const qint64 available = storage.bytesAvailable();
    // A negative count means the free space could not be read, which counts as room like an
    // invalid or unready volume.
    if (available < 0 || available >= needed)
        return true;
    shortage.folder = folder;
    shortage.needed = needed;
    shortage.available = available;
    return false;
}

qint64 fileSystemBlockSize(const QString &folder)
{
    const QStorageInfo storage(folder);
    const int blockSize = storage.isValid() ? storage.blockSize() : -1;
    return blockSize > 0 ? blockSize : DefaultBlockSize;
}

bool onSameFileSystem(const QString &first, const QString &second)
{
    const QStorageInfo one(first);
    const QStorageInfo other(second);
    // Both the root path and the device must match. A path QStorageInfo cannot resolve counts as a
    // separate file system, so its need is never added to another's.
    return one.isValid() && other.isValid() && one.rootPath() == other.rootPath() && one.device() == other.device();
}

QString shortageLogText(const SpaceShortage &shortage)
{
    return formatted(QString::fromLatin1(shortageText), shortage);
}

QString shortageBoxText(const SpaceShortage &shortage)
{
    return formatted(QObject::tr(shortageText), shortage);
}
