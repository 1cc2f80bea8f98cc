#include "upgrade/zipextractor.h"

#include "app/sharedtexts.h"
#include "common/logger.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipfileinfo.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace {

constexpr qint64 PieceSize = 256 * 1024;
// "Version made by" names the system that wrote the entry in its upper byte.
constexpr int MadeOnUnix = 3;

void logError(const QString &text)
{
    CLogger::instance()->write(LogLevel::Error, text, LogCategory::UpgradeReport);
}

// The updater runs with administrator rights, so an entry must not reach
// outside the folder it is unpacked into. Backslashes count as separators,
// as they do on Windows.
bool staysInside(const QString &root, const QString &entryName)
{
    const QString name = QString(entryName).replace(QLatin1Char('\\'), QLatin1Char('/'));
    const bool absolute = name.startsWith(QLatin1Char('/')) || (name.size() >= 2 && name.at(1) == QLatin1Char(':'));
    if (absolute)
        return false;
    const QString resolved = QDir::cleanPath(root + QLatin1Char('/') + name);
    return resolved.startsWith(root + QLatin1Char('/')) || (name.endsWith(QLatin1Char('/')) && resolved == root);
}

// An archive made of nothing but its 22-byte end record (and its comment)
// has no entries. QuaZip cannot open it, as it takes an end record at offset
// 0 for a missing one.
bool isEmptyArchive(const QString &zipPath)
{
    QFile file(zipPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray record = file.read(22);
    return record.size() == 22 && record.startsWith("PK\x05\x06")
           && qFromLittleEndian<quint16>(record.constData() + 10) == 0
           && 22 + qFromLittleEndian<quint16>(record.constData() + 20) == file.size();
}

int countEntries(QuaZip &zip)
{
    int count = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile())
        ++count;
    return count;
}

// Streams the current entry into a new file at path and checks what came
// out against the entry's record. The zip reader may end a damaged or cut
// short stream early without an error, and checks the CRC-32 only once the
// whole recorded size has been read, so the size is counted here.
bool writeEntry(QuaZip &zip, const QString &entryName, const QString &path)
{
    QuaZipFileInfo64 info;
    if (!zip.getCurrentFileInfo(&info)) {
        logError(QStringLiteral("Entry:%1 Read-Error:%2").arg(entryName).arg(zip.getZipError()));
        return false;
    }
    QuaZipFile entry(&zip);
    if (!entry.open(QIODevice::ReadOnly)) {
        logError(QStringLiteral("Entry:%1 Read-Error:%2").arg(entryName).arg(entry.getZipError()));
        return false;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qDebug() << "file:" << path;
        logError(QStringLiteral("File:%1 Extract-Error:%2").arg(path).arg(file.error()));
        return false;
    }
    QByteArray piece(PieceSize, Qt::Uninitialized);
    quint64 size = 0;
    for (;;) {
        const qint64 read = entry.read(piece.data(), PieceSize);
        if (read < 0) {
            logError(QStringLiteral("Entry:%1 Read-Error:%2").arg(entryName).arg(entry.getZipError()));
            return false;
        }
        if (read == 0)
            break;
        size += quint64(read);
        if (file.write(piece.constData(), read) != read) {
            logError(QStringLiteral("File:%1 Extract-Error:%2").arg(path).arg(file.error()));
            return false;
        }
    }
    if (size != info.uncompressedSize) {
        logError(QStringLiteral("Entry:%1 is damaged: it holds %2 bytes, the archive records %3")
                     .arg(entryName, QString::number(size), QString::number(info.uncompressedSize)));
        return false;
    }
    entry.close();
    if (entry.getZipError() == UNZ_CRCERROR) {
        logError(QStringLiteral("Entry:%1 is damaged: its CRC-32 is not the %2 the archive records")
                     .arg(entryName, QStringLiteral("%1").arg(info.crc, 8, 16, QLatin1Char('0'))));
        return false;
    }
    if (entry.getZipError() != UNZ_OK) {
        logError(QStringLiteral("Entry:%1 Read-Error:%2").arg(entryName).arg(entry.getZipError()));
        return false;
    }
    if (!file.flush()) {
        logError(QStringLiteral("File:%1 Extract-Error:%2").arg(path).arg(file.error()));
        return false;
    }
    file.close();

    if ((info.versionCreated >> 8) == MadeOnUnix && (info.externalAttr >> 16) != 0)
        file.setPermissions(info.getPermissions());
    return true;
}

} // namespace

bool extractZipFile(const QString &zipPath, const QString &targetDir, const ExtractionProgress &progress)
{
    const QString filePrefix = joinPath({targetDir});
    QuaZip zip(zipPath);
    if (!zip.open(QuaZip::mdUnzip)) {
        if (!isEmptyArchive(zipPath))
            return false;
        QDir().mkpath(targetDir);
        return true;
    }
    QDir().mkpath(targetDir);
    const QString root = QDir::cleanPath(QDir(targetDir).absolutePath());

    const int count = countEntries(zip);
    int number = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        const QString name = zip.getCurrentFileName();
        if (!staysInside(root, name)) {
            logError(QStringLiteral("Refused package entry outside the extraction folder:%1").arg(name));
            return false;
        }
        if (name.endsWith(QLatin1Char('/'))) {
            QDir(targetDir).mkpath(name);
        } else if (!writeEntry(zip, name, filePrefix + name)) {
            return false;
        }
        progress(++number, count);
    }
    return true;
}
