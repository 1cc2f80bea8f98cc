/*
 * Implements TestPlatform on Linux. Each failure text is qt_error_string() of the errno that the
 * provoked call gives, and the helpers use chmod, chown, /proc/self/fd and the thread's capability
 * sets. ReadBlock takes all permissions away from the file. When the thread holds rights that pass
 * over permissions, ReadBlock drops them from the effective set and its destructor raises them
 * again.
 */
#include "tests/support/testplatform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace TestPlatform {

QString missingFileText()
{
    return qt_error_string(ENOENT);
}

QString fileExistsText()
{
    return qt_error_string(EEXIST);
}

QString entryExistsText()
{
    return qt_error_string(EEXIST);
}

QString folderNotEmptyText()
{
    return qt_error_string(ENOTEMPTY);
}

QString missingFolderText()
{
    return qt_error_string(ENOENT);
}

QString folderOpenedAsFileText()
{
    return qt_error_string(EISDIR);
}

QString linkRefusedText()
{
    // O_NOFOLLOW's answer.
    return qt_error_string(ELOOP);
}

QString undeletableFileText()
{
    // The immutable flag's answer.
    return qt_error_string(EPERM);
}

bool letOthersWrite(const QString &path, QString &reason)
{
    if (QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteOther))
        return true;
    reason = qt_error_string(errno);
    return false;
}

bool giveToAnotherUser(const QString &path, QString &reason)
{
    // Checked first, so that a process that is not root gets a plain reason instead of the error
    // chown would give.
    if (::geteuid() != 0) {
        reason = QStringLiteral("giving a file to another user takes root");
        return false;
    }
    if (::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0)
        return true;
    reason = qt_error_string(errno);
    return false;
}

QString anotherOwnerText()
{
    // Names the effective user, the one this process ran as when giveToAnotherUser() called chown
    // with 65534.
    return QStringLiteral("owned by user 65534, not by user %1").arg(::geteuid());
}

bool isOpenInThisProcess(const QString &path)
{
    // Each entry of /proc/self/fd is a link to what that descriptor has open. Comparing canonical
    // paths lets a file opened through a link or a relative path still match.
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &descriptor : descriptors.entryList(QDir::Files | QDir::System)) {
        if (QFileInfo(descriptors.filePath(descriptor)).symLinkTarget() == target)
            return true;
    }
    return false;
}

bool isWine()
{
    return false;
}

namespace {

// The rights with which root reads and searches whatever the permissions say.
constexpr quint32 overridingRights = (1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH);

// Reads or sets the calling thread's capability sets; data[0] holds rights 0 to 31, where both
// overriding rights lie.
bool capabilities(__user_cap_data_struct (&data)[2], bool set)
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

} // namespace

ReadBlock::ReadBlock(const QString &path)
    : m_path(path)
{
    if (!QFile::setPermissions(path, QFileDevice::Permissions())) {
        m_problem = QStringLiteral("cannot take the permissions of %1 away").arg(path);
        return;
    }
    __user_cap_data_struct data[2] = {};
    // A thread without either right needs nothing more: the permissions alone block it, and
    // m_state stays 0.
    if (!capabilities(data, false) || (data[0].effective & overridingRights) == 0)
        return;
    m_state = data[0].effective & overridingRights;
    // Only the effective set loses the rights. They stay permitted, which is what lets the
    // destructor raise them again.
    data[0].effective &= ~overridingRights;
    if (!capabilities(data, true)) {
        m_problem = QStringLiteral("cannot give up the rights that pass over permissions: %1").arg(qt_error_string(errno));
        m_state = 0;
    }
}

ReadBlock::~ReadBlock()
{
    if (m_state != 0) {
        __user_cap_data_struct data[2] = {};
        if (capabilities(data, false)) {
            data[0].effective |= quint32(m_state);
            capabilities(data, true);
        }
    }
}

bool ReadBlock::isBlocking(QString &problem) const
{
    problem = m_problem;
    if (!problem.isEmpty())
        return false;
    // Probes by opening the file; only a successful open counts as the block failing.
    QFile probe(m_path);
    if (!probe.open(QIODevice::ReadOnly))
        return true;
    problem = QStringLiteral("%1 can still be read").arg(m_path);
    return false;
}

} // namespace TestPlatform
