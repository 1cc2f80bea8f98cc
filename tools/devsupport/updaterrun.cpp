/*
 * Drives one run of the updater for a test. The process gets its own temporary, data, config and
 * cache folders below one folder, and starts directly, through a shell that closes chosen
 * descriptors, or through a launcher whose PID file names the process to follow. Windows are found
 * by title with xdotool; the error box is closed with a Return key press and the main window with
 * a close request sent over XCB. The status memory is the shared segment keyed "Updating" in the
 * run's temporary folder. Once a launcher has reported a PID, pid(), isRunning(), waitForExit()
 * and exitCode() follow that process instead of the direct child.
 */
#include "tools/devsupport/updaterrun.h"

#include "tools/devsupport/ipcleftovers.h"
#include "tools/devsupport/testfiles.h"
#include "tools/devsupport/testprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QSharedMemory>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

// The box title, in English or from the translation beside the executable.
const QString errorBoxTitle = QStringLiteral("^(Error|错误)$");
// Both patterns are anchored, so a title that merely contains one of the forms does not match.
const QString windowTitle = QStringLiteral("^(MainWindow|Lumacast 升级)$");

// Lists the IDs of visible windows whose title matches, one per output line; a search that finds
// nothing or does not end within 10 seconds gives an empty list.
QStringList windowsNamed(const QString &pattern)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--name"), pattern});
    if (!search.waitForFinished(10000))
        return {};
    return QString::fromUtf8(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

xcb_atom_t atomNamed(xcb_connection_t *connection, const char *name)
{
    // With only_if_exists 0 the server creates a missing atom; a failed request gives no reply and
    // so XCB_ATOM_NONE.
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Sends the window the message with which window managers ask a window to
// close; xdotool only knows how to destroy one.
bool sendDeleteWindow(xcb_window_t window)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    bool sent = false;
    if (!xcb_connection_has_error(connection)) {
        xcb_client_message_event_t message = {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atomNamed(connection, "WM_PROTOCOLS");
        message.data.data32[0] = atomNamed(connection, "WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        // With propagation off and an empty event mask, the event goes to the client that created
        // the window.
        xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
        // A round trip: the server has handled the message when it answers.
        xcb_get_input_focus_reply_t *focus = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
        // True only if the round trip answered and both atoms resolved.
        sent = focus && message.type != XCB_ATOM_NONE && message.data.data32[0] != XCB_ATOM_NONE;
        std::free(focus);
    }
    xcb_disconnect(connection);
    return sent;
}

bool xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(10000) && process.exitCode() == 0;
}

// Qt derives the System V keys of a segment and of its lock from files in the
// temporary folder when the key is set and when the segment is attached; a
// client finds the run's segment through the run's temporary folder.
bool accessStatusMemory(const QString &tempDir, const std::function<void(qint32 *)> &access)
{
    // Whether TMPDIR was set is kept apart from its value, so an unset variable is unset again
    // rather than left empty.
    const bool hadTemp = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray ownTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tempDir));
    QSharedMemory memory;
    memory.setKey(QStringLiteral("Updating"));
    // setKey and attach both read TMPDIR, so the run's folder must stay in place until attach
    // returns.
    const bool attached = memory.attach();
    if (hadTemp)
        qputenv("TMPDIR", ownTemp);
    else
        qunsetenv("TMPDIR");
    if (!attached || !memory.lock())
        return false;
    // The segment's first bytes are accessed as one qint32, under the segment's lock.
    access(static_cast<qint32 *>(memory.data()));
    memory.unlock();
    return true;
}

} // namespace

UpdaterRun::UpdaterRun(const QString &executable, const QString &folder)
    : m_folder(folder)
    , m_updater(executable)
{
    // Each variable points below folder: with folder /t/run, TMPDIR is /t/run/tmp and
    // XDG_DATA_HOME is /t/run/data.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QStringList variables = {QStringLiteral("TMPDIR"), QStringLiteral("XDG_DATA_HOME"),
                                   QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("XDG_CACHE_HOME")};
    const QStringList names = {QStringLiteral("tmp"), QStringLiteral("data"), QStringLiteral("config"),
                               QStringLiteral("cache")};
    for (int i = 0; i < variables.size(); ++i)
        environment.insert(variables.at(i), folder + QLatin1Char('/') + names.at(i));
    m_updater.process().setProcessEnvironment(environment);
    // Qt's warnings go to the test's output; standard output is the
    // updater's own.
    m_updater.process().setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

void UpdaterRun::setEnvironmentVariable(const QString &name, const QString &value)
{
    // The environment is read back and set again whole; it takes effect at the next start.
    QProcessEnvironment environment = m_updater.process().processEnvironment();
    environment.insert(name, value);
    m_updater.process().setProcessEnvironment(environment);
}

UpdaterRun::~UpdaterRun()
{
    // The launched process is not this test's child, so its tree is ended first, then the direct
    // child's, which is waited on; IPC leftovers in the run's temporary folder go last.
    if (isProcessRunning(m_launchedPid))
        endProcessTree(m_launchedPid);
    if (m_updater.process().state() != QProcess::NotRunning) {
        endProcessTree(m_updater.pid());
        m_updater.process().waitForFinished(5000);
    }
    removeIpcLeftovers(QFile::encodeName(tempDir()).toStdString());
}

bool UpdaterRun::makeFolders() const
{
    // These names must match those the constructor gives the environment variables.
    for (const char *name : {"tmp", "data", "config", "cache"}) {
        if (!QDir().mkpath(m_folder + QLatin1Char('/') + QLatin1String(name)))
            return false;
    }
    return true;
}

bool UpdaterRun::start(const QStringList &arguments)
{
    m_updater.process().setArguments(arguments);
    return makeFolders() && m_updater.start();
}

bool UpdaterRun::startWithClosedDescriptors(const QList<int> &descriptors, const QStringList &arguments)
{
    // The shell closes them and replaces itself with the updater, which so
    // keeps the shell's PID and is this test's child.
    QString command = QStringLiteral("exec \"$0\" \"$@\"");
    // For descriptors {3, 4} the command becomes exec "$0" "$@" 3<&- 4<&-.
    for (int descriptor : descriptors)
        command += QStringLiteral(" %1<&-").arg(descriptor);
    // With sh -c, the word after the command becomes $0 and the rest $@; program() is read here,
    // before setProgram replaces it.
    m_updater.process().setArguments(QStringList{QStringLiteral("-c"), command, m_updater.process().program()}
                                     + arguments);
    m_updater.process().setProgram(QStringLiteral("/bin/sh"));
    return makeFolders() && m_updater.start();
}

bool UpdaterRun::startThrough(const QString &launcher, const QStringList &arguments)
{
    const QString pidFile = launcher + QStringLiteral(".launched");
    // A file left by an earlier run would give a stale PID at once.
    QFile::remove(pidFile);
    m_updater.process().setArguments(QStringList(m_updater.process().program()) + arguments);
    m_updater.process().setProgram(launcher);
    if (!makeFolders() || !m_updater.start())
        return false;
    const QDeadlineTimer deadline(10000);
    // An empty or partly written file converts to 0, so polling goes on every 20 ms until a
    // positive PID appears or 10 seconds pass.
    while ((m_launchedPid = TestFiles::read(pidFile).trimmed().toLongLong()) <= 0) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

bool UpdaterRun::runToFailure(const QStringList &arguments, QString &problem)
{
    // Each step runs only if the one before succeeded; the first failure names the problem and the
    // report log is appended. Only exit code 255 counts as the expected failure.
    if (!start(arguments))
        problem = QStringLiteral("the updater did not start");
    else if (!closeErrorBox())
        problem = QStringLiteral("no error box came");
    else if (!waitForExit())
        problem = QStringLiteral("the updater did not end");
    else if (exitCode() != 255)
        problem = QStringLiteral("exit code %1").arg(exitCode());
    else
        return true;
    problem += QStringLiteral("; its log:\n") + reportLog();
    return false;
}

bool UpdaterRun::errorBoxShown() const
{
    return !windowsNamed(errorBoxTitle).isEmpty();
}

bool UpdaterRun::closeErrorBox(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QStringList boxes;
    // Polls every 100 ms and gives up early once the updater has ended, since no box can come
    // then.
    while ((boxes = windowsNamed(errorBoxTitle)).isEmpty()) {
        if (deadline.hasExpired() || !isRunning())
            return false;
        QThread::msleep(100);
    }
    // There is no window manager: the box gets the keyboard focus directly.
    return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), boxes.first()})
           && xdotool({QStringLiteral("key"), QStringLiteral("Return")});
}

bool UpdaterRun::waitForWindow(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (windowsNamed(windowTitle).isEmpty()) {
        if (deadline.hasExpired() || !isRunning())
            return false;
        QThread::msleep(100);
    }
    return true;
}

bool UpdaterRun::windowShown() const
{
    return !windowsNamed(windowTitle).isEmpty();
}

bool UpdaterRun::closeWindow()
{
    const QStringList windows = windowsNamed(windowTitle);
    // Only the first matching window is asked to close.
    return !windows.isEmpty() && sendDeleteWindow(windows.first().toUInt());
}

bool UpdaterRun::waitForExit(int timeoutMs)
{
    // A launched process is not this test's child, so its end can only be polled for.
    if (m_launchedPid > 0)
        return waitUntilEnded(m_launchedPid, timeoutMs);
    return m_updater.process().state() == QProcess::NotRunning || m_updater.process().waitForFinished(timeoutMs);
}

bool UpdaterRun::isRunning() const
{
    if (m_launchedPid > 0)
        return isProcessRunning(m_launchedPid);
    // Without an event loop the process's state changes only in a wait; the
    // process table knows at once that it ended.
    return m_updater.process().state() != QProcess::NotRunning && isProcessRunning(m_updater.process().processId());
}

int UpdaterRun::exitCode() const
{
    // -1000 stands for an unknown code: a launched process's code cannot be read, and a crash
    // leaves none.
    if (m_launchedPid > 0)
        return -1000;
    return m_updater.process().exitStatus() == QProcess::NormalExit ? m_updater.process().exitCode() : -1000;
}

qint64 UpdaterRun::pid() const
{
    return m_launchedPid > 0 ? m_launchedPid : m_updater.pid();
}

QByteArray UpdaterRun::standardOutput()
{
    // Reads what has arrived so far and consumes it; a later call returns only newer output.
    return m_updater.process().readAllStandardOutput();
}

QString UpdaterRun::tempDir() const
{
    return m_folder + QStringLiteral("/tmp");
}

QString UpdaterRun::reportLog() const
{
    // With folder /t/run, the report log is read from /t/run/data/update/log/upgradeReport.
    return TestFiles::reportLog(m_folder + QStringLiteral("/data/update"));
}

QString UpdaterRun::transferLog() const
{
    return QString::fromLocal8Bit(TestFiles::logText(m_folder + QStringLiteral("/data/update"), QStringLiteral("docDebug")));
}

bool UpdaterRun::readStatusMemory(qint32 &value) const
{
    // The qualified name calls the free function, not this member.
    return ::readStatusMemory(tempDir(), value);
}

bool UpdaterRun::writeStatusMemory(qint32 value) const
{
    return accessStatusMemory(tempDir(), [&](qint32 *data) { *data = value; });
}

bool readStatusMemory(const QString &tempDir, qint32 &value)
{
    return accessStatusMemory(tempDir, [&](qint32 *data) { value = *data; });
}
