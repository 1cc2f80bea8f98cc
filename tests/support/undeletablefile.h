#pragma once

#include <QString>

#include <memory>

// Keeps a file from being removed for as long as the object lives, the way
// the system does it to the updater in the field: on Windows a handle that
// shares no deletion (an indexer, a virus scanner, a running program), on
// Linux the file system's immutable flag (root only). What the system says
// then is TestPlatform::undeletableFileText().
class UndeletableFile
{
public:
    explicit UndeletableFile(const QString &path);
    ~UndeletableFile();
    Q_DISABLE_COPY(UndeletableFile)

    // False, with problem() saying why, where this system or process
    // cannot keep the file.
    bool isHeld() const { return m_hold != nullptr; }
    QString problem() const { return m_problem; }
    // Lets the file go before the object does.
    void release();

private:
    QString m_path;
    QString m_problem;
    struct Hold;
    std::unique_ptr<Hold> m_hold;
};
