#pragma once

#include "tools/devsupport/testprocess.h"

#include <QProcess>
#include <QString>
#include <QStringList>

// One run of the real update executable, for end-to-end tests on the test's
// own X server. Each run has folders of its own below the folder it is
// given: a temporary folder (TMPDIR: the package folder, and the files from
// which the shared segments' keys derive) and XDG data, configuration and
// cache folders (the log files, the web view's files). So two runs meet only
// where the updater means them to, and nothing of a run lands in the test's
// folders.
class UpdaterRun
{
public:
    UpdaterRun(const QString &executable, const QString &folder);
    // Ends the updater, by PID, if it still runs, and removes the shared
    // segments and semaphores it left behind.
    ~UpdaterRun();
    Q_DISABLE_COPY(UpdaterRun)

    // Adds a variable to the updater's environment; call before start().
    void setEnvironmentVariable(const QString &name, const QString &value);
    bool start(const QStringList &arguments);
    // Starts the updater with the given standard descriptors (0, 1, 2)
    // closed, as a service or a detached script may start it.
    bool startWithClosedDescriptors(const QList<int> &descriptors, const QStringList &arguments);
    // Starts the updater as the child of launcher, a stand-in client that
    // starts its arguments as its child and writes that child's PID into
    // "<launcher>.launched". The updater is then not this test's child: its
    // exit code is unknown.
    bool startThrough(const QString &launcher, const QStringList &arguments);
    // Starts the updater, closes the error box that it must show and waits
    // for it to end with -1; false, with what went wrong, otherwise.
    bool runToFailure(const QStringList &arguments, QString &problem);
    // Waits for the updater's error box and closes it as a user would, with
    // the Enter key on its OK button; false when no box came.
    bool closeErrorBox(int timeoutMs = 60000);
    // True when an error box is showing now.
    bool errorBoxShown() const;
    // Waits until the window shows; false when it did not within the time.
    bool waitForWindow(int timeoutMs = 60000);
    // True when the window is showing now.
    bool windowShown() const;
    // Asks the window to close, as a window manager does for the close
    // button of the title bar, Alt+F4 or the taskbar (WM_DELETE_WINDOW);
    // false when no window shows or the X server could not be told.
    bool closeWindow();
    bool waitForExit(int timeoutMs = 120000);
    bool isRunning() const;
    // The exit code as the system reports it: -1 becomes 255.
    int exitCode() const;
    qint64 pid() const;
    QByteArray standardOutput();
    // The run's temporary folder, where the package goes.
    QString tempDir() const;
    // The "upgradeReport" and "docDebug" logs of this run.
    QString reportLog() const;
    QString transferLog() const;
    // The value of the run's status segment "Updating", read or written as a
    // client beside this run would; false when the segment does not exist.
    bool readStatusMemory(qint32 &value) const;
    bool writeStatusMemory(qint32 value) const;

private:
    bool makeFolders() const;

    QString m_folder;
    TestProcess m_updater;
    // The updater's PID when it runs as the child of a launcher.
    qint64 m_launchedPid = 0;
};

// Reads the status segment "Updating" as a client whose temporary folder is
// tempDir would; false when the segment does not exist.
bool readStatusMemory(const QString &tempDir, qint32 &value);
