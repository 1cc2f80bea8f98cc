#include "upgrade/installjournal.h"

#include "common/fileerror.h"
#include "common/filesystem.h"
#include "common/openwithoutfollowing.h"

#include <QDir>

namespace {

const QString journalStep = QStringLiteral("Journal");
const QByteArray header = "update-journal 1";
const QByteArray installationRecord = "installation";
const QByteArray folderRecord = "folder";
const QByteArray fileRecord = "file";
const QByteArray plannedRecord = "planned";
const QByteArray committedRecord = "committed";
// Stands for an empty field: the backup of a file the package adds.
const QByteArray noName = "-";

// Fields are separated by blanks; names may hold blanks, line breaks or any
// other character, so each is percent-encoded.
QByteArray encode(const QString &text)
{
    return text.isEmpty() ? noName : text.toUtf8().toPercentEncoding();
}

QString decode(const QByteArray &field)
{
    return field == noName ? QString() : QString::fromUtf8(QByteArray::fromPercentEncoding(field));
}

QByteArray planText(const QString &installDir, const InstallPlan &plan)
{
    QByteArray text = header + '\n' + installationRecord + ' ' + encode(installDir) + '\n';
    for (const QString &folder : plan.addedFolders)
        text += folderRecord + ' ' + encode(folder) + '\n';
    for (const InstallPlan::File &file : plan.files)
        text += fileRecord + ' ' + encode(file.destination) + ' ' + encode(file.staged) + ' ' + encode(file.backup) + '\n';
    return text + plannedRecord + '\n';
}

// Reads the plan and the commit record; false when a record is not one this
// updater writes, or out of order.
bool parseRecords(const QList<QByteArray> &lines, InstallPlan &plan, bool &committed)
{
    if (lines.size() < 2 || lines.at(0) != header || !lines.at(1).startsWith(installationRecord + ' '))
        return false;
    bool planned = false;
    committed = false;
    for (int index = 2; index < lines.size(); ++index) {
        const QByteArray &line = lines.at(index);
        const QList<QByteArray> fields = line.split(' ');
        if (planned) {
            if (line != committedRecord || committed)
                return false;
            committed = true;
        } else if (line == plannedRecord) {
            planned = true;
        } else if (fields.size() == 2 && fields.at(0) == folderRecord) {
            plan.addedFolders.append(decode(fields.at(1)));
        } else if (fields.size() == 4 && fields.at(0) == fileRecord) {
            plan.files.append({decode(fields.at(1)), decode(fields.at(2)), decode(fields.at(3))});
        } else {
            return false;
        }
    }
    return planned;
}

} // namespace

QString InstallJournal::path(const QString &installDir)
{
    return QDir(installDir).filePath(QStringLiteral(".update-journal"));
}

bool InstallJournal::create(const QString &installDir, const InstallPlan &plan, QString &error)
{
    m_path = path(installDir);
    QString openReason;
    if (!openWithoutFollowing(m_file, m_path, QIODevice::WriteOnly | QIODevice::NewOnly, openReason)) {
        error = fileErrorText(journalStep, m_path, openReason);
        return false;
    }
    std::string reason;
    if (!FileSystem::restrictToOwner(m_file.handle(), reason)) {
        error = fileErrorText(journalStep, m_path, reason);
        return false;
    }
    // The journal's own name must be on the disk before anything it
    // describes happens.
    if (!append(planText(QDir::cleanPath(QDir(installDir).absolutePath()), plan), error))
        return false;
    if (!FileSystem::syncDirectory(installDir.toStdString(), reason)) {
        error = fileErrorText(journalStep, installDir, reason);
        return false;
    }
    return true;
}

bool InstallJournal::markCommitted(QString &error)
{
    return append(committedRecord + '\n', error);
}

bool InstallJournal::append(const QByteArray &records, QString &error)
{
    std::string reason;
    if (m_file.write(records) != records.size() || !m_file.flush()) {
        error = fileErrorText(journalStep, m_path, m_file.errorString());
        return false;
    }
    if (!FileSystem::syncFile(m_file.handle(), reason)) {
        error = fileErrorText(journalStep, m_path, reason);
        return false;
    }
    return true;
}

bool InstallJournal::remove(QString &error)
{
    m_file.close();
    std::string reason;
    if (!FileSystem::removeFile(m_path.toStdString(), reason)) {
        error = fileErrorText(journalStep, m_path, reason);
        return false;
    }
    return true;
}

InstallJournal::Found InstallJournal::read(const QString &installDir, InstallPlan &plan, bool &committed,
                                           QString &error)
{
    const QString journalPath = path(installDir);
    switch (FileSystem::entryType(journalPath.toStdString())) {
    case FileSystem::EntryType::Missing:
        return Found::None;
    case FileSystem::EntryType::File:
        break;
    default:
        error = fileErrorText(journalStep, journalPath, QStringLiteral("not a regular file"));
        return Found::Foreign;
    }

    QFile file;
    QString openReason;
    if (!openWithoutFollowing(file, journalPath, QIODevice::ReadOnly, openReason)) {
        error = fileErrorText(journalStep, journalPath, openReason);
        return Found::Unreadable;
    }
    std::string reason;
    if (!FileSystem::isOwnedByCurrentUser(file.handle(), reason)) {
        error = fileErrorText(journalStep, journalPath, reason);
        return Found::Foreign;
    }
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        error = fileErrorText(journalStep, journalPath, file.errorString());
        return Found::Unreadable;
    }

    // Every record ends with a line break; a last line without one was cut
    // short and does not count. Until "planned" is on the disk, nothing in
    // the installation has changed.
    QList<QByteArray> lines = text.split('\n');
    lines.removeLast();
    if (!lines.contains(plannedRecord))
        return Found::Incomplete;
    if (!parseRecords(lines, plan, committed) || !isWellFormed(plan)) {
        error = fileErrorText(journalStep, journalPath, QStringLiteral("not a journal this updater wrote"));
        return Found::Unreadable;
    }
    return Found::Plan;
}

bool InstallJournal::removeFound(const QString &installDir, QString &error)
{
    const QString journalPath = path(installDir);
    std::string reason;
    if (!FileSystem::removeFile(journalPath.toStdString(), reason)) {
        error = fileErrorText(journalStep, journalPath, reason);
        return false;
    }
    return true;
}
