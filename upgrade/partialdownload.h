#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct DownloadResponse;

// A download of the package that has not arrived whole, kept beside the
// package under a name of its own ("<package>.partial") with a description
// ("<package>.partial-info") of what it is the start of: the package's
// address and expected MD5 digest, and the server's validator (ETag or
// Last-Modified) and length of the file. The next run for the same address
// and digest asks only for the rest; the digest of the whole still decides.
// Both files live in the private package folder, are created anew and never
// through a link, and a description that does not match is removed, never
// trusted. No step logs: errorString() says why one failed, with the path
// and the system's reason, and notes() what a step found and removed.
class PartialDownload
{
public:
    PartialDownload() = default;
    PartialDownload(const QString &packagePath, const QString &address, const QString &expectedMd5);

    QString packagePath() const { return m_packagePath; }
    // The address of the download, its password shown as ***.
    QString address() const { return m_address; }
    // Where the download writes.
    QString path() const;
    QString descriptionPath() const;

    // Takes up what an earlier run left: a partial file of this address and
    // digest, described whole and shorter than the file it is the start of,
    // is kept to be continued; anything else there is removed. False when
    // something could not be removed.
    bool takeUp();
    // The validator on whose condition the partial file is continued; empty
    // when there is nothing to continue. size() is how much it holds.
    QByteArray validator() const { return m_validator; }
    qint64 size() const { return m_size; }
    // Describes what the server is sending, before any of it is written, so
    // that the transfer can be continued if it is cut short. Without a
    // validator, or without the length of the whole file, it cannot be: the
    // description goes.
    bool describe(const DownloadResponse &response);
    // The download arrived whole: the description goes and the partial file
    // becomes the package. False only when the package is not in place;
    // errorString() may name a description that could not go all the same.
    bool complete();
    // The transfer ended before the end of the file: the partial file stays
    // for the next run if it holds something and is described; otherwise it
    // goes, with its description.
    bool keep();
    // Removes the partial file and its description.
    bool discard();

    QString errorString() const { return m_errors.join(QLatin1Char('\n')); }
    QString notes() const { return m_notes.join(QLatin1Char('\n')); }

private:
    struct Description
    {
        QString address;
        QString md5;
        QByteArray validator;
        qint64 length = 0;
    };

    // Why the description found is no reason to continue the partial file
    // of size bytes; empty when it is one.
    QString refusal(qint64 size, Description &found);
    bool remove(const QString &path);
    bool fail(const QString &path, const std::string &reason);

    QString m_packagePath;
    QString m_address;
    QString m_md5;
    QByteArray m_validator;
    qint64 m_size = 0;
    qint64 m_length = 0;
    QStringList m_errors;
    QStringList m_notes;
};
