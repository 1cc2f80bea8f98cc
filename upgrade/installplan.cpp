/*
 * Builds the hidden scratch names that an update gives its staged and backup files, recognizes
 * them again, and checks that the paths of a plan cannot leave the installation. A name is a fixed
 * prefix, a random 64-bit token written as 16 lowercase hex digits, a dash and a number.
 * isGivenName checks that shape, and isScratchNameOf narrows it to one run's token. isWellFormed
 * applies the path test and the name test to every entry of a plan.
 */
#include "upgrade/installplan.h"

#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

const QString stagedPrefix = QStringLiteral(".update-stage-");
const QString backupPrefix = QStringLiteral(".update-backup-");

// The token in hexadecimal digits (process IDs in the names of earlier
// versions are digits too), a "-" and the number.
bool isGivenName(const QString &name, const QString &prefix)
{
    // The whole rest after the prefix must match, so ".update-stage-00ab-3" passes, while
    // ".update-stage-00ab-", ".update-stage-00AB-3" and anything with a "/" fail; the expression
    // is built only once.
    static const QRegularExpression tokenAndNumber(QStringLiteral("^[0-9a-f]+-\\d+$"));
    return name.startsWith(prefix) && tokenAndNumber.match(name.mid(prefix.size())).hasMatch();
}

} // namespace

QString newRunToken()
{
    // Width 16 with fill '0' keeps leading zeros, so 0x1f becomes "000000000000001f" and every
    // token has the same length; the system generator gives values that differ across restarts.
    return QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
}

QString stagedFileName(const QString &runToken, int number)
{
    return stagedPrefix + runToken + QLatin1Char('-') + QString::number(number);
}

QString backupFileName(const QString &runToken, int number)
{
    return backupPrefix + runToken + QLatin1Char('-') + QString::number(number);
}

bool isScratchName(const QString &fileName)
{
    return isGivenName(fileName, stagedPrefix) || isGivenName(fileName, backupPrefix);
}

bool isScratchNameOf(const QString &fileName, const QString &runToken)
{
    const QString tokenPart = runToken + QLatin1Char('-');
    // The token is tested together with its dash, so the token "ab" does not claim "…-abc-1";
    // isScratchName first makes sure the rest of the name has the full shape.
    return isScratchName(fileName)
           && (fileName.startsWith(stagedPrefix + tokenPart) || fileName.startsWith(backupPrefix + tokenPart));
}

bool staysInsideInstallation(const QString &path)
{
    // Rejects an empty path, backslashes, NUL characters and a second character ':' as in "C:x"; a
    // leading "/" is caught below as an empty first component.
    if (path.isEmpty() || path.contains(QLatin1Char('\\')) || path.contains(QChar(0))
        || (path.size() >= 2 && path.at(1) == QLatin1Char(':')))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        // Empty components come from a leading or trailing "/" and from "//".
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

bool isWellFormed(const InstallPlan &plan, const QString &installDir)
{
    for (const InstallPlan::MadeFolder &folder : plan.madeInstallationFolders) {
        // Appending "/" keeps "/opt/a" from counting as a parent of "/opt/ab".
        if (folder.path != installDir && !installDir.startsWith(folder.path + QLatin1Char('/')))
            return false;
    }
    for (const QString &folder : plan.addedFolders) {
        if (!staysInsideInstallation(folder))
            return false;
    }
    for (const InstallPlan::File &file : plan.files) {
        // Staged names are required for every file, while a backup name is checked only when one
        // is present, because an added file has none.
        if (!staysInsideInstallation(file.destination) || !isGivenName(file.staged, stagedPrefix)
            || (!file.backup.isEmpty() && !isGivenName(file.backup, backupPrefix)))
            return false;
    }
    return true;
}
