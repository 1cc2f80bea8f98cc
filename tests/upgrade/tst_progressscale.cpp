#include "upgrade/progressscale.h"

#include <QtTest>

namespace {
constexpr int OutOfRange = -1;
} // namespace

class TestProgressScale : public QObject
{
    Q_OBJECT

private slots:
    void downloadProgress_data();
    void downloadProgress();
    void unpackProgress();
    void installProgress();
};

void TestProgressScale::downloadProgress_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("value");
    QTest::newRow("0 of 1000") << qint64(0) << qint64(1000) << 5;
    QTest::newRow("500 of 1000 rounds half up") << qint64(500) << qint64(1000) << 43;
    QTest::newRow("1000 of 1000") << qint64(1000) << qint64(1000) << 80;
    QTest::newRow("1 of 3") << qint64(1) << qint64(3) << 30;
    QTest::newRow("no length, nothing yet") << qint64(0) << qint64(-1) << 5;
    // Values the bar ignores only need to stay outside 0 to 100.
    QTest::newRow("no length, data arrived") << qint64(4096) << qint64(-1) << OutOfRange;
    QTest::newRow("no length, a terabyte arrived") << (qint64(1) << 40) << qint64(-1) << OutOfRange;
    QTest::newRow("more than announced") << qint64(3000) << qint64(1000) << OutOfRange;
}

void TestProgressScale::downloadProgress()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(int, value);
    const int computed = ProgressScale::downloadValue(received, total);
    if (value == OutOfRange)
        QVERIFY2(computed < 0 || computed > 100, qPrintable(QString::number(computed)));
    else
        QCOMPARE(computed, value);
}

void TestProgressScale::unpackProgress()
{
    QList<int> values;
    for (int entry = 1; entry <= 4; ++entry)
        values << ProgressScale::unpackValue(entry, 4);
    QCOMPARE(values, QList<int>({83, 85, 88, 90}));
    QCOMPARE(ProgressScale::unpackValue(1, 1), 90);
    QCOMPARE(ProgressScale::unpackValue(1, 3), 83);
}

void TestProgressScale::installProgress()
{
    QList<int> values;
    for (int file = 1; file <= 4; ++file)
        values << ProgressScale::installValue(file, 4);
    QCOMPARE(values, QList<int>({91, 92, 92, 93}));
    QCOMPARE(ProgressScale::installValue(1, 1), 93);
    QCOMPARE(ProgressScale::installValue(1, 6), 91);
}

QTEST_GUILESS_MAIN(TestProgressScale)
#include "tst_progressscale.moc"
