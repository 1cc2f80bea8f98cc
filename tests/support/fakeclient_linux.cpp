#include "tests/support/fakeclient.h"

#include "tools/devsupport/testfiles.h"

#include <QFile>

// The stand-ins are shell scripts: the kernel names a script's process
// after the script's file, as it does a program's.

QByteArray FakeClient::program()
{
    return QByteArrayLiteral(
        "#!/bin/sh\n"
        "# Stand-in for the client: records its arguments and PIDs, then waits.\n"
        "{ echo start; for argument in \"$@\"; do echo \"$argument\"; done; } >> \"$0.args\"\n"
        "echo $$ > \"$0.pid\"\n"
        "sh -c 'echo $$ > \"$0.child\"; sleep 600 & echo $! > \"$0.grandchild\"; wait' \"$0\" &\n"
        "wait\n");
}

bool FakeClient::install(const QString &folder, const QString &name)
{
    const QString path = folder + QLatin1Char('/') + name;
    return TestFiles::write(path, program())
           && QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

QString FakeClient::installRestartingParent(const QString &folder)
{
    const QString path = folder + QStringLiteral("/restarter.sh");
    const bool written = TestFiles::write(path, "#!/bin/sh\nwhile true; do \"$1\"; done\n")
                         && QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    return written ? path : QString();
}

FakeClient::~FakeClient()
{
    // The PID files may be stale; only processes that still run this script,
    // or the grandchild's sleep, are ours to end.
    for (const qint64 pid : {pid(), childPid(), grandchildPid()}) {
        const QByteArray commandLine = TestFiles::read(QStringLiteral("/proc/%1/cmdline").arg(pid));
        const bool ours = commandLine.contains(QFile::encodeName(m_program))
                          || commandLine == QByteArray("sleep\0" "600\0", 10);
        if (ours && isProcessRunning(pid))
            endProcessTree(pid);
    }
}
