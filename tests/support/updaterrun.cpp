/*
 * Runs the updater as a child process with XDG_DATA_HOME set to the test's data folder. It finds
 * the updater's windows by title through xdotool and answers an error box by focusing it and
 * pressing Return. The logs are read from the update folder below the data folder. A 32-bit status
 * is read or written, under its lock, in the shared memory named Updating. Environment changes
 * count only for a start() that follows them.
 */
#include "tests/support/updaterrun.h"

#include "tests/support/testfiles.h"
#include "tests/support/testprocess.h"

#include <QDeadlineTimer>
#include <QSharedMemory>

#include <functional>

namespace {

// The box title, in English or from the translation beside the executable.
const QString errorBoxTitle = QStringLiteral("^(Error|错误)$");

// Returns the identifiers of the matching visible windows, one per output line. A search that
// cannot start, or does not finish within ten seconds, gives none.
QStringList windowsNamed(const QString &pattern)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--name"), pattern});
    if (!search.waitForFinished(10000))
        return {};
    return QString::fromUtf8(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(10000) && process.exitCode() == 0;
}

} // namespace

UpdaterRun::UpdaterRun(const QString &executable, const QString &dataDir)
    : m_dataDir(dataDir)
    , m_updater(executable)
{
    // Copied from this process's environment once, here; setEnvironmentVariable() adds to this
    // copy.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataDir);
    m_updater.process().setProcessEnvironment(environment);
    // Qt's warnings go to the test's output; standard output is the
    // updater's own.
    m_updater.process().setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

void UpdaterRun::setEnvironmentVariable(const QString &name, const QString &value)
{
    QProcessEnvironment environment = m_updater.process().processEnvironment();
    environment.insert(name, value);
    m_updater.process().setProcessEnvironment(environment);
}

bool UpdaterRun::start(const QStringList &arguments)
{
    m_updater.process().setArguments(arguments);
    return m_updater.start();
}

bool UpdaterRun::errorBoxShown() const
{
    return !windowsNamed(errorBoxTitle).isEmpty();
}

bool UpdaterRun::closeErrorBox(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QStringList boxes;
    // Waiting for the end notices an updater that ended meanwhile; its state
    // alone would not change without an event loop.
    while ((boxes = windowsNamed(errorBoxTitle)).isEmpty()) {
        // Each round runs one search, which can take up to ten seconds, and waits up to 100 ms.
        // The deadline is checked only between rounds, so the wait can run past it by up to one
        // round.
        if (deadline.hasExpired() || m_updater.process().state() == QProcess::NotRunning
            || m_updater.process().waitForFinished(100))
            return false;
    }
    // There is no window manager: the box gets the keyboard focus directly.
    return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), boxes.first()})
           && xdotool({QStringLiteral("key"), QStringLiteral("Return")});
}

bool UpdaterRun::waitForWindow(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (windowsNamed(QStringLiteral("^(MainWindow|Lumacast 升级)$")).isEmpty()) {
        if (deadline.hasExpired() || m_updater.process().state() == QProcess::NotRunning
            || m_updater.process().waitForFinished(100))
            return false;
    }
    return true;
}

bool UpdaterRun::waitForExit(int timeoutMs)
{
    // The state is checked first because waitForFinished() answers false for a process that is no
    // longer running.
    return m_updater.process().state() == QProcess::NotRunning || m_updater.process().waitForFinished(timeoutMs);
}

int UpdaterRun::exitCode() const
{
    // -1000 marks an updater that crashed or was killed, for which exitCode() has no meaningful
    // value.
    return m_updater.process().exitStatus() == QProcess::NormalExit ? m_updater.process().exitCode() : -1000;
}

qint64 UpdaterRun::pid() const
{
    return m_updater.pid();
}

QByteArray UpdaterRun::standardOutput()
{
    // Not const because reading takes the output out of the process's buffer, so a second call
    // returns only what came after the first.
    return m_updater.process().readAllStandardOutput();
}

QString UpdaterRun::reportLog() const
{
    return QString::fromLocal8Bit(TestFiles::logText(m_dataDir + QStringLiteral("/update"), QStringLiteral("upgradeReport")));
}

QString UpdaterRun::transferLog() const
{
    return QString::fromLocal8Bit(TestFiles::logText(m_dataDir + QStringLiteral("/update"), QStringLiteral("docDebug")));
}

namespace {

bool accessStatusMemory(const std::function<void(qint32 *)> &access)
{
    QSharedMemory memory(QStringLiteral("Updating"));
    // False when no process has created the segment or its lock cannot be taken. The segment is
    // detached when memory goes out of scope.
    if (!memory.attach() || !memory.lock())
        return false;
    access(static_cast<qint32 *>(memory.data()));
    memory.unlock();
    return true;
}

} // namespace

bool readStatusMemory(qint32 &value)
{
    return accessStatusMemory([&](qint32 *data) { value = *data; });
}

bool writeStatusMemory(qint32 value)
{
    return accessStatusMemory([&](qint32 *data) { *data = value; });
}
