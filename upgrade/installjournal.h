#pragma once

#include "upgrade/installplan.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

// The on-disk record of an update in progress, ".update-journal" in the
// installation folder (JournalRecords). It holds the plan, written and
// flushed before the first change to the installation, then the facts of
// what the update did as it does it (the folders it made and the staged
// files it wrote, each with its identity, and the files it found unchanged),
// and a commit record, flushed once
// the new files are all in place on the disk. Whoever finds it later can
// finish or undo the update from it, touching only what the facts prove to
// be the update's own. It lives beside the files it describes, so that it is
// found by whichever account updates that installation next and reaches the
// disk through the same file system as they do.
class InstallJournal
{
public:
    InstallJournal() = default;
    ~InstallJournal();
    Q_DISABLE_COPY(InstallJournal)

    enum class Found {
        None,
        // The plan is complete; facts() tells what the update did.
        Plan,
        // Cut short while the plan was written: nothing in the installation
        // had changed yet, except the folders it made for itself.
        Incomplete,
        // Not written by this updater: another owner, writable by others, or
        // not a regular file. It must never be replayed.
        Foreign,
        // Written for another installation folder, or by another version of
        // the updater; not replayed.
        Elsewhere,
        // Damaged, or not readable at all; not replayed.
        Unreadable,
    };

    static QString path(const QString &installDir);

    // Creates the journal, which must not exist yet, with the whole plan and
    // the identity of the installation folder (folderIdentityText()), and
    // flushes it and its folder to the disk.
    bool create(const QString &installDir, const QByteArray &installIdentity, const InstallPlan &plan);
    // Record facts as they happen. They are not flushed: the flush that
    // makes what they describe last takes them to the disk too. Safe to call
    // from several threads at once.
    bool recordMadeFolder(const QString &folder, const QByteArray &identity);
    bool recordStaged(int file, const QByteArray &identity);
    // A file the installation held already: its mode change, if any, happens
    // only at the swap, after the flush that ends the staging.
    bool recordUnchanged(int file, const InstallFacts::Unchanged &unchanged);
    // Appends the commit record and flushes it.
    bool markCommitted();
    // Closes the journal, if this object has it open, and removes it: the
    // one create() wrote, or the one read() found.
    bool remove();
    // The open journal, for a flush together with other files; -1 when it
    // is not open.
    int descriptor() const { return m_descriptor; }

    // Reads the journal left in installDir, if any, for the installation
    // folder of that identity; plan() and facts() then hold what it says.
    // errorString() says why a journal is Foreign, Elsewhere or Unreadable.
    Found read(const QString &installDir, const QByteArray &installIdentity);
    const InstallPlan &plan() const { return m_plan; }
    const InstallFacts &facts() const { return m_facts; }
    // Renames the journal found by read() aside, so that a person can look
    // at it, to asidePath().
    bool moveAside();
    QString asidePath() const { return m_asidePath; }

    QString errorString() const;

private:
    bool append(const QByteArray &records, bool flush);
    bool fail(const QString &path, const std::string &reason);
    Found parse(const QByteArray &text, const QByteArray &installIdentity);

    QString m_path;
    int m_descriptor = -1;
    // Guards the writes and m_error, which the unpacking threads share.
    mutable QMutex m_appendMutex;
    InstallPlan m_plan;
    InstallFacts m_facts;
    QString m_asidePath;
    QString m_error;
};
