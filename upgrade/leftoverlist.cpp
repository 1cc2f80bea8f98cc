/*
 * Keeps the on-disk list of installation files that could not be removed, so that a later run can
 * try again. add() and retry() each clear the errors, load() the list, change it and save() it
 * back whole. load() throws away a list it does not recognise, and removes that file, so that the
 * list can never name paths for removal that this class did not write. retry() removes a file only
 * while its identity still matches the one recorded with it, and every step's failure goes to
 * m_errors.
 */
#include "upgrade/leftoverlist.h"

#include "common/fileerror.h"
#include "common/filesystem.h"
#include "upgrade/journalrecords.h"

#include <QDir>

using JournalRecords::Record;

namespace {

// Step names put in front of the error texts; listKind and version form the header record that
// must open every list.
const QString journalStep = QStringLiteral("Journal");
const QString removeStep = QStringLiteral("Remove");
const QByteArray listKind = "update-leftovers";
const QByteArray version = "1";
const QByteArray leftoverRecord = "leftover";

} // namespace

// The folder is made absolute and clean first, so that absolute() joins paths to one stable
// prefix; m_path is declared after m_installDir, so path() sees the cleaned value.
LeftoverList::LeftoverList(const QString &installDir)
    : m_installDir(QDir::cleanPath(QDir(installDir).absolutePath())), m_path(path(m_installDir))
{
}

QString LeftoverList::path(const QString &installDir)
{
    return QDir(installDir).filePath(QStringLiteral(".update-leftovers"));
}

QString LeftoverList::absolute(const QString &relative) const
{
    // Plain joining, e.g. "/opt/app" and "bin/x.so" give "/opt/app/bin/x.so"; the relative path is
    // assumed to be checked already.
    return m_installDir + QLatin1Char('/') + relative;
}

QVector<Leftover> LeftoverList::load()
{
    QByteArray text;
    QString error;
    QVector<Leftover> files;
    switch (JournalRecords::readOwnFile(m_path, text, error)) {
    case JournalRecords::Found::None:
        return files;
    case JournalRecords::Found::Read: {
        QList<Record> records;
        // Damage at the end only is accepted: the records read before it still count.
        if (JournalRecords::unseal(text, records) == JournalRecords::Damage::InTheMiddle) {
            error = fileErrorText(journalStep, m_path, QStringLiteral("damaged after it was written"));
            break;
        }
        // A list cut short lost the files it would have named; the clean-up
        // after the next update finds them by their names.
        bool known = records.isEmpty() || records.first() == Record({listKind, version});
        // Every record after the header must have three fields, tagged leftover, with a path that
        // staysInsideInstallation accepts; one bad record rejects the whole list.
        for (int index = 1; known && index < records.size(); ++index) {
            const Record &record = records.at(index);
            known = record.size() == 3 && record.at(0) == leftoverRecord
                    && staysInsideInstallation(JournalRecords::fieldText(record.at(1)));
            files.append({JournalRecords::fieldText(record.at(1)), record.at(2)});
        }
        if (known)
            return files;
        error = fileErrorText(journalStep, m_path, QStringLiteral("not a list this updater wrote"));
        break;
    }
    case JournalRecords::Found::Foreign:
    case JournalRecords::Found::Unreadable:
        break;
    }
    // Whatever it names, it must not steer the updater.
    m_errors << error;
    std::string reason;
    if (!FileSystem::removeFile(m_path.toStdString(), reason))
        m_errors << fileErrorText(removeStep, m_path, reason);
    return {};
}

bool LeftoverList::save(const QVector<Leftover> &files)
{
    std::string reason;
    const std::string listPath = m_path.toStdString();
    // The old list goes first, so an empty list leaves no file at all, which load() reads as
    // nothing listed.
    if (FileSystem::entryType(listPath) != FileSystem::EntryType::Missing && !FileSystem::removeFile(listPath, reason)) {
        m_errors << fileErrorText(journalStep, m_path, reason);
        return false;
    }
    if (files.isEmpty())
        return true;
    QByteArray text = JournalRecords::seal({listKind, version});
    for (const Leftover &file : files)
        text += JournalRecords::seal({leftoverRecord, JournalRecords::textField(file.path), file.identity});
    const FileSystem::Descriptor list(JournalRecords::createOwnFile(m_path, reason));
    // Both the file and its folder are synced, so the new list survives a crash once true is
    // returned.
    if (!list.isValid() || !FileSystem::writeAll(list.get(), text.constData(), std::size_t(text.size()), reason)
        || !FileSystem::syncFile(list.get(), reason) || !FileSystem::syncDirectory(m_installDir.toStdString(), reason)) {
        m_errors << fileErrorText(journalStep, m_path, reason);
        return false;
    }
    return true;
}

void LeftoverList::scheduleRemoval(const QString &file)
{
    std::string reason;
    if (!FileSystem::removeAtRestart(file.toStdString(), reason))
        m_errors << fileErrorText(removeStep, file, reason);
}

bool LeftoverList::add(const QVector<Leftover> &files)
{
    m_errors.clear();
    QVector<Leftover> listed = load();
    // A file already listed is appended once more.
    for (const Leftover &file : files) {
        listed.append(file);
        scheduleRemoval(absolute(file.path));
    }
    return save(listed);
}

bool LeftoverList::retry(int &removed)
{
    m_errors.clear();
    removed = 0;
    QVector<Leftover> remaining;
    const QVector<Leftover> listed = load();
    for (const Leftover &file : listed) {
        const QString path = absolute(file.path);
        FileSystem::Identity identity;
        std::string reason;
        if (!FileSystem::identityAt(path.toStdString(), identity, reason)) {
            m_errors << fileErrorText(removeStep, path, reason);
            remaining.append(file);
            continue;
        }
        // Gone already, or no longer the file that was left: not ours to
        // remove.
        if (identity.type == FileSystem::EntryType::Missing)
            continue;
        // A file of another identity is dropped from the list too, yet the error makes retry()
        // return false.
        if (JournalRecords::identityText(identity) != file.identity) {
            m_errors << QStringLiteral("Kept %1: not the file an earlier update left there.").arg(path);
            continue;
        }
        if (FileSystem::removeFile(path.toStdString(), reason)) {
            ++removed;
            continue;
        }
        m_errors << fileErrorText(removeStep, path, reason);
        // A file that still cannot go stays listed and is handed to the system once more.
        scheduleRemoval(path);
        remaining.append(file);
    }
    // With nothing loaded there is nothing to rewrite; otherwise, e.g. three listed files, one
    // gone, one removed, one held, leave a list of one, removed set to 1 and false returned.
    if (!listed.isEmpty())
        save(remaining);
    return m_errors.isEmpty();
}
