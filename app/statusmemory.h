#pragma once

#include <QSharedMemory>
#include <QString>

// Selects a shared segment; "Updating" is the only one.
namespace SharedMemoryType {
enum Value : int {
    Updating = 0,
};
}

// The shared segment "Updating" through which other processes, the client
// above all, learn whether an update runs: a 32-bit integer at offset 0, 1
// while an update runs and 0 once it has finished. Every access holds the
// segment's lock. The process-wide instance is never destroyed, so the segment
// stays attached until the process ends.
class CStatusMemory
{
public:
    static CStatusMemory *instance();

    bool attach(int type);
    // Creates the segment with size bytes and writes 0 into it.
    bool create(int type, QString &error, int size);
    bool setData(int type, qint32 value, QString &error);
    bool getData(int type, qint32 &value, QString &error);
    // True, with the text "lumacast updating", while the value is not 0.
    bool isUpdating(QString &text);

private:
    CStatusMemory();
    Q_DISABLE_COPY(CStatusMemory)

    // Writes or reads the value under the segment's lock; operation names the
    // caller in the error text of a missing data pointer.
    bool access(const char *operation, const qint32 *write, qint32 *read, QString &error);

    QSharedMemory m_memory;
};
