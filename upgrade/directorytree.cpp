#include "upgrade/directorytree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

bool removeDirectoryContents(const QString &dir)
{
    const QDir::Filters filter = QDir::Dirs | QDir::Files | QDir::Readable | QDir::Writable | QDir::Hidden
                                 | QDir::NoDotAndDotDot;
    QFileInfoList work = QDir(dir).entryInfoList(filter, QDir::Name);
    QSet<QString> listed;
    for (const QFileInfo &entry : qAsConst(work))
        listed.insert(entry.filePath());

    // Each pass walks the list from its end; a folder's children are appended
    // and so handled in the next pass, and the folder goes once it is empty.
    while (!work.isEmpty()) {
        for (int index = work.size() - 1; index >= 0; --index) {
            const QFileInfo entry = work.at(index);
            // A link is removed itself, never followed: what it points to lies
            // outside the folder being cleared.
            if (!entry.isDir() || entry.isSymLink()) {
                if (!QFile::remove(entry.filePath()))
                    return false;
                work.removeAt(index);
                continue;
            }
            const QFileInfoList children = QDir(entry.filePath()).entryInfoList(filter, QDir::Name);
            if (children.isEmpty()) {
                if (!QDir().rmdir(entry.filePath()))
                    return false;
                work.removeAt(index);
                continue;
            }
            for (const QFileInfo &child : children) {
                if (!listed.contains(child.filePath())) {
                    listed.insert(child.filePath());
                    work.append(child);
                }
            }
        }
    }
    return true;
}

bool copyDirectoryTree(const QString &srcDir, const QString &dstDir)
{
    QDir destination(dstDir);
    if (!destination.exists()) {
        destination.mkpath(QStringLiteral("."));
        if (!destination.exists())
            return false;
    }
    // Hidden entries (on Unix, names beginning with ".") belong to the package
    // like any other file.
    const QFileInfoList entries = QDir(srcDir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString target = destination.filePath(entry.fileName());
        if (entry.isDir()) {
            if (!copyDirectoryTree(entry.filePath(), target))
                return false;
            continue;
        }
        if (destination.exists(entry.fileName()) && !destination.remove(entry.fileName()))
            return false;
        if (!QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}
