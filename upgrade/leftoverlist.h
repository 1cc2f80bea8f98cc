#pragma once

#include "upgrade/installplan.h"

#include <QString>
#include <QStringList>
#include <QVector>

// Files of the updater's own that could not be removed when they were due
// (on Windows, a file that a running program holds), listed with their
// identities in ".update-leftovers" beside the journal (JournalRecords), so
// that every later start tries again. A file is removed only while it is
// still the very file that was left.
class LeftoverList
{
public:
    explicit LeftoverList(const QString &installDir);
    Q_DISABLE_COPY(LeftoverList)

    static QString path(const QString &installDir);

    // Adds files to the list on the disk, and asks the system to remove them
    // when it next starts, where it offers that (FileSystem::removeAtRestart).
    // False when the list cannot be written; errorString() also has a line
    // for each file the system would not take.
    bool add(const QVector<Leftover> &files);
    // Removes each listed file that is still there and still the same, and
    // the list once nothing is left in it; removed counts the files removed.
    // False when a file stays or the list cannot be used: errorString() has
    // a line for each, and a list that this updater did not write, or that
    // cannot be read, is removed.
    bool retry(int &removed);

    QString errorString() const { return m_errors.join(QLatin1Char('\n')); }

private:
    QString absolute(const QString &relative) const;
    QVector<Leftover> load();
    bool save(const QVector<Leftover> &files);
    void scheduleRemoval(const QString &file);

    QString m_installDir;
    QString m_path;
    QStringList m_errors;
};
