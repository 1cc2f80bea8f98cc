#pragma once

#include <QString>

#include <functional>

// Called after each entry with its number, counted from 1, and the number of
// entries in the archive.
using ExtractionProgress = std::function<void(int entryNumber, int entryCount)>;

// Writes every entry of the zip archive below targetDir, creating the folders
// the entries need one level at a time. The central directory is read whole
// and checked against the archive's end records before anything is written.
// Entries are then streamed to new files in pieces, each checked against its
// recorded size and CRC-32, and the Unix permissions stored with an entry are
// applied to its file. An entry whose name is absolute, leads outside
// targetDir or holds a NUL byte is refused; nothing is written through a link
// or over a file that this extraction did not write itself. Every failure is
// logged with its cause, except a file that is no zip archive at all.
bool extractZipFile(const QString &zipPath, const QString &targetDir, const ExtractionProgress &progress);
