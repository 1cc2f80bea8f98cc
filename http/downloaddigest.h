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
// receives the data and writes it to the file.
class DownloadDigest
{
public:
    DownloadDigest();
    // Waits for the hashing thread to end.
    ~DownloadDigest();
    Q_DISABLE_COPY(DownloadDigest)

    // Hashes data after all the data added before. Waits while much is still
    // to be hashed, so that memory stays bounded however fast data arrives.
    void add(const QByteArray &data);
    // Waits until everything added has been hashed; returns the raw digest.
    QByteArray result();

private:
    void hashPending();
    void stop();

    QMutex m_mutex;
    QWaitCondition m_changed;
    QQueue<QByteArray> m_pending;
    qint64 m_pendingBytes = 0;
    bool m_ending = false;
    QCryptographicHash m_hash{QCryptographicHash::Md5};
    std::unique_ptr<QThread> m_thread;
};
