#include "upgrade/installtransaction.h"

#include "common/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// A link counts as present even when what it points to is gone.
bool isPresent(const QFileInfo &entry)
{
    return entry.exists() || entry.isSymLink();
}

} // namespace

QString InstallTransaction::backupPath(const QString &destination)
{
    // A hidden name in the file's folder that nothing else uses, now or
    // earlier in this run. It does not repeat the file's name, which may
    // already be as long as names can be.
    const QString prefix = QFileInfo(destination).path() + QStringLiteral("/.update-backup-")
                           + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-');
    QString candidate;
    do
        candidate = prefix + QString::number(++m_backupCount);
    while (isPresent(QFileInfo(candidate)));
    return candidate;
}

bool InstallTransaction::makeFolder(const QString &path)
{
    QStringList missing;
    for (QString folder = QDir::cleanPath(QDir(path).absolutePath()); !isPresent(QFileInfo(folder));) {
        missing.prepend(folder);
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            break;
        folder = parent;
    }
    for (const QString &folder : qAsConst(missing)) {
        if (!QDir().mkdir(folder))
            return false;
        m_addedFolders.append(folder);
    }
    return QFileInfo(path).isDir();
}

bool InstallTransaction::copyFile(const QString &source, const QString &destination)
{
    const QFileInfo existing(destination);
    if (!isPresent(existing)) {
        if (!QFile::copy(source, destination))
            return false;
        m_addedFiles.append(destination);
        return true;
    }
    if (existing.isDir() && !existing.isSymLink())
        return false;
    const QString backup = backupPath(destination);
    if (!QFile::rename(destination, backup))
        return false;
    m_replaced.append({destination, backup});
    return QFile::copy(source, destination);
}

bool InstallTransaction::restore(const Replaced &file)
{
    // The new copy steps aside first and only goes once the old file is back,
    // so that a failed restore deletes nothing.
    QString aside;
    if (isPresent(QFileInfo(file.destination))) {
        aside = backupPath(file.destination);
        if (!QFile::rename(file.destination, aside))
            return false;
    }
    if (!QFile::rename(file.backup, file.destination)) {
        if (!aside.isEmpty())
            QFile::rename(aside, file.destination);
        return false;
    }
    if (!aside.isEmpty())
        QFile::remove(aside);
    return true;
}

void InstallTransaction::commit()
{
    for (const Replaced &file : qAsConst(m_replaced)) {
        if (!QFile::remove(file.backup))
            CLogger::instance()->write(LogLevel::Warn, QStringLiteral("Backup not removed:%1").arg(file.backup),
                                       LogCategory::UpgradeReport);
    }
    m_replaced.clear();
    m_addedFiles.clear();
    m_addedFolders.clear();
}

bool InstallTransaction::rollBack()
{
    bool restored = true;
    for (auto file = m_replaced.crbegin(); file != m_replaced.crend(); ++file) {
        if (!restore(*file)) {
            CLogger::instance()->write(LogLevel::Error,
                                       QStringLiteral("Restore error:%1 backup:%2").arg(file->destination, file->backup),
                                       LogCategory::UpgradeReport);
            restored = false;
        }
    }
    if (!restored)
        return false;
    for (auto file = m_addedFiles.crbegin(); file != m_addedFiles.crend(); ++file)
        QFile::remove(*file);
    for (auto folder = m_addedFolders.crbegin(); folder != m_addedFolders.crend(); ++folder)
        QDir().rmdir(*folder);
    m_replaced.clear();
    m_addedFiles.clear();
    m_addedFolders.clear();
    return true;
}
