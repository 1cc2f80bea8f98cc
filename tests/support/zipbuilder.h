#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

// Builds zip packages for tests: entries are written in the order added,
// with exactly the names given (directory entries only where asked for).
class ZipBuilder
{
public:
    // A file entry; permissions other than the default are stored as the
    // entry's Unix mode.
    ZipBuilder &file(const QString &name, const QByteArray &content,
                     QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                      | QFile::ReadOther);
    // A directory entry; its name ends with "/".
    ZipBuilder &directory(const QString &name);
    bool write(const QString &zipPath) const;

private:
    struct Entry
    {
        QString name;
        QByteArray content;
        QFile::Permissions permissions;
    };
    QList<Entry> m_entries;
};
