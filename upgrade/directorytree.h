#pragma once

#include <QString>
#include <QStringList>

// Removes every file, link and subfolder below dir, read-only and hidden ones
// included, keeping dir itself; links are removed, never followed. True when
// all were removed, also when dir does not exist. Stops at the first entry
// that cannot be removed, logs its path and the reason, and gives false; a dir
// that is a link or a file gives false too.
bool removeDirectoryContents(const QString &dir);

// The folders and files below dir, hidden ones included, as paths relative
// to dir, sorted, so that a folder comes before what it holds.
void listTree(const QString &dir, QStringList &folders, QStringList &files);

// Copies the tree below srcDir into dstDir, replacing files of the same name
// and leaving the other files of dstDir alone, as one change that survives a
// crash (InstallTransaction). When a file or folder cannot be installed,
// dstDir is put back as it was.
bool copyDirectoryTree(const QString &srcDir, const QString &dstDir);
