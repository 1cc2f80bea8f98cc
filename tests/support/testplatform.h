#pragma once

#include "tools/devsupport/testfiles.h"

#include <QString>

// What differs between the systems the tests run on, for tests that run on
// all of them: the system's own words for the failures the tests provoke
// (strerror() on Linux, FormatMessage() on Windows, as the file-system layer
// and Qt pass them on), and whether the test runs under Wine, which is not
// Windows everywhere.
namespace TestPlatform {

// Opening a path that names nothing.
QString missingFileText();
// Creating a file exclusively where a file exists.
QString fileExistsText();
// Renaming, or making a folder, where an entry exists.
QString entryExistsText();
// Removing a folder that is not empty.
QString folderNotEmptyText();
// Creating a file in a folder that does not exist.
QString missingFolderText();
// Opening a folder as a file to write it.
QString folderOpenedAsFileText();
// Opening a link where the file-system layer takes only a file.
QString linkRefusedText();
// Removing or renaming a file that an UndeletableFile holds.
QString undeletableFileText();

// Lets users other than this process's own change the file: on Linux by its
// mode, on Windows by an entry in its access list for everyone. False, with
// the reason, when the system refuses.
bool letOthersWrite(const QString &path, QString &reason);
// Gives the file to another user. False, with the reason, where this process
// may not (on Linux it takes root).
bool giveToAnotherUser(const QString &path, QString &reason);
// What the file-system layer says of a file that giveToAnotherUser() gave
// away.
QString anotherOwnerText();

// True while this process has the file open (on Windows, while any process
// has it open: Windows refuses an open that shares nothing meanwhile).
bool isOpenInThisProcess(const QString &path);

// True under Wine. Cases where Wine does not do what Windows documents skip
// there, saying what Wine does instead.
bool isWine();

// Keeps this process, and the threads it starts meanwhile, from opening a
// file for reading while it lives, as a file that an administrator cannot
// read: on Windows by holding it open without sharing reading (renaming and
// removing it stay possible), elsewhere by taking every permission away from
// it for good and, as root, the rights that pass over permissions from the
// thread that made it, until it goes.
class ReadBlock
{
public:
    explicit ReadBlock(const QString &path);
    ~ReadBlock();
    Q_DISABLE_COPY(ReadBlock)

    // False, with why, where the file could not be made unreadable.
    bool isBlocking(QString &problem) const;

private:
    QString m_path;
    QString m_problem;
    // The platform's state: the handle held open, or the rights taken away.
    quint64 m_state = 0;
};

} // namespace TestPlatform

// Makes a symbolic link at link to target, or skips the test, with the
// system's reason, where none can be made (under Wine, for one).
#define MAKE_LINK_OR_SKIP(target, link)                                                                       \
    do {                                                                                                      \
        QString linkReason;                                                                                   \
        if (!TestFiles::makeLink((target), (link), linkReason))                                               \
            QSKIP(qPrintable(QStringLiteral("no link can be made here: ") + linkReason));                     \
    } while (false)
