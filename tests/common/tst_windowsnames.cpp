/*
 * Table-driven checks of windowsNameProblem, which returns an empty string for a name Windows
 * accepts and a fixed sentence naming the problem otherwise. Each row gives a name and the exact
 * text expected. The name goes through std::string, so the rule sees its UTF-8 bytes.
 */
#include "common/windowsnames.h"

#include <QtTest>

// The names that Windows cannot hold, which a package must not carry there.
// The rule is plain C++, so it is checked here as well as under Windows.
class TestWindowsNames : public QObject
{
    Q_OBJECT

private slots:
    void names_data();
    void names();
};

void TestWindowsNames::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("problem");
    const QString device = QStringLiteral("it is the name of a device");
    QTest::newRow("plain") << QStringLiteral("Lumacast.exe") << QString();
    QTest::newRow("a dot inside") << QStringLiteral("setup.2.3.zip") << QString();
    // Device names match only as the whole stem, so CONSOLE, COM without a digit and COM10 are
    // accepted.
    QTest::newRow("a device name within a longer one") << QStringLiteral("CONSOLE.txt") << QString();
    QTest::newRow("COM without a number") << QStringLiteral("COM.dll") << QString();
    QTest::newRow("COM with two digits") << QStringLiteral("COM10") << QString();
    QTest::newRow("CON") << QStringLiteral("CON") << device;
    // Case is ignored and the stem ends at the first dot, so nul.tar.gz counts as NUL.
    QTest::newRow("nul in lower case, with extensions") << QStringLiteral("nul.tar.gz") << device;
    // Blanks before the extension are ignored as well, so AUX .txt counts as AUX.
    QTest::newRow("AUX before a blank and an extension") << QStringLiteral("AUX .txt") << device;
    QTest::newRow("PRN") << QStringLiteral("Prn.log") << device;
    QTest::newRow("COM1") << QStringLiteral("COM1") << device;
    QTest::newRow("LPT9") << QStringLiteral("lpt9.txt") << device;
    // COM followed by a superscript one is a device too; that character takes two bytes in UTF-8.
    QTest::newRow("COM with a superscript one") << QStringLiteral("COM\u00B9") << device;
    QTest::newRow("trailing dot") << QStringLiteral("readme.") << QStringLiteral("it ends with a dot");
    QTest::newRow("trailing blank") << QStringLiteral("readme ") << QStringLiteral("it ends with a blank");
    QTest::newRow("colon") << QStringLiteral("a:b") << QStringLiteral("it holds the character :");
    QTest::newRow("question mark") << QStringLiteral("why?") << QStringLiteral("it holds the character ?");
    QTest::newRow("backslash") << QStringLiteral("a\\b") << QStringLiteral("it holds the character \\");
    QTest::newRow("pipe") << QStringLiteral("a|b") << QStringLiteral("it holds the character |");
    // A tab is reported as a control character, not by its own name.
    QTest::newRow("tab") << QStringLiteral("a\tb") << QStringLiteral("it holds a control character");
}

void TestWindowsNames::names()
{
    QFETCH(QString, name);
    QFETCH(QString, problem);
    // An accepted name must give an empty string, not merely some text.
    QCOMPARE(QString::fromStdString(windowsNameProblem(name.toStdString())), problem);
}

QTEST_GUILESS_MAIN(TestWindowsNames)
#include "tst_windowsnames.moc"
