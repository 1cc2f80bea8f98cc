/*
 * Keeps one append-only file per log category and writes time-stamped, tagged lines to it.
 * instance builds the single logger under logMutex, and the constructor opens this run's file for
 * each named category. write formats a line and flushes it into its slot while holding the same
 * mutex, so lines from different threads do not interleave.
 */
#include "common/logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include <array>
#include <atomic>

namespace {

constexpr int CategorySlots = 8;
constexpr int MostVerboseLevel = LogLevel::Debug;

std::array<QFile, CategorySlots> logFiles;
QMutex logMutex;
std::atomic<CLogger *> logger{nullptr};

// Only the eight named values have a tag; any other level, such as 650 or -1, gets null and its
// line is dropped.
const char *levelTag(int level)
{
    switch (level) {
    case LogLevel::Emerg: return "[EMERG]";
    case LogLevel::Alert: return "[ALERT]";
    case LogLevel::Crit: return "[CRIT]";
    case LogLevel::Error: return "[ERROR]";
    case LogLevel::Warn: return "[WARN]";
    case LogLevel::Notice: return "[NOTICE]";
    case LogLevel::Info: return "[INFO]";
    case LogLevel::Debug: return "[DEBUG]";
    }
    return nullptr;
}

void openCategory(const QString &folderName, QFile &file)
{
    const QString folder = appDataDir() + QStringLiteral("/log/") + folderName;
    // If the folder cannot be made, the slot stays closed and drops its lines.
    if (!QDir().mkpath(folder))
        return;
    if (file.isOpen())
        return;
    // The name holds the opening time to the second, so each run starts its own file.
    file.setFileName(folder + QLatin1Char('/')
                     + QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd_hh_mm_ss"))
                     + QStringLiteral(".txt"));
    // A file that cannot be opened only silences its category.
    file.open(QIODevice::WriteOnly | QIODevice::Append);
}

} // namespace

QString appDataDir()
{
    return QStandardPaths::standardLocations(QStandardPaths::AppDataLocation).value(0);
}

CLogger::CLogger()
{
    openCategory(QStringLiteral("docDebug"), logFiles[LogCategory::DocDebug]);
    openCategory(QStringLiteral("ReportData"), logFiles[LogCategory::ReportData]);
    openCategory(QStringLiteral("settingDEBUG"), logFiles[LogCategory::SettingDebug]);
    openCategory(QStringLiteral("recordDebug"), logFiles[LogCategory::RecordDebug]);
    openCategory(QStringLiteral("upgradeReport"), logFiles[LogCategory::UpgradeReport]);
}

CLogger *CLogger::instance()
{
    // The first read takes no lock; the second check under the mutex lets only one logger be
    // created even when threads race.
    if (CLogger *existing = logger.load())
        return existing;
    QMutexLocker locker(&logMutex);
    if (!logger.load())
        logger.store(new CLogger);
    return logger.load();
}

void CLogger::write(int level, const QString &message, int category)
{
    if (category < 0 || category >= CategorySlots)
        return;
    // Levels above Debug (700) are dropped before the mutex is taken.
    if (level > MostVerboseLevel)
        return;
    QMutexLocker locker(&logMutex);
    const char *tag = levelTag(level);
    if (!tag)
        return;
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss.zzz"))
                         + QLatin1Char(' ') + QLatin1String(tag) + QLatin1Char(' ') + message
                         + QLatin1Char('\n');
    QFile &file = logFiles[category];
    // Unopened slots drop the line; checking first keeps Qt from warning.
    if (!file.isOpen())
        return;
    file.write(line.toLocal8Bit());
    file.flush();
}

void CLogger::writeLines(int level, const QString &text, int category)
{
    if (text.isEmpty())
        return;
    // Splitting "a", newline, "b", newline gives three lines, the last one empty, and each is
    // written with its own time stamp.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines)
        write(level, line, category);
}
