#pragma once

#include <QString>

// Removes every file, link and subfolder below dir, read-only and hidden ones
// included, keeping dir itself; links are removed, never followed. True when
// all were removed, also when dir does not exist. Stops at the first entry
// that cannot be removed, logs its path and the reason, and gives false; a dir
// that is a link or a file gives false too.
bool removeDirectoryContents(const QString &dir);
