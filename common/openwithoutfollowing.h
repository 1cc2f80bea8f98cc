#pragma once

#include <QFile>
#include <QString>

// Opens file on path without following a link at path (FileSystem):
// ReadOnly opens a regular file; WriteOnly empties a regular file there or
// creates one; WriteOnly with NewOnly only creates a new one; WriteOnly with
// Append continues a regular file that must exist. The other flags
// of mode (Unbuffered) apply to the QFile, which closes the file. False, with
// the system's reason, when the file cannot be opened so.
bool openWithoutFollowing(QFile &file, const QString &path, QIODevice::OpenMode mode, QString &reason);
