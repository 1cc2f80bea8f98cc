#pragma once

#include <QString>

#include <string>

// Where the package and its unpacked tree live on the local disk.

// The last path component of the download address: everything after its last
// "/", query included.
QString packageFileName(const QString &downloadAddress);

// The temporary-files folder as the environment names it, also when it does
// not exist.
QString temporaryFolder();

// True when this process can create files in the folder, the temporary-files
// folder; false, with the system's reason, when it is missing, no folder,
// read-only or out of room for a new file.
bool checkTemporaryFolder(const QString &folder, std::string &reason);

// The package path "<first temporary-files location>/Lumacast/<fileName>",
// with a leftover file of that name removed; empty, after a log line, when no
// usable path can be produced. The folder is created private to the user;
// a link in its place is removed, and when another user owns it or may write
// to it, a new private folder "Lumacast-XXXXXX" beside it is used instead.
QString buildDownloadFilePath(const QString &fileName);

// The folder beside the package named after its base name (the file name up
// to its first "."), ending with "/": setup_2.3.zip unpacks into setup_2/.
QString extractionDirectory(const QString &packagePath);

// The folder used when the old content of the extraction folder cannot all be
// removed: a subfolder named after the given time in seconds since 1970.
QString fallbackExtractionDirectory(const QString &extractionDir, qint64 secondsSinceEpoch);

// True when the package's suffix contains "zip" or "rar", letter case included.
bool hasArchiveSuffix(const QString &packagePath);
