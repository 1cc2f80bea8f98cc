#include "upgrade/directorytree.h"

#include "upgrade/installtransaction.h"

#include <QDir>
#include <QDirIterator>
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

void listTree(const QString &dir, QStringList &folders, QStringList &files)
{
    // Hidden entries (on Unix, names beginning with ".") belong to the
    // package like any other file.
    const QDir root(dir);
    QDirIterator entries(dir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        entries.next();
        (entries.fileInfo().isDir() ? folders : files).append(root.relativeFilePath(entries.filePath()));
    }
    folders.sort();
    files.sort();
}

bool copyDirectoryTree(const QString &srcDir, const QString &dstDir)
{
    QStringList folders;
    QStringList files;
    listTree(srcDir, folders, files);
    // A client left with some files old, some new and some missing would not
    // start: the copy succeeds as a whole or leaves the installation as it was.
    InstallTransaction transaction(dstDir);
    if (transaction.plan(folders, files) && transaction.stage(srcDir) && transaction.swap() && transaction.commit())
        return true;
    transaction.rollBack();
    return false;
}
