/*
 * Hashes downloaded data on a worker thread. Callers queue byte pieces with add and whole files
 * with addFile; hashPending, started by the constructor, takes them in order under m_mutex and
 * feeds m_hash with the lock released. result lets the worker drain the queue, while the
 * destructor stops it at once and closes descriptors still queued.
 */
#include "http/downloaddigest.h"

#include "common/filesystem.h"

#include <QFile>
#include <QMutexLocker>
#include <QThread>

namespace {

// What may wait to be hashed: a few of the pieces that the transport reads.
constexpr qint64 MaximumPendingBytes = 4 * 1024 * 1024;
// Files are read 1 MiB at a time, so a discard request is seen between reads.
constexpr qint64 FilePieceSize = 1024 * 1024;

} // namespace

DownloadDigest::DownloadDigest()
    : m_thread(QThread::create([this] { hashPending(); }))
{
    m_thread->start();
}

DownloadDigest::~DownloadDigest()
{
    stop(true);
    for (const Piece &piece : qAsConst(m_pending)) {
        if (piece.descriptor >= 0)
            FileSystem::closeDescriptor(piece.descriptor);
    }
}

void DownloadDigest::addFile(int descriptor, qint64 size)
{
    QMutexLocker locker(&m_mutex);
    // File pieces add nothing to m_pendingBytes, so they never hold back add.
    m_pending.enqueue({QByteArray(), descriptor, size});
    m_changed.wakeAll();
}

void DownloadDigest::add(const QByteArray &data)
{
    QMutexLocker locker(&m_mutex);
    // Blocks only while more than 4 MiB wait, so one piece may push the total past the limit.
    while (m_pendingBytes > MaximumPendingBytes)
        m_changed.wait(&m_mutex);
    // The data is shared, not copied.
    m_pending.enqueue({data, -1, 0});
    m_pendingBytes += data.size();
    m_changed.wakeAll();
}

QByteArray DownloadDigest::result()
{
    stop(false);
    // Empty when any file could not be read in full.
    return m_lost ? QByteArray() : m_hash.result();
}

void DownloadDigest::stop(bool discardPending)
{
    {
        QMutexLocker locker(&m_mutex);
        m_ending = true;
        m_discarding = discardPending;
        m_changed.wakeAll();
    }
    m_thread->wait();
}

bool DownloadDigest::hashFile(int descriptor, qint64 size)
{
    QFile file;
    // Once opened, the QFile closes the descriptor on return; if opening fails, it is closed here.
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        FileSystem::closeDescriptor(descriptor);
        return false;
    }
    QByteArray piece(int(FilePieceSize), Qt::Uninitialized);
    for (qint64 remaining = size; remaining > 0;) {
        {
            // A digest that nobody will ask for need not be finished.
            QMutexLocker locker(&m_mutex);
            if (m_discarding)
                return false;
        }
        const qint64 read = file.read(piece.data(), qMin(remaining, FilePieceSize));
        // A file shorter than size ends with false.
        if (read <= 0)
            return false;
        m_hash.addData(piece.constData(), int(read));
        remaining -= read;
    }
    return true;
}

void DownloadDigest::hashPending()
{
    QMutexLocker locker(&m_mutex);
    for (;;) {
        while (m_pending.isEmpty() && !m_ending)
            m_changed.wait(&m_mutex);
        // At the end the queue is drained, unless discarding was asked for.
        if (m_pending.isEmpty() || m_discarding)
            return;
        const Piece piece = m_pending.dequeue();
        // Unlocked while hashing, so add and addFile can queue more meanwhile.
        locker.unlock();
        bool hashed = true;
        if (piece.descriptor >= 0)
            hashed = hashFile(piece.descriptor, piece.size);
        else
            m_hash.addData(piece.data);
        locker.relock();
        m_lost = m_lost || !hashed;
        m_pendingBytes -= piece.data.size();
        // Wakes callers of add that are waiting for room.
        m_changed.wakeAll();
    }
}
