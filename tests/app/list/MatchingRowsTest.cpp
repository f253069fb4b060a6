// The rows a filter shows: the scan's rows and the arrivals as one list from
// the newest down, found again by stored number, and the memory they cost;
// the oldest of them dropped.

#include <vintrel_list/MatchingRows.h>
#include "RowIndex.h"

#include <QTest>

#include <algorithm>
#include <vector>

class TMatchingRowsTest : public QObject {
    Q_OBJECT

private slots:
    void rowIndexHoldsWhatWasAppended();
    void rowsFromTheTop_data();
    void rowsFromTheTop();
    void oldestDropped_data();
    void oldestDropped();
};

void TMatchingRowsTest::rowIndexHoldsWhatWasAppended()
{
    // Enough numbers for several blocks and a last one not yet full.
    constexpr std::size_t kCount = 100000;
    TRowIndex index;
    QCOMPARE(index.Count(), std::size_t(0));
    for (std::size_t i = 0; i < kCount; ++i) {
        index.Append(static_cast<std::uint32_t>(i * 7 + 3));
        QCOMPARE(index.Back(), static_cast<std::uint32_t>(i * 7 + 3));
    }
    QCOMPARE(index.Count(), kCount);
    for (std::size_t i = 0; i < kCount; ++i) {
        QCOMPARE(index[i], static_cast<std::uint32_t>(i * 7 + 3));
    }
    // Four bytes a number, a last block of 16 KiB not yet full, and the list
    // of blocks.
    QVERIFY(index.MemoryBytes() <= kCount * 4 + (16 << 10) + 1024);
    index.Clear();
    QCOMPARE(index.Count(), std::size_t(0));
    QCOMPARE(index.MemoryBytes(), std::size_t(0));
    index.Append(5);
    QCOMPARE(index[0], 5u);
}

void TMatchingRowsTest::rowsFromTheTop_data()
{
    // Rows below `top` every scanStep-th from top - 1 down, rows from `top`
    // on every arriveStep-th; 0 for none.
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("scanStep");
    QTest::addColumn<int>("arrivals");
    QTest::addColumn<int>("arriveStep");

    QTest::newRow("empty") << 0 << 0 << 0 << 0;
    QTest::newRow("rows to scan, none matching") << 50 << 0 << 0 << 0;
    QTest::newRow("every row scanned") << 50 << 1 << 0 << 0;
    QTest::newRow("every third row scanned") << 100 << 3 << 0 << 0;
    QTest::newRow("arrivals only") << 0 << 0 << 100 << 4;
    QTest::newRow("scanned and arrived") << 100 << 3 << 100 << 5;
    QTest::newRow("across blocks") << 30000 << 2 << 20000 << 1;
}

void TMatchingRowsTest::rowsFromTheTop()
{
    QFETCH(int, top);
    QFETCH(int, scanStep);
    QFETCH(int, arrivals);
    QFETCH(int, arriveStep);

    TMatchingRows rows;
    // Left over from an earlier filter.
    rows.Reset(7);
    rows.AddArrived(9);
    rows.AddScanned(3);

    rows.Reset(std::size_t(top));
    QCOMPARE(rows.Count(), std::size_t(0));
    QCOMPARE(rows.Top(), std::size_t(top));
    // What the list shows, from the top.
    std::vector<std::size_t> expected;
    std::vector<std::size_t> arrived;
    for (int stored = top; stored < top + arrivals; ++stored) {
        if (arriveStep > 0 && (stored - top) % arriveStep == 0) {
            arrived.push_back(std::size_t(stored));
        }
    }
    // Arrivals come in while the scan goes on.
    auto nextArrival = arrived.begin();
    for (int stored = top - 1; stored >= 0; --stored) {
        if (scanStep > 0 && (top - 1 - stored) % scanStep == 0) {
            rows.AddScanned(std::size_t(stored));
        }
        if (nextArrival != arrived.end() && stored % 2 == 0) {
            rows.AddArrived(*nextArrival++);
        }
    }
    for (; nextArrival != arrived.end(); ++nextArrival) {
        rows.AddArrived(*nextArrival);
    }
    expected.assign(arrived.rbegin(), arrived.rend());
    for (int stored = top - 1; stored >= 0; --stored) {
        if (scanStep > 0 && (top - 1 - stored) % scanStep == 0) {
            expected.push_back(std::size_t(stored));
        }
    }

    QCOMPARE(rows.Count(), expected.size());
    QCOMPARE(rows.ArrivedCount(), arrived.size());
    for (std::size_t row = 0; row < expected.size(); ++row) {
        QCOMPARE(rows.StoredOf(row), expected[row]);
    }
    // The first row from the top at or below stored, walked up from the
    // bottom as stored grows.
    std::size_t atOrBelow = expected.size();
    for (std::size_t stored = 0; stored < std::size_t(top) + std::size_t(arrivals) + 2; ++stored) {
        while (atOrBelow > 0 && expected[atOrBelow - 1] <= stored) {
            --atOrBelow;
        }
        QCOMPARE(rows.RowAtOrBelow(stored), atOrBelow);
        QCOMPARE(rows.Contains(stored), atOrBelow < expected.size() && expected[atOrBelow] == stored);
    }
    QVERIFY(rows.MemoryBytes() <= expected.size() * 4 + std::size_t{2} * ((16 << 10) + 1024));

    rows.Clear();
    QCOMPARE(rows.Count(), std::size_t(0));
    QCOMPARE(rows.Top(), std::size_t(0));
    QCOMPARE(rows.MemoryBytes(), std::size_t(0));
    QCOMPARE(rows.RowAtOrBelow(5), std::size_t(0));
    QVERIFY(!rows.Contains(0));
}

void TMatchingRowsTest::oldestDropped_data()
{
    // Every second row below `top` scanned, every row from `top` on arrived;
    // then the rows stored before `first` go. Each counted from `base`, the
    // oldest row kept when the filter started.
    QTest::addColumn<qulonglong>("base");
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("arrivals");
    QTest::addColumn<int>("first");

    constexpr qulonglong twoTo32 = qulonglong{1} << 32;
    QTest::newRow("none") << 0ULL << 30000 << 20000 << 0;
    QTest::newRow("some of the scan's") << 0ULL << 30000 << 20000 << 9001;
    QTest::newRow("all of the scan's") << 0ULL << 30000 << 20000 << 30000;
    QTest::newRow("the scan's and arrivals across blocks") << 0ULL << 30000 << 20000 << 39000;
    QTest::newRow("every row") << 0ULL << 30000 << 20000 << 50000;
    QTest::newRow("arrivals only") << 0ULL << 0 << 20000 << 12345;
    QTest::newRow("stored numbers across 2^32") << twoTo32 - 40000 << 30000 << 20000 << 9001;
    QTest::newRow("stored numbers far past 2^32") << 5 * twoTo32 + 7 << 30000 << 20000 << 39000;
}

void TMatchingRowsTest::oldestDropped()
{
    QFETCH(qulonglong, base);
    QFETCH(int, top);
    QFETCH(int, arrivals);
    QFETCH(int, first);
    const auto at = [base](int row) { return std::size_t(base) + std::size_t(row); };

    TMatchingRows rows;
    rows.Reset(at(top), at(0));
    for (int row = top - 1; row >= 0; row -= 2) {
        rows.AddScanned(at(row));
    }
    for (int row = top; row < top + arrivals; ++row) {
        rows.AddArrived(at(row));
    }
    const std::size_t before = rows.MemoryBytes();
    rows.DropBelow(at(first));
    // From the top: the arrivals newest first, then the scan's.
    std::vector<std::size_t> expected;
    for (int row = top + arrivals - 1; row >= std::max(top, first); --row) {
        expected.push_back(at(row));
    }
    for (int row = top - 1; row >= first; row -= 2) {
        expected.push_back(at(row));
    }
    QCOMPARE(rows.Count(), expected.size());
    for (std::size_t row = 0; row < expected.size(); ++row) {
        QCOMPARE(rows.StoredOf(row), expected[row]);
    }
    for (const std::size_t stored : expected) {
        QVERIFY(rows.Contains(stored));
        QCOMPARE(rows.StoredOf(rows.RowAtOrBelow(stored)), stored);
    }
    // Nothing is left at or below a row dropped.
    if (first > 0) {
        QCOMPARE(rows.RowAtOrBelow(at(first) - 1), expected.size());
        QVERIFY(!rows.Contains(at(first) - 1));
    }
    // Blocks of 4,096 numbers only the rows dropped held are given back.
    const std::size_t dropped = std::size_t(top / 2 + arrivals) - expected.size();
    QVERIFY(before - rows.MemoryBytes() + std::size_t{2} * (16 << 10) >= dropped * 4);
    // Rows go on arriving above.
    rows.AddArrived(at(top + arrivals));
    QCOMPARE(rows.StoredOf(0), at(top + arrivals));
    QCOMPARE(rows.Count(), expected.size() + 1);
}

QTEST_GUILESS_MAIN(TMatchingRowsTest)
#include "MatchingRowsTest.moc"
