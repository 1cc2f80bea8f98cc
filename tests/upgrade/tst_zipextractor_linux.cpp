#include "tests/support/filesizelimit.h"
#include "tools/devsupport/testfiles.h"
#include "tools/devsupport/zipbuilder.h"
#include "upgrade/zipextractor.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

namespace {

const ExtractionProgress ignoreProgress = [](int, int) {};

QStringList reportMessages()
{
    return TestFiles::logMessages(TestFiles::reportLog());
}

} // namespace

// What only Linux does when unpacking: it applies the Unix modes that a
// package records, and it can be made to run out of room for a file.
class TestZipExtractorLinux : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void keepsUnixModes();
    void fullDiskNamesTheCause();

private:
    QString zipPath() const { return m_dir->filePath(QStringLiteral("Lumacast/setup_2.3.zip")); }
    QString target() const { return m_dir->filePath(QStringLiteral("Lumacast/setup_2/")); }
    QStringList newMessages() const { return reportMessages().mid(m_messagesBefore); }

    QScopedPointer<QTemporaryDir> m_dir;
    int m_messagesBefore = 0;
};

void TestZipExtractorLinux::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    m_messagesBefore = reportMessages().size();
}

void TestZipExtractorLinux::keepsUnixModes()
{
    const QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                          | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    const QFile::Permissions privateData = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    const QFile::Permissions everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup
                                        | QFile::ReadOther | QFile::WriteOther;
    QVERIFY(ZipBuilder()
                .file(QStringLiteral("Lumacast.exe"), "#!/bin/sh\n", executable)
                .file(QStringLiteral("data/private.txt"), "secret", privateData)
                .file(QStringLiteral("data/shared.txt"), "anyone may write", everyone)
                .write(zipPath()));
    QVERIFY(extractZipFile(zipPath(), target(), ignoreProgress));
    const auto modeBits = [](QFile::Permissions permissions) {
        // The "user" bits mirror the owner's for the current user.
        return permissions & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    };
    QCOMPARE(modeBits(QFile::permissions(target() + QStringLiteral("Lumacast.exe"))), executable);
    QCOMPARE(modeBits(QFile::permissions(target() + QStringLiteral("data/private.txt"))), privateData);
    // Nobody but the owner may change what the updater installs.
    QCOMPARE(modeBits(QFile::permissions(target() + QStringLiteral("data/shared.txt"))),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

void TestZipExtractorLinux::fullDiskNamesTheCause()
{
    const QByteArray large = TestFiles::randomBytes(3 * 1024 * 1024);
    QVERIFY(ZipBuilder().file(QStringLiteral("small.txt"), "fits").file(QStringLiteral("large.bin"), large).write(zipPath()));
    bool extracted = true;
    {
        // Not a multiple of the pieces the extractor writes, so that one
        // write stores only part of its piece before the next one fails.
        FileSizeLimit limit(1024 * 1024 + 1000);
        QVERIFY(limit.isActive());
        extracted = extractZipFile(zipPath(), target(), ignoreProgress);
    }
    QVERIFY(!extracted);
    const QString path = QDir::cleanPath(target()) + QStringLiteral("//large.bin");
    QCOMPARE(newMessages(), QStringList({QStringLiteral("[ERROR] Cannot write %1: %2").arg(path, qt_error_string(EFBIG)),
                                         QStringLiteral("[ERROR] File:%1 Extract-Error:%2")
                                             .arg(path, QString::number(int(QFileDevice::WriteError)))}));
    QCOMPARE(TestFiles::read(target() + QStringLiteral("small.txt")), QByteArray("fits"));
}

QTEST_GUILESS_MAIN(TestZipExtractorLinux)
#include "tst_zipextractor_linux.moc"
