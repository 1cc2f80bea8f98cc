/*
 * Exercises the process-wide CLogger: where its files go, how a line looks, which levels and
 * categories are written, and whether lines from two threads stay whole. openedFolders names the
 * five category folders the writer opens, and allLogs with uniqueMessage let a slot find its own
 * line wherever it landed. Slots share one writer and one log folder, so later slots read only
 * what they appended or look for a fresh UUID, while the first slot runs in a fresh process to see
 * the folder made. main doubles as the entry point of the child that blockedLogFolderWritesNothing
 * starts.
 */
#include "common/logger.h"
#include "tests/support/freshprocess.h"
#include "tools/devsupport/testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QUuid>
#include <QtTest>

namespace {

// The five folders expected under log; categories 1, 2 and 5 have none, as the category rows show.
const QStringList openedFolders = {
    QStringLiteral("docDebug"), QStringLiteral("ReportData"), QStringLiteral("settingDEBUG"),
    QStringLiteral("recordDebug"), QStringLiteral("upgradeReport"),
};

// Passed to this same executable to make it a child that writes one line and exits before QtTest
// runs.
const char *const blockedChildArgument = "--write-with-blocked-log-folder";

QString logRoot()
{
    // The log folder sits under the application data folder.
    return appDataDir() + QStringLiteral("/log");
}

// Joins every category's text, so a message can be sought without knowing its file.
QByteArray allLogs()
{
    QByteArray text;
    for (const QString &folder : openedFolders)
        text += TestFiles::logText(appDataDir(), folder);
    return text;
}

// A fresh UUID per call, so a search cannot match a line left by an earlier slot or row.
QString uniqueMessage()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Date with slashes, time to the millisecond, an upper-case tag in brackets, then the message;
// group 1 is the tag, group 2 the message. The stamp is always 23 characters, which later slots
// cut with left(23).
const QRegularExpression linePattern(
    QStringLiteral("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} \\[([A-Z]+)\\] (.*)$"));

} // namespace

class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    void firstWriteOpensFiveCategoryFiles();
    void lineFormat();
    void levels_data();
    void levels();
    void categories_data();
    void categories();
    void lineFeedInMessageIsKept();
    void concurrentWritersProduceWholeLines();
    void blockedLogFolderWritesNothing();
};

void TestLogger::firstWriteOpensFiveCategoryFiles()
{
    // The checks below need a process whose writer has not been made yet and whose log folder does
    // not exist.
    RUN_IN_FRESH_PROCESS();
    QVERIFY(!QFileInfo::exists(logRoot()));
    // The file names carry whole seconds.
    QDateTime before = QDateTime::currentDateTime();
    // Fractions are dropped from before; otherwise a file named at 12:00:05 could seem earlier
    // than a before of 12:00:05.400.
    before.setTime(QTime(before.time().hour(), before.time().minute(), before.time().second()));
    // One write opens all five files, not only the ReportData one.
    CLogger::instance()->write(LogLevel::Info, QStringLiteral("first"), LogCategory::ReportData);
    const QDateTime after = QDateTime::currentDateTime();

    // QDir::Name sorts case-sensitively, so the capitalised ReportData comes first.
    QCOMPARE(QDir(logRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
             QStringList({QStringLiteral("ReportData"), QStringLiteral("docDebug"), QStringLiteral("recordDebug"),
                          QStringLiteral("settingDEBUG"), QStringLiteral("upgradeReport")}));
    for (const QString &folder : openedFolders) {
        const QStringList files = QDir(logRoot() + QLatin1Char('/') + folder).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QVERIFY2(files.first().endsWith(QLatin1String(".txt")), qPrintable(files.first()));
        // chopped(4) drops .txt, leaving a stamp with underscores between every field.
        const QDateTime stamp = QDateTime::fromString(files.first().chopped(4), QStringLiteral("yyyy_MM_dd_hh_mm_ss"));
        QVERIFY2(stamp.isValid(), qPrintable(files.first()));
        // Named when the writer was made, by the local clock.
        QVERIFY2(stamp >= before && stamp <= after, qPrintable(files.first()));
    }
    // The single write gave exactly one line.
    QCOMPARE(TestFiles::logText(appDataDir(), QStringLiteral("ReportData")).count('\n'), 1);
}

void TestLogger::lineFormat()
{
    // One millisecond earlier, so a stamp taken in the same millisecond still counts.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    CLogger::instance()->write(LogLevel::Error, QStringLiteral("Request failed."), LogCategory::UpgradeReport);

    const QByteArray text = TestFiles::logText(appDataDir(), QStringLiteral("upgradeReport"));
    // The line ends in LF alone; the file holds no CR at all.
    QVERIFY(text.endsWith(" [ERROR] Request failed.\n"));
    QVERIFY(!text.contains('\r'));
    const QString line = QString::fromLocal8Bit(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts).last();
    QVERIFY2(linePattern.match(line).hasMatch(), qPrintable(line));
    // The first 23 characters are the stamp.
    const QDateTime written = QDateTime::fromString(line.left(23), QStringLiteral("yyyy/MM/dd hh:mm:ss.zzz"));
    QVERIFY(written >= before);
    QVERIFY(written <= QDateTime::currentDateTime());
}

void TestLogger::levels_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("tag");
    // Levels go in steps of 100, from 0 for EMERG to 700 for DEBUG.
    QTest::newRow("0") << 0 << QStringLiteral("[EMERG]");
    QTest::newRow("100") << 100 << QStringLiteral("[ALERT]");
    QTest::newRow("200") << 200 << QStringLiteral("[CRIT]");
    QTest::newRow("300") << 300 << QStringLiteral("[ERROR]");
    QTest::newRow("400") << 400 << QStringLiteral("[WARN]");
    QTest::newRow("500") << 500 << QStringLiteral("[NOTICE]");
    QTest::newRow("600") << 600 << QStringLiteral("[INFO]");
    QTest::newRow("700") << 700 << QStringLiteral("[DEBUG]");
    // 701 and 800 lie above DEBUG and are dropped; 350 falls between two steps and -1 below the
    // lowest, so both are dropped as well.
    QTest::newRow("701 is never written") << 701 << QString();
    QTest::newRow("800 is never written") << 800 << QString();
    QTest::newRow("350 is not a level") << 350 << QString();
    QTest::newRow("-1 is not a level") << -1 << QString();
}

void TestLogger::levels()
{
    QFETCH(int, level);
    QFETCH(QString, tag);
    const QString message = uniqueMessage();
    CLogger::instance()->write(level, message, LogCategory::DocDebug);

    const QByteArray text = allLogs();
    if (tag.isEmpty())
        QVERIFY(!text.contains(message.toUtf8()));
    else
        QVERIFY(text.contains(QString(QLatin1Char(' ') + tag + QLatin1Char(' ') + message + QLatin1Char('\n')).toUtf8()));
}

void TestLogger::categories_data()
{
    QTest::addColumn<int>("category");
    QTest::addColumn<QString>("folder");
    QTest::newRow("0") << 0 << QStringLiteral("docDebug");
    QTest::newRow("3") << 3 << QStringLiteral("ReportData");
    QTest::newRow("4") << 4 << QStringLiteral("settingDEBUG");
    QTest::newRow("6") << 6 << QStringLiteral("recordDebug");
    QTest::newRow("7") << 7 << QStringLiteral("upgradeReport");
    // Categories 1, 2 and 5 have no file, so their message appears nowhere.
    QTest::newRow("1 is never opened") << 1 << QString();
    QTest::newRow("2 is never opened") << 2 << QString();
    QTest::newRow("5 is never opened") << 5 << QString();
    QTest::newRow("8 is out of range") << 8 << QString();
    QTest::newRow("-1 is out of range") << -1 << QString();
}

void TestLogger::categories()
{
    QFETCH(int, category);
    QFETCH(QString, folder);
    const QString message = uniqueMessage();
    CLogger::instance()->write(LogLevel::Info, message, category);

    for (const QString &opened : openedFolders) {
        const bool expected = opened == folder;
        QCOMPARE(TestFiles::logText(appDataDir(), opened).contains(message.toUtf8()), expected);
    }
    // No write, even to a category without a file or out of range, may add an entry under log.
    QCOMPARE(QDir(logRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), openedFolders.size());
}

void TestLogger::lineFeedInMessageIsKept()
{
    CLogger::instance()->write(LogLevel::Warn, QStringLiteral("first part\nsecond part"), LogCategory::RecordDebug);
    // The embedded LF is written as it is, not escaped, so this message spans two lines of the
    // file.
    QVERIFY(TestFiles::logText(appDataDir(), QStringLiteral("recordDebug")).endsWith(" [WARN] first part\nsecond part\n"));
}

void TestLogger::concurrentWritersProduceWholeLines()
{
    constexpr int linesPerThread = 2000;
    // Each message carries 200 padding characters, and the pattern below demands all of them on
    // one line.
    const QString padding(200, QLatin1Char('x'));
    auto writer = [&](const QString &name) {
        return QThread::create([=] {
            for (int i = 0; i < linesPerThread; ++i)
                CLogger::instance()->write(LogLevel::Notice, name + QString::number(i) + padding, LogCategory::SettingDebug);
        });
    };
    // Counted in bytes, so the text already there from earlier slots is skipped by mid.
    const int alreadyWritten = TestFiles::logText(appDataDir(), QStringLiteral("settingDEBUG")).size();
    QScopedPointer<QThread> first(writer(QStringLiteral("first-")));
    QScopedPointer<QThread> second(writer(QStringLiteral("second-")));
    first->start();
    second->start();
    QVERIFY(first->wait(60000));
    QVERIFY(second->wait(60000));

    QHash<QString, int> next = {{QStringLiteral("first-"), 0}, {QStringLiteral("second-"), 0}};
    QString previousStamp;
    const QStringList lines
        = QString::fromLocal8Bit(TestFiles::logText(appDataDir(), QStringLiteral("settingDEBUG")).mid(alreadyWritten))
              .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QRegularExpression message(QStringLiteral("^(first-|second-)(\\d+)x{200}$"));
    for (const QString &line : lines) {
        const QRegularExpressionMatch parts = linePattern.match(line);
        QVERIFY2(parts.hasMatch(), qPrintable(line));
        const QRegularExpressionMatch body = message.match(parts.captured(2));
        QVERIFY2(body.hasMatch(), qPrintable(line));
        // Each thread's lines arrive whole and in its own order; the stamps,
        // taken under the lock, never go back.
        QCOMPARE(body.captured(2).toInt(), next[body.captured(1)]++);
        // Stamps compare as text, which orders them correctly because every field is zero-padded
        // and fixed in width.
        QVERIFY(line.left(23) >= previousStamp);
        previousStamp = line.left(23);
    }
    // Every line of both threads arrived: 2000 each.
    QCOMPARE(next.value(QStringLiteral("first-")), linesPerThread);
    QCOMPARE(next.value(QStringLiteral("second-")), linesPerThread);
}

void TestLogger::blockedLogFolderWritesNothing()
{
    // The writer exists once per process, so a fresh process meets the file
    // that stands where the "log" folder belongs.
    QTemporaryDir home;
    QVERIFY2(home.isValid(), qPrintable(home.errorString()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child's data folder becomes home followed by the application name, where a plain file
    // named log is put first.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    const QString blockedDataDir = home.path() + QLatin1Char('/') + QCoreApplication::applicationName();
    QVERIFY(TestFiles::write(blockedDataDir + QStringLiteral("/log"), "not a folder"));

    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QLatin1String(blockedChildArgument)});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    // The child must finish normally with code 0, so the blocked folder may not crash the writer.
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(TestFiles::read(blockedDataDir + QStringLiteral("/log")), QByteArray("not a folder"));
    // Only the blocking file remains, untouched; the writer made nothing beside it.
    QCOMPARE(QDir(blockedDataDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList(QStringLiteral("log")));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Checked before QtTest sees the arguments; the child writes one Error line and exits.
    if (argc == 2 && qstrcmp(argv[1], blockedChildArgument) == 0) {
        CLogger::instance()->write(LogLevel::Error, QStringLiteral("nowhere to go"), LogCategory::UpgradeReport);
        return 0;
    }
    TestLogger test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_logger.moc"
