/*
 * Checks CStatusMemory, the singleton that keeps a 32-bit value in a named shared-memory segment
 * for each SharedMemoryType. Unknown types are refused with one fixed error. Reading before any
 * segment exists fails. create fills the segment with 0, and values written through it are seen by
 * a plain QSharedMemory on the "Updating" key and by a second process. Tests that touch the real
 * segment start with RUN_IN_FRESH_PROCESS. main doubles as that second process when it is given
 * childArgument: it attaches, reads, writes 5 and prints what it read.
 */
#include "app/statusmemory.h"
#include "tests/support/freshprocess.h"

#include <QProcess>
#include <QSharedMemory>
#include <QtTest>

#include <cstdio>
#include <cstring>

namespace {

const char *const childArgument = "--read-existing-segment";

// Reads the first four bytes under the segment's own lock, as another process would, without going
// through CStatusMemory.
qint32 readExternally(QSharedMemory &memory)
{
    qint32 value = -1;
    memory.lock();
    std::memcpy(&value, memory.constData(), sizeof(value));
    memory.unlock();
    return value;
}

} // namespace

class TestStatusMemory : public QObject
{
    Q_OBJECT

private slots:
    void unknownTypeIsRefused_data();
    void unknownTypeIsRefused();
    void readingWithoutSegmentFails();
    void createWritesZeroAndValuesTravel();
    void existingSegmentIsAttachedNotCreated();
};

void TestStatusMemory::unknownTypeIsRefused_data()
{
    QTest::addColumn<int>("type");
    // Neither 1 nor -1 is a type that CStatusMemory knows.
    QTest::newRow("1") << 1;
    QTest::newRow("-1") << -1;
}

void TestStatusMemory::unknownTypeIsRefused()
{
    QFETCH(int, type);
    CStatusMemory *status = CStatusMemory::instance();
    QVERIFY(!status->attach(type));
    const QString expected = QStringLiteral("Not found SharedMemory Type");
    QString error;
    QVERIFY(!status->create(type, error, 100));
    QCOMPARE(error, expected);
    error.clear();
    QVERIFY(!status->setData(type, 1, error));
    QCOMPARE(error, expected);
    error.clear();
    qint32 value = 42;
    QVERIFY(!status->getData(type, value, error));
    QCOMPARE(error, expected);
    // A failed getData leaves the caller's value as it was.
    QCOMPARE(value, 42);
}

void TestStatusMemory::readingWithoutSegmentFails()
{
    RUN_IN_FRESH_PROCESS();
    CStatusMemory *status = CStatusMemory::instance();
    QString error;
    qint32 value = 42;
    QVERIFY(!status->getData(SharedMemoryType::Updating, value, error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!status->attach(SharedMemoryType::Updating));
    QString text = QStringLiteral("unchanged");
    // With no segment, isUpdating is false and does not touch the text.
    QVERIFY(!status->isUpdating(text));
    QCOMPARE(text, QStringLiteral("unchanged"));
    // The failed attach set up the lock; the data pointer is still missing.
    error.clear();
    QVERIFY(!status->getData(SharedMemoryType::Updating, value, error));
    QCOMPARE(error, QStringLiteral("getData:Memory data is Null"));
    QCOMPARE(value, 42);
}

void TestStatusMemory::createWritesZeroAndValuesTravel()
{
    RUN_IN_FRESH_PROCESS();
    CStatusMemory *status = CStatusMemory::instance();
    QString error;
    QVERIFY2(status->create(SharedMemoryType::Updating, error, 100), qPrintable(error));
    QVERIFY(error.isEmpty());

    QSharedMemory outside(QStringLiteral("Updating"));
    QVERIFY2(outside.attach(QSharedMemory::ReadOnly), qPrintable(outside.errorString()));
    // The segment may be larger than the 100 bytes asked for, so only a lower bound is checked.
    QVERIFY(outside.size() >= 100);
    // create writes 0, which isUpdating reports as not updating.
    QCOMPARE(readExternally(outside), 0);
    QString text = QStringLiteral("unchanged");
    QVERIFY(!status->isUpdating(text));
    QCOMPARE(text, QStringLiteral("unchanged"));

    QVERIFY(status->setData(SharedMemoryType::Updating, 1, error));
    QCOMPARE(readExternally(outside), 1);
    qint32 value = 0;
    QVERIFY(status->getData(SharedMemoryType::Updating, value, error));
    QCOMPARE(value, 1);
    QVERIFY(status->isUpdating(text));
    QCOMPARE(text, QStringLiteral("lumacast updating"));

    // isUpdating is true for -7 as well as for 1, so it does not only match 1.
    QVERIFY(status->setData(SharedMemoryType::Updating, -7, error));
    QCOMPARE(readExternally(outside), -7);
    QVERIFY(status->isUpdating(text));

    // A second create fails without words: the segment exists already.
    error = QStringLiteral("before");
    QVERIFY(!status->create(SharedMemoryType::Updating, error, 100));
    QCOMPARE(error, QStringLiteral("before"));
    QVERIFY(status->attach(SharedMemoryType::Updating));
    error.clear();
    QVERIFY(status->setData(SharedMemoryType::Updating, 0, error));
    QVERIFY(error.isEmpty());
}

void TestStatusMemory::existingSegmentIsAttachedNotCreated()
{
    RUN_IN_FRESH_PROCESS();
    QString error;
    QVERIFY2(CStatusMemory::instance()->create(SharedMemoryType::Updating, error, 100), qPrintable(error));
    QVERIFY(CStatusMemory::instance()->setData(SharedMemoryType::Updating, 1, error));
    // Another process finds the segment that this one holds, with its value,
    // and writes through it.
    QProcess child;
    // Starts this same test binary with childArgument, so main runs the child branch against the
    // segment this process holds.
    child.start(QCoreApplication::applicationFilePath(), {QLatin1String(childArgument)});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("attached 1"));
    qint32 value = 0;
    QVERIFY(CStatusMemory::instance()->getData(SharedMemoryType::Updating, value, error));
    QCOMPARE(value, 5);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Only an argument list of exactly childArgument selects the child branch; anything else runs
    // the test class.
    if (argc == 2 && qstrcmp(argv[1], childArgument) == 0) {
        CStatusMemory *status = CStatusMemory::instance();
        qint32 value = 0;
        QString error;
        // Any failing step ends the child with 1, so the parent's exit-code check fails and the
        // output line is not printed.
        if (!status->attach(SharedMemoryType::Updating) || !status->getData(SharedMemoryType::Updating, value, error)
            || !status->setData(SharedMemoryType::Updating, 5, error))
            return 1;
        std::printf("attached %d\n", value);
        return 0;
    }
    TestStatusMemory test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_statusmemory.moc"
