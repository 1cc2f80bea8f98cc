#pragma once

#include "common/filesystem.h"
#include "upgrade/installjournal.h"
#include "upgrade/installplan.h"
#include "upgrade/unpackedfilesink.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// Called after each file moved into its place, with its number, counted
// from 1, and the number of files.
using InstallProgress = std::function<void(int fileNumber, int fileCount)>;

// Installs the files of a package over an installation as one change that
// survives a crash or a power cut. The slow part, writing the new files,
// changes nothing that the client uses: each new file is staged under a
// hidden name beside its destination. Only then are the old files renamed to
// hidden backups and the staged ones renamed into place, renames alone,
// within milliseconds. A journal, flushed before each of these phases, lets
// the next start finish or undo a run that ended half way (recover()).
//
// Files of the installation that the package does not carry stay untouched.
// Every failure is logged with its path and the system's reason.
class InstallTransaction : public UnpackedFileSink
{
public:
    explicit InstallTransaction(const QString &installDir);
    Q_DISABLE_COPY(InstallTransaction)

    // Decides what each folder and file of the package (paths relative to
    // the package, "/"-separated) does to the installation, and writes the
    // journal. Refuses a package that cannot be installed, such as one with a
    // file where the installation has a folder; nothing has changed then,
    // except that a missing installation folder has been created.
    bool plan(const QStringList &folders, const QStringList &files);
    // Creates the new folders, so that the staged files can be written.
    bool prepareStaging();
    // Writes a file's staged copy, as the package is unpacked. openCopy()
    // refuses a path that the plan does not hold.
    int openCopy(const QString &path) override;
    bool writeCopy(const QString &path, int descriptor, const char *data, qint64 size) override;
    bool finishCopy(const QString &path, int descriptor, std::optional<std::uint32_t> unixMode) override;
    // Flushes the staged files and the new folders to the disk, with one
    // flush of the file system: one per file would cost a journal commit of
    // the file system each.
    bool finishStaging();
    // Moves the old files to their backups and the staged files into their
    // place, and flushes the renames to the disk.
    bool swap(const InstallProgress &progress = {});
    // Records that the update is complete, then removes the backups and the
    // journal. A backup that cannot be removed is logged and left for the next
    // start; the update counts as done all the same.
    bool commit();
    // Puts the installation back as it was before plan() and removes the
    // journal. When something cannot be restored or removed, the journal stays,
    // so that the next start tries again, and the result is false.
    bool rollBack();

    // Replays a journal that a run left in installDir when it ended before it
    // had committed or rolled back: an update that had committed is finished,
    // any other is undone. A journal that this updater did not write is
    // logged and removed, never replayed. True when the installation is
    // consistent again (or was) and no journal is left.
    static bool recover(const QString &installDir);

private:
    QString absolute(const QString &relative) const;
    QString stagedPath(const InstallPlan::File &file) const;
    QString backupPath(const InstallPlan::File &file) const;
    QString stagedPath(const QString &path) const;
    bool makeInstallFolder();
    bool planFile(const QString &relative, qint64 processId, int &number);
    // Flushes what the step wrote (files names the new files it wrote; the
    // renames and removals need no names).
    bool syncInstallation(const QString &step, const std::vector<std::string> &files = {});
    // Puts back what the journaled plan changed, judging each file by what
    // is on the disk, so that it works after a crash as well. Files below
    // swapped are known to have been swapped. Counts what it did.
    bool undo(int swapped, int &restored, int &removedFiles, int &removedFolders);
    // Removes the backups of the plan's files first to last (not included)
    // and, unless the swap is known to have completed, the staged files that
    // are left; counts the backups. Two calls may run at once on separate
    // ranges.
    bool finish(bool swapCompleted, int first, int last, int &removedBackups);

    QString m_installDir;
    InstallPlan m_plan;
    InstallJournal m_journal;
    bool m_journalWritten = false;
    int m_swapped = 0;
    // Where each planned file is in the plan, by its path.
    QHash<QString, int> m_fileIndex;
    // Who the entries created in each folder of the installation are to
    // belong to.
    QHash<QString, FileSystem::Owner> m_owners;
    // Files whose staged copy has been opened, guarded by m_stagedMutex.
    QSet<int> m_staged;
    QMutex m_stagedMutex;
};
