#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// File helpers shared by the tests.
namespace TestFiles {

QByteArray read(const QString &path);
// Writes the bytes, creating missing folders; false on any failure.
bool write(const QString &path, const QByteArray &bytes);
// All log files of one category folder below dataDir + "/log/", oldest first,
// concatenated.
QByteArray logText(const QString &dataDir, const QString &categoryFolder);
// The "upgradeReport" log below dataDir, or of this process.
QString reportLog(const QString &dataDir);
QString reportLog();

// Bytes that do not compress.
QByteArray randomBytes(int size);

// The lines of a log text without their time stamps: "[TAG] message".
QStringList logMessages(const QString &logText);
// The text as a log file gives it back: the log writer stores the system's
// 8-bit encoding, which on Windows (an ANSI code page) cannot hold every
// character.
QString asLogged(const QString &text);

// Makes a symbolic link at link that points to target, which need not
// exist; on Windows a link to a folder when target is one. False with the
// system's reason when the system refuses.
bool makeLink(const QString &target, const QString &link, QString &reason);

} // namespace TestFiles
