#include "tools/devsupport/testfiles.h"

#include "common/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace TestFiles {

QByteArray read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool write(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray logText(const QString &dataDir, const QString &categoryFolder)
{
    const QDir folder(dataDir + QStringLiteral("/log/") + categoryFolder);
    QByteArray text;
    for (const QString &name : folder.entryList(QDir::Files, QDir::Name))
        text += read(folder.filePath(name));
    return text;
}

QString reportLog(const QString &dataDir)
{
    return QString::fromLocal8Bit(logText(dataDir, QStringLiteral("upgradeReport")));
}

QString reportLog()
{
    return reportLog(appDataDir());
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return bytes;
}

QStringList logMessages(const QString &logText)
{
    // "yyyy/MM/dd hh:mm:ss.zzz " precedes every message.
    constexpr int stampLength = 24;
    QStringList messages;
    for (const QString &line : logText.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        messages << line.mid(stampLength);
    return messages;
}

bool setImmutable(const QString &path, bool immutable)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    int flags = 0;
    bool changed = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    if (changed) {
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        changed = ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(descriptor);
    return changed;
}

} // namespace TestFiles

TestMount::TestMount(const QString &folder, const QString &options)
    : m_folder(folder)
{
    if (!qEnvironmentVariableIsSet("UPDATE_TEST_NAMESPACE")) {
        m_problem = QStringLiteral("the test does not run in a mount namespace of its own");
        return;
    }
    if (!QDir().mkpath(folder)) {
        m_problem = QStringLiteral("cannot create ") + folder;
        return;
    }
    QProcess mount;
    mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), options,
                                          QStringLiteral("tmpfs"), folder});
    m_mounted = mount.waitForFinished(10000) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
    if (!m_mounted)
        m_problem = QStringLiteral("mount failed: ") + QString::fromLocal8Bit(mount.readAllStandardError());
}

TestMount::~TestMount()
{
    if (m_mounted)
        QProcess::execute(QStringLiteral("umount"), {m_folder});
}
