#include "tests/support/fakeclient.h"

#include "app/processtable.h"
#include "tools/devsupport/testfiles.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

QByteArray FakeClient::script()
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
    return TestFiles::write(path, script())
           && QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

QString FakeClient::installRestartingParent(const QString &folder)
{
    const QString path = folder + QStringLiteral("/restarter.sh");
    const bool written = TestFiles::write(path, "#!/bin/sh\nwhile true; do \"$1\"; done\n")
                         && QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    return written ? path : QString();
}

QString FakeClient::installLaunchingClient(const QString &folder)
{
    const QString path = folder + QStringLiteral("/Lumacast.exe");
    const bool written = TestFiles::write(path, "#!/bin/sh\n"
                                                "echo $$ > \"$0.pid\"\n"
                                                "sleep 600 &\n"
                                                "echo $! > \"$0.sibling\"\n"
                                                "\"$@\" &\n"
                                                "echo $! > \"$0.launched\"\n"
                                                "wait\n")
                         && QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    return written ? path : QString();
}

FakeClient::FakeClient(const QString &program, const QStringList &arguments)
    : m_program(program)
    , m_process(program, arguments)
{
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

bool FakeClient::start()
{
    for (const char *suffix : {".pid", ".child", ".grandchild"})
        QFile::remove(m_program + QLatin1String(suffix));
    if (!m_process.start())
        return false;
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (pid() > 0 && childPid() > 0 && grandchildPid() > 0)
            return true;
        QThread::msleep(20);
    }
    return false;
}

qint64 FakeClient::pid() const
{
    return readPid(".pid");
}

qint64 FakeClient::childPid() const
{
    return readPid(".child");
}

qint64 FakeClient::grandchildPid() const
{
    return readPid(".grandchild");
}

bool FakeClient::isWhole() const
{
    const qint64 client = pid();
    const qint64 child = childPid();
    const qint64 grandchild = grandchildPid();
    qint64 childParent = 0;
    qint64 grandchildParent = 0;
    for (const ProcessTable::Process &process : ProcessTable::snapshot()) {
        if (process.id == child)
            childParent = process.parentId;
        else if (process.id == grandchild)
            grandchildParent = process.parentId;
    }
    return client > 0 && isProcessRunning(client) && childParent == client && grandchildParent == child;
}

qint64 FakeClient::readPid(const char *suffix) const
{
    return TestFiles::read(m_program + QLatin1String(suffix)).trimmed().toLongLong();
}
