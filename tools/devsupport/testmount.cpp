/*
 * Mounts a tmpfs with the given options over a folder, but only when UPDATE_TEST_NAMESPACE is set,
 * and unmounts it when the object goes.
 */
#include "tools/devsupport/testmount.h"

#include <QDir>
#include <QProcess>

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
    // Counts as mounted only when mount ended normally with code 0 within 10 seconds; otherwise
    // the problem carries what mount wrote to standard error.
    m_mounted = mount.waitForFinished(10000) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
    if (!m_mounted)
        m_problem = QStringLiteral("mount failed: ") + QString::fromLocal8Bit(mount.readAllStandardError());
}

TestMount::~TestMount()
{
    // Only a mount that this object made is undone.
    if (m_mounted)
        QProcess::execute(QStringLiteral("umount"), {m_folder});
}
