#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// What an update does to an installation, decided before anything changes.
// Paths are relative to the installation folder and use "/".
struct InstallPlan
{
    // One file of the package. The new content is first written beside the
    // destination under the staged name; when the destination exists, it
    // then moves to the backup name and the staged file takes its place.
    struct File
    {
        QString destination;
        // File names in the destination's folder.
        QString staged;
        // Empty when the package adds the file.
        QString backup;
    };

    // Folders the package adds, each after its parent.
    QStringList addedFolders;
    QVector<File> files;
};

// The hidden names under which new files wait beside their destination and
// old files are kept until the update has committed: the prefix, the
// updater's process ID and a number.
QString stagedFileName(qint64 processId, int number);
QString backupFileName(qint64 processId, int number);

// True when a path relative to the installation cannot lead outside it: no
// root, no drive ("C:"), no backslash (a separator on Windows), no empty,
// "." or ".." component.
bool staysInsideInstallation(const QString &path);

// True when every path of the plan stays inside the installation and every
// staged and backup name is one that this updater gives out, so that a plan
// read back from disk cannot point anywhere else.
bool isWellFormed(const InstallPlan &plan);
