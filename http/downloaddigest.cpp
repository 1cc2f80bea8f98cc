#include "http/downloaddigest.h"

#include <QMutexLocker>
#include <QThread>

namespace {

// What may wait to be hashed: a few of the pieces that the transport reads.
constexpr qint64 MaximumPendingBytes = 4 * 1024 * 1024;

} // namespace

DownloadDigest::DownloadDigest()
    : m_thread(QThread::create([this] { hashPending(); }))
{
    m_thread->start();
}

DownloadDigest::~DownloadDigest()
{
    stop();
}

void DownloadDigest::add(const QByteArray &data)
{
    QMutexLocker locker(&m_mutex);
    while (m_pendingBytes > MaximumPendingBytes)
        m_changed.wait(&m_mutex);
    // The data is shared, not copied.
    m_pending.enqueue(data);
    m_pendingBytes += data.size();
    m_changed.wakeAll();
}

QByteArray DownloadDigest::result()
{
    stop();
    return m_hash.result();
}

void DownloadDigest::stop()
{
    {
        QMutexLocker locker(&m_mutex);
        m_ending = true;
        m_changed.wakeAll();
    }
    m_thread->wait();
}

void DownloadDigest::hashPending()
{
    QMutexLocker locker(&m_mutex);
    for (;;) {
        while (m_pending.isEmpty() && !m_ending)
            m_changed.wait(&m_mutex);
        if (m_pending.isEmpty())
            return;
        const QByteArray data = m_pending.dequeue();
        locker.unlock();
        m_hash.addData(data);
        locker.relock();
        m_pendingBytes -= data.size();
        m_changed.wakeAll();
    }
}
