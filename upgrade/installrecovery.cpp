/*
 * Decides at start what to do with the traces of an earlier update in the installation folder. It
 * first makes sure the folder and its journal can be examined. It then retries leftover removals
 * and reads the journal. Depending on what read reports, it removes the journal, moves it aside,
 * or replays it through an InstallTransaction. Replaying resumes the transaction from the
 * journal's plan and facts, finishes a committed update or undoes any other, records new
 * leftovers, and removes the journal. After an undo it also removes the folders the update made
 * for the installation. Results go to the upgrade log.
 */
#include "upgrade/installrecovery.h"

#include "common/fileerror.h"
#include "common/filesystem.h"
#include "common/logger.h"
#include "upgrade/installjournal.h"
#include "upgrade/installtransaction.h"
#include "upgrade/journalrecords.h"
#include "upgrade/leftoverlist.h"

#include <QDir>
#include <QFileInfo>

namespace {

void log(int level, const QString &text)
{
    CLogger::instance()->write(level, text, LogCategory::UpgradeReport);
}

void logLines(int level, const QString &text)
{
    CLogger::instance()->writeLines(level, text, LogCategory::UpgradeReport);
}

// Whether there is an entry at path; false, after the log lines that stop
// the run, when that cannot be told.
bool examine(const QString &path, FileSystem::Identity &identity)
{
    // identityAt succeeds also when nothing is there, with the type set to Missing; only a failure
    // to look logs and returns false.
    std::string reason;
    if (FileSystem::identityAt(path.toStdString(), identity, reason))
        return true;
    log(LogLevel::Error, fileErrorText(QStringLiteral("Journal"), path, reason));
    log(LogLevel::Error, QStringLiteral("Recovery of an interrupted update failed: the installation folder cannot be read."));
    return false;
}

// Replays a journal whose plan is complete.
void replay(const QString &root, InstallJournal &journal)
{
    log(LogLevel::Info, QStringLiteral("Found the journal of an interrupted update of %1.").arg(root));
    InstallTransaction transaction(root);
    // The transaction takes its plan and facts from the journal, so every later check compares
    // against what that run recorded.
    transaction.resume(journal.plan(), journal.facts());
    const QString partly = QStringLiteral("; the paths above are left as they are.");
    // The commit record alone decides the direction: a committed update only loses its backups,
    // while any other is undone.
    const bool committed = journal.facts().committed;
    if (committed) {
        int removedBackups = 0;
        const bool complete = transaction.finishCommitted(removedBackups);
        logLines(LogLevel::Warn, transaction.errorString());
        log(LogLevel::Info, QStringLiteral("Finished the interrupted update: its new files were all in place; %1 "
                                           "backups removed")
                                    .arg(removedBackups)
                                + (complete ? QStringLiteral(".") : partly));
    } else {
        InstallTransaction::UndoCounts counts;
        const bool complete = transaction.undo(counts);
        logLines(LogLevel::Warn, transaction.errorString());
        log(LogLevel::Info, QStringLiteral("Rolled back the interrupted update: %1 files restored, %2 added files and "
                                           "%3 added folders removed")
                                    .arg(counts.restored)
                                    .arg(counts.removedFiles)
                                    .arg(counts.removedFolders)
                                + (complete ? QStringLiteral(".") : partly));
    }
    // Paths the transaction could not remove go to the LeftoverList, which the next start retries
    // before it reads a journal.
    if (!transaction.leftovers().isEmpty()) {
        LeftoverList leftovers(root);
        leftovers.add(transaction.leftovers());
        logLines(LogLevel::Warn, leftovers.errorString());
    }
    // The journal lives in the installation folder, so it has to go before the folders made for it
    // can be removed; when it stays, those folders stay too, and the next start meets the journal
    // again.
    if (!journal.remove()) {
        log(LogLevel::Warn, journal.errorString());
        return;
    }
    // Only an undone update removes the made folders; after a commit, the installation is in them.
    if (!committed && !transaction.removeMadeInstallationFolders())
        logLines(LogLevel::Warn, transaction.errorString());
}

} // namespace

QString realInstallationPath(const QString &path, QString &error)
{
    const QString cleaned = QDir::cleanPath(QDir(path).absolutePath());
    const QString step = QStringLiteral("Installation");
    QString existing = cleaned;
    QStringList missing;
    std::string reason;
    // Walks up from the given path until an entry exists, collecting the missing names outermost
    // first; with only "/srv" present, "/srv/a/b" leaves existing "/srv" and missing ["a", "b"].
    for (;;) {
        FileSystem::Identity identity;
        if (!FileSystem::identityAt(existing.toStdString(), identity, reason)) {
            error = fileErrorText(step, existing, reason);
            return cleaned;
        }
        const QString parent = QFileInfo(existing).path();
        // At the root, the parent equals the path itself, which ends the walk even when nothing
        // exists.
        if (identity.type != FileSystem::EntryType::Missing || parent == existing)
            break;
        missing.prepend(QFileInfo(existing).fileName());
        existing = parent;
    }
    std::string resolved;
    // Links are followed only in the part that exists; the missing names are appended unresolved
    // afterwards.
    if (!FileSystem::resolvedPath(existing.toStdString(), resolved, reason)) {
        error = fileErrorText(step, existing, reason);
        return cleaned;
    }
    const QString real = QDir::fromNativeSeparators(QString::fromStdString(resolved));
    // If "/srv" resolves to "/data/srv", the example above gives "/data/srv/a/b".
    return missing.isEmpty() ? real : QDir::cleanPath(real + QLatin1Char('/') + missing.join(QLatin1Char('/')));
}

bool recoverInstallation(const QString &installDir)
{
    const QString root = QDir::cleanPath(QDir(installDir).absolutePath());
    // Where it cannot be told whether a journal is there, no update may
    // start.
    FileSystem::Identity folder;
    FileSystem::Identity journalEntry;
    // The journal is looked for only in an existing folder, and a failure to examine either one
    // stops the run.
    if (!examine(root, folder)
        || (folder.type == FileSystem::EntryType::Directory && !examine(InstallJournal::path(root), journalEntry)))
        return false;
    // Nothing is installed there yet, or nothing an update could use; the
    // installation step says so.
    if (folder.type != FileSystem::EntryType::Directory)
        return true;

    // Leftovers of earlier runs are retried before the journal is read, whatever the journal turns
    // out to be.
    LeftoverList leftovers(root);
    int removed = 0;
    if (!leftovers.retry(removed))
        logLines(LogLevel::Warn, leftovers.errorString());
    if (removed > 0)
        log(LogLevel::Info, QStringLiteral("Removed %1 files that earlier updates could not remove from %2.").arg(removed).arg(root));

    InstallJournal journal;
    // The folder's identity is handed to read in the same text form that InstallTransaction::plan
    // passes when it creates the journal.
    switch (journal.read(root, JournalRecords::folderIdentityText(folder))) {
    case InstallJournal::Found::None:
        break;
    case InstallJournal::Found::Foreign:
        // Whatever it describes, the update that follows installs every file
        // of the package anew.
        log(LogLevel::Warn, journal.errorString());
        log(LogLevel::Warn, QStringLiteral("Ignored the journal above: this updater did not write it. It is removed, not replayed."));
        if (!journal.remove())
            log(LogLevel::Warn, journal.errorString());
        break;
    case InstallJournal::Found::Elsewhere:
    case InstallJournal::Found::Unreadable:
        log(LogLevel::Warn, journal.errorString());
        if (journal.moveAside())
            log(LogLevel::Warn, QStringLiteral("Moved the journal above aside to %1 without replaying it; the update "
                                               "that follows installs every file of its package anew.")
                                    .arg(journal.asidePath()));
        else
            log(LogLevel::Warn, journal.errorString());
        break;
    // An incomplete plan changed no file, so only the journal and the installation folders made
    // for it go. The journal goes first, because it lives in those folders.
    case InstallJournal::Found::Incomplete: {
        log(LogLevel::Info, QStringLiteral("Removed the journal of an update that had not yet changed %1.").arg(root));
        if (!journal.remove()) {
            log(LogLevel::Warn, journal.errorString());
            break;
        }
        InstallTransaction transaction(root);
        transaction.resume(journal.plan(), journal.facts());
        if (!transaction.removeMadeInstallationFolders())
            logLines(LogLevel::Warn, transaction.errorString());
        break;
    }
    case InstallJournal::Found::Plan:
        replay(root, journal);
        break;
    }
    // True even when some steps only warned: the folder could be read, so an update may start.
    return true;
}
