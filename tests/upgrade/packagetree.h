#pragma once

#include "upgrade/installtransaction.h"

#include <QString>
#include <QStringList>

// The package in a folder, as the unpacking hands it to an installation: its
// folders and files, relative and sorted, and each file's content and mode.
class PackageTree
{
public:
    explicit PackageTree(const QString &root);

    bool plan(InstallTransaction &transaction) const;
    // Writes every file's staged copy through the transaction, as the
    // unpacking does, unless the installation holds it already, and flushes
    // them.
    bool stage(InstallTransaction &transaction) const;
    // The whole update, rolled back when a step fails. lines gets what the
    // transaction says: why the step and the roll-back failed, or what the
    // commit left or removed.
    bool install(const QString &installDir, QStringList *lines = nullptr) const;

private:
    QString m_root;
    QStringList m_folders;
    QStringList m_files;
};

// The names of the staged copies (kind "stage") or the backups (kind
// "backup") that an update keeps in folder, sorted; they are hidden files.
QStringList scratchFiles(const QString &folder, const char *kind);
