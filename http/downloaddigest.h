#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QMutex>
#include <QQueue>
#include <QWaitCondition>

#include <memory>

class QThread;

// The MD5 digest of a download's bytes, computed on a thread of its own while
// the transfer goes on, so that hashing does not hold up the thread that
// receives the data and writes it to the file. A download that continues a
// file left by an earlier transfer hashes that part from the disk first.
class DownloadDigest
{
public:
    DownloadDigest();
    // Stops hashing what is still waiting and waits for the thread to end.
    ~DownloadDigest();
    Q_DISABLE_COPY(DownloadDigest)

    // Hashes the first size bytes of the open file, read through descriptor
    // from its start, after all the data added before; takes the descriptor
    // over and closes it. When the file does not yield them, the digest is
    // lost: result() is empty.
    void addFile(int descriptor, qint64 size);
    // Hashes data after all the data added before. Waits while much is still
    // to be hashed, so that memory stays bounded however fast data arrives.
    void add(const QByteArray &data);
    // Waits until everything added has been hashed; returns the raw digest,
    // or nothing when a file could not be read.
    QByteArray result();

private:
    // Data to hash, or a file's first bytes when descriptor is not -1.
    struct Piece
    {
        QByteArray data;
        int descriptor = -1;
        qint64 size = 0;
    };

    void hashPending();
    bool hashFile(int descriptor, qint64 size);
    void stop(bool discardPending);

    QMutex m_mutex;
    QWaitCondition m_changed;
    QQueue<Piece> m_pending;
    qint64 m_pendingBytes = 0;
    bool m_ending = false;
    bool m_discarding = false;
    bool m_lost = false;
    QCryptographicHash m_hash{QCryptographicHash::Md5};
    std::unique_ptr<QThread> m_thread;
};
