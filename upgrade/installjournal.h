#pragma once

#include "upgrade/installplan.h"

#include <QFile>
#include <QString>

// The on-disk record of an update in progress, ".update-journal" in the
// installation folder: the plan, written and flushed before the first change
// to the installation, and a commit record, flushed once the new files are
// all in place on the disk. Whoever finds it later can finish or undo the
// update from it. It lives beside the files it describes, so that it is
// found by whichever account updates that installation next and reaches the
// disk through the same file system as they do.
class InstallJournal
{
public:
    InstallJournal() = default;
    Q_DISABLE_COPY(InstallJournal)

    enum class Found {
        None,
        // The plan is complete; committed tells whether the commit record is
        // there too.
        Plan,
        // Cut short while the plan was written: nothing had changed yet.
        Incomplete,
        // Not written by this updater: another owner, writable by others, or
        // a link. It must never be replayed.
        Foreign,
        Unreadable,
    };

    static QString path(const QString &installDir);

    // Creates the journal, which must not exist yet, with the whole plan,
    // and flushes it and its folder to the disk.
    bool create(const QString &installDir, const InstallPlan &plan, QString &error);
    // Appends the commit record and flushes it.
    bool markCommitted(QString &error);
    // Closes and removes the journal.
    bool remove(QString &error);

    // Reads the journal left in installDir, if any. error says why a journal
    // is Foreign or Unreadable.
    static Found read(const QString &installDir, InstallPlan &plan, bool &committed, QString &error);
    // Removes a journal found by read().
    static bool removeFound(const QString &installDir, QString &error);

private:
    bool append(const QByteArray &records, QString &error);

    QString m_path;
    QFile m_file;
};
