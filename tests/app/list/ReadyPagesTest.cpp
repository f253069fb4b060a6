// The blocks made ready ahead for the rows' chunks: what a store takes
// reads as fresh pages and takes writes, however it was made; the blocks
// waiting are counted, and a release, or a list's clear, gives them back.

#include "ReadyPages.h"

#include <vintrel_list/MemoLines.h>
#include <vintrel_platform/SystemPages.h>

#include <QTest>

#include <cstring>
#include <string>

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

class TNoObserver final : public TMemoLinesObserver {
public:
    void RowAdded(std::size_t /*stored*/) override {}
    void RowsCleared() override {}
    void OldestRowsDropped(std::size_t /*first*/) override {}
};

// Every page of the block reads zero, and keeps what is written to it.
bool FreshAndWritable(void *block, std::size_t size)
{
    auto *bytes = static_cast<unsigned char *>(block);
    for (std::size_t at = 0; at < size; at += SystemPageSize()) {
        if (bytes[at] != 0 || bytes[at + SystemPageSize() - 1] != 0) {
            return false;
        }
    }
    std::memset(bytes, 0x5A, size);
    return bytes[0] == 0x5A && bytes[size - 1] == 0x5A;
}

}  // namespace

class TReadyPagesTest : public QObject {
    Q_OBJECT

private slots:
    void blocksTakenAreFresh_data();
    void blocksTakenAreFresh();
    void blocksWaitingCountAndGoBack();
    void listClearGivesBackWhatWaits();
};

void TReadyPagesTest::blocksTakenAreFresh_data()
{
    QTest::addColumn<std::size_t>("size");
    QTest::addColumn<int>("takes");
    // Below the least size every block is mapped as asked.
    QTest::newRow("small") << 256 * std::size_t(1024) << 3;
    // The first is mapped as asked, the next ones made ready meanwhile.
    QTest::newRow("large") << 4 * kMiB << 6;
    QTest::newRow("large, another size") << 6 * kMiB << 4;
}

void TReadyPagesTest::blocksTakenAreFresh()
{
    QFETCH(std::size_t, size);
    QFETCH(int, takes);
    TReadyPages pages(2 * kMiB);
    for (int i = 0; i < takes; ++i) {
        void *block = pages.Take(size);
        QVERIFY2(FreshAndWritable(block, size), qPrintable(QStringLiteral("block %1").arg(i)));
        UnmapPages(block, size);
        if (size >= 2 * kMiB) {
            // Taken quickly, several wait: the next take is one of them.
            QTRY_VERIFY(pages.Bytes() >= size);
        } else {
            QCOMPARE(pages.Bytes(), std::size_t(0));
        }
    }
    // A block of a size no longer asked for is given back.
    UnmapPages(pages.Take(8 * kMiB), 8 * kMiB);
    QTRY_VERIFY(pages.Bytes() >= 8 * kMiB && pages.Bytes() % (8 * kMiB) == 0);
}

void TReadyPagesTest::blocksWaitingCountAndGoBack()
{
    TReadyPages pages(2 * kMiB);
    QCOMPARE(pages.Bytes(), std::size_t(0));
    UnmapPages(pages.Take(4 * kMiB), 4 * kMiB);
    QTRY_VERIFY(pages.Bytes() >= 4 * kMiB);
    pages.Release();
    // A block being made at the release is given back once it is made.
    QTRY_COMPARE(pages.Bytes(), std::size_t(0));
    // And none is made until the next take.
    QTest::qWait(50);
    QCOMPARE(pages.Bytes(), std::size_t(0));
    UnmapPages(pages.Take(4 * kMiB), 4 * kMiB);
    QTRY_VERIFY(pages.Bytes() >= 4 * kMiB);
}

void TReadyPagesTest::listClearGivesBackWhatWaits()
{
    TNoObserver observer;
    TMemoLines lines(observer);
    QCOMPARE(TMemoLines::ReadyBytes(), std::size_t(0));
    // Rows enough for a few chunks of the store.
    const std::string row(200, 'r');
    const int rows = int(std::size_t(12) * kMiB / row.size());
    for (int i = 0; i < rows; ++i) {
        lines.Insert(0, std::string_view(row));
    }
    QTRY_VERIFY(TMemoLines::ReadyBytes() > 0);
    QCOMPARE(lines.Count(), rows);
    QCOMPARE(lines[0], QString::fromStdString(row));
    QCOMPARE(lines[rows - 1], QString::fromStdString(row));
    lines.Clear();
    QTRY_COMPARE(TMemoLines::ReadyBytes(), std::size_t(0));
    QCOMPARE(lines.MemoryBytes(), std::size_t(0));
}

QTEST_GUILESS_MAIN(TReadyPagesTest)
#include "ReadyPagesTest.moc"
