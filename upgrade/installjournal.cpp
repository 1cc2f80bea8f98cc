/*
 * Writes and reads the update journal as a sequence of sealed records. The header holds kind,
 * version, folder and identity. Plan records follow and end with a planned record, then come fact
 * records and a final committed record. create() writes and flushes the whole plan and the folder
 * entry. The record methods append facts under one mutex and flush only the commit. read() loads
 * the file through JournalRecords and lets parse() rebuild plan and facts, refusing any record out
 * of place. It then checks the plan against the folder.
 */
#include "upgrade/installjournal.h"

#include "common/fileerror.h"
#include "common/filesystem.h"
#include "upgrade/journalrecords.h"

#include <QDir>

using JournalRecords::Record;
using JournalRecords::fieldText;
using JournalRecords::seal;
using JournalRecords::textField;

namespace {

// Names the step in every error text this journal produces.
const QString journalStep = QStringLiteral("Journal");
const QByteArray journalKind = "update-journal";
// A header carrying any other version is refused as Elsewhere, never replayed.
const QByteArray version = "2";
const QByteArray madeInstallationFolderRecord = "made-installation-folder";
const QByteArray folderRecord = "folder";
const QByteArray fileRecord = "file";
const QByteArray plannedRecord = "planned";
const QByteArray madeFolderRecord = "made-folder";
const QByteArray stagedRecord = "staged";
const QByteArray unchangedRecord = "unchanged";
const QByteArray committedRecord = "committed";
// Marks an absent field: a file with no backup identity, or no mode.
const QByteArray none = "-";

// parse() takes plan records only before the planned record, so it is sealed last. A plan cut
// short before it reads back as Incomplete.
QByteArray planText(const QString &installDir, const QByteArray &installIdentity, const InstallPlan &plan)
{
    QByteArray text = seal({journalKind, version, textField(installDir), installIdentity});
    for (const InstallPlan::MadeFolder &folder : plan.madeInstallationFolders)
        text += seal({madeInstallationFolderRecord, textField(folder.path), folder.identity});
    for (const QString &folder : plan.addedFolders)
        text += seal({folderRecord, textField(folder)});
    for (const InstallPlan::File &file : plan.files) {
        // A file without a backup still gets five fields, with "-" as its identity.
        text += seal({fileRecord, textField(file.destination), textField(file.staged), textField(file.backup),
                      file.backup.isEmpty() ? none : file.backupIdentity});
    }
    return text + seal({plannedRecord});
}

bool isIdentity(const QByteArray &field)
{
    // An empty field or "-" can never stand as the identity of a folder, backup or staged file.
    return !field.isEmpty() && field != none;
}

QByteArray modeField(const std::optional<std::uint32_t> &mode)
{
    // Written in octal to match readMode(), so mode 0755 is stored as "755".
    return mode ? QByteArray::number(*mode, 8) : none;
}

// False for a field that is neither "-" nor Unix permission bits in octal.
bool readMode(const QByteArray &field, std::optional<std::uint32_t> &mode)
{
    if (field == none)
        return true;
    bool isNumber = false;
    const uint value = field.toUInt(&isNumber, 8);
    // Only permission bits are accepted. For example, "1777" is 1023 and is refused.
    if (!isNumber || value > 0777)
        return false;
    mode = value;
    return true;
}

// The index of a file of the plan; false when the field names none.
bool readFileIndex(const QByteArray &field, const InstallPlan &plan, int &file)
{
    bool isNumber = false;
    file = field.toInt(&isNumber);
    // The index must name an existing file of the plan. With three files, "3" is refused.
    return isNumber && file >= 0 && file < plan.files.size();
}

} // namespace

InstallJournal::~InstallJournal()
{
    if (m_descriptor >= 0)
        FileSystem::closeDescriptor(m_descriptor);
}

QString InstallJournal::path(const QString &installDir)
{
    return QDir(installDir).filePath(QStringLiteral(".update-journal"));
}

QString InstallJournal::errorString() const
{
    QMutexLocker locker(&m_appendMutex);
    return m_error;
}

bool InstallJournal::fail(const QString &path, const std::string &reason)
{
    m_error = fileErrorText(journalStep, path, reason);
    return false;
}

bool InstallJournal::create(const QString &installDir, const QByteArray &installIdentity, const InstallPlan &plan)
{
    m_path = path(installDir);
    std::string reason;
    // On failure the descriptor stays negative, so neither the destructor nor remove() closes it.
    m_descriptor = JournalRecords::createOwnFile(m_path, reason);
    if (m_descriptor < 0)
        return fail(m_path, reason);
    // The journal's own name must be on the disk before anything it
    // describes happens.
    if (!append(planText(QDir::cleanPath(QDir(installDir).absolutePath()), installIdentity, plan), true))
        return false;
    // Flushing the folder makes the journal's directory entry survive a crash, not only its
    // content.
    if (!FileSystem::syncDirectory(installDir.toStdString(), reason))
        return fail(installDir, reason);
    return true;
}

bool InstallJournal::recordMadeFolder(const QString &folder, const QByteArray &identity)
{
    return append(seal({madeFolderRecord, textField(folder), identity}), false);
}

bool InstallJournal::recordStaged(int file, const QByteArray &identity)
{
    return append(seal({stagedRecord, QByteArray::number(file), identity}), false);
}

bool InstallJournal::recordUnchanged(int file, const InstallFacts::Unchanged &unchanged)
{
    return append(seal({unchangedRecord, QByteArray::number(file), modeField(unchanged.oldMode), modeField(unchanged.newMode)}),
                  false);
}

bool InstallJournal::markCommitted()
{
    // Once this reaches the disk, a later read() sets facts().committed.
    return append(seal({committedRecord}), true);
}

bool InstallJournal::append(const QByteArray &records, bool flush)
{
    // Keeps the unpacking threads' records from interleaving in the file, and guards m_error,
    // which fail() sets here.
    QMutexLocker locker(&m_appendMutex);
    std::string reason;
    if (!FileSystem::writeAll(m_descriptor, records.constData(), std::size_t(records.size()), reason)
        || (flush && !FileSystem::syncFile(m_descriptor, reason)))
        return fail(m_path, reason);
    return true;
}

bool InstallJournal::remove()
{
    // Closed before removing; -1 keeps the destructor from closing the descriptor a second time.
    if (m_descriptor >= 0)
        FileSystem::closeDescriptor(m_descriptor);
    m_descriptor = -1;
    std::string reason;
    // On failure, fail() stores the reason and supplies the false result.
    return FileSystem::removeFile(m_path.toStdString(), reason) || fail(m_path, reason);
}

InstallJournal::Found InstallJournal::read(const QString &installDir, const QByteArray &installIdentity)
{
    m_path = path(installDir);
    // Cleared first, so a None, Foreign or Unreadable result never leaves the plan or facts of an
    // earlier read.
    m_plan = InstallPlan();
    m_facts = InstallFacts();
    QByteArray text;
    switch (JournalRecords::readOwnFile(m_path, text, m_error)) {
    case JournalRecords::Found::None:
        return Found::None;
    case JournalRecords::Found::Foreign:
        return Found::Foreign;
    case JournalRecords::Found::Unreadable:
        return Found::Unreadable;
    case JournalRecords::Found::Read:
        break;
    }
    const Found found = parse(text, installIdentity);
    // The plan is checked against the folder in the same absolute, cleaned form that create()
    // wrote into the header.
    if ((found == Found::Plan || found == Found::Incomplete) && !isWellFormed(m_plan, QDir::cleanPath(QDir(installDir).absolutePath()))) {
        m_error = fileErrorText(journalStep, m_path, QStringLiteral("not a journal this updater wrote"));
        return Found::Unreadable;
    }
    return found;
}

InstallJournal::Found InstallJournal::parse(const QByteArray &text, const QByteArray &installIdentity)
{
    const auto refuse = [this](Found found, const QString &why) {
        m_error = fileErrorText(journalStep, m_path, why);
        return found;
    };
    const Record first = JournalRecords::firstFields(text);
    // The version is read from the first fields before unsealing, so another version's journal is
    // Elsewhere even when its records would not unseal here.
    if (first.size() > 1 && first.at(0) == journalKind && first.at(1) != version)
        return refuse(Found::Elsewhere, QStringLiteral("written by another version of the updater"));
    QList<Record> records;
    // Only damage in the middle is refused; any other result keeps the records unseal() returned.
    if (JournalRecords::unseal(text, records) == JournalRecords::Damage::InTheMiddle)
        return refuse(Found::Unreadable, QStringLiteral("damaged after it was written"));
    // Cut short before its header was whole: nothing had happened.
    if (records.isEmpty())
        return Found::Incomplete;
    const Record &header = records.first();
    // The header must have exactly four fields: kind, version, folder text and identity.
    if (header.size() != 4 || header.at(0) != journalKind || header.at(1) != version)
        return refuse(Found::Unreadable, QStringLiteral("not a journal this updater wrote"));
    // A journal for another folder is refused, naming the folder its header records.
    if (header.at(3) != installIdentity)
        return refuse(Found::Elsewhere, QStringLiteral("written for the installation folder that was at %1, not for this one")
                                            .arg(fieldText(header.at(2))));

    // Records before the planned record are plan records and records after it are facts. After the
    // committed record, no record is accepted.
    bool planned = false;
    for (int index = 1; index < records.size(); ++index) {
        const Record &record = records.at(index);
        const QByteArray &type = record.first();
        const int fields = record.size();
        bool known = true;
        if (m_facts.committed) {
            known = false;
        } else if (!planned) {
            if (type == madeInstallationFolderRecord && fields == 3 && isIdentity(record.at(2))) {
                m_plan.madeInstallationFolders.append({fieldText(record.at(1)), record.at(2)});
            } else if (type == folderRecord && fields == 2) {
                m_plan.addedFolders.append(fieldText(record.at(1)));
            } else if (type == fileRecord && fields == 5) {
                InstallPlan::File file{fieldText(record.at(1)), fieldText(record.at(2)), fieldText(record.at(3)), {}};
                // The backup identity is read only for a file with a backup; otherwise the "-"
                // field is ignored.
                if (!file.backup.isEmpty()) {
                    file.backupIdentity = record.at(4);
                    known = isIdentity(file.backupIdentity);
                }
                m_plan.files.append(file);
            } else {
                // Any record not recognised as a plan record must be the one-field planned record,
                // or the journal is refused.
                known = type == plannedRecord && fields == 1;
                planned = known;
            }
        } else if (type == madeFolderRecord && fields == 3) {
            const QString folder = fieldText(record.at(1));
            // A made folder counts only when the plan adds it. The insert happens anyway, but a
            // refusal follows.
            known = m_plan.addedFolders.contains(folder) && isIdentity(record.at(2));
            m_facts.madeFolders.insert(folder, record.at(2));
        } else if (type == stagedRecord && fields == 3) {
            // A file is either staged or found unchanged, never both.
            int file = 0;
            known = readFileIndex(record.at(1), m_plan, file) && isIdentity(record.at(2))
                    && !m_facts.unchanged.contains(file);
            m_facts.staged.insert(file, record.at(2));
        } else if (type == unchangedRecord && fields == 4) {
            int file = 0;
            InstallFacts::Unchanged unchanged;
            known = readFileIndex(record.at(1), m_plan, file) && readMode(record.at(2), unchanged.oldMode)
                    && readMode(record.at(3), unchanged.newMode) && unchanged.oldMode.has_value() == unchanged.newMode.has_value()
                    && !m_facts.staged.contains(file) && !m_plan.files.at(file).backup.isEmpty();
            m_facts.unchanged.insert(file, unchanged);
        } else {
            known = type == committedRecord && fields == 1;
            m_facts.committed = known;
        }
        if (!known)
            return refuse(Found::Unreadable, QStringLiteral("not a journal this updater wrote"));
    }
    // Facts are accepted only after the planned record, so Incomplete means only plan records were
    // read.
    return planned ? Found::Plan : Found::Incomplete;
}

bool InstallJournal::moveAside()
{
    // The journal leaves its own name, so a later read() finds None there; the run token is added
    // to the new name.
    m_asidePath = m_path + QStringLiteral("-not-replayed-") + newRunToken();
    std::string reason;
    return FileSystem::renameEntry(m_path.toStdString(), m_asidePath.toStdString(), reason) || fail(m_path, reason);
}
