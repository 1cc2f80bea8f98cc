#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

// The raw MD5 digest of the file's whole content; empty when the file cannot
// be opened or does not yield as many bytes as its size announced.
QByteArray calculateFileMd5(const QString &path);

// True when the file's digest, as 32 lowercase hexadecimal digits, equals
// expectedHex; a file whose digest cannot be computed never matches.
bool fileMatchesMd5(const QString &path, const QString &expectedHex);

// The raw MD5 digest of the open device's content, read in pieces of at most
// 4096 bytes up to the size it had when the call began; empty when the data
// ends early.
QByteArray calculateMd5(QIODevice &device);
