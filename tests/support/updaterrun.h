#pragma once

#include "tests/support/testprocess.h"

#include <QProcess>
#include <QString>
#include <QStringList>

// One run of the real update executable, for end-to-end tests on the test's
// own X server. Each run gets a data folder of its own (XDG_DATA_HOME), so
// its log files are its own; TMPDIR, and with it the package folder and the
// shared memory keys, is the test's.
class UpdaterRun
{
public:
    // The updater is ended, by PID, if it still runs when the object goes.
    UpdaterRun(const QString &executable, const QString &dataDir);
    Q_DISABLE_COPY(UpdaterRun)

    // Adds a variable to the updater's environment; call before start().
    void setEnvironmentVariable(const QString &name, const QString &value);
    bool start(const QStringList &arguments);
    // Waits for the updater's error box and closes it as a user would, with
    // the Enter key on its OK button; false when no box came.
    bool closeErrorBox(int timeoutMs = 60000);
    // True when an error box is showing now.
    bool errorBoxShown() const;
    // Waits until the window shows; false when it did not within the time.
    bool waitForWindow(int timeoutMs = 60000);
    bool waitForExit(int timeoutMs = 120000);
    // The exit code as the system reports it: -1 becomes 255.
    int exitCode() const;
    qint64 pid() const;
    QByteArray standardOutput();
    // The "upgradeReport" and "docDebug" logs of this run.
    QString reportLog() const;
    QString transferLog() const;

private:
    QString m_dataDir;
    TestProcess m_updater;
};

// Reads or writes the value of the status segment "Updating" as another
// process (the client) would; false when the segment does not exist.
bool readStatusMemory(qint32 &value);
bool writeStatusMemory(qint32 value);
