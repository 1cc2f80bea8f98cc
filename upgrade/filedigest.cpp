#include "upgrade/filedigest.h"

#include <QCryptographicHash>
#include <QFile>

namespace {
constexpr qint64 PieceSize = 4096;
} // namespace

QByteArray calculateFileMd5(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return calculateMd5(file);
}

bool fileMatchesMd5(const QString &path, const QString &expectedHex)
{
    const QByteArray digest = calculateFileMd5(path);
    return !digest.isEmpty() && QString::fromLatin1(digest.toHex()) == expectedHex;
}

QByteArray calculateMd5(QIODevice &device)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    const qint64 size = device.size();
    qint64 remaining = size;
    QByteArray piece(PieceSize, Qt::Uninitialized);
    // An empty file still makes one read of 0 bytes.
    do {
        const qint64 read = device.read(piece.data(), qMin(remaining, PieceSize));
        // A file that shrank or failed to read would otherwise be hashed
        // forever; its digest must not pass for the package's.
        if (read < 0 || (read == 0 && remaining > 0))
            return {};
        hash.addData(piece.constData(), static_cast<int>(read));
        remaining -= read;
    } while (remaining > 0);
    return hash.result();
}
