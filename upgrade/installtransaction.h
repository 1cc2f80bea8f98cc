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

#include <atomic>
#include <functional>

// Called after each file moved into its place, with its number, counted
// from 1, and the number of files.
using InstallProgress = std::function<void(int fileNumber, int fileCount)>;

// Installs the files of a package over an installation as one change that
// survives a crash or a power cut. The slow part, writing the new files,
// changes nothing that the client uses: each new file is staged under a
// hidden name beside its destination. Only then are the old files renamed to
// hidden backups and the staged ones renamed into place, renames alone,
// within milliseconds. A journal, flushed before each of these phases,
// records the plan and, as they happen, the identities of the folders the
// update makes and the files it stages, so that the next start can finish or
// undo a run that ended half way (recoverInstallation()), touching only what
// it can prove to be the update's own.
//
// Files of the installation that the package does not carry stay untouched,
// and so do those that hold the package's bytes already: they are neither
// staged nor moved aside, and keep their identity and times; only Unix mode
// bits that differ are set in place, at the swap, journaled like any change.
// No step logs: each returns false on failure, and errorString() says why,
// with the path and the system's reason, one line per path.
class InstallTransaction : public UnpackedFileSink
{
public:
    explicit InstallTransaction(const QString &installDir);
    Q_DISABLE_COPY(InstallTransaction)

    // Decides what each folder and file of the package (paths relative to
    // the package, "/"-separated) does to the installation, and writes the
    // journal. Refuses a package that cannot be installed, such as one with a
    // file where the installation has a folder, or a link where it has a
    // folder, which would be written through; nothing has changed then,
    // except that a missing installation folder has been made (rollBack()
    // removes it).
    bool plan(const QStringList &folders, const QStringList &files);
    // Creates the new folders, so that the staged files can be written.
    bool prepareStaging();
    // Compares a file of the package with the one the plan found at its
    // destination, as the package is unpacked, and records a file found
    // unchanged in the journal.
    bool compareInstalled(const QString &path, quint64 size, quint32 crc, std::optional<std::uint32_t> unixMode,
                          bool &unchanged) override;
    // Writes a file's staged copy, as the package is unpacked. openCopy()
    // refuses a path that the plan does not hold.
    int openCopy(const QString &path) override;
    bool writeCopy(const QString &path, int descriptor, const char *data, qint64 size) override;
    bool finishCopy(const QString &path, int descriptor, std::optional<std::uint32_t> unixMode) override;
    // Flushes the staged files, the new folders and the facts recorded about
    // them to the disk, with one flush of the file system: one per file would
    // cost a journal commit of the file system each.
    bool finishStaging();
    // Moves the old files to their backups and the staged files into their
    // place, and flushes the renames to the disk. A file that has changed
    // since the plan was made is not moved: the swap fails.
    bool swap(const InstallProgress &progress = {});
    // Records that the update is complete, then removes the backups, the
    // staged and backup files that earlier runs left in the package's folders,
    // and the journal. A file that cannot be removed is listed for the next
    // start (LeftoverList); warningString() says what was left or removed, and
    // the update counts as done all the same. When the commit record cannot
    // be flushed, it may or may not be on the disk: the update is then left
    // as it is, every new file in place and every old one in its backup, for
    // the next start to finish or undo by what the disk says; the result is
    // false, and the update must not be rolled back.
    bool commit();
    // What the update did to the package's files, for the log: how many it
    // found unchanged (and of those how many got new permissions), added and
    // replaced, and how many bytes it wrote into the installation.
    QString summary() const;
    // Puts the installation back as it was before plan(), removes the
    // journal and the installation folders the update made. When something
    // cannot be restored or removed, the journal stays, so that the next
    // start tries again, and the result is false.
    bool rollBack();

    // Recovery: takes up the update that a journal describes.
    void resume(const InstallPlan &plan, const InstallFacts &facts);
    struct UndoCounts
    {
        int restored = 0;
        int removedFiles = 0;
        int removedFolders = 0;
    };
    // Puts back what the update changed, touching only what the facts prove
    // to be its own: restores each backup that is still the file moved aside,
    // removes each staged copy and added file that is still the one written
    // and each folder it made that is empty again; anything else stays. Then
    // flushes. False when something was left (a line each); leftovers() then
    // holds the files of its own that could not be removed.
    bool undo(UndoCounts &counts);
    // Removes the backups of an update that had committed, where they are
    // still the files it moved aside. False, and leftovers(), as for undo().
    bool finishCommitted(int &removedBackups);
    // Removes the installation folders that the update made, innermost
    // first, where they are empty and still the ones it made.
    bool removeMadeInstallationFolders();
    QVector<Leftover> leftovers() const { return m_leftovers; }

    QString errorString() const override;
    QString warningString() const { return m_warnings.join(QLatin1Char('\n')); }

private:
    QString absolute(const QString &relative) const;
    QString stagedPath(const InstallPlan::File &file) const;
    QString backupPath(const InstallPlan::File &file) const;
    QString stagedPath(const QString &path) const;
    bool fail(const QString &step, const QString &path, const std::string &reason);
    bool fail(const QString &text);
    bool makeInstallFolder();
    bool planFile(const QString &relative, int &number);
    // Flushes what the step wrote (files names the new files it wrote,
    // openFiles those it holds open; the renames and removals need no names).
    bool syncInstallation(const QString &step, const std::vector<std::string> &files = {},
                          const std::vector<int> &openFiles = {});
    // The identity of the entry at path as the journal holds it; empty when
    // nothing is there. False, with a line for step, when it cannot be
    // examined.
    bool identify(const QString &step, const QString &path, bool folder, QByteArray &identity);
    // Removes a file of the update's own; when that fails, says so and
    // lists it as a leftover with its identity.
    bool removeOwn(const QString &path, const QByteArray &identity);
    // Says that what is at path stays, as it is not the update's own.
    void keep(const QString &path);
    // The open file is still the one the plan found at the destination of
    // file (same ID, size and time of its last change).
    bool isPlannedFile(int descriptor, const InstallPlan::File &file) const;
    // Whether the plan's file at index was found unchanged, and how.
    bool unchangedFile(int index, InstallFacts::Unchanged &unchanged);
    // Leaves a file found unchanged in place at the swap, setting its new
    // mode bits if it has any.
    bool keepUnchanged(const InstallPlan::File &file, const InstallFacts::Unchanged &unchanged);
    // Gives a file found unchanged its old mode bits back, if the swap set
    // new ones and it is still the file the plan found.
    void restoreMode(const InstallPlan::File &file, const InstallFacts::Unchanged &unchanged, UndoCounts &counts);
    // Puts back the file of the plan at index, and removes its staged copy.
    void undoFile(int index, UndoCounts &counts);
    void removeStaged(int index);
    // Removes the backups of the plan's files first to last (not included),
    // each known to be there; returns the lines for those that stay. Two
    // calls may run at once on separate ranges.
    QStringList removeBackups(int first, int last, QVector<Leftover> &left) const;
    // Removes the staged and backup files of other runs from the package's
    // folders.
    void removeOtherRunsFiles();

    QString m_installDir;
    QString m_runToken;
    InstallPlan m_plan;
    InstallFacts m_facts;
    InstallJournal m_journal;
    bool m_journalWritten = false;
    // Every folder of the package, relative to the installation.
    QStringList m_packageFolders;
    // Where each planned file is in the plan, by its path.
    QHash<QString, int> m_fileIndex;
    // Who the entries created in each folder of the installation are to
    // belong to.
    QHash<QString, FileSystem::Owner> m_owners;
    // The size of each destination that was a regular file when the plan was
    // made, by the file's index: only a file of the entry's size can hold the
    // entry's bytes.
    QHash<int, quint64> m_existingSizes;
    std::atomic<qint64> m_bytesStaged{0};
    // Files whose staged copy this process has opened, m_facts.staged and
    // m_facts.unchanged, guarded by m_stagedMutex.
    QSet<int> m_staged;
    QMutex m_stagedMutex;
    QStringList m_errors;
    QStringList m_warnings;
    QVector<Leftover> m_leftovers;
    // Guards m_errors, which the unpacking threads fill too.
    mutable QMutex m_errorMutex;
};
