/*
 * Drives completeUpdate and cancelUpdate in-process through a RecordingHooks object that takes the
 * place of the window and the process, then checks three things: what the hooks recorded, the log
 * lines the run added, and the files left on disk. init gives each test a new temporary folder
 * holding a one-file zip under the partial name beside the package path, an installed readme with
 * old text, parameters whose digest matches that zip, and a PartialDownload described with a
 * length and an ETag. Each test counts the log's lines before its run and compares only the lines
 * appended after that count.
 */
#include "app/sharedtexts.h"
#include "http/httpbase.h"
#include "tests/support/testplatform.h"
#include "tests/support/undeletablefile.h"
#include "tools/devsupport/testfiles.h"
#include "tools/devsupport/zipbuilder.h"
#include "upgrade/phaseclock.h"
#include "upgrade/updatecompletion.h"

#include <QCryptographicHash>
#include <QMutex>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Reads and splits the report log again on every call, so a count taken earlier marks where a
// later run's own lines begin.
QStringList allLogLines()
{
    return TestFiles::logMessages(TestFiles::reportLog());
}

// Records what the completion step asks of the window and the process, in
// order, with the last log line written before each error box.
class RecordingHooks : public CompletionHooks
{
public:
    // This is the only recorder that locks m_mutex. Values are kept in the order reported; a run
    // that succeeds is expected to report exactly 90, 93, 93, 100.
    void setProgress(int value) override
    {
        QMutexLocker locker(&m_mutex);
        progress << value;
    }
    void showError(const QString &text) override
    {
        boxes << text;
        // Samples the log at the moment the box appears, so failures() can prove that the error
        // line was written before the user was asked anything. value() yields an empty string on
        // an empty log instead of failing.
        lastLineBeforeBox = allLogLines().value(allLogLines().size() - 1);
    }
    // Runs the work on the calling thread and hands back its result, so the whole completion has
    // finished when completeUpdate returns.
    bool runInBackground(const std::function<bool()> &work) override { return work(); }
    bool markUpdateFinished(QString &error) override
    {
        // Only the "status" failure row clears statusWritable; the error text below is exactly the
        // log line that row expects.
        if (statusWritable)
            return true;
        error = QStringLiteral("setData:Memory data is Null");
        return false;
    }
    void startClient(const QString &program, const QStringList &arguments) override
    {
        // Stores the program followed by its arguments as one list, e.g.
        // {".../install/Lumacast.exe", "--after-update"}, which is the form the tests compare
        // against.
        clientStarts << QStringList{program} + arguments;
    }
    // Records the code instead of leaving the process; every test expects exactly one entry.
    void exit(int code) override { exits << code; }

    bool statusWritable = true;
    QList<int> progress;
    QStringList boxes;
    QString lastLineBeforeBox;
    QList<QStringList> clientStarts;
    QList<int> exits;

private:
    QMutex m_mutex;
};

} // namespace

// The completion step in-process: its whole failure table with the exact
// log lines, box texts and exit codes, and the successful end.
class TestUpdateCompletion : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void failures_data();
    void failures();
    void successRestartsTheClient();
    void cancelRestartsTheClientAndKeepsWhatArrived_data();
    void cancelRestartsTheClientAndKeepsWhatArrived();

private:
    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    // Replaced in init, so each test and each data row starts from an empty folder that is removed
    // with the old pointer.
    QScopedPointer<QTemporaryDir> m_dir;
    UpgradeParams m_params;
    FinishedDownload m_download;
    // The package as the download left it, described as the server sent it.
    PartialDownload m_partial;
    PhaseClock m_clock;
    // Number of log messages that existed before this test's run; mid(m_logLines) keeps only the
    // run's own lines.
    int m_logLines = 0;
};

void TestUpdateCompletion::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    m_download = FinishedDownload();
    m_download.packagePath = path(QStringLiteral("Lumacast/setup_2.3.zip"));
    const QString address = QStringLiteral("http://127.0.0.1/pkg/setup_2.3.zip");
    // The package arrives beside its own name.
    const QString arrived = m_download.packagePath + QStringLiteral(".partial");
    // The zip is written under the .partial name, not under packagePath. Completion is expected to
    // turn it into the package, which failures() checks afterwards in every row except the cut
    // transfer.
    QVERIFY(ZipBuilder().file(QStringLiteral("readme.txt"), "new readme").write(arrived));
    QVERIFY(TestFiles::write(path(QStringLiteral("install/readme.txt")), "old readme"));
    const QByteArray package = TestFiles::read(arrived);
    // The digest is taken from the bytes actually written, so the streamed digest and the hex
    // parameter agree. The "no digest" row clears it to force the package to be read again.
    m_download.digest = QCryptographicHash::hash(package, QCryptographicHash::Md5);
    m_params = UpgradeParams();
    m_params.downloadAddress = address;
    // toHex gives lowercase hex; the "capitals" row upper-cases this value so that the comparison
    // fails.
    m_params.downloadFileMd5 = QString::fromLatin1(m_download.digest.toHex());
    m_partial = PartialDownload(m_download.packagePath, address, m_params.downloadFileMd5);
    // Confirms that the partial name is packagePath plus ".partial", i.e. the file written above.
    QCOMPARE(m_partial.path(), arrived);
    DownloadResponse response;
    // The described length is 1000 bytes more than what is on disk, so the kept file is shorter
    // than the length it is described with.
    response.totalLength = package.size() + 1000;
    response.etag = "\"v2.3\"";
    // Creates the description file whose presence the tests later check through descriptionPath().
    QVERIFY2(m_partial.describe(response), qPrintable(m_partial.errorString()));
    m_params.lumacastUpdatePath = path(QStringLiteral("install"));
    // Keeps the trailing separator; the client is expected at this folder joined with
    // Lumacast.exe.
    m_params.lumacastProgressPath = path(QStringLiteral("install/"));
    m_params.lumacastParam = QStringLiteral("--after-update");
    // One attempt with an interval of 1, which keeps the termination step short.
    m_params.lumacastKillTryNum = 1;
    m_params.lumacastKillTryInterval = 1;
    m_logLines = allLogLines().size();
    // Started last, so the phase times logged on success are measured from the end of setup.
    m_clock.start();
}

void TestUpdateCompletion::failures_data()
{
    // failure selects the fault that failures() injects; logLine is the last message expected; box
    // is the expected error box text, or a null string when no box may appear.
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QString>("box");
    // The contact text closes every expected box.
    const QString contact = contactServiceText();
    const QString timeout = QStringLiteral("timeout-7:http://127.0.0.1/pkg/setup_2.3.zip\n");
    // The transport's time-out text ends with a line break of its own.
    QTest::newRow("transfer error") << QStringLiteral("transfer") << QStringLiteral("[ERROR] ") + timeout.trimmed()
                                    << timeout + contact;
    QTest::newRow("digest in capitals") << QStringLiteral("capitals")
                                        << QStringLiteral("[ERROR] DetectFileMD5: error!") << contact;
    QTest::newRow("package changed after its digest")
        << QStringLiteral("no digest") << QStringLiteral("[ERROR] DetectFileMD5: error!") << contact;
    QTest::newRow("no installation folder")
        << QStringLiteral("no installation") << QStringLiteral("[ERROR] UpgradeLumacast: error!") << contact;
    // A null QString rather than an empty one, because failures() uses isNull() to expect no box
    // at all.
    QTest::newRow("status memory not writable")
        << QStringLiteral("status") << QStringLiteral("[ERROR] setData:Memory data is Null") << QString();
}

void TestUpdateCompletion::failures()
{
    QFETCH(QString, failure);
    QFETCH(QString, logLine);
    QFETCH(QString, box);
    RecordingHooks hooks;
    if (failure == QLatin1String("transfer")) {
        // A nonzero error together with its text marks the download as failed before anything is
        // verified.
        m_download.error = 4;
        m_download.errorString = QStringLiteral("timeout-7:http://127.0.0.1/pkg/setup_2.3.zip\n");
    } else if (failure == QLatin1String("capitals")) {
        m_params.downloadFileMd5 = m_params.downloadFileMd5.toUpper();
    } else if (failure == QLatin1String("no digest")) {
        // Without the streamed digest the package is read again, and it no
        // longer holds what was downloaded.
        m_download.digest.clear();
        QVERIFY(TestFiles::write(m_partial.path(), "something else"));
    } else if (failure == QLatin1String("no installation")) {
        m_params.lumacastUpdatePath.clear();
    } else {
        // The remaining row, "status": everything succeeds until the finished status cannot be
        // written.
        hooks.statusWritable = false;
    }

    completeUpdate(m_params, m_download, m_partial, m_clock, hooks);
    // Every failure row exits with -1 and starts no client.
    QCOMPARE(hooks.exits, QList<int>{-1});
    QVERIFY(hooks.clientStarts.isEmpty());
    const QStringList logged = allLogLines().mid(m_logLines);
    // On a mismatch, the message prints all the new lines.
    QVERIFY2(!logged.isEmpty() && logged.last() == logLine, qPrintable(logged.join(QLatin1Char('\n'))));
    if (box.isNull()) {
        QVERIFY(hooks.boxes.isEmpty());
    } else {
        QCOMPARE(hooks.boxes, QStringList(box));
        // The line is on disk before the box asks the user anything.
        QCOMPARE(hooks.lastLineBeforeBox, logLine);
    }
    // A transfer cut short leaves what arrived for the next run; a whole
    // download became the package, which stays.
    const bool cutShort = failure == QLatin1String("transfer");
    // Only the cut transfer keeps the partial file and its description for the next run and has no
    // package. In all other rows the partial file has become the package.
    QCOMPARE(QFileInfo::exists(m_partial.path()), cutShort);
    QCOMPARE(QFileInfo::exists(m_partial.descriptionPath()), cutShort);
    QCOMPARE(QFileInfo::exists(m_download.packagePath), !cutShort);
    const bool installed = failure == QLatin1String("status");
    // Only the "status" row fails after the install, so only there has the readme already been
    // replaced.
    QCOMPARE(TestFiles::read(path(QStringLiteral("install/readme.txt"))), installed ? QByteArray("new readme") : QByteArray("old readme"));
    // Progress 93 is allowed only in a run that got as far as installing.
    QVERIFY(!hooks.progress.contains(93) || installed);
}

void TestUpdateCompletion::successRestartsTheClient()
{
    RecordingHooks hooks;
    completeUpdate(m_params, m_download, m_partial, m_clock, hooks);
    QCOMPARE(hooks.exits, QList<int>{0});
    QVERIFY(!QFileInfo::exists(m_partial.path()));
    QVERIFY(!QFileInfo::exists(m_partial.descriptionPath()));
    QVERIFY(hooks.boxes.isEmpty());
    QCOMPARE(TestFiles::read(path(QStringLiteral("install/readme.txt"))), QByteArray("new readme"));
    // The exact sequence: 90, then 93 twice, then 100.
    QCOMPARE(hooks.progress, QList<int>({90, 93, 93, 100}));
    // The client path is the progress folder plus Lumacast.exe, with lumacastParam as its only
    // argument.
    const QStringList client{path(QStringLiteral("install/Lumacast.exe")), QStringLiteral("--after-update")};
    QCOMPARE(hooks.clientStarts, QList<QStringList>{client});
    // The only lines of a run that worked say what it installed and where
    // its time went.
    const QStringList logged = allLogLines().mid(m_logLines);
    QCOMPARE(logged.size(), 2);
    // One file is replaced (readme.txt), and 10 bytes is the length of "new readme".
    QCOMPARE(logged.first(), QStringLiteral("[INFO] Installed the package into %1: 0 files unchanged (0 of them with new "
                                            "permissions), 0 added, 1 replaced; 10 bytes written.")
                                 .arg(path(QStringLiteral("install"))));
    // The download time must show exactly three decimals; the other phases accept any digits and
    // dots.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\[INFO\\] Update phases: download \\d+\\.\\d{3} s, verify [0-9.]+ s, "
                                               "unpack [0-9.]+ s, terminate [0-9.]+ s, install [0-9.]+ s, finish [0-9.]+ s$"))
                 .match(logged.last())
                 .hasMatch(),
             qPrintable(logged.last()));
}

void TestUpdateCompletion::cancelRestartsTheClientAndKeepsWhatArrived_data()
{
    QTest::addColumn<QString>("partial");
    // The kept file is left with its description, so the next run can continue it.
    QTest::newRow("described") << QStringLiteral("described");
    // Nothing says what it is the start of: of no use to the next run.
    QTest::newRow("without description") << QStringLiteral("undescribed");
    // The description is removed and the file is held open so that it cannot be deleted, which
    // forces the removal to fail.
    QTest::newRow("without description, cannot be removed") << QStringLiteral("stuck");
}

void TestUpdateCompletion::cancelRestartsTheClientAndKeepsWhatArrived()
{
    QFETCH(QString, partial);
    // Size is read before anything changes; it appears in the expected "Kept" message.
    const qint64 size = QFileInfo(m_partial.path()).size();
    if (partial != QLatin1String("described"))
        QVERIFY(QFile::remove(m_partial.descriptionPath()));
    std::unique_ptr<UndeletableFile> stuck;
    if (partial == QLatin1String("stuck")) {
        stuck = std::make_unique<UndeletableFile>(m_partial.path());
        // Where the platform cannot hold a file undeletable, this row is skipped.
        if (!stuck->isHeld())
            QSKIP(qPrintable(stuck->problem()));
    }
    RecordingHooks hooks;
    cancelUpdate(m_params, m_partial, hooks);
    // Existence is checked while the file is still held; releasing the hold in the next line could
    // let it go.
    const bool partialLeft = QFileInfo::exists(m_partial.path());
    stuck.reset();

    // A cancel exits with -1 yet still restarts the client, and reports no progress.
    QCOMPARE(hooks.exits, QList<int>{-1});
    QVERIFY(hooks.boxes.isEmpty());
    const QStringList client{path(QStringLiteral("install/Lumacast.exe")), QStringLiteral("--after-update")};
    QCOMPARE(hooks.clientStarts, QList<QStringList>{client});
    QVERIFY(hooks.progress.isEmpty());
    // The file is removed only in the "undescribed" row; the described one is kept, and the stuck
    // one cannot be removed.
    QCOMPARE(partialLeft, partial != QLatin1String("undescribed"));
    QVERIFY(!QFileInfo::exists(m_download.packagePath));
    // The cancel line always comes last. Before it comes either the "Kept" line or the removal
    // error, whose text is specific to the platform.
    QStringList expected{QStringLiteral("[INFO] Update cancelled by the user.")};
    if (partial == QLatin1String("described"))
        expected.prepend(QStringLiteral("[INFO] Kept %1 bytes of the package in %2 for the next run.").arg(size).arg(m_partial.path()));
    if (partial == QLatin1String("stuck"))
        expected.prepend(QStringLiteral("[ERROR] Partial download error:%1 (%2)").arg(m_partial.path(), TestPlatform::undeletableFileText()));
    QCOMPARE(allLogLines().mid(m_logLines), expected);
    // A cancel never touches the installation.
    QCOMPARE(TestFiles::read(path(QStringLiteral("install/readme.txt"))), QByteArray("old readme"));
}

QTEST_GUILESS_MAIN(TestUpdateCompletion)
#include "tst_updatecompletion.moc"
