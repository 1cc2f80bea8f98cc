#include "upgrade/directorytree.h"

#include "upgrade/installtransaction.h"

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

namespace {

bool copyInto(const QString &srcDir, const QString &dstDir, InstallTransaction &transaction)
{
    if (!QFileInfo(dstDir).isDir() && !transaction.makeFolder(dstDir))
        return false;
    const QDir destination(dstDir);
    // Hidden entries (on Unix, names beginning with ".") belong to the package
    // like any other file.
    const QFileInfoList entries = QDir(srcDir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString target = destination.filePath(entry.fileName());
        const bool copied = entry.isDir() ? copyInto(entry.filePath(), target, transaction)
                                          : transaction.copyFile(entry.filePath(), target);
        if (!copied)
            return false;
    }
    return true;
}

} // namespace

bool copyDirectoryTree(const QString &srcDir, const QString &dstDir)
{
    // A client left with some files old, some new and some missing would not
    // start: the copy succeeds as a whole or leaves the installation as it was.
    InstallTransaction transaction;
    if (copyInto(srcDir, dstDir, transaction)) {
        transaction.commit();
        return true;
    }
    transaction.rollBack();
    return false;
}
