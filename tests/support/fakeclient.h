#pragma once

#include "tools/devsupport/testprocess.h"

#include <QString>
#include <QStringList>

// A stand-in for the client: an executable shell script (by default named
// "Lumacast.exe", which is then its process name) that starts a child and a
// grandchild and waits. Each of the three writes its PID into a file beside
// the script ("NAME.pid", "NAME.child", "NAME.grandchild"), and the script
// appends a "start" line and then its arguments, one per line, to "NAME.args".
class FakeClient
{
public:
    // Writes the script into folder; false when it cannot be written.
    static bool install(const QString &folder, const QString &name = QStringLiteral("Lumacast.exe"));
    // The script's text, for packages that carry a new client.
    static QByteArray script();
    // Writes into folder a script that starts the program given as its
    // argument again and again, as soon as it ends: a client that cannot be
    // terminated for good. Returns the script's path, empty on failure.
    static QString installRestartingParent(const QString &folder);
    // Writes into folder a client named "Lumacast.exe" that starts a child of
    // its own ("sleep 600", its PID in "Lumacast.exe.sibling") and then its
    // arguments as a program, as its child ("Lumacast.exe.launched"), and
    // waits. Returns the script's path, empty on failure.
    static QString installLaunchingClient(const QString &folder);

    explicit FakeClient(const QString &program, const QStringList &arguments = {});
    // Ends the script's processes that still run, also those of a later start
    // by someone else (the updater restarting the client).
    ~FakeClient();
    Q_DISABLE_COPY(FakeClient)

    // Starts the script and waits until its child and grandchild run.
    bool start();
    // The PIDs of the latest start of the script, by whomever.
    qint64 pid() const;
    qint64 childPid() const;
    qint64 grandchildPid() const;
    // True when the latest start runs with its child and grandchild, so that
    // ending it ends all three.
    bool isWhole() const;

private:
    qint64 readPid(const char *suffix) const;

    QString m_program;
    TestProcess m_process;
};
