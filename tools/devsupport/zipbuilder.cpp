/*
 * Collects entries in the order they are added and writes them in one pass with QuaZip. write()
 * creates the archive, chooses the name encoding once for the whole archive, then opens, writes
 * and closes each entry in turn, and stops at the first failure. Ordinary entries let QuaZip
 * compress them and record their size and CRC. Stored entries pass method 0. Misrecorded entries
 * are deflated here and handed over raw, so their record carries whatever size and CRC the caller
 * gave.
 */
#include "tools/devsupport/zipbuilder.h"

#include "tools/devsupport/codepage437codec.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>
#include <zlib.h>

#include <QDir>
#include <QFileInfo>

namespace {

// Raw deflate data, as zip entries hold it: no zlib header, no checksum.
bool deflateRaw(const QByteArray &content, QByteArray &compressed)
{
    // Value-initialising the stream leaves zalloc, zfree and opaque null, which tells zlib to use
    // its default allocator.
    z_stream stream{};
    // A negative window-bits value (-MAX_WBITS) asks zlib for raw deflate with no header or
    // trailer; memory level 8 is zlib's default.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    // deflateBound gives the largest output one Z_FINISH call can produce, so a single deflate
    // call suffices; the buffer is trimmed to total_out afterwards.
    compressed.resize(int(deflateBound(&stream, uLong(content.size()))));
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(content.constData()));
    stream.avail_in = uInt(content.size());
    stream.next_out = reinterpret_cast<Bytef *>(compressed.data());
    stream.avail_out = uInt(compressed.size());
    // Anything but Z_STREAM_END counts as failure, but deflateEnd still runs so the stream's
    // memory is freed.
    const bool finished = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    compressed.resize(int(stream.total_out));
    return deflateEnd(&stream) == Z_OK && finished;
}

} // namespace

// Owner read/write, group and others read only: Unix mode 0644.
const QFile::Permissions ZipBuilder::DefaultPermissions =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;

ZipBuilder &ZipBuilder::file(const QString &name, const QByteArray &content, QFile::Permissions permissions)
{
    m_entries.append({name, content, permissions});
    return *this;
}

ZipBuilder &ZipBuilder::storedFile(const QString &name, const QByteArray &content)
{
    m_entries.append({name, content, DefaultPermissions, Storage::Stored});
    return *this;
}

ZipBuilder &ZipBuilder::misrecordedFile(const QString &name, const QByteArray &content, quint64 recordedSize,
                                        quint32 recordedCrc)
{
    m_entries.append({name, content, DefaultPermissions, Storage::Misrecorded, recordedSize, recordedCrc});
    return *this;
}

ZipBuilder &ZipBuilder::directory(const QString &name)
{
    // Owner read, write and execute only (0700), with empty content.
    m_entries.append({name, {}, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner});
    return *this;
}

ZipBuilder &ZipBuilder::codePage437Names()
{
    m_codePage437 = true;
    return *this;
}

bool ZipBuilder::write(const QString &zipPath) const
{
    QDir().mkpath(QFileInfo(zipPath).absolutePath());
    QuaZip zip(zipPath);
    zip.setUtf8Enabled(!m_codePage437);
    if (m_codePage437) {
        // Created once and kept for the process, since the archive holds the codec by pointer
        // while it writes names.
        static QTextCodec *const codePage437 = new CodePage437Codec;
        zip.setFileNameCodec(codePage437);
    }
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const Entry &entry : m_entries) {
        QuaZipNewInfo info(entry.name);
        info.setPermissions(entry.permissions);
        QuaZipFile file(&zip);
        bool opened = false;
        QByteArray data = entry.content;
        switch (entry.storage) {
        case Storage::Compressed:
            opened = file.open(QIODevice::WriteOnly, info);
            break;
        case Storage::Stored:
            // Method 0 with level 0 makes QuaZip copy the bytes without compressing them.
            opened = file.open(QIODevice::WriteOnly, info, nullptr, 0, 0, 0);
            break;
        case Storage::Misrecorded:
            // In raw mode QuaZip records this size and the given CRC as they are. For example,
            // misrecordedFile("a.txt", "hello", 99, 0) records 99 bytes and CRC 0 for a 5-byte
            // content.
            info.uncompressedSize = ulong(entry.recordedSize);
            opened = deflateRaw(entry.content, data)
                     && file.open(QIODevice::WriteOnly, info, nullptr, entry.recordedCrc, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, true);
            break;
        }
        // For a misrecorded entry, data now holds the deflated bytes, so the length check is
        // against the compressed size.
        if (!opened || file.write(data) != data.size())
            return false;
        file.close();
        // The entry's errors are checked after close, which finishes the entry's record.
        if (file.getZipError() != ZIP_OK)
            return false;
    }
    zip.close();
    // close() writes the central directory, so only its error decides whether the archive is
    // complete.
    return zip.getZipError() == ZIP_OK;
}

quint32 ZipBuilder::crc32(const QByteArray &content)
{
    // crc32(0, nullptr, 0) yields zlib's initial CRC value; the result is the CRC-32 that zip
    // records hold.
    return quint32(::crc32(::crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(content.constData()),
                           uInt(content.size())));
}
