#pragma once

#include "tools/devsupport/testprocess.h"

#include <QString>
#include <QStringList>

// A stand-in for the client, by default named "Lumacast.exe", which is then
// its process name: it starts a child and a grandchild and waits. Each of the
// three writes its process ID into a file beside the client ("NAME.pid",
// "NAME.child", "NAME.grandchild"), and the client appends a "start" line and
// then its arguments, one per line, to "NAME.args". On Linux it is a shell
// script, on Windows a small program.
class FakeClient
{
public:
    // Writes the client into folder; false when it cannot be written.
    static bool install(const QString &folder, const QString &name = QStringLiteral("Lumacast.exe"));
    // The client's bytes, for packages that carry a new client.
    static QByteArray program();
    // Writes into folder a program that starts the program given as its
    // argument again and again, as soon as it ends: a client that cannot be
    // terminated for good. Returns its path, empty on failure.
    static QString installRestartingParent(const QString &folder);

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
