#include "upgrade/installtransaction.h"

#include "common/fileerror.h"
#include "common/filesystem.h"
#include "common/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <memory>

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
        FileSystem::Owner owner;
        if (!FileSystem::ownerForNewEntries(native(QFileInfo(folder).path()), owner, reason)
            || !FileSystem::makeDirectory(native(folder), reason) || !FileSystem::giveOwnership(native(folder), owner, reason)) {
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

bool InstallTransaction::planFile(const QString &relative, qint64 processId, int &number)
{
    const QString destination = absolute(relative);
    const FileSystem::EntryType existing = FileSystem::entryType(native(destination));
    if (existing == FileSystem::EntryType::Directory) {
        logFailure(planStep, destination, "a folder stands where the package has a file");
        return false;
    }
    // The names carry this process's ID, and staged files are created
    // exclusively and backups renamed without replacing: a name that is taken
    // after all fails the update instead of overwriting anything.
    InstallPlan::File file;
    file.destination = relative;
    file.staged = stagedFileName(processId, ++number);
    // A link or any other entry is replaced as a file is.
    if (existing != FileSystem::EntryType::Missing)
        file.backup = backupFileName(processId, ++number);
    m_fileIndex.insert(relative, m_plan.files.size());
    m_plan.files.append(file);
    return true;
}

bool InstallTransaction::plan(const QStringList &folders, const QStringList &files)
{
    for (const QStringList &paths : {folders, files}) {
        for (const QString &relative : paths) {
            if (!staysInsideInstallation(relative)) {
                logFailure(planStep, relative, "not a path inside the installation");
                return false;
            }
        }
    }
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
    const qint64 processId = QCoreApplication::applicationPid();
    int number = 0;
    for (const QString &relative : files) {
        if (!planFile(relative, processId, number))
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

bool InstallTransaction::prepareStaging()
{
    std::string reason;
    const auto ownerFor = [&](const QString &folder) {
        const auto known = m_owners.constFind(folder);
        if (known != m_owners.constEnd())
            return true;
        FileSystem::Owner owner;
        if (!FileSystem::ownerForNewEntries(native(folder), owner, reason))
            return false;
        m_owners.insert(folder, owner);
        return true;
    };
    for (const QString &relative : qAsConst(m_plan.addedFolders)) {
        const QString folder = absolute(relative);
        const QString parent = QFileInfo(folder).path();
        if (!ownerFor(parent) || !FileSystem::makeDirectory(native(folder), reason)
            || !FileSystem::giveOwnership(native(folder), m_owners.value(parent), reason)) {
            logFailure(stageStep, folder, reason);
            return false;
        }
    }
    for (const InstallPlan::File &file : qAsConst(m_plan.files)) {
        const QString folder = QFileInfo(absolute(file.destination)).path();
        if (!ownerFor(folder)) {
            logFailure(stageStep, folder, reason);
            return false;
        }
    }
    return true;
}

int InstallTransaction::openCopy(const QString &path)
{
    const auto index = m_fileIndex.constFind(path);
    if (index == m_fileIndex.constEnd()) {
        logFailure(stageStep, absolute(path), "not a file of the plan");
        return -1;
    }
    const InstallPlan::File &file = m_plan.files.at(*index);
    const QString staged = stagedPath(file);
    std::string reason;
    bool again = false;
    {
        QMutexLocker locker(&m_stagedMutex);
        again = m_staged.contains(*index);
        m_staged.insert(*index);
    }
    // A package may carry a file twice; the later copy wins.
    if (again && !FileSystem::removeFile(native(staged), reason)) {
        logFailure(stageStep, staged, reason);
        return -1;
    }
    const int descriptor = FileSystem::openForWriting(native(staged), true, reason);
    if (descriptor < 0) {
        logFailure(stageStep, staged, reason);
        return -1;
    }
    if (!FileSystem::giveOwnership(descriptor, m_owners.value(QFileInfo(staged).path()), reason)) {
        FileSystem::closeDescriptor(descriptor);
        logFailure(stageStep, staged, reason);
        return -1;
    }
    return descriptor;
}

QString InstallTransaction::stagedPath(const QString &path) const
{
    return stagedPath(m_plan.files.at(m_fileIndex.value(path)));
}

bool InstallTransaction::writeCopy(const QString &path, int descriptor, const char *data, qint64 size)
{
    std::string reason;
    if (!FileSystem::writeAll(descriptor, data, static_cast<std::size_t>(size), reason)) {
        logFailure(stageStep, stagedPath(path), reason);
        return false;
    }
    return true;
}

bool InstallTransaction::finishCopy(const QString &path, int descriptor, std::optional<std::uint32_t> unixMode)
{
    std::string reason;
    if (unixMode && !FileSystem::setUnixMode(descriptor, *unixMode, reason)) {
        logFailure(stageStep, stagedPath(path), reason);
        return false;
    }
    return true;
}

bool InstallTransaction::syncInstallation(const QString &step, const std::vector<std::string> &files)
{
    std::string reason;
    if (!FileSystem::syncFileSystem(native(m_installDir), files, reason)) {
        logFailure(step, m_installDir, reason);
        return false;
    }
    return true;
}

bool InstallTransaction::finishStaging()
{
    std::vector<std::string> staged;
    staged.reserve(std::size_t(m_plan.files.size()));
    for (const InstallPlan::File &file : qAsConst(m_plan.files))
        staged.push_back(native(stagedPath(file)));
    return syncInstallation(stageStep, staged);
}

bool InstallTransaction::swap(const InstallProgress &progress)
{
    std::string reason;
    const int count = m_plan.files.size();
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
        if (progress)
            progress(m_swapped, count);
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
    // Removing a file gives its blocks back to the file system, which is slow
    // on disks that are told of every freed block: two threads, each with half
    // of the files, share the wait.
    const int count = m_plan.files.size();
    int firstRemoved = 0;
    int secondRemoved = 0;
    bool secondComplete = false;
    const std::unique_ptr<QThread> helper(
        QThread::create([&] { secondComplete = finish(true, count / 2, count, secondRemoved); }));
    helper->start();
    const bool firstComplete = finish(true, 0, count / 2, firstRemoved);
    helper->wait();
    if (!firstComplete || !secondComplete)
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

bool InstallTransaction::finish(bool swapCompleted, int first, int last, int &removedBackups)
{
    bool complete = true;
    std::string reason;
    const auto remove = [&](const QString &path, bool known) {
        // After a crash only what is there can be removed; a file that is
        // known to be there is removed without asking first.
        if (!known && !isPresent(path))
            return false;
        if (FileSystem::removeFile(native(path), reason))
            return true;
        log(LogLevel::Warn, fileErrorText(removeStep, path, reason));
        complete = false;
        return false;
    };
    for (int index = first; index < last; ++index) {
        const InstallPlan::File &file = m_plan.files.at(index);
        if (!file.backup.isEmpty() && remove(backupPath(file), swapCompleted))
            ++removedBackups;
        if (!swapCompleted)
            remove(stagedPath(file), false);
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
            consistent = transaction.finish(false, 0, transaction.m_plan.files.size(), removedBackups);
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
