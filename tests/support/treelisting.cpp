/*
 * Walks a folder's whole tree and maps each entry's path, relative to the folder, to a string
 * giving its kind. For a file, that string also holds its size, its permissions in hex and the MD5
 * of its content.
 */
#include "tests/support/treelisting.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

QMap<QString, QString> treeListing(const QString &folder)
{
    QMap<QString, QString> listing;
    const QDir root(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        const QString path = root.relativeFilePath(entry.filePath());
        // Tested before isDir() because QFileInfo also reports a link to a folder as a folder.
        if (entry.isSymLink()) {
            listing.insert(path, QStringLiteral("link ") + entry.symLinkTarget());
        } else if (entry.isDir()) {
            listing.insert(path, QStringLiteral("folder"));
        } else {
            QFile file(entry.filePath());
            QCryptographicHash hash(QCryptographicHash::Md5);
            // A file that cannot be opened still gets an entry, with the hash of no data.
            if (file.open(QIODevice::ReadOnly))
                hash.addData(&file);
            listing.insert(path, QStringLiteral("%1 %2 %3")
                                     .arg(entry.size())
                                     .arg(QString::number(int(entry.permissions()), 16))
                                     .arg(QString::fromLatin1(hash.result().toHex())));
        }
    }
    return listing;
}
