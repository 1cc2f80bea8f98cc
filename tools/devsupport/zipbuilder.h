#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

// Builds zip packages for tests: entries are written in the order added,
// with exactly the names given (directory entries only where asked for).
// Names are stored as UTF-8 and flagged so, unless codePage437Names() says
// otherwise.
class ZipBuilder
{
public:
    // A file entry; permissions other than the default are stored as the
    // entry's Unix mode.
    ZipBuilder &file(const QString &name, const QByteArray &content,
                     QFile::Permissions permissions = DefaultPermissions);
    // A file entry stored without compression, so that its content lies in
    // the archive byte for byte.
    ZipBuilder &storedFile(const QString &name, const QByteArray &content);
    // A compressed file entry whose record states recordedSize and
    // recordedCrc instead of the content's own size and CRC-32, as in an
    // archive that was damaged or put together wrongly.
    ZipBuilder &misrecordedFile(const QString &name, const QByteArray &content, quint64 recordedSize,
                                quint32 recordedCrc);
    // A directory entry; its name ends with "/".
    ZipBuilder &directory(const QString &name);
    // Stores every name in code page 437 without the UTF-8 flag, as old zip
    // tools do.
    ZipBuilder &codePage437Names();
    bool write(const QString &zipPath) const;

    // The CRC-32 that zip archives record for content.
    static quint32 crc32(const QByteArray &content);

private:
    enum class Storage { Compressed, Stored, Misrecorded };
    struct Entry
    {
        QString name;
        QByteArray content;
        QFile::Permissions permissions;
        Storage storage = Storage::Compressed;
        quint64 recordedSize = 0;
        quint32 recordedCrc = 0;
    };
    static const QFile::Permissions DefaultPermissions;
    QList<Entry> m_entries;
    bool m_codePage437 = false;
};
