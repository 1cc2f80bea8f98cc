#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <optional>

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
        // The identity of the file that becomes the backup (identityText()),
        // taken when the plan was made: the swap moves it aside only while it
        // is still that file, and recovery restores only that file.
        QByteArray backupIdentity;
    };

    // A folder at or above the installation that the update made, absolute,
    // with its identity (folderIdentityText()).
    struct MadeFolder
    {
        QString path;
        QByteArray identity;
    };

    // Folders the package adds, each after its parent.
    QStringList addedFolders;
    QVector<File> files;
    // The installation folder and those of its parents that were missing,
    // outermost first: made before the plan, so that the journal has a place.
    QVector<MadeFolder> madeInstallationFolders;
};

// What an update did, as its journal records it: the facts that recovery
// proves each file against before it touches it.
struct InstallFacts
{
    // A file of the plan that the installation held already, byte for byte:
    // it is neither staged nor moved aside. Only when the Unix mode bits the
    // package gives it differ are they set in place, from oldMode to newMode,
    // at the swap.
    struct Unchanged
    {
        std::optional<std::uint32_t> oldMode;
        std::optional<std::uint32_t> newMode;
    };

    // The identities of the added folders that the update made, by path.
    QHash<QString, QByteArray> madeFolders;
    // The identity of each staged copy, by the file's index in the plan.
    QHash<int, QByteArray> staged;
    // The files left as they were, by index.
    QHash<int, Unchanged> unchanged;
    bool committed = false;
};

// A file of the updater's own that could not be removed when it was due,
// with the identity it had then: path is relative to the installation.
struct Leftover
{
    QString path;
    QByteArray identity;
};

// A token that tells this run's scratch names from those of every other
// run, also of a run with the same process ID after a restart.
QString newRunToken();
// The hidden names under which new files wait beside their destination and
// old files are kept until the update has committed: the prefix, the run's
// token and a number.
QString stagedFileName(const QString &runToken, int number);
QString backupFileName(const QString &runToken, int number);
// True for a staged or backup name that any run of this updater gives out.
bool isScratchName(const QString &fileName);
// True for a scratch name of the run with that token.
bool isScratchNameOf(const QString &fileName, const QString &runToken);

// True when a path relative to the installation cannot lead outside it: no
// root, no drive ("C:"), no backslash (a separator on Windows), no empty,
// "." or ".." component.
bool staysInsideInstallation(const QString &path);

// True when every path of the plan stays inside the installation installDir,
// every folder it made is that folder or one above it, and every staged and
// backup name is one that this updater gives out, so that a plan read back
// from disk cannot point anywhere else.
bool isWellFormed(const InstallPlan &plan, const QString &installDir);
