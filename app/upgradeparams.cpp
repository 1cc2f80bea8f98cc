/*
 * Maps the command-line options that the client passes onto UpgradeParams. The option names live
 * in one list whose positions match the Option enum. addUpgradeOptions registers the names, and
 * readUpgradeParams walks them by index and switches on that index to pick the field. Reordering
 * the list or the enum without the other sends values to the wrong fields. String options are
 * copied as given; the two numeric ones go through readPositive.
 */
#include "app/upgradeparams.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace {

// Positions in upgradeOptionNames.
enum Option {
    DownloadAddress,
    LumacastParam,
    DownloadReasonUrl,
    LumacastKillTryNum,
    LumacastKillTryInterval,
    LumacastUpdatePath,
    DownLoadFileMD5,
    LumacastProgressPath,
};

// A count or interval given as 0, negative, not a number or out of range keeps
// its current value.
void readPositive(const QString &text, int &field)
{
    // toInt gives 0 for text that is not a base-10 number or that overflows int. So "abc", "0",
    // "-5" and "99999999999" all keep the default of 3, while "5" sets 5.
    const int value = text.toInt(nullptr, 10);
    if (value > 0)
        field = value;
}

} // namespace

const QStringList upgradeOptionNames = {
    QStringLiteral("DownloadAddress"),
    QStringLiteral("LumacastParam"),
    QStringLiteral("DownloadReasonUrl"),
    QStringLiteral("LumacastKillTryNum"),
    QStringLiteral("LumacastKillTryInterval"),
    QStringLiteral("LumacastUpdatePath"),
    QStringLiteral("DownLoadFileMD5"),
    QStringLiteral("LumacastProgressPath"),
};

void addUpgradeOptions(QCommandLineParser &parser)
{
    for (const QString &name : upgradeOptionNames) {
        QCommandLineOption option(name);
        option.setValueName(QStringLiteral("upgrade"));
        parser.addOption(option);
    }
}

void readUpgradeParams(const QCommandLineParser &parser, UpgradeParams &params)
{
    for (int index = 0; index < upgradeOptionNames.size(); ++index) {
        // A new option with the same name is enough here, because isSet and value look options up
        // by name.
        const QCommandLineOption option(upgradeOptionNames.at(index));
        if (!parser.isSet(option))
            continue;
        const QString value = parser.value(option);
        switch (index) {
        case DownloadAddress: params.downloadAddress = value; break;
        case LumacastParam: params.lumacastParam = value; break;
        case DownloadReasonUrl: params.downloadReasonUrl = value; break;
        case LumacastKillTryNum: readPositive(value, params.lumacastKillTryNum); break;
        case LumacastKillTryInterval: readPositive(value, params.lumacastKillTryInterval); break;
        case LumacastUpdatePath: params.lumacastUpdatePath = value; break;
        case DownLoadFileMD5: params.downloadFileMd5 = value; break;
        case LumacastProgressPath: params.lumacastProgressPath = value; break;
        }
    }
}
