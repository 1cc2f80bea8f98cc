/*
 * Reruns the current test function in a child copy of the test program, which an environment
 * variable marks so that it runs the function instead of starting another child. runCurrentTest()
 * builds a temporary root with home, XDG, temporary and runtime folders, points the child's
 * environment at them, passes the function name as the only argument and waits within time limits.
 * The child's merged output comes back to the caller, and the System V leftovers keyed under the
 * root are removed before the folder goes.
 */
#include "tests/support/freshprocess.h"

#include "common/logger.h"
#include "tools/devsupport/ipcleftovers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

const char *const childVariable = "UPDATE_TEST_FRESH_PROCESS";

} // namespace

namespace FreshProcess {

bool isChild()
{
    return qEnvironmentVariableIsSet(childVariable);
}

bool runCurrentTest(QString &output)
{
    QTemporaryDir root;
    if (!root.isValid()) {
        output = root.errorString();
        return false;
    }
    const QString home = root.filePath(QStringLiteral("home"));
    const QStringList folders = {home + QStringLiteral("/.local/share"), home + QStringLiteral("/.config"),
                                 home + QStringLiteral("/.cache"), root.filePath(QStringLiteral("tmp")),
                                 root.filePath(QStringLiteral("runtime"))};
    for (const QString &folder : folders) {
        if (!QDir().mkpath(folder)) {
            output = QStringLiteral("cannot make ") + folder;
            return false;
        }
    }
    // Restricts the runtime folder to its owner, the 0700 mode that the XDG base directory rules
    // ask of XDG_RUNTIME_DIR.
    if (!QFile::setPermissions(folders.at(4), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        output = QStringLiteral("cannot restrict ") + folders.at(4);
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(childVariable), QStringLiteral("1"));
    environment.insert(QStringLiteral("UPDATE_TEST_FOLDERS"), root.path());
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folders.at(0));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folders.at(1));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), folders.at(2));
    environment.insert(QStringLiteral("TMPDIR"), folders.at(3));
    environment.insert(QStringLiteral("TEMP"), folders.at(3));
    environment.insert(QStringLiteral("TMP"), folders.at(3));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folders.at(4));
    // Windows takes the application data folder from the user's profile, not
    // from the environment: the child, a copy of this program, shares it with
    // this process and with the children before it, so it starts empty.
    QDir(appDataDir()).removeRecursively();

    QString function = QString::fromLatin1(QTest::currentTestFunction());
    // QtTest selects one data row by "function:tag"; for example, function "load" with tag "empty"
    // becomes "load:empty".
    if (const char *tag = QTest::currentDataTag())
        function += QLatin1Char(':') + QString::fromLatin1(tag);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {function});
    // Allows 30 s to start and 5 min to finish; on a timeout the child is killed and given 10 s
    // more to end, so its output can still be read.
    const bool ended = child.waitForStarted(30000) && child.waitForFinished(300000);
    if (!ended)
        child.kill();
    child.waitForFinished(10000);
    output = QString::fromLocal8Bit(child.readAll());
    // Runs while the root still exists, since the QTemporaryDir deletes it on return.
    removeIpcLeftovers(QFile::encodeName(root.path()).toStdString());
    // A crash counts as a failure even when the exit code reads 0.
    return ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

} // namespace FreshProcess
