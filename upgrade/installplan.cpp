#include "upgrade/installplan.h"

#include <QRegularExpression>

namespace {

const QString stagedPrefix = QStringLiteral(".update-stage-");
const QString backupPrefix = QStringLiteral(".update-backup-");

bool isGivenName(const QString &name, const QString &prefix)
{
    static const QRegularExpression numbers(QStringLiteral("^\\d+-\\d+$"));
    return name.startsWith(prefix) && numbers.match(name.mid(prefix.size())).hasMatch();
}

} // namespace

bool staysInsideInstallation(const QString &path)
{
    if (path.isEmpty() || path.contains(QLatin1Char('\\')) || path.contains(QChar(0))
        || (path.size() >= 2 && path.at(1) == QLatin1Char(':')))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

QString stagedFileName(qint64 processId, int number)
{
    return stagedPrefix + QString::number(processId) + QLatin1Char('-') + QString::number(number);
}

QString backupFileName(qint64 processId, int number)
{
    return backupPrefix + QString::number(processId) + QLatin1Char('-') + QString::number(number);
}

bool isWellFormed(const InstallPlan &plan)
{
    for (const QString &folder : plan.addedFolders) {
        if (!staysInsideInstallation(folder))
            return false;
    }
    for (const InstallPlan::File &file : plan.files) {
        if (!staysInsideInstallation(file.destination) || !isGivenName(file.staged, stagedPrefix)
            || (!file.backup.isEmpty() && !isGivenName(file.backup, backupPrefix)))
            return false;
    }
    return true;
}
