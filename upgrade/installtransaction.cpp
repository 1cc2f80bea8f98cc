/*
 * Applies a package's files to an installation in steps that a journal records, so that a later
 * start can finish or undo them. plan checks paths, makes a missing installation folder, gives
 * each file staged and backup names, and writes the journal. prepareStaging makes the added
 * folders. compareInstalled, openCopy, writeCopy and finishCopy stage each file, and finishStaging
 * flushes the staged files. swap moves old files aside and staged copies into place. commit marks
 * the journal and removes the backups. rollBack, undo, resume and finishCommitted reverse or
 * complete a run, each touching only entries whose identity matches a record. Mutexes guard the
 * staged facts and the error list.
 */
#include "upgrade/installtransaction.h"

#include "common/fileerror.h"
#include "common/filesystem.h"
#include "upgrade/journalrecords.h"
#include "upgrade/leftoverlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <zlib.h>

#include <memory>

namespace {

std::string native(const QString &path)
{
    return path.toStdString();
}

// A link counts as present even when what it points to is gone.
bool isPresent(const QString &path)
{
    return FileSystem::entryType(native(path)) != FileSystem::EntryType::Missing;
}

// The path of name in the folder of destination, both relative.
QString besideDestination(const QString &destination, const QString &name)
{
    // "lib/x.so" with name ".update-stage-…" gives "lib/.update-stage-…"; a destination without
    // "/" lies at the top, so the name alone is returned.
    const int separator = destination.lastIndexOf(QLatin1Char('/'));
    return separator < 0 ? name : destination.left(separator + 1) + name;
}

const QString planStep = QStringLiteral("Install");
const QString stageStep = QStringLiteral("Stage");
const QString swapStep = QStringLiteral("Swap");
const QString restoreStep = QStringLiteral("Restore");
const QString removeStep = QStringLiteral("Remove");

// The size of each read while a copy is checksummed.
constexpr qint64 ComparePieceSize = 256 * 1024;

// True when the open file holds exactly size bytes whose CRC-32 is crc; a
// file that cannot be read to its end does not.
bool hasContent(int descriptor, quint64 size, quint32 crc)
{
    QFile file;
    // The descriptor stays open for the caller, which checks the file's identity again through it
    // after reading.
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return false;
    QByteArray piece(ComparePieceSize, Qt::Uninitialized);
    // zlib's starting value for a CRC-32 that is built up piece by piece.
    uLong sum = ::crc32(0, nullptr, 0);
    quint64 read = 0;
    // read returns 0 at the end and -1 on an error; the error is checked after the loop.
    for (qint64 got; (got = file.read(piece.data(), piece.size())) > 0;) {
        sum = ::crc32(sum, reinterpret_cast<const Bytef *>(piece.constData()), uInt(got));
        read += quint64(got);
    }
    // The byte count also catches a file that grew or shrank while it was read.
    return file.error() == QFileDevice::NoError && read == size && quint32(sum) == crc;
}

} // namespace

InstallTransaction::InstallTransaction(const QString &installDir)
    : m_installDir(QDir::cleanPath(QDir(installDir).absolutePath())), m_runToken(newRunToken())
{
}

QString InstallTransaction::absolute(const QString &relative) const
{
    // Relative paths are joined unchanged; plan rejects any that staysInsideInstallation refuses.
    return m_installDir + QLatin1Char('/') + relative;
}

QString InstallTransaction::stagedPath(const InstallPlan::File &file) const
{
    return absolute(besideDestination(file.destination, file.staged));
}

QString InstallTransaction::backupPath(const InstallPlan::File &file) const
{
    return absolute(besideDestination(file.destination, file.backup));
}

QString InstallTransaction::stagedPath(const QString &path) const
{
    // The destination path is turned into a plan index through m_fileIndex, which plan fills.
    return stagedPath(m_plan.files.at(m_fileIndex.value(path)));
}

QString InstallTransaction::errorString() const
{
    // Locked because staging calls may report errors while another caller reads them.
    QMutexLocker locker(&m_errorMutex);
    return m_errors.join(QLatin1Char('\n'));
}

bool InstallTransaction::fail(const QString &step, const QString &path, const std::string &reason)
{
    return fail(fileErrorText(step, path, reason));
}

bool InstallTransaction::fail(const QString &text)
{
    QMutexLocker locker(&m_errorMutex);
    m_errors << text;
    // Always false, so callers can write "return fail(…)" or "ok || fail(…)".
    return false;
}

void InstallTransaction::keep(const QString &path)
{
    // A kept entry is recorded as an error, so undo and finishCommitted report themselves as
    // incomplete.
    fail(QStringLiteral("Kept %1: not what the update left there.").arg(path));
}

bool InstallTransaction::isPlannedFile(int descriptor, const InstallPlan::File &file) const
{
    FileSystem::Identity identity;
    std::string reason;
    // Compares against the identity recorded when the plan was made, the same form identify
    // produces for files.
    return FileSystem::identityOf(descriptor, identity, reason) && JournalRecords::identityText(identity) == file.backupIdentity;
}

bool InstallTransaction::unchangedFile(int index, InstallFacts::Unchanged &unchanged)
{
    // m_stagedMutex guards the unchanged facts as well as the staged ones.
    QMutexLocker locker(&m_stagedMutex);
    const auto found = m_facts.unchanged.constFind(index);
    if (found == m_facts.unchanged.constEnd())
        return false;
    unchanged = *found;
    return true;
}

bool InstallTransaction::identify(const QString &step, const QString &path, bool folder, QByteArray &identity)
{
    FileSystem::Identity found;
    std::string reason;
    if (!FileSystem::identityAt(native(path), found, reason))
        return fail(step, path, reason);
    // Missing gives an empty identity, which every caller reads as "nothing there".
    if (found.type == FileSystem::EntryType::Missing)
        identity.clear();
    else
        identity = folder ? JournalRecords::folderIdentityText(found) : JournalRecords::identityText(found);
    return true;
}

bool InstallTransaction::removeOwn(const QString &path, const QByteArray &identity)
{
    std::string reason;
    if (FileSystem::removeFile(native(path), reason))
        return true;
    fail(removeStep, path, reason);
    // Stored relative: with installDir "/opt/app", "/opt/app/lib/x" becomes "lib/x".
    m_leftovers.append({path.mid(m_installDir.size() + 1), identity});
    return false;
}

bool InstallTransaction::makeInstallFolder()
{
    // The journal lives in the installation folder, so a missing one is made
    // before anything else, and recorded, so that a failed update removes it
    // again.
    QStringList missing;
    // Collects the missing folders outermost first, so each one's parent exists when it is made
    // below.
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
        // The owner is taken from the parent folder, which already exists, including one made by
        // the previous iteration.
        if (!FileSystem::ownerForNewEntries(native(QFileInfo(folder).path()), owner, reason)
            || !FileSystem::makeDirectory(native(folder), reason) || !FileSystem::giveOwnership(native(folder), owner, reason))
            return fail(planStep, folder, reason);
        QByteArray identity;
        if (!identify(planStep, folder, true, identity))
            return false;
        // Recorded in the plan, which the journal is created from, so recovery and rollBack can
        // remove exactly these folders.
        m_plan.madeInstallationFolders.append({folder, identity});
    }
    return true;
}

bool InstallTransaction::planFile(const QString &relative, int &number)
{
    const QString destination = absolute(relative);
    FileSystem::Identity existing;
    std::string reason;
    if (!FileSystem::identityAt(native(destination), existing, reason))
        return fail(planStep, destination, reason);
    if (existing.type == FileSystem::EntryType::Directory)
        return fail(planStep, destination, "a folder stands where the package has a file");
    // The names carry this run's token, and staged files are created
    // exclusively and backups renamed without replacing: a name that is taken
    // after all fails the update instead of overwriting anything.
    InstallPlan::File file;
    file.destination = relative;
    // Staged and backup names share one counter: an existing first file gets staged 1 and backup
    // 2, and a new second file gets staged 3.
    file.staged = stagedFileName(m_runToken, ++number);
    // A link or any other entry is replaced as a file is: moved aside
    // itself, never written through.
    if (existing.type != FileSystem::EntryType::Missing) {
        file.backup = backupFileName(m_runToken, ++number);
        // The identity the destination has now; swap and undo accept the backup only while it
        // still has it.
        file.backupIdentity = JournalRecords::identityText(existing);
    }
    // Sizes are kept only for regular files; compareInstalled reads nothing when they differ.
    if (existing.type == FileSystem::EntryType::File)
        m_existingSizes.insert(m_plan.files.size(), existing.size);
    m_fileIndex.insert(relative, m_plan.files.size());
    m_plan.files.append(file);
    return true;
}

bool InstallTransaction::plan(const QStringList &folders, const QStringList &files)
{
    m_errors.clear();
    // Every path is checked before anything is made on disk.
    for (const QStringList &paths : {folders, files}) {
        for (const QString &relative : paths) {
            if (!staysInsideInstallation(relative))
                return fail(planStep, relative, "not a path inside the installation");
        }
    }
    if (!makeInstallFolder())
        return false;
    // The installation path was resolved to the real folder at start; a link
    // here now is never followed.
    FileSystem::Identity root;
    std::string reason;
    if (!FileSystem::identityAt(native(m_installDir), root, reason))
        return fail(planStep, m_installDir, reason);
    // This check follows makeInstallFolder, so a folder made just now counts too.
    if (root.type != FileSystem::EntryType::Directory)
        return fail(planStep, m_installDir, "not a folder");
    m_packageFolders = folders;
    // The first entry that is not a folder fails the whole plan; only missing folders are to be
    // made.
    for (const QString &relative : folders) {
        // Parents come first, so a link is met before anything below it.
        const QString folder = absolute(relative);
        FileSystem::Identity existing;
        if (!FileSystem::identityAt(native(folder), existing, reason))
            return fail(planStep, folder, reason);
        switch (existing.type) {
        case FileSystem::EntryType::Directory:
            break;
        case FileSystem::EntryType::Missing:
            m_plan.addedFolders.append(relative);
            break;
        case FileSystem::EntryType::Link:
            return fail(planStep, folder, "a link stands where the package has a folder");
        default:
            return fail(planStep, folder, "a file stands where the package has a folder");
        }
    }
    int number = 0;
    for (const QString &relative : files) {
        if (!planFile(relative, number))
            return false;
    }
    // The journal is written only once the whole plan stands; m_journalWritten tells rollBack
    // whether there is anything to undo.
    if (!m_journal.create(m_installDir, JournalRecords::folderIdentityText(root), m_plan))
        return fail(m_journal.errorString());
    m_journalWritten = true;
    return true;
}

bool InstallTransaction::prepareStaging()
{
    m_errors.clear();
    std::string reason;
    // Caches the owner for new entries per folder; on failure it leaves reason set for the
    // caller's message.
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
        // The parent exists because added folders come parent first and each is made before the
        // next.
        if (!ownerFor(parent) || !FileSystem::makeDirectory(native(folder), reason)
            || !FileSystem::giveOwnership(native(folder), m_owners.value(parent), reason))
            return fail(stageStep, folder, reason);
        QByteArray identity;
        if (!identify(stageStep, folder, true, identity))
            return false;
        m_facts.madeFolders.insert(relative, identity);
        // The identity is recorded at once, so recovery removes this folder only while it is still
        // the one made here.
        if (!m_journal.recordMadeFolder(relative, identity))
            return fail(m_journal.errorString());
    }
    // Looks up the owner of every destination folder ahead of time, so openCopy only has to read
    // it from m_owners.
    for (const InstallPlan::File &file : qAsConst(m_plan.files)) {
        const QString folder = QFileInfo(absolute(file.destination)).path();
        if (!ownerFor(folder))
            return fail(stageStep, folder, reason);
    }
    return true;
}

bool InstallTransaction::compareInstalled(const QString &path, quint64 size, quint32 crc,
                                          std::optional<std::uint32_t> unixMode, bool &unchanged)
{
    unchanged = false;
    const auto index = m_fileIndex.constFind(path);
    // Another size, or no regular file at all: nothing to read.
    if (index == m_fileIndex.constEnd() || !m_existingSizes.contains(*index) || m_existingSizes.value(*index) != size)
        return true;
    const InstallPlan::File &file = m_plan.files.at(*index);
    std::string reason;
    // A link is not opened, and a file that cannot be read is replaced like
    // any other that differs. A file that changes while it is read shows a
    // new time of its last change.
    const FileSystem::Descriptor installed(FileSystem::openForReading(native(absolute(file.destination)), reason));
    InstallFacts::Unchanged found;
    // The identity is checked before and after reading, so a file that changed during the
    // checksum, and so shows a new change time, does not count as unchanged.
    if (!installed.isValid() || !isPlannedFile(installed.get(), file) || !hasContent(installed.get(), size, crc)
        || !isPlannedFile(installed.get(), file) || !FileSystem::unixMode(installed.get(), found.oldMode, reason))
        return true;
    // A mode is recorded only when the package gives one and it differs: 0644 installed and 0755
    // in the package give old 0644 and new 0755; otherwise oldMode is cleared and restoreMode does
    // nothing.
    if (unixMode && found.oldMode && *found.oldMode != *unixMode)
        found.newMode = unixMode;
    else
        found.oldMode.reset();
    // Recorded before it counts: recovery must know the file is not ours to
    // undo, and a mode change reaches the disk before it is made.
    if (!m_journal.recordUnchanged(*index, found))
        return fail(m_journal.errorString());
    {
        QMutexLocker locker(&m_stagedMutex);
        m_facts.unchanged.insert(*index, found);
    }
    unchanged = true;
    return true;
}

int InstallTransaction::openCopy(const QString &path)
{
    const auto index = m_fileIndex.constFind(path);
    if (index == m_fileIndex.constEnd()) {
        fail(stageStep, absolute(path), "not a file of the plan");
        return -1;
    }
    const InstallPlan::File &file = m_plan.files.at(*index);
    const QString staged = stagedPath(file);
    std::string reason;
    bool again = false;
    {
        QMutexLocker locker(&m_stagedMutex);
        // A second copy of the same path is known by its index already being in m_staged.
        again = m_staged.contains(*index);
        m_staged.insert(*index);
        // The identity of an earlier copy no longer names the one written now.
        m_facts.staged.remove(*index);
    }
    // A package may carry a file twice; the later copy wins.
    if (again && !FileSystem::removeFile(native(staged), reason)) {
        fail(stageStep, staged, reason);
        return -1;
    }
    // The earlier copy was removed above, so its name is free for the new copy.
    const int descriptor = FileSystem::openForWriting(native(staged), true, reason);
    if (descriptor < 0) {
        fail(stageStep, staged, reason);
        return -1;
    }
    // Scratch files stay out of sight in the user's file browser, until the
    // swap shows them under their own names.
    if (!FileSystem::setHidden(native(staged), true, reason)
        || !FileSystem::giveOwnership(descriptor, m_owners.value(QFileInfo(staged).path()), reason)) {
        // On failure the descriptor is closed here, because the caller gets only -1.
        FileSystem::closeDescriptor(descriptor);
        fail(stageStep, staged, reason);
        return -1;
    }
    return descriptor;
}

bool InstallTransaction::writeCopy(const QString &path, int descriptor, const char *data, qint64 size)
{
    std::string reason;
    if (!FileSystem::writeAll(descriptor, data, static_cast<std::size_t>(size), reason))
        return fail(stageStep, stagedPath(path), reason);
    // Counted for summary().
    m_bytesStaged += size;
    return true;
}

bool InstallTransaction::finishCopy(const QString &path, int descriptor, std::optional<std::uint32_t> unixMode)
{
    std::string reason;
    // The mode is set before the identity is taken, so the identity recorded is that of the
    // finished copy.
    if (unixMode && !FileSystem::setUnixMode(descriptor, *unixMode, reason))
        return fail(stageStep, stagedPath(path), reason);
    // The copy is whole: from here on its identity proves it the update's
    // own. The record reaches the disk with the flush that ends the staging.
    FileSystem::Identity identity;
    if (!FileSystem::identityOf(descriptor, identity, reason))
        return fail(stageStep, stagedPath(path), reason);
    const int index = m_fileIndex.value(path);
    const QByteArray text = JournalRecords::identityText(identity);
    {
        QMutexLocker locker(&m_stagedMutex);
        m_facts.staged.insert(index, text);
    }
    // The record is not flushed here; finishStaging flushes it together with the staged files.
    return m_journal.recordStaged(index, text) || fail(m_journal.errorString());
}

bool InstallTransaction::syncInstallation(const QString &step, const std::vector<std::string> &files,
                                          const std::vector<int> &openFiles)
{
    std::string reason;
    return FileSystem::syncFileSystem(native(m_installDir), files, openFiles, reason) || fail(step, m_installDir, reason);
}

bool InstallTransaction::finishStaging()
{
    m_errors.clear();
    std::vector<std::string> staged;
    staged.reserve(std::size_t(m_plan.files.size()));
    for (int index = 0; index < m_plan.files.size(); ++index) {
        // Files found unchanged have no staged copy to flush.
        if (!m_facts.unchanged.contains(index))
            staged.push_back(native(stagedPath(m_plan.files.at(index))));
    }
    // The journal's records of what was staged go with the staged files.
    return syncInstallation(stageStep, staged, {m_journal.descriptor()});
}

bool InstallTransaction::swap(const InstallProgress &progress)
{
    m_errors.clear();
    std::string reason;
    const int count = m_plan.files.size();
    for (int index = 0; index < count; ++index) {
        const InstallPlan::File &file = m_plan.files.at(index);
        const QString destination = absolute(file.destination);
        const auto unchanged = m_facts.unchanged.constFind(index);
        if (unchanged != m_facts.unchanged.constEnd()) {
            // Left as it is, attributes included.
            if (!keepUnchanged(file, *unchanged))
                return false;
        } else {
            // A backup name exists only when something stood at the destination when the plan was
            // made.
            if (!file.backup.isEmpty()) {
                // Only the file recorded in the plan may become the backup, or
                // a roll-back could not tell it from a file that is not ours.
                QByteArray identity;
                if (!identify(swapStep, destination, false, identity))
                    return false;
                // A mismatch stops the swap. Files already swapped stay so, and undo recognizes
                // them by their recorded identities.
                if (identity != file.backupIdentity)
                    return fail(swapStep, destination, "changed since the update began");
                if (!FileSystem::renameEntry(native(destination), native(backupPath(file)), reason))
                    return fail(swapStep, destination, reason);
                if (!FileSystem::setHidden(native(backupPath(file)), true, reason))
                    return fail(swapStep, backupPath(file), reason);
            }
            // The staged copy takes the destination's name; it was hidden while staged, so it is
            // shown below.
            if (!FileSystem::renameEntry(native(stagedPath(file)), native(destination), reason))
                return fail(swapStep, stagedPath(file), reason);
            if (!FileSystem::setHidden(native(destination), false, reason))
                return fail(swapStep, destination, reason);
        }
        // Reported after each file as done and total, such as 3 of 10, for unchanged files too.
        if (progress)
            progress(index + 1, count);
    }
    // One flush after all renames rather than one per file.
    return syncInstallation(swapStep);
}

bool InstallTransaction::keepUnchanged(const InstallPlan::File &file, const InstallFacts::Unchanged &unchanged)
{
    // What the comparison found must still be there, or the installation
    // would not hold the package's bytes after all.
    const QString destination = absolute(file.destination);
    std::string reason;
    // Without a mode change, comparing the identity is enough.
    if (!unchanged.newMode) {
        QByteArray identity;
        if (!identify(swapStep, destination, false, identity))
            return false;
        return identity == file.backupIdentity || fail(swapStep, destination, "changed since the update began");
    }
    // The mode is set through the same descriptor whose identity was just checked, so it goes to
    // the file that was proven.
    const FileSystem::Descriptor installed(FileSystem::openForReading(native(destination), reason));
    if (!installed.isValid())
        return fail(swapStep, destination, reason);
    if (!isPlannedFile(installed.get(), file))
        return fail(swapStep, destination, "changed since the update began");
    return FileSystem::setUnixMode(installed.get(), *unchanged.newMode, reason) || fail(swapStep, destination, reason);
}

QStringList InstallTransaction::removeBackups(int first, int last, QVector<Leftover> &left) const
{
    QStringList lines;
    std::string reason;
    for (int index = first; index < last; ++index) {
        const InstallPlan::File &file = m_plan.files.at(index);
        // Added and unchanged files have no backup to remove; a successful removal also moves on.
        if (file.backup.isEmpty() || m_facts.unchanged.contains(index)
            || FileSystem::removeFile(native(backupPath(file)), reason))
            continue;
        lines << fileErrorText(removeStep, backupPath(file), reason);
        // Kept relative to the installation, with the identity recovery must find before it
        // removes the file.
        left.append({besideDestination(file.destination, file.backup), file.backupIdentity});
    }
    return lines;
}

void InstallTransaction::removeOtherRunsFiles()
{
    int removed = 0;
    std::string reason;
    QStringList folders = m_packageFolders;
    // The installation folder itself, as the empty relative path, is searched first, then each
    // package folder.
    folders.prepend(QString());
    for (const QString &relative : qAsConst(folders)) {
        const QString folder = relative.isEmpty() ? m_installDir : absolute(relative);
        // The patterns are broad; isScratchName below keeps only names of the exact shape.
        const QStringList names = QDir(folder).entryList({QStringLiteral(".update-stage-*"), QStringLiteral(".update-backup-*")},
                                                         QDir::AllEntries | QDir::Hidden | QDir::System);
        for (const QString &name : names) {
            const QString path = folder + QLatin1Char('/') + name;
            // This run's own names are skipped, as are folders, because removeFile is meant for
            // files.
            if (!isScratchName(name) || isScratchNameOf(name, m_runToken)
                || FileSystem::entryType(native(path)) == FileSystem::EntryType::Directory)
                continue;
            if (FileSystem::removeFile(native(path), reason))
                ++removed;
            else
                m_warnings << fileErrorText(removeStep, path, reason);
        }
    }
    if (removed > 0)
        m_warnings << QStringLiteral("Removed %1 staged and backup files that earlier updates left in %2 and no journal "
                                     "accounts for.")
                          .arg(removed)
                          .arg(m_installDir);
}

bool InstallTransaction::commit()
{
    m_errors.clear();
    m_warnings.clear();
    if (!m_journal.markCommitted()) {
        // A flush that failed says nothing about what reached the disk, and
        // neither would a second one: anything undone now could be finished
        // at the next start, and the other way round.
        fail(m_journal.errorString());
        return fail(QStringLiteral("The update of %1 is left as it is, its new files in place and the old ones in "
                                   "their backups: whether its commit record reached the disk is not known, so the "
                                   "next start finishes or undoes it by what its journal says.")
                        .arg(m_installDir));
    }
    // Removing a file gives its blocks back to the file system, which is slow
    // on disks that are told of every freed block: two threads, each with half
    // of the files, share the wait.
    const int count = m_plan.files.size();
    QVector<Leftover> left;
    QVector<Leftover> secondLeft;
    QStringList secondLines;
    // With 5 files, this thread takes indexes 0–1 and the helper 2–4. removeBackups is const and
    // writes only to its own lists, so the halves share nothing they change.
    const std::unique_ptr<QThread> helper(
        QThread::create([&] { secondLines = removeBackups(count / 2, count, secondLeft); }));
    helper->start();
    m_warnings << removeBackups(0, count / 2, left);
    // secondLines and secondLeft are read only after the helper has finished.
    helper->wait();
    m_warnings << secondLines;
    left << secondLeft;
    // The journal stays for the next start when the files it could not
    // remove cannot be listed either.
    bool journalDone = true;
    if (!left.isEmpty()) {
        LeftoverList leftovers(m_installDir);
        // add reports whether the leftovers could be listed; if not, the journal is kept so the
        // next start still knows of them.
        journalDone = leftovers.add(left);
        if (!leftovers.errorString().isEmpty())
            m_warnings << leftovers.errorString();
    }
    // Runs after this run's backups are gone; its warnings do not affect the result.
    removeOtherRunsFiles();
    if (journalDone && !m_journal.remove())
        m_warnings << m_journal.errorString();
    return true;
}

QString InstallTransaction::summary() const
{
    int added = 0;
    for (const InstallPlan::File &file : m_plan.files)
        added += file.backup.isEmpty() ? 1 : 0;
    int newModes = 0;
    for (const InstallFacts::Unchanged &unchanged : m_facts.unchanged)
        newModes += unchanged.newMode ? 1 : 0;
    const int unchanged = m_facts.unchanged.size();
    return QStringLiteral("Installed the package into %1: %2 files unchanged (%3 of them with new permissions), %4 "
                          "added, %5 replaced; %6 bytes written.")
        .arg(m_installDir)
        .arg(unchanged)
        .arg(newModes)
        .arg(added)
        .arg(m_plan.files.size() - added - unchanged)
        .arg(m_bytesStaged.load());
}

bool InstallTransaction::rollBack()
{
    // Before the journal is written, nothing but the installation folders has changed.
    if (m_journalWritten) {
        UndoCounts counts;
        if (!undo(counts))
            return false;
        // The journal goes before the made folders, because it lives in them.
        if (!m_journal.remove())
            return fail(m_journal.errorString());
        m_journalWritten = false;
    }
    return removeMadeInstallationFolders();
}

void InstallTransaction::resume(const InstallPlan &plan, const InstallFacts &facts)
{
    // Only the plan and the facts are replaced; m_fileIndex and m_staged stay as they were, so in
    // recovery removeStaged relies on recorded identities alone.
    m_plan = plan;
    m_facts = facts;
}

void InstallTransaction::restoreMode(const InstallPlan::File &file, const InstallFacts::Unchanged &unchanged,
                                     UndoCounts &counts)
{
    // No old mode means no mode change was planned, so there is nothing to put back.
    if (!unchanged.oldMode)
        return;
    const QString destination = absolute(file.destination);
    std::string reason;
    const FileSystem::Descriptor installed(FileSystem::openForReading(native(destination), reason));
    if (!installed.isValid()) {
        // A destination that is gone needs no mode; any other failure to open is reported.
        if (FileSystem::entryType(native(destination)) != FileSystem::EntryType::Missing)
            fail(restoreStep, destination, reason);
        return;
    }
    std::optional<std::uint32_t> mode;
    if (!FileSystem::unixMode(installed.get(), mode, reason)) {
        fail(restoreStep, destination, reason);
        return;
    }
    // Not set yet: the update never came to it.
    if (mode == unchanged.oldMode)
        return;
    // A different file, or a mode that is neither the old one nor the planned one, is kept as it
    // is.
    if (!isPlannedFile(installed.get(), file) || mode != unchanged.newMode)
        keep(destination);
    else if (!FileSystem::setUnixMode(installed.get(), *unchanged.oldMode, reason))
        fail(restoreStep, destination, reason);
    else
        ++counts.restored;
}

void InstallTransaction::undoFile(int index, UndoCounts &counts)
{
    const InstallPlan::File &file = m_plan.files.at(index);
    const QString destination = absolute(file.destination);
    // A file found unchanged was never moved: at most its mode goes back.
    InstallFacts::Unchanged unchanged;
    // An unchanged file was never staged or moved.
    if (unchangedFile(index, unchanged)) {
        restoreMode(file, unchanged, counts);
        return;
    }
    QByteArray stagedIdentity;
    {
        QMutexLocker locker(&m_stagedMutex);
        stagedIdentity = m_facts.staged.value(index);
    }
    QByteArray now;
    if (!identify(restoreStep, destination, false, now))
        return;
    // The new file counts as in place only if its identity was recorded and the destination still
    // has it.
    const bool newFileInPlace = !stagedIdentity.isEmpty() && now == stagedIdentity;
    // An added file: removed only when it is the copy this update made; nothing there needs
    // nothing; anything else is kept.
    if (file.backup.isEmpty()) {
        if (newFileInPlace && removeOwn(destination, now))
            ++counts.removedFiles;
        else if (!newFileInPlace && !now.isEmpty())
            keep(destination);
        return;
    }
    const QString backup = backupPath(file);
    QByteArray backupNow;
    std::string reason;
    if (!identify(restoreStep, backup, false, backupNow))
        return;
    // With an intact backup and a destination that is empty or ours, the backup goes back; if the
    // swap moved the old file aside but crashed before the rename, the destination is empty and
    // the backup is simply renamed back.
    if (backupNow.isEmpty()) {
        // Swapped, and the old file is lost: never counted as restored, and
        // the new file stays rather than none.
        if (newFileInPlace)
            fail(restoreStep, backup, "the backup is gone");
    } else if (backupNow != file.backupIdentity) {
        keep(backup);
    } else if (!now.isEmpty() && !newFileInPlace) {
        fail(QStringLiteral("Kept %1: not what the update left there; the old file stays in %2.").arg(destination, backup));
    } else if (newFileInPlace && !FileSystem::removeFile(native(destination), reason)) {
        fail(restoreStep, destination, reason);
    } else if (!FileSystem::renameEntry(native(backup), native(destination), reason)) {
        fail(restoreStep, backup, reason);
    } else if (!FileSystem::setHidden(native(destination), false, reason)) {
        fail(restoreStep, destination, reason);
    } else {
        ++counts.restored;
    }
}

void InstallTransaction::removeStaged(int index)
{
    const QString staged = stagedPath(m_plan.files.at(index));
    QByteArray now;
    // A staged file that is gone, or that cannot be examined, leaves nothing to do here.
    if (!identify(removeStep, staged, false, now) || now.isEmpty())
        return;
    QByteArray recorded;
    bool stagedHere = false;
    {
        QMutexLocker locker(&m_stagedMutex);
        recorded = m_facts.staged.value(index);
        stagedHere = m_staged.contains(index);
    }
    // A copy that this process was still writing has no identity yet, but
    // is its own all the same.
    if (now == recorded || (stagedHere && recorded.isEmpty()))
        removeOwn(staged, now);
    else
        keep(staged);
}

bool InstallTransaction::undo(UndoCounts &counts)
{
    m_errors.clear();
    m_leftovers.clear();
    // Files go last to first, and each file's destination is settled before its staged copy is
    // removed.
    for (int index = m_plan.files.size() - 1; index >= 0; --index) {
        undoFile(index, counts);
        removeStaged(index);
    }
    std::string reason;
    // Reverse order removes subfolders before their parents, because addedFolders lists parents
    // first.
    for (auto folder = m_plan.addedFolders.crbegin(); folder != m_plan.addedFolders.crend(); ++folder) {
        const QString path = absolute(*folder);
        QByteArray now;
        if (!identify(removeStep, path, true, now) || now.isEmpty())
            continue;
        if (now != m_facts.madeFolders.value(*folder))
            keep(path);
        else if (!FileSystem::removeDirectory(native(path), reason))
            fail(removeStep, path, reason);
        else
            ++counts.removedFolders;
    }
    // A failed flush is recorded through fail, so it too makes the result false.
    syncInstallation(restoreStep);
    // Success means no message at all, kept entries included.
    return errorString().isEmpty();
}

bool InstallTransaction::finishCommitted(int &removedBackups)
{
    m_errors.clear();
    m_leftovers.clear();
    for (int index = 0; index < m_plan.files.size(); ++index) {
        const InstallPlan::File &file = m_plan.files.at(index);
        QByteArray now;
        // The backup is examined only when it exists and is the update's own; a failure to examine
        // it is recorded and the loop goes on.
        if (!file.backup.isEmpty() && !m_facts.unchanged.contains(index) && identify(removeStep, backupPath(file), false, now)
            && !now.isEmpty()) {
            if (now != file.backupIdentity)
                keep(backupPath(file));
            else if (removeOwn(backupPath(file), now))
                ++removedBackups;
        }
    }
    return errorString().isEmpty();
}

bool InstallTransaction::removeMadeInstallationFolders()
{
    m_errors.clear();
    std::string reason;
    const QVector<InstallPlan::MadeFolder> &made = m_plan.madeInstallationFolders;
    // Innermost first, since each folder lies inside the one before it in the list.
    for (auto folder = made.crbegin(); folder != made.crend(); ++folder) {
        QByteArray now;
        if (!identify(removeStep, folder->path, true, now))
            return false;
        if (now.isEmpty())
            continue;
        if (now != folder->identity) {
            keep(folder->path);
            // Stops at the first kept folder, because every folder above it contains it.
            return false;
        }
        // Not empty: something that is not the update's own is in it.
        if (!FileSystem::removeDirectory(native(folder->path), reason))
            return fail(removeStep, folder->path, reason);
    }
    return true;
}
