#pragma once

#include <QString>

// Severity of a log line; smaller numbers are more severe. The numbers are
// what callers pass, as int.
namespace LogLevel {
enum Value : int {
    Emerg = 0,
    Alert = 100,
    Crit = 200,
    Error = 300,
    Warn = 400,
    Notice = 500,
    Info = 600,
    Debug = 700,
};
}

// The log file a line goes to, passed as int. Slots 1, 2 and 5 exist but are
// never opened, so lines sent there go nowhere.
namespace LogCategory {
enum Value : int {
    DocDebug = 0,
    ReportData = 3,
    SettingDebug = 4,
    RecordDebug = 6,
    UpgradeReport = 7,
};
}

// The per-application data directory that holds the log files and the
// settings; empty when the platform names none.
QString appDataDir();

// Process-wide writer of the time-stamped, per-category log files. Every line
// is flushed as it is written, so nothing is lost when the process ends
// without running destructors.
class CLogger
{
public:
    // Creates the writer, and with it this run's log files, on first use.
    static CLogger *instance();

    void write(int level, const QString &message, int category);
    // Writes each line of text as a line of its own; nothing for an empty
    // text. The error texts of the engine objects name one path a line.
    void writeLines(int level, const QString &text, int category);

private:
    CLogger();
    Q_DISABLE_COPY(CLogger)
};
