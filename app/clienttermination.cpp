/*
 * Finds and forcibly ends the client's processes by exact image name, and builds the path from
 * which the client is started again. Every lookup takes a new ProcessTable snapshot.
 * killProcessByName ends the first match in each snapshot, together with its tree, through
 * ProcessTree. It then waits through a callback, which the two-argument form fills with a blocking
 * sleep.
 */
#include "app/clienttermination.h"

#include "app/processtable.h"
#include "app/processtree.h"
#include "app/upgradeparams.h"

#include <QThread>

namespace {

const ProcessTable::Process *firstNamed(const std::vector<ProcessTable::Process> &processes, const QString &imageName)
{
    const std::string name = imageName.toStdString();
    for (const ProcessTable::Process &process : processes) {
        if (process.imageName == name)
            return &process;
    }
    return nullptr;
}

} // namespace

QString clientProgramPath(const QString &programFolder)
{
    // Example: "C:/Lumacast" becomes "C:/Lumacast/Lumacast.exe", while "C:/Lumacast/" and an empty
    // folder get no separator added.
    const bool separated = programFolder.isEmpty() || programFolder.endsWith(QLatin1Char('/'))
                           || programFolder.endsWith(QLatin1Char('\\'));
    return programFolder + (separated ? QString() : QStringLiteral("/")) + clientImageName;
}

quint32 findProcessByName(const QString &imageName)
{
    if (imageName.isEmpty())
        return 0;
    const std::vector<ProcessTable::Process> processes = ProcessTable::snapshot();
    const ProcessTable::Process *found = firstNamed(processes, imageName);
    return found ? found->id : 0;
}

bool killProcessByName(const QString &imageName, const UpgradeParams &params)
{
    return killProcessByName(imageName, params, [](int seconds) { QThread::sleep(static_cast<unsigned long>(seconds)); });
}

bool killProcessByName(const QString &imageName, const UpgradeParams &params, const std::function<void(int)> &wait)
{
    if (imageName.isEmpty())
        return true;
    // Each attempt ends the first process found, with its tree; others of the
    // same name are handled by the following attempts.
    for (int attempts = params.lumacastKillTryNum; attempts > 0; --attempts) {
        const std::vector<ProcessTable::Process> processes = ProcessTable::snapshot();
        const ProcessTable::Process *found = firstNamed(processes, imageName);
        if (!found)
            break;
        ProcessTree::terminate(processes, found->id);
        wait(params.lumacastKillTryInterval);
    }
    // Success comes from one last lookup, not from the loop: with two clients running and a single
    // attempt, one client is still running, so the result is false.
    return findProcessByName(imageName) == 0;
}
