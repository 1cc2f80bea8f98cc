#pragma once

#include <QString>

// A small file system (tmpfs) mounted over a folder while the object lives,
// for tests of a full or read-only disk. Only a test that runs in a mount
// namespace of its own (run-isolated.sh --namespace) may mount anything;
// elsewhere nothing is mounted and problem() says why.
class TestMount
{
public:
    // options as mount -o takes them: "size=2m", "ro".
    TestMount(const QString &folder, const QString &options);
    ~TestMount();
    Q_DISABLE_COPY(TestMount)

    bool isMounted() const { return m_mounted; }
    QString problem() const { return m_problem; }

private:
    QString m_folder;
    bool m_mounted = false;
    QString m_problem;
};
