/*
 * Small file and log helpers for tests: reading and writing whole files, joining the log files of
 * one category folder, and stripping time stamps from log lines.
 */
#include "tools/devsupport/testfiles.h"

#include "common/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace TestFiles {

QByteArray read(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, just like an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool write(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    // write() returns -1 on failure, which never equals the size; empty bytes give an empty file
    // and true.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray logText(const QString &dataDir, const QString &categoryFolder)
{
    const QDir folder(dataDir + QStringLiteral("/log/") + categoryFolder);
    QByteArray text;
    // Files are taken in name order; a missing folder lists nothing and gives empty text.
    for (const QString &name : folder.entryList(QDir::Files, QDir::Name))
        text += read(folder.filePath(name));
    return text;
}

QString reportLog(const QString &dataDir)
{
    return QString::fromLocal8Bit(logText(dataDir, QStringLiteral("upgradeReport")));
}

QString reportLog()
{
    return reportLog(appDataDir());
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return bytes;
}

QStringList logMessages(const QString &logText)
{
    // "yyyy/MM/dd hh:mm:ss.zzz " precedes every message.
    constexpr int stampLength = 24;
    QStringList messages;
    for (const QString &line : logText.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        messages << line.mid(stampLength);
    return messages;
}

QString asLogged(const QString &text)
{
    // Characters the local 8-bit encoding cannot hold come back replaced, as they would from a log
    // file.
    return QString::fromLocal8Bit(text.toLocal8Bit());
}

} // namespace TestFiles
