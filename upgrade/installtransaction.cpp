#include "upgrade/installtransaction.h"

#include "common/fileerror.h"
#include "common/filesystem.h"
#include "common/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

void log(int level, const QString &text)
{
    CLogger::instance()->write(level, text, LogCategory::UpgradeReport);
}

void logFailure(const QString &step, const QString &path, const std::string &reason)
{
    log(LogLevel::Error, fileErrorText(step, path, reason));
}

std::string native(const QString &path)
{
    return path.toStdString();
}

// A link counts as present even when what it points to is gone.
bool isPresent(const QString &path)
{
    return FileSystem::entryType(native(path)) != FileSystem::EntryType::Missing;
}

const QString planStep = QStringLiteral("Install");
const QString stageStep = QStringLiteral("Stage");
const QString swapStep = QStringLiteral("Swap");
const QString restoreStep = QStringLiteral("Restore");
const QString removeStep = QStringLiteral("Remove");

} // namespace

InstallTransaction::InstallTransaction(const QString &installDir)
    : m_installDir(QDir::cleanPath(QDir(installDir).absolutePath()))
{
}

QString InstallTransaction::absolute(const QString &relative) const
{
    return m_installDir + QLatin1Char('/') + relative;
}

QString InstallTransaction::stagedPath(const InstallPlan::File &file) const
{
    return QFileInfo(absolute(file.destination)).path() + QLatin1Char('/') + file.staged;
}

QString InstallTransaction::backupPath(const InstallPlan::File &file) const
{
    return QFileInfo(absolute(file.destination)).path() + QLatin1Char('/') + file.backup;
}

bool InstallTransaction::makeInstallFolder()
{
    // The journal lives in the installation folder, so a missing one is made
    // before anything else; it stays, empty, if the update fails.
    QStringList missing;
    for (QString folder = m_installDir; !isPresent(folder);) {
        missing.prepend(folder);
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            break;
        folder = parent;
    }
    std::string reason;
    for (const QString &folder : qAsConst(missing)) {
        if (!FileSystem::makeDirectory(native(folder), reason) || !FileSystem::adoptParentOwner(native(folder), reason)) {
            logFailure(planStep, folder, reason);
            return false;
        }
    }
    // A link to a folder is followed here, as everywhere in the installation.
    if (!QFileInfo(m_installDir).isDir()) {
        logFailure(planStep, m_installDir, "not a folder");
        return false;
    }
    return true;
}

bool InstallTransaction::planFile(const QString &relative, int &number)
{
    const QString destination = absolute(relative);
    const QFileInfo existing(destination);
    if (existing.isDir() && !existing.isSymLink()) {
        logFailure(planStep, destination, "a folder stands where the package has a file");
        return false;
    }
    const qint64 processId = QCoreApplication::applicationPid();
    const QString folder = existing.path() + QLatin1Char('/');
    // Names that nothing in the folder uses, now or earlier in this run.
    const auto freeName = [&](QString (*makeName)(qint64, int)) {
        QString name;
        do
            name = makeName(processId, ++number);
        while (isPresent(folder + name));
        return name;
    };
    InstallPlan::File file;
    file.destination = relative;
    file.staged = freeName(&stagedFileName);
    if (isPresent(destination))
        file.backup = freeName(&backupFileName);
    m_plan.files.append(file);
    return true;
}

bool InstallTransaction::plan(const QStringList &folders, const QStringList &files)
{
    if (!makeInstallFolder())
        return false;
    for (const QString &relative : folders) {
        const QString folder = absolute(relative);
        if (QFileInfo(folder).isDir())
            continue;
        if (isPresent(folder)) {
            logFailure(planStep, folder, "a file stands where the package has a folder");
            return false;
        }
        m_plan.addedFolders.append(relative);
    }
    int number = 0;
    for (const QString &relative : files) {
        if (!planFile(relative, number))
            return false;
    }
    if (!isWellFormed(m_plan)) {
        log(LogLevel::Error, QStringLiteral("Install error: the package names a path outside the installation"));
        return false;
    }
    QString error;
    if (!m_journal.create(m_installDir, m_plan, error)) {
        log(LogLevel::Error, error);
        return false;
    }
    m_journalWritten = true;
    return true;
}

bool InstallTransaction::stageFile(const QString &source, const InstallPlan::File &file)
{
    std::string reason;
    const FileSystem::Descriptor input(FileSystem::openForReading(native(source), reason));
    if (!input.isValid()) {
        logFailure(stageStep, source, reason);
        return false;
    }
    const QString staged = stagedPath(file);
    const FileSystem::Descriptor output(FileSystem::openForWriting(native(staged), true, reason));
    // The permissions carry the executable bit, which must survive the copy.
    if (!output.isValid() || !FileSystem::copyContents(input.get(), output.get(), reason)
        || !FileSystem::copyPermissions(input.get(), output.get(), reason)
        || !FileSystem::adoptParentOwner(native(staged), reason)) {
        logFailure(stageStep, staged, reason);
        return false;
    }
    return true;
}

bool InstallTransaction::syncInstallation(const QString &step)
{
    std::string reason;
    if (!FileSystem::syncFileSystem(native(m_installDir), reason)) {
        logFailure(step, m_installDir, reason);
        return false;
    }
    return true;
}

bool InstallTransaction::stage(const QString &sourceDir)
{
    std::string reason;
    for (const QString &relative : qAsConst(m_plan.addedFolders)) {
        const QString folder = absolute(relative);
        if (!FileSystem::makeDirectory(native(folder), reason) || !FileSystem::adoptParentOwner(native(folder), reason)) {
            logFailure(stageStep, folder, reason);
            return false;
        }
    }
    const QDir source(sourceDir);
    for (const InstallPlan::File &file : qAsConst(m_plan.files)) {
        if (!stageFile(source.filePath(file.destination), file))
            return false;
    }
    // One flush for all staged files: one per file would cost a journal
    // commit of the file system each.
    return syncInstallation(stageStep);
}

bool InstallTransaction::swap()
{
    std::string reason;
    for (const InstallPlan::File &file : qAsConst(m_plan.files)) {
        const QString destination = absolute(file.destination);
        if (!file.backup.isEmpty() && !FileSystem::renameEntry(native(destination), native(backupPath(file)), reason)) {
            logFailure(swapStep, destination, reason);
            return false;
        }
        if (!FileSystem::renameEntry(native(stagedPath(file)), native(destination), reason)) {
            logFailure(swapStep, stagedPath(file), reason);
            return false;
        }
        ++m_swapped;
    }
    return syncInstallation(swapStep);
}

bool InstallTransaction::commit()
{
    QString error;
    if (!m_journal.markCommitted(error)) {
        log(LogLevel::Error, error);
        return false;
    }
    int removedBackups = 0;
    if (!finish(removedBackups))
        return true;
    if (!m_journal.remove(error))
        log(LogLevel::Warn, error);
    return true;
}

bool InstallTransaction::rollBack()
{
    if (!m_journalWritten)
        return true;
    int restored = 0;
    int removedFiles = 0;
    int removedFolders = 0;
    if (!undo(m_swapped, restored, removedFiles, removedFolders) || !syncInstallation(restoreStep))
        return false;
    QString error;
    if (!m_journal.remove(error)) {
        log(LogLevel::Error, error);
        return false;
    }
    return true;
}

bool InstallTransaction::undo(int swapped, int &restored, int &removedFiles, int &removedFolders)
{
    bool complete = true;
    std::string reason;
    const auto remove = [&](const QString &path, const QString &step) {
        if (FileSystem::removeFile(native(path), reason))
            return true;
        logFailure(step, path, reason);
        complete = false;
        return false;
    };
    for (int index = m_plan.files.size() - 1; index >= 0; --index) {
        const InstallPlan::File &file = m_plan.files.at(index);
        const QString destination = absolute(file.destination);
        const QString staged = stagedPath(file);
        if (!file.backup.isEmpty()) {
            const QString backup = backupPath(file);
            if (isPresent(backup)) {
                // The new file, if it is in place, goes first: the old one
                // never does.
                if (isPresent(destination) && !remove(destination, restoreStep))
                    continue;
                if (!FileSystem::renameEntry(native(backup), native(destination), reason)) {
                    logFailure(restoreStep, backup, reason);
                    complete = false;
                    continue;
                }
                ++restored;
            } else if (index < swapped) {
                logFailure(restoreStep, backup, "the backup is gone");
                complete = false;
            }
        } else if (!isPresent(staged) && isPresent(destination)) {
            // The package added the file: it is the staged one, renamed.
            if (remove(destination, removeStep))
                ++removedFiles;
        }
        if (isPresent(staged))
            remove(staged, removeStep);
    }
    for (auto folder = m_plan.addedFolders.crbegin(); folder != m_plan.addedFolders.crend(); ++folder) {
        const QString path = absolute(*folder);
        if (!isPresent(path))
            continue;
        if (!FileSystem::removeDirectory(native(path), reason)) {
            logFailure(removeStep, path, reason);
            complete = false;
            continue;
        }
        ++removedFolders;
    }
    return complete;
}

bool InstallTransaction::finish(int &removedBackups)
{
    bool complete = true;
    std::string reason;
    for (const InstallPlan::File &file : qAsConst(m_plan.files)) {
        for (const QString &leftover : {file.backup.isEmpty() ? QString() : backupPath(file), stagedPath(file)}) {
            if (leftover.isEmpty() || !isPresent(leftover))
                continue;
            if (!FileSystem::removeFile(native(leftover), reason)) {
                log(LogLevel::Warn, fileErrorText(removeStep, leftover, reason));
                complete = false;
            } else if (leftover != stagedPath(file)) {
                ++removedBackups;
            }
        }
    }
    return complete;
}

bool InstallTransaction::recover(const QString &installDir)
{
    InstallTransaction transaction(installDir);
    const QString &root = transaction.m_installDir;
    bool committed = false;
    QString error;
    switch (InstallJournal::read(root, transaction.m_plan, committed, error)) {
    case InstallJournal::Found::None:
        return true;
    case InstallJournal::Found::Foreign:
        // Whatever it describes, the update that follows installs every file
        // of the package anew.
        log(LogLevel::Warn, error);
        log(LogLevel::Warn, QStringLiteral("Ignored the journal above: this updater did not write it. It is removed, not replayed."));
        break;
    case InstallJournal::Found::Incomplete:
        log(LogLevel::Info, QStringLiteral("Removed the journal of an update that had not yet changed %1.").arg(root));
        break;
    case InstallJournal::Found::Unreadable:
        log(LogLevel::Error, error);
        log(LogLevel::Error, QStringLiteral("Recovery of an interrupted update failed: its journal cannot be read."));
        return false;
    case InstallJournal::Found::Plan: {
        log(LogLevel::Info, QStringLiteral("Found the journal of an interrupted update of %1.").arg(root));
        bool consistent = false;
        if (committed) {
            int removedBackups = 0;
            consistent = transaction.finish(removedBackups);
            if (consistent)
                log(LogLevel::Info, QStringLiteral("Finished the interrupted update: its new files were all in place; "
                                                   "%1 backups removed.")
                                        .arg(removedBackups));
        } else {
            int restored = 0;
            int removedFiles = 0;
            int removedFolders = 0;
            consistent = transaction.undo(-1, restored, removedFiles, removedFolders)
                         && transaction.syncInstallation(restoreStep);
            if (consistent)
                log(LogLevel::Info, QStringLiteral("Rolled back the interrupted update: %1 files restored, %2 added files "
                                                   "and %3 added folders removed.")
                                        .arg(restored)
                                        .arg(removedFiles)
                                        .arg(removedFolders));
        }
        if (!consistent) {
            log(LogLevel::Error, QStringLiteral("Recovery of an interrupted update failed: the paths above could not be "
                                                "restored or removed."));
            return false;
        }
        break;
    }
    }
    if (!InstallJournal::removeFound(root, error)) {
        log(LogLevel::Error, error);
        return false;
    }
    return true;
}
