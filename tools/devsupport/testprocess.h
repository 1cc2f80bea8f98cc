#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// A process that the test starts; whatever is left of its process tree is
// ended, by PID, when the object goes.
class TestProcess
{
public:
    explicit TestProcess(const QString &program, const QStringList &arguments = {});
    ~TestProcess();
    Q_DISABLE_COPY(TestProcess)

    bool start();
    qint64 pid() const;
    QProcess &process();
    const QProcess &process() const;

private:
    QProcess m_process;
};

// True while the process exists and has not ended (a zombie has ended).
bool isProcessRunning(qint64 pid);
// Polls until the process has ended or timeoutMs passed.
bool waitUntilEnded(qint64 pid, int timeoutMs);
// Ends a process that this test started, with all its descendants, also
// those that it starts meanwhile.
void endProcessTree(qint64 pid);
