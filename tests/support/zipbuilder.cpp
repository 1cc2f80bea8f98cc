/*
 * Writes the queued entries into a new zip with QuaZip, creating the parent folder first. file()
 * and directory() only queue entries; nothing reaches disk until write(), which adds the entries
 * in queue order and returns false at the first failure.
 */
#include "tests/support/zipbuilder.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <QDir>
#include <QFileInfo>

ZipBuilder &ZipBuilder::file(const QString &name, const QByteArray &content, QFile::Permissions permissions)
{
    m_entries.append({name, content, permissions});
    return *this;
}

ZipBuilder &ZipBuilder::directory(const QString &name)
{
    m_entries.append({name, {}, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner});
    return *this;
}

bool ZipBuilder::write(const QString &zipPath) const
{
    QDir().mkpath(QFileInfo(zipPath).absolutePath());
    QuaZip zip(zipPath);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const Entry &entry : m_entries) {
        QuaZipNewInfo info(entry.name);
        info.setPermissions(entry.permissions);
        QuaZipFile file(&zip);
        // A failed open and a short write both count as failure.
        if (!file.open(QIODevice::WriteOnly, info) || file.write(entry.content) != entry.content.size())
            return false;
        file.close();
        // Errors from closing the entry are checked too, not only those from writing it.
        if (file.getZipError() != ZIP_OK)
            return false;
    }
    zip.close();
    return zip.getZipError() == ZIP_OK;
}
