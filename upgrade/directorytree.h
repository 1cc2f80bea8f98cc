#pragma once

#include <QString>
#include <QStringList>

// Removes every file and subfolder below dir that is readable and writable,
// keeping dir itself. True when all were removed, also when dir does not
// exist. An entry that is not listed (a read-only file) is left in place, and
// keeps the folder that holds it from being removed, which gives false.
bool removeDirectoryContents(const QString &dir);

// The folders and files below dir, hidden ones included, as paths relative
// to dir, sorted, so that a folder comes before what it holds.
void listTree(const QString &dir, QStringList &folders, QStringList &files);

// Copies the tree below srcDir into dstDir, replacing files of the same name
// and leaving the other files of dstDir alone, as one change that survives a
// crash (InstallTransaction). When a file or folder cannot be installed,
// dstDir is put back as it was.
bool copyDirectoryTree(const QString &srcDir, const QString &dstDir);
