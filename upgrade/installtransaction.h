#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// Changes to an installation that can be taken back as a whole. A file that
// is replaced is first renamed to a hidden backup in its folder, which costs
// no copy and stays on the same file system; files and folders that are added
// are remembered. commit() drops the backups; rollBack() puts the installation
// back byte for byte as it was.
class InstallTransaction
{
public:
    InstallTransaction() = default;
    Q_DISABLE_COPY(InstallTransaction)

    // Creates the folder and its missing parents.
    bool makeFolder(const QString &path);
    // Copies source to destination, keeping a file already there as a backup.
    // A folder where the file belongs cannot be replaced.
    bool copyFile(const QString &source, const QString &destination);

    // Removes the backups.
    void commit();
    // Restores every replaced file, then removes the added files and folders.
    // When a file cannot be restored, its path is logged and nothing more is
    // removed, so that no backup is lost; the result is then false.
    bool rollBack();

private:
    struct Replaced
    {
        QString destination;
        QString backup;
    };

    QString backupPath(const QString &destination);
    bool restore(const Replaced &file);

    QVector<Replaced> m_replaced;
    QStringList m_addedFiles;
    QStringList m_addedFolders;
    int m_backupCount = 0;
};
