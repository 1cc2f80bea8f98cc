#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// File helpers shared by the tests.
namespace TestFiles {

QByteArray read(const QString &path);
// Writes the bytes, creating missing folders; false on any failure.
bool write(const QString &path, const QByteArray &bytes);
// All log files of one category folder below dataDir + "/log/", oldest first,
// concatenated.
QByteArray logText(const QString &dataDir, const QString &categoryFolder);
// The "upgradeReport" log below dataDir, or of this process.
QString reportLog(const QString &dataDir);
QString reportLog();

// Bytes that do not compress.
QByteArray randomBytes(int size);

// The lines of a log text without their time stamps: "[TAG] message".
QStringList logMessages(const QString &logText);

// Makes a file one that nobody, not even root, can remove or change (the
// file system's immutable flag), or takes the flag away again. False where
// the file system or the process's rights do not allow it.
bool setImmutable(const QString &path, bool immutable);

} // namespace TestFiles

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
