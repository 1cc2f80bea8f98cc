#include "app/clienttermination.h"

#include "app/processtable.h"
#include "app/upgradeparams.h"

#include <QThread>

QString clientProgramPath(const QString &programFolder)
{
    const bool separated = programFolder.isEmpty() || programFolder.endsWith(QLatin1Char('/'))
                           || programFolder.endsWith(QLatin1Char('\\'));
    return programFolder + (separated ? QString() : QStringLiteral("/")) + clientImageName;
}

quint32 findProcessByName(const QString &imageName)
{
    if (imageName.isEmpty())
        return 0;
    return ProcessTable::firstProcessId(imageName.toStdString());
}

bool killProcessByName(const QString &imageName, const UpgradeParams &params)
{
    // Each attempt ends the first process found; others of the same name are
    // handled by the following attempts.
    for (int attempts = params.lumacastKillTryNum; attempts > 0; --attempts) {
        const quint32 processId = findProcessByName(imageName);
        if (processId == 0)
            break;
        ProcessTable::startTreeTermination(processId);
        QThread::sleep(static_cast<unsigned long>(params.lumacastKillTryInterval));
    }
    return findProcessByName(imageName) == 0;
}
