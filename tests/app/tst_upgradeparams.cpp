/*
 * Checks the updater's command-line table. addUpgradeOptions declares eight options on a
 * QCommandLineParser, each taking a value. readUpgradeParams copies the parsed values into an
 * UpgradeParams. clientProgramPath builds the client program's path from the progress path. parse
 * runs a new parser for each call and reads the params only when parsing succeeds. Text fields
 * default to empty, and the two counts default to 3; a count changes only for a positive decimal
 * number that fits in an int.
 */
#include "app/clienttermination.h"
#include "app/upgradeparams.h"

#include <QCommandLineParser>
#include <QtTest>

namespace {

// When parsing fails, params keeps its defaults and errorText holds the parser's message.
struct ParseResult
{
    bool parsed = false;
    QString errorText;
    UpgradeParams params;
};

ParseResult parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    addUpgradeOptions(parser);
    ParseResult result;
    // QCommandLineParser::parse treats the first element as the program name, so "update" is put
    // in front of the test arguments.
    result.parsed = parser.parse(QStringList(QStringLiteral("update")) + arguments);
    result.errorText = parser.errorText();
    // Values are read only after a successful parse, as the updater must do before it uses them.
    if (result.parsed)
        readUpgradeParams(parser, result.params);
    return result;
}

} // namespace

class TestUpgradeParams : public QObject
{
    Q_OBJECT

private slots:
    void optionNamesInOrder();
    void noOptionsKeepDefaults();
    void textOptions_data();
    void textOptions();
    void counts_data();
    void counts();
    void invalidCommandLines_data();
    void invalidCommandLines();
    void clientProgramFromTheProgressPath_data();
    void clientProgramFromTheProgressPath();
};

void TestUpgradeParams::optionNamesInOrder()
{
    QCOMPARE(upgradeOptionNames,
             QStringList({QStringLiteral("DownloadAddress"), QStringLiteral("LumacastParam"),
                          QStringLiteral("DownloadReasonUrl"), QStringLiteral("LumacastKillTryNum"),
                          QStringLiteral("LumacastKillTryInterval"), QStringLiteral("LumacastUpdatePath"),
                          QStringLiteral("DownLoadFileMD5"), QStringLiteral("LumacastProgressPath")}));
    QCommandLineParser parser;
    addUpgradeOptions(parser);
    // optionNames lists only the options found on a parsed command line, and nothing has been
    // parsed yet.
    QCOMPARE(parser.optionNames(), QStringList());
    // Every option takes a value named "upgrade" and nothing else is declared.
    QVERIFY(parser.helpText().contains(QLatin1String("--DownloadAddress <upgrade>")));
    // No help option is declared, so "--help" is an unknown option, as invalidCommandLines
    // expects.
    QVERIFY(!parser.helpText().contains(QLatin1String("--help")));
}

void TestUpgradeParams::noOptionsKeepDefaults()
{
    // A positional argument is accepted and ignored, and every field keeps its default.
    const ParseResult result = parse({QStringLiteral("positional is ignored")});
    QVERIFY(result.parsed);
    const UpgradeParams &params = result.params;
    QVERIFY(params.downloadAddress.isEmpty());
    QVERIFY(params.lumacastParam.isEmpty());
    QVERIFY(params.downloadReasonUrl.isEmpty());
    QVERIFY(params.lumacastProgressPath.isEmpty());
    QVERIFY(params.downloadFileMd5.isEmpty());
    QVERIFY(params.lumacastUpdatePath.isEmpty());
    QCOMPARE(params.lumacastKillTryNum, 3);
    QCOMPARE(params.lumacastKillTryInterval, 3);
}

void TestUpgradeParams::textOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");
    QTest::newRow("address, name=value")
        << QStringList{QStringLiteral("--DownloadAddress=http://host/pkg/setup_2.3.zip")}
        << QStringLiteral("downloadAddress") << QStringLiteral("http://host/pkg/setup_2.3.zip");
    QTest::newRow("address, name value")
        << QStringList{QStringLiteral("--DownloadAddress"), QStringLiteral("http://host/a.zip")}
        << QStringLiteral("downloadAddress") << QStringLiteral("http://host/a.zip");
    // An empty value after "=" is accepted and gives an empty field, the same as giving no option.
    QTest::newRow("address given empty")
        << QStringList{QStringLiteral("--DownloadAddress=")} << QStringLiteral("downloadAddress") << QString();
    QTest::newRow("parameter with blanks stays whole")
        << QStringList{QStringLiteral("--LumacastParam"), QStringLiteral("-x --mode \"a b\"")}
        << QStringLiteral("lumacastParam") << QStringLiteral("-x --mode \"a b\"");
    QTest::newRow("reason page")
        << QStringList{QStringLiteral("--DownloadReasonUrl=https://host/why.html")}
        << QStringLiteral("downloadReasonUrl") << QStringLiteral("https://host/why.html");
    QTest::newRow("program path")
        << QStringList{QStringLiteral("--LumacastProgressPath=C:/Prog/Client/")}
        << QStringLiteral("lumacastProgressPath") << QStringLiteral("C:/Prog/Client/");
    // The digest is stored exactly as given, with its case unchanged.
    QTest::newRow("digest kept as written")
        << QStringList{QStringLiteral("--DownLoadFileMD5=D41D8CD98F00B204E9800998ECF8427E")}
        << QStringLiteral("downloadFileMd5") << QStringLiteral("D41D8CD98F00B204E9800998ECF8427E");
    QTest::newRow("installation path")
        << QStringList{QStringLiteral("--LumacastUpdatePath"), QStringLiteral("/opt/lumacast")}
        << QStringLiteral("lumacastUpdatePath") << QStringLiteral("/opt/lumacast");
    // Given twice, the option keeps the last value, as QCommandLineParser::value returns it.
    QTest::newRow("last value wins")
        << QStringList{QStringLiteral("--LumacastParam=first"), QStringLiteral("--LumacastParam=second")}
        << QStringLiteral("lumacastParam") << QStringLiteral("second");
}

void TestUpgradeParams::textOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    const ParseResult result = parse(arguments);
    QVERIFY2(result.parsed, qPrintable(result.errorText));
    const UpgradeParams &params = result.params;
    // Maps each text field by name, so the loop can check that the option filled only its own
    // field and left the other five empty.
    const QHash<QString, QString> fields = {
        {QStringLiteral("downloadAddress"), params.downloadAddress},
        {QStringLiteral("lumacastParam"), params.lumacastParam},
        {QStringLiteral("downloadReasonUrl"), params.downloadReasonUrl},
        {QStringLiteral("lumacastProgressPath"), params.lumacastProgressPath},
        {QStringLiteral("downloadFileMd5"), params.downloadFileMd5},
        {QStringLiteral("lumacastUpdatePath"), params.lumacastUpdatePath},
    };
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        QCOMPARE(it.value(), it.key() == field ? expected : QString());
    QCOMPARE(params.lumacastKillTryNum, 3);
    QCOMPARE(params.lumacastKillTryInterval, 3);
}

void TestUpgradeParams::counts_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("expected");
    // Accepted counts run from 1 to 2147483647, the largest int; anything else leaves the default
    // of 3.
    QTest::newRow("10") << QStringLiteral("10") << 10;
    QTest::newRow("1") << QStringLiteral("1") << 1;
    QTest::newRow("largest int") << QStringLiteral("2147483647") << 2147483647;
    QTest::newRow("0 keeps 3") << QStringLiteral("0") << 3;
    QTest::newRow("negative keeps 3") << QStringLiteral("-5") << 3;
    QTest::newRow("text keeps 3") << QStringLiteral("five") << 3;
    // Only decimal digits are read, so a hexadecimal form is refused rather than read as 16.
    QTest::newRow("hexadecimal keeps 3") << QStringLiteral("0x10") << 3;
    QTest::newRow("out of range keeps 3") << QStringLiteral("2147483648") << 3;
    QTest::newRow("empty keeps 3") << QString() << 3;
}

void TestUpgradeParams::counts()
{
    QFETCH(QString, value);
    QFETCH(int, expected);
    // Each count is set through one form, "=" or a separate value, and the other count must stay
    // at 3.
    const ParseResult tries = parse({QStringLiteral("--LumacastKillTryNum=") + value});
    QVERIFY(tries.parsed);
    QCOMPARE(tries.params.lumacastKillTryNum, expected);
    QCOMPARE(tries.params.lumacastKillTryInterval, 3);

    const ParseResult interval = parse({QStringLiteral("--LumacastKillTryInterval"), value});
    QVERIFY(interval.parsed);
    QCOMPARE(interval.params.lumacastKillTryInterval, expected);
    QCOMPARE(interval.params.lumacastKillTryNum, 3);
}

void TestUpgradeParams::invalidCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("errorText");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--help")}
                                    << QStringLiteral("Unknown option 'help'.");
    QTest::newRow("missing value") << QStringList{QStringLiteral("--DownloadAddress")}
                                   << QStringLiteral("Missing value after '--DownloadAddress'.");
    // With one dash, QCommandLineParser reads the rest as packed short options, so every
    // character, repeats and "=" included, is reported in order as unknown.
    QTest::newRow("single dash reads letters") << QStringList{QStringLiteral("-DownloadAddress=x")}
                                               << QStringLiteral("Unknown options: D, o, w, n, l, o, a, d, A, d, d, r, e, s, s, =, x.");
}

void TestUpgradeParams::invalidCommandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, errorText);
    const ParseResult result = parse(arguments);
    QVERIFY(!result.parsed);
    QCOMPARE(result.errorText, errorText);
}

void TestUpgradeParams::clientProgramFromTheProgressPath_data()
{
    QTest::addColumn<QString>("progressPath");
    QTest::addColumn<QString>("program");
    // clientProgramPath appends "Lumacast.exe" directly when the path ends with a separator, and a
    // backslash counts as one.
    QTest::newRow("with its separator") << QStringLiteral("C:/Prog/Client/") << QStringLiteral("C:/Prog/Client/Lumacast.exe");
    QTest::newRow("with a backslash") << QStringLiteral("C:\\Prog\\") << QStringLiteral("C:\\Prog\\Lumacast.exe");
    // Without the separator the client's folder, not a file beside it.
    QTest::newRow("without its separator") << QStringLiteral("C:/Prog/Client") << QStringLiteral("C:/Prog/Client/Lumacast.exe");
    // An empty progress path gives the bare program name, with no separator in front.
    QTest::newRow("empty") << QString() << QStringLiteral("Lumacast.exe");
}

void TestUpgradeParams::clientProgramFromTheProgressPath()
{
    QFETCH(QString, progressPath);
    QFETCH(QString, program);
    QCOMPARE(clientProgramPath(progressPath), program);
}

QTEST_GUILESS_MAIN(TestUpgradeParams)
#include "tst_upgradeparams.moc"
