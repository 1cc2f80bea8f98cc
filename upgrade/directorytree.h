#pragma once

#include <QString>

// Removes every file and subfolder below dir that is readable and writable,
// keeping dir itself. True when all were removed, also when dir does not
// exist. An entry that is not listed (a read-only file) is left in place, and
// keeps the folder that holds it from being removed, which gives false.
bool removeDirectoryContents(const QString &dir);

// Copies the tree below srcDir into dstDir, replacing files of the same name
// and leaving the other files of dstDir alone. Stops at the first file or
// folder that cannot be replaced and then puts dstDir back as it was.
bool copyDirectoryTree(const QString &srcDir, const QString &dstDir);
