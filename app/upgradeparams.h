#pragma once

#include <QString>
#include <QStringList>

class QCommandLineParser;

// The options the client passes on the command line, read once at start-up.
struct UpgradeParams
{
    QString downloadAddress;
    // The client's single argument when it is restarted, even when empty.
    QString lumacastParam;
    QString downloadReasonUrl;
    // Directory of the client's executable, ending with a separator: the
    // restart path is this text immediately followed by "Lumacast.exe".
    QString lumacastProgressPath;
    // 32 lowercase hexadecimal digits, compared case-sensitively.
    QString downloadFileMd5;
    QString lumacastUpdatePath;
    int lumacastKillTryNum = 3;
    // Seconds to wait after each termination attempt.
    int lumacastKillTryInterval = 3;
};

// The names of the options, in the order in which they are registered and read.
extern const QStringList upgradeOptionNames;

// Registers every option of upgradeOptionNames; each one takes a value.
void addUpgradeOptions(QCommandLineParser &parser);
// Copies the options that were given into params; the others keep their values.
void readUpgradeParams(const QCommandLineParser &parser, UpgradeParams &params);
