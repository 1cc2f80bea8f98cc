/*
 * Checks ProcessTree::terminationOrder against small process tables written as text. Each row
 * gives a listing, the root to end, the caller's own ID and the IDs expected in the returned
 * order. The rows cover parents before children, callers inside and outside the tree, reused
 * parent IDs, unreadable start times and cycles of parent links.
 */
#include "app/processtree.h"

#include <QtTest>

namespace {

// "id<parent@start" per process, blank-separated, in listing order.
std::vector<ProcessTable::Process> table(const QString &text)
{
    std::vector<ProcessTable::Process> processes;
    for (const QString &entry : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // Splitting at "<" and "@" turns "11<10@6" into ID 11, parent 10, start 6.
        const QStringList parts = entry.split(QRegularExpression(QStringLiteral("[<@]")));
        ProcessTable::Process process;
        process.id = parts.at(0).toUInt();
        process.parentId = parts.at(1).toUInt();
        process.startTime = parts.at(2).toULongLong();
        processes.push_back(process);
    }
    return processes;
}

} // namespace

class TestProcessTree : public QObject
{
    Q_OBJECT

private slots:
    void terminationOrder_data();
    void terminationOrder();
};

void TestProcessTree::terminationOrder_data()
{
    QTest::addColumn<QString>("processes");
    QTest::addColumn<uint>("root");
    QTest::addColumn<uint>("self");
    QTest::addColumn<QList<uint>>("expected");

    const QString tree = QStringLiteral("1<0@1 10<1@5 11<10@6 20<1@5 12<11@7 13<10@8");
    // The root comes first, then its children 11 and 13 in listing order, then the grandchild 12;
    // 20 belongs to 1, not to 10.
    QTest::newRow("the root and its descendants, parents first")
        << tree << 10u << 99u << QList<uint>({10, 11, 13, 12});
    QTest::newRow("a caller outside the tree changes nothing") << tree << 10u << 20u << QList<uint>({10, 11, 13, 12});
    QTest::newRow("a root that is not listed") << tree << 30u << 99u << QList<uint>();
    QTest::newRow("the caller as the root") << tree << 10u << 10u << QList<uint>();

    // 10 started 11, which started the caller 12 and 15; 12 started 14.
    const QString callerInside = QStringLiteral("1<0@1 10<1@5 11<10@6 12<11@7 13<10@8 14<12@9 15<11@10");
    // Caller 12, its child 14 and its parent 11 are spared; the root 10 stays, and so do 13 and
    // 15.
    QTest::newRow("the caller, its own children and its line below the root go on")
        << callerInside << 10u << 12u << QList<uint>({10, 13, 15});
    QTest::newRow("the caller's parent as the root") << callerInside << 11u << 12u << QList<uint>({11, 15});
    QTest::newRow("the caller's grandparent as the root, seen from its parent")
        << callerInside << 10u << 11u << QList<uint>({10, 13});

    // 31 names 10 as its parent but started before it: its real parent ended
    // and the system gave the ID 10 to a newer process.
    QTest::newRow("a parent ID taken by a newer process")
        << QStringLiteral("10<1@100 31<10@90 32<10@100 33<31@120") << 10u << 99u << QList<uint>({10, 32});
    // 34 has start time 0, so neither it nor its child 35 counts as the root's descendant.
    QTest::newRow("a start time that cannot be read")
        << QStringLiteral("10<1@100 34<10@0 35<34@130") << 10u << 99u << QList<uint>({10});
    // 40 and 41 name each other as parents; each appears once, and 42, its own parent, is left
    // out.
    QTest::newRow("a cycle of links ends the walk")
        << QStringLiteral("40<41@5 41<40@5 42<42@5") << 40u << 99u << QList<uint>({40, 41});
    // 41 is the root's child but also above the caller through the cycle, so only 40 is expected.
    QTest::newRow("a cycle above the caller ends the walk up")
        << QStringLiteral("40<41@5 41<40@5 43<40@6") << 40u << 43u << QList<uint>({40});
}

void TestProcessTree::terminationOrder()
{
    QFETCH(QString, processes);
    QFETCH(uint, root);
    QFETCH(uint, self);
    QFETCH(QList<uint>, expected);

    QList<uint> order;
    // Only the IDs are compared, in the order returned.
    for (const ProcessTable::Process &process : ProcessTree::terminationOrder(table(processes), root, self))
        order << process.id;
    QCOMPARE(order, expected);
}

QTEST_GUILESS_MAIN(TestProcessTree)
#include "tst_processtree.moc"
