#pragma once

#include <QString>

#include <functional>

// Called after each entry with its number, counted from 1, and the number of
// entries in the archive.
using ExtractionProgress = std::function<void(int entryNumber, int entryCount)>;

// Writes every entry of the zip archive below targetDir, creating the folders
// the entries need. Entries are streamed to their files in pieces, and the
// Unix permissions stored with an entry are applied to its file. An entry
// whose name is absolute or leads outside targetDir is refused. Every failure
// but an archive that cannot be opened is logged.
bool extractZipFile(const QString &zipPath, const QString &targetDir, const ExtractionProgress &progress);
