/*
 * Keeps the update flag in the Qt shared segment keyed "Updating", through one process-wide object
 * made on first use. create makes the segment and writes 0 into it. setData attaches on demand
 * before it writes. isUpdating attaches before it reads through getData. Every read or write
 * passes through access, which takes the segment lock, copies four bytes at the start of the data,
 * and unlocks on each path. Any type other than Updating is refused, with a fixed error text where
 * the method takes an error string.
 */
#include "app/statusmemory.h"

#include <cstring>

namespace {
CStatusMemory *statusMemory = nullptr;

QString unknownTypeText()
{
    return QStringLiteral("Not found SharedMemory Type");
}
} // namespace

CStatusMemory::CStatusMemory()
{
    m_memory.setKey(QStringLiteral("Updating"));
}

CStatusMemory *CStatusMemory::instance()
{
    if (!statusMemory)
        statusMemory = new CStatusMemory;
    return statusMemory;
}

bool CStatusMemory::attach(int type)
{
    if (type != SharedMemoryType::Updating)
        return false;
    if (m_memory.isAttached())
        return true;
    return m_memory.attach(QSharedMemory::ReadWrite);
}

bool CStatusMemory::create(int type, QString &error, int size)
{
    if (type != SharedMemoryType::Updating) {
        error = unknownTypeText();
        return false;
    }
    // QSharedMemory::create returns false when a segment with this key already exists.
    if (!m_memory.create(size, QSharedMemory::ReadWrite))
        return false;
    const qint32 notUpdating = 0;
    return access("create", &notUpdating, nullptr, error);
}

bool CStatusMemory::setData(int type, qint32 value, QString &error)
{
    if (type != SharedMemoryType::Updating) {
        error = unknownTypeText();
        return false;
    }
    if (!m_memory.isAttached() && !m_memory.attach(QSharedMemory::ReadWrite)) {
        error = m_memory.errorString();
        return false;
    }
    return access("setData", &value, nullptr, error);
}

bool CStatusMemory::getData(int type, qint32 &value, QString &error)
{
    if (type != SharedMemoryType::Updating) {
        error = unknownTypeText();
        return false;
    }
    return access("getData", nullptr, &value, error);
}

bool CStatusMemory::isUpdating(QString &text)
{
    if (!attach(SharedMemoryType::Updating))
        return false;
    qint32 value = 0;
    if (!getData(SharedMemoryType::Updating, value, text))
        return false;
    // Zero, including the value that create writes, means that no update runs.
    if (value == 0)
        return false;
    text = QStringLiteral("lumacast updating");
    return true;
}

bool CStatusMemory::access(const char *operation, const qint32 *write, qint32 *read, QString &error)
{
    if (!m_memory.lock()) {
        error = m_memory.errorString();
        return false;
    }
    void *data = m_memory.data();
    if (!data) {
        error = QLatin1String(operation) + QStringLiteral(":Memory data is Null");
        // Unlocks before returning, so that a missing data pointer does not leave the segment
        // locked for other processes.
        m_memory.unlock();
        return false;
    }
    if (write)
        std::memcpy(data, write, sizeof(qint32));
    if (read)
        std::memcpy(read, data, sizeof(qint32));
    m_memory.unlock();
    return true;
}
