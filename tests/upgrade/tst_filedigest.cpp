/*
 * Checks the MD5 helpers against QCryptographicHash: the digest of a file, the digest of a device
 * read in 4096-byte pieces, and the hex comparison against an expected digest. RecordingDevice is
 * an in-memory device that notes the size of every read the helper makes. It can also report a
 * size larger than its data, so a read ends early the way a shrinking file would.
 */
#include "tools/devsupport/testfiles.h"
#include "upgrade/filedigest.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Records the size of every read that reaches the data, and can announce a
// size larger than what it holds, like a file that shrinks while it is read.
class RecordingDevice : public QBuffer
{
public:
    RecordingDevice(const QByteArray &content, qint64 announcedSize)
        : m_announcedSize(announcedSize)
    {
        setData(content);
        // Unbuffered makes each read of the helper reach readData directly, so reads holds the
        // helper's own request sizes.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    // May be larger than the data, so the helper expects bytes that never come.
    qint64 size() const override { return m_announcedSize; }
    QList<qint64> reads;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        reads << maxSize;
        return QBuffer::readData(data, maxSize);
    }

private:
    qint64 m_announcedSize;
};

} // namespace

class TestFileDigest : public QObject
{
    Q_OBJECT

private slots:
    void digestOfFile_data();
    void digestOfFile();
    void readsInPiecesOf4096();
    void shrinkingDataEndsTheHash();
    void unreadableFileHasNoDigest();
    void expectedDigest_data();
    void expectedDigest();
};

void TestFileDigest::digestOfFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("abc") << QByteArray("abc");
    // Row sizes sit on piece edges: exactly one 4096-byte piece, two full pieces and a partial
    // one, and 1 MiB plus a final 1-byte piece.
    QTest::newRow("exactly one piece") << TestFiles::randomBytes(4096);
    QTest::newRow("10000 bytes") << TestFiles::randomBytes(10000);
    QTest::newRow("1 MiB and a byte") << TestFiles::randomBytes(1024 * 1024 + 1);
}

void TestFileDigest::digestOfFile()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString path = dir.filePath(QStringLiteral("package.zip"));
    QVERIFY(TestFiles::write(path, content));
    QCOMPARE(calculateFileMd5(path), QCryptographicHash::hash(content, QCryptographicHash::Md5));
}

void TestFileDigest::readsInPiecesOf4096()
{
    const QByteArray content = TestFiles::randomBytes(10000);
    RecordingDevice device(content, content.size());
    QCOMPARE(calculateMd5(device), QCryptographicHash::hash(content, QCryptographicHash::Md5));
    // 10000 − 2 × 4096 = 1808, so the last request asks only for what the announced size leaves.
    QCOMPARE(device.reads, QList<qint64>({4096, 4096, 1808}));
}

void TestFileDigest::shrinkingDataEndsTheHash()
{
    // 5000 bytes held but 10000 announced: after 4096 and 904 bytes a read returns nothing, and
    // the helper must give an empty digest rather than hash the partial data.
    RecordingDevice device(TestFiles::randomBytes(5000), 10000);
    QCOMPARE(calculateMd5(device), QByteArray());
    // Allows a few extra reads past the short one, but not a loop on empty reads.
    QVERIFY(device.reads.size() <= 4);
}

void TestFileDigest::unreadableFileHasNoDigest()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QCOMPARE(calculateFileMd5(dir.filePath(QStringLiteral("missing.zip"))), QByteArray());
    // A missing file never matches, not even an empty expected digest.
    QVERIFY(!fileMatchesMd5(dir.filePath(QStringLiteral("missing.zip")), QString()));
}

void TestFileDigest::expectedDigest_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("matches");
    // The rows treat this lowercase hex string as the digest of "abc".
    const QString abc = QStringLiteral("900150983cd24fb0d6963f7d28e17f72");
    QTest::newRow("lower case matches") << QByteArray("abc") << abc << true;
    // Comparison is case-sensitive: uppercase hex of the right digest fails.
    QTest::newRow("upper case never matches") << QByteArray("abc") << abc.toUpper() << false;
    QTest::newRow("other content") << QByteArray("abd") << abc << false;
    QTest::newRow("empty expected") << QByteArray("abc") << QString() << false;
    QTest::newRow("empty file") << QByteArray() << QStringLiteral("d41d8cd98f00b204e9800998ecf8427e") << true;
    // A trailing space is not trimmed, so the match fails.
    QTest::newRow("blank around") << QByteArray("abc") << (abc + QLatin1Char(' ')) << false;
}

void TestFileDigest::expectedDigest()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    QFETCH(bool, matches);
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString path = dir.filePath(QStringLiteral("setup.zip"));
    QVERIFY(TestFiles::write(path, content));
    QCOMPARE(fileMatchesMd5(path, expected), matches);
}

QTEST_GUILESS_MAIN(TestFileDigest)
#include "tst_filedigest.moc"
