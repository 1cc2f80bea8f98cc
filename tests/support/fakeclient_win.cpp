#include "tests/support/fakeclient.h"

#include "app/processtable.h"
#include "tools/devsupport/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// The stand-ins are copies of one small program (fakeclientprogram_win.cpp),
// which the build puts at FAKE_CLIENT_PROGRAM; each copy's file name says
// what it does.

namespace {

const QString helperName = QStringLiteral("fakeclient-helper.exe");

bool copyProgram(const QString &path)
{
    QFile::remove(path);
    return QDir().mkpath(QFileInfo(path).path()) && QFile::copy(QStringLiteral(FAKE_CLIENT_PROGRAM), path);
}

} // namespace

QByteArray FakeClient::program()
{
    return TestFiles::read(QStringLiteral(FAKE_CLIENT_PROGRAM));
}

bool FakeClient::install(const QString &folder, const QString &name)
{
    return copyProgram(folder + QLatin1Char('/') + name) && copyProgram(folder + QLatin1Char('/') + helperName);
}

QString FakeClient::installRestartingParent(const QString &folder)
{
    const QString path = folder + QStringLiteral("/restarter.exe");
    return copyProgram(path) ? path : QString();
}

FakeClient::~FakeClient()
{
    // The ID files may be stale; only processes that still run a copy of
    // this client, or its helper, are ours to end.
    const std::string clientName = QFileInfo(m_program).fileName().toStdString();
    const std::vector<ProcessTable::Process> processes = ProcessTable::snapshot();
    for (const qint64 pid : {pid(), childPid(), grandchildPid()}) {
        for (const ProcessTable::Process &process : processes) {
            if (qint64(process.id) == pid
                && (process.imageName == clientName || process.imageName == helperName.toStdString()))
                endProcessTree(pid);
        }
    }
}
