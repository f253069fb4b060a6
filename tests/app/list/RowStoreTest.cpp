// The list's row store: rows in, rows back out, as many and as long as the
// receiver can send, and the memory they cost.

#include <vintrel_list/RowStore.h>

#include <QTest>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

enum class TKind { Ascii, Replacement, Wide, Nuls };

// Row number i of a case: its text as inserted, and as it reads back.
std::pair<std::string, QString> RowText(TKind kind, int i, int length)
{
    std::string utf8;
    QString row;
    const std::string number = std::to_string(i) + ':';
    for (int c = 0; static_cast<int>(row.size()) < length; ++c) {
        const char ascii = c < int(number.size()) ? number[std::size_t(c)] : char('a' + (i + c) % 26);
        if (kind == TKind::Replacement && c % 7 == 6) {
            utf8 += "\xEF\xBF\xBD";
            row += QChar(0xFFFD);
        } else if (kind == TKind::Wide && c % 5 == 4) {
            utf8 += "\xC3\xBC";  // ü
            row += QChar(0xFC);
        } else if (kind == TKind::Nuls && c % 3 == 2) {
            utf8 += '\0';
            utf8 += ascii;
            row += QChar(ascii);
        } else {
            utf8 += ascii;
            row += QChar(ascii);
        }
    }
    return {utf8, row};
}

// A row read in place, by the format TRowText states: a narrow row one
// character a byte, a wide row UTF-16 units. Empty if a narrow byte does not
// stand for the character it is the byte of, both ways.
QString ReadInPlace(const TRowText &text)
{
    QString row(qsizetype(text.Length()), QChar());
    if (text.Wide) {
        std::memcpy(row.data(), text.Data, text.Size);
        return row;
    }
    for (std::size_t i = 0; i < text.Size; ++i) {
        const auto byte = static_cast<unsigned char>(text.Data[i]);
        const char16_t character = TRowText::NarrowCharacter(byte);
        if (TRowText::NarrowByte(character) != byte) {
            return {};
        }
        row[qsizetype(i)] = QChar(character);
    }
    return row;
}

}  // namespace

Q_DECLARE_METATYPE(TKind)

class TRowStoreTest : public QObject {
    Q_OBJECT

private slots:
    void rowsReadBack_data();
    void rowsReadBack();
    void shortRowsAfterLongRowsWithNuls();
    void detailsReadBack_data();
    void detailsReadBack();
    void oldestBlocksDropped_data();
    void oldestBlocksDropped();
    void blocksAcrossTheSeal_data();
    void blocksAcrossTheSeal();
    void keptRowsReadPackedThroughAClear();
};

void TRowStoreTest::rowsReadBack_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("length");
    QTest::addColumn<TKind>("kind");
    QTest::addColumn<bool>("fromQString");  // else from UTF-8
    QTest::addColumn<bool>("clearedFirst");
    QTest::addColumn<int>("bytesPerRow");  // most a row may cost, index included

    QTest::newRow("empty") << 0 << 0 << TKind::Ascii << false << false << 0;
    QTest::newRow("one row") << 1 << 40 << TKind::Ascii << false << false << 0;
    QTest::newRow("one empty row") << 1 << 0 << TKind::Ascii << true << false << 0;
    QTest::newRow("rows across chunk boundaries") << 3000 << 1000 << TKind::Ascii << false << false << 1000 + 64;
    QTest::newRow("rows across chunk boundaries, from QString")
        << 3000 << 1000 << TKind::Replacement << true << false << 1000 + 64;
    QTest::newRow("rows of 16384 characters") << 200 << 16384 << TKind::Ascii << false << false << 16896;
    QTest::newRow("a row longer than a chunk") << 3 << 3000000 << TKind::Ascii << false << false << 3000000 + 64;
    QTest::newRow("replacement characters one byte each") << 5000 << 40 << TKind::Replacement << false << false << 64;
    QTest::newRow("characters beyond 7 bits") << 500 << 300 << TKind::Wide << false << false << 2 * 300 + 64;
    QTest::newRow("characters beyond 7 bits, from QString") << 500 << 300 << TKind::Wide << true << false << 0;
    QTest::newRow("NULs dropped") << 500 << 100 << TKind::Nuls << false << false << 0;
    QTest::newRow("NULs dropped, from QString") << 500 << 100 << TKind::Nuls << true << false << 0;
    QTest::newRow("clear, then insert") << 2000 << 40 << TKind::Ascii << false << true << 0;
    QTest::newRow("row i of 1,000,000") << 1000000 << 40 << TKind::Ascii << false << false << 48;
}

void TRowStoreTest::rowsReadBack()
{
    QFETCH(int, rows);
    QFETCH(int, length);
    QFETCH(TKind, kind);
    QFETCH(bool, fromQString);
    QFETCH(bool, clearedFirst);
    QFETCH(int, bytesPerRow);

    TRowStore store;
    if (clearedFirst) {
        for (int i = 0; i < rows; ++i) {
            store.Append(std::string_view("left over from before"));
        }
        store.Clear();
        QCOMPARE(store.Count(), std::size_t(0));
        QCOMPARE(store.MemoryBytes(), std::size_t(0));
    }
    for (int i = 0; i < rows; ++i) {
        const auto [utf8, row] = RowText(kind, i, length);
        if (fromQString) {
            store.Append(QStringView(QString::fromUtf8(utf8.data(), qsizetype(utf8.size()))));
        } else {
            store.Append(std::string_view(utf8));
        }
    }

    QCOMPARE(store.Count(), std::size_t(rows));
    // Every row of a small case; first, last and a spread of a large one.
    const int step = rows > 10000 ? 9973 : 1;
    for (int i = 0; i < rows; i += step) {
        QCOMPARE(store.Row(std::size_t(i)), RowText(kind, i, length).second);
        // A reader in place (a find, a save, a log) reads the same.
        QCOMPARE(ReadInPlace(store.Bytes(std::size_t(i))), RowText(kind, i, length).second);
    }
    if (rows > 0) {
        QCOMPARE(store.Row(std::size_t(rows - 1)), RowText(kind, rows - 1, length).second);
        QString joined;
        store.AppendRowTo(0, joined);
        store.AppendRowTo(std::size_t(rows - 1), joined);
        QCOMPARE(joined, RowText(kind, 0, length).second + RowText(kind, rows - 1, length).second);
    }
    if (bytesPerRow > 0) {
        // A chunk of 4 MiB and an index block may stand half-used at the end.
        const std::size_t slack = (std::size_t(4) << 20) + (std::size_t(1) << 19);
        QVERIFY2(store.MemoryBytes() <= std::size_t(rows) * std::size_t(bytesPerRow) + slack,
                 qPrintable(QStringLiteral("%1 bytes for %2 rows").arg(store.MemoryBytes()).arg(rows)));
    }

    store.Clear();
    QCOMPARE(store.Count(), std::size_t(0));
    QCOMPARE(store.MemoryBytes(), std::size_t(0));
    store.Append(std::string_view("after"));
    QCOMPARE(store.Row(0), QStringLiteral("after"));
}

// A long row whose NULs are dropped leaves room at the end of the chunk made
// for it, past where a short row may start.
void TRowStoreTest::shortRowsAfterLongRowsWithNuls()
{
    TRowStore store;
    std::vector<QString> expected;
    for (int i = 0; i < 3000; ++i) {
        const bool isLong = i % 1000 == 1;
        const auto [utf8, row] = RowText(isLong ? TKind::Nuls : TKind::Ascii, i, isLong ? 4500000 : 40);
        store.Append(std::string_view(utf8));
        expected.push_back(row);
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        QCOMPARE(store.Row(i), expected[i]);
    }
}

using TArrivals = std::vector<std::int64_t>;
Q_DECLARE_METATYPE(TArrivals)

void TRowStoreTest::detailsReadBack_data()
{
    // Times given to rows 0, 1, 2, ... in turn; a row past the end of the
    // list gets a time 25 ms on from the one before.
    QTest::addColumn<TArrivals>("arrivals");
    QTest::addColumn<int>("rows");

    constexpr std::int64_t noon = 1'781'870'400'000'000;  // microseconds
    constexpr std::int64_t halfHour = std::int64_t(1) << 31;
    constexpr std::int64_t minimum = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t maximum = std::numeric_limits<std::int64_t>::max();
    QTest::newRow("a stream over three blocks") << TArrivals{noon} << 150000;
    QTest::newRow("at the edges of the near range")
        << TArrivals{noon, noon + halfHour - 1, noon + halfHour, noon - halfHour + 2, noon - halfHour + 1, noon} << 6;
    QTest::newRow("a trickle, an hour apart")
        << TArrivals{noon, noon + 3'600'000'000, noon + 7'200'000'000, noon + 7'200'000'001} << 4;
    QTest::newRow("the clock set back a day") << TArrivals{noon, noon + 1, noon - 86'400'000'000, noon + 2} << 4;
    QTest::newRow("the ends of the clock") << TArrivals{0, minimum, maximum, -1, 1, maximum, minimum} << 7;
}

void TRowStoreTest::detailsReadBack()
{
    QFETCH(TArrivals, arrivals);
    QFETCH(int, rows);

    TRowStore store;
    std::vector<TRowStore::TRowDetails> given;
    for (int i = 0; i < rows; ++i) {
        store.Append(std::string_view("row"));
        const std::int64_t arrived =
            std::size_t(i) < arrivals.size() ? arrivals[std::size_t(i)] : given.back().ArrivedUs + 25'000;
        // Every seventh row of a long list has no details; the rest take
        // connections up to the largest number.
        if (rows < 100 || i % 7 != 0) {
            given.push_back({arrived, i % 11 == 0 ? 4294967295u : std::uint32_t(i % 300 + 1)});
            store.SetDetails(std::size_t(i), given.back());
        } else {
            given.push_back({});
        }
    }
    for (int i = 0; i < rows; ++i) {
        QCOMPARE(store.Details(std::size_t(i)), given[std::size_t(i)]);
    }

    // A row given details again keeps the latest, near or far.
    const TRowStore::TRowDetails far{given[0].ArrivedUs + 86'400'000'000, 5};
    store.SetDetails(0, far);
    QCOMPARE(store.Details(0), far);
    store.SetDetails(0, given[0]);
    QCOMPARE(store.Details(0), given[0]);
    QCOMPARE(store.Details(std::size_t(rows - 1)), given.back());

    store.Clear();
    QCOMPARE(store.MemoryBytes(), std::size_t(0));
    store.Append(std::string_view("after"));
    QCOMPARE(store.Details(0), TRowStore::TRowDetails{});
}

void TRowStoreTest::oldestBlocksDropped_data()
{
    // rows appended, blocks asked to go, then rows appended after the drops;
    // the stored number of the oldest row left.
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("drops");
    QTest::addColumn<int>("rowsAfter");
    QTest::addColumn<int>("first");
    QTest::addColumn<bool>("kept");     // a reader keeps the rows while they are asked to go
    QTest::addColumn<int>("longRows");  // rows from here to the end of the first block are longer than a chunk

    constexpr int block = 65536;
    QTest::newRow("nothing to drop") << 0 << 40 << 1 << 10 << 0 << false << -1;
    QTest::newRow("one block, the newest, stays") << block << 40 << 1 << 10 << 0 << false << -1;
    QTest::newRow("a block and a row") << block + 1 << 40 << 1 << 3 << block << false << -1;
    QTest::newRow("everything but the newest block") << 5 * block + 100 << 40 << 9 << block << 5 * block << false << -1;
    QTest::newRow("long rows, chunks freed") << 3 * block + 5 << 200 << 2 << block + 7 << 2 * block << false << -1;
    QTest::newRow("rows longer than a chunk at the block's end")
        << block + 2 << 20 << 1 << 2 << block << false << block - 2;
    QTest::newRow("kept by a reader") << 3 * block << 40 << 2 << 10 << 0 << true << -1;
}

void TRowStoreTest::oldestBlocksDropped()
{
    QFETCH(int, rows);
    QFETCH(int, length);
    QFETCH(int, drops);
    QFETCH(int, rowsAfter);
    QFETCH(int, first);
    QFETCH(bool, kept);
    QFETCH(int, longRows);

    constexpr int block = 65536;
    const auto lengthOf = [&](int i) { return longRows >= 0 && i >= longRows && i < block ? 5'000'000 : length; };
    constexpr std::int64_t noon = 1'781'870'400'000'000;
    // Details for most rows, now and then a time far off its block's.
    const auto detailsOf = [&](int i) {
        return TRowStore::TRowDetails{noon + std::int64_t(i) * (i % 1000 == 999 ? 4'000'000'000 : 1'000),
                                      std::uint32_t(i % 17 + 1),
                                      std::uint32_t(i % 5)};
    };
    TRowStore store;
    const auto append = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            store.Append(std::string_view(RowText(TKind::Ascii, i, lengthOf(i)).first));
            if (i % 3 != 0) {
                store.SetDetails(std::size_t(i), detailsOf(i));
            }
        }
    };
    append(0, rows);
    std::shared_ptr<const TRowStore::TKept> hold = kept ? store.Keep() : nullptr;

    // What the rows hold settles once the blocks sealed are packed.
    QTRY_VERIFY(store.Packed());
    const std::size_t before = store.MemoryBytes();
    std::size_t dropped = 0;
    for (int i = 0; i < drops; ++i) {
        dropped += store.DropOldestBlock();
    }
    QCOMPARE(store.First(), std::size_t(first));
    QCOMPARE(dropped, std::size_t(first));
    QCOMPARE(store.Count(), std::size_t(rows));
    if (first == 0) {
        QCOMPARE(store.MemoryBytes(), before);
    } else {
        // The blocks of the rows dropped went: what is left holds what a
        // store of the rows kept alone holds.
        TRowStore alone;
        for (int i = first; i < rows; ++i) {
            alone.Append(std::string_view(RowText(TKind::Ascii, i, lengthOf(i)).first));
            if (i % 3 != 0) {
                alone.SetDetails(std::size_t(i - first), detailsOf(i));
            }
        }
        QTRY_VERIFY(alone.Packed());
        QVERIFY2(store.MemoryBytes() < before && store.MemoryBytes() <= alone.MemoryBytes() + 65536,
                 qPrintable(QStringLiteral("%1 bytes held after the drop, %2 before, %3 for the rows kept alone")
                                .arg(store.MemoryBytes())
                                .arg(before)
                                .arg(alone.MemoryBytes())));
    }

    append(rows, rows + rowsAfter);
    QCOMPARE(store.Count(), std::size_t(rows + rowsAfter));
    // The rows left read as they were given, the first and the last of them
    // and a spread between.
    const int end = rows + rowsAfter;
    std::vector<int> read;
    for (int i = first; i<end; i += end - first> 10000 ? 97 : 1) {
        read.push_back(i);
    }
    read.push_back(end - 1);
    for (const int i : read) {
        const QString expected = RowText(TKind::Ascii, i, lengthOf(i)).second;
        QCOMPARE(store.Row(std::size_t(i)), expected);
        QCOMPARE(ReadInPlace(store.Bytes(std::size_t(i))), expected);
        QCOMPARE(store.Details(std::size_t(i)), i % 3 != 0 ? detailsOf(i) : TRowStore::TRowDetails{});
    }

    if (kept) {
        // Once the reader lets go, the rows can go.
        hold.reset();
        QCOMPARE(store.DropOldestBlock(), std::size_t(block));
        QCOMPARE(store.First(), std::size_t(block));
        QCOMPARE(store.Row(std::size_t(block)), RowText(TKind::Ascii, block, length).second);
    }

    store.Clear();
    QCOMPARE(store.First(), std::size_t(0));
    QCOMPARE(store.Count(), std::size_t(0));
    QCOMPARE(store.MemoryBytes(), std::size_t(0));
    QCOMPARE(store.DropOldestBlock(), std::size_t(0));
    append(0, 2);
    QCOMPARE(store.Row(1), RowText(TKind::Ascii, 1, length).second);
    QCOMPARE(store.Details(1), detailsOf(1));
}

void TRowStoreTest::blocksAcrossTheSeal_data()
{
    // A block is sealed at 16,384 rows, or before once its text would pass
    // a mebibyte; the rows of a case are of one kind, every longRow-th of
    // longLength characters.
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("length");
    QTest::addColumn<TKind>("kind");
    QTest::addColumn<int>("longRow");
    QTest::addColumn<int>("longLength");
    QTest::addColumn<bool>("details");

    constexpr int block = 16384;
    QTest::newRow("one row short of a block") << block - 1 << 40 << TKind::Ascii << 0 << 0 << true;
    QTest::newRow("a block, its last row the newest") << block << 40 << TKind::Ascii << 0 << 0 << true;
    QTest::newRow("a block and a row") << block + 1 << 40 << TKind::Ascii << 0 << 0 << true;
    QTest::newRow("blocks sealed by their text") << 12000 << 300 << TKind::Ascii << 0 << 0 << true;
    QTest::newRow("rows longer than a block's text between short ones")
        << 3000 << 40 << TKind::Ascii << 1000 << 2'500'000 << false;
    QTest::newRow("wide rows across seals") << 2 * block + 7 << 30 << TKind::Wide << 0 << 0 << true;
    QTest::newRow("replacement characters across seals")
        << 2 * block + 7 << 30 << TKind::Replacement << 0 << 0 << false;
    QTest::newRow("empty rows, three blocks") << 3 * block << 0 << TKind::Ascii << 0 << 0 << true;
}

// Rows read back across the seals of their blocks: from blocks sealed but
// maybe not packed yet, from packed ones, from the open one, and from a
// block read in part, left for others and read again.
void TRowStoreTest::blocksAcrossTheSeal()
{
    QFETCH(int, rows);
    QFETCH(int, length);
    QFETCH(TKind, kind);
    QFETCH(int, longRow);
    QFETCH(int, longLength);
    QFETCH(bool, details);

    constexpr std::int64_t noon = 1'781'870'400'000'000;
    const auto lengthOf = [&](int i) { return longRow > 0 && i % longRow == 1 ? longLength : length; };
    const auto detailsOf = [&](int i) {
        return details && i % 5 != 0 ? TRowStore::TRowDetails{noon + std::int64_t(i) * 997,
                                                              std::uint32_t(i % 13 + 1),
                                                              std::uint32_t(i % 9)}
                                     : TRowStore::TRowDetails{};
    };
    const auto expect = [&](const TRowStore &store, int i) {
        const QString row = RowText(kind, i, lengthOf(i)).second;
        QCOMPARE(store.Row(std::size_t(i)), row);
        QCOMPARE(ReadInPlace(store.Bytes(std::size_t(i))), row);
        QCOMPARE(store.Details(std::size_t(i)), detailsOf(i));
    };

    TRowStore store;
    for (int i = 0; i < rows; ++i) {
        store.Append(std::string_view(RowText(kind, i, lengthOf(i)).first));
        if (detailsOf(i) != TRowStore::TRowDetails{}) {
            store.SetDetails(std::size_t(i), detailsOf(i));
        }
        // The newest row reads back at once, as the view reads it.
        if (i % 997 == 0) {
            expect(store, i);
        }
    }
    QCOMPARE(store.Count(), std::size_t(rows));
    // Straight away, whatever the workers have packed, oldest first.
    for (int i = 0; i < rows; i += 89) {
        expect(store, i);
    }
    QTRY_VERIFY(store.Packed());
    // Every row, newest first as a find reads them, then oldest first.
    for (int i = rows; i-- > 0;) {
        expect(store, i);
    }
    for (int i = 0; i < rows; ++i) {
        expect(store, i);
    }
    // The first half of the oldest block, then rows of every other block,
    // then the rest of the oldest block.
    const int half = std::min(rows, 8192) / 2;
    for (int i = 0; i < half; ++i) {
        expect(store, i);
    }
    const TRowText kept = store.Bytes(0);
    const QString keptRow = ReadInPlace(kept);
    for (int i = rows - 1; i >= half; i -= 4001) {
        expect(store, i);
    }
    for (int i = half; i < rows && i < 2 * half; ++i) {
        expect(store, i);
    }
    // A row read in place stays as it was while one other block is read.
    const TRowText oldest = store.Bytes(0);
    store.Bytes(std::size_t(rows - 1));
    QCOMPARE(ReadInPlace(oldest), keptRow);
    QCOMPARE(ReadInPlace(kept), keptRow);
    // Packed blocks hold less than their rows' text, or no more.
    std::size_t text = 0;
    for (int i = 0; i < rows; ++i) {
        text += RowText(kind, i, lengthOf(i)).first.size();
    }
    QVERIFY2(rows < 4 * 16384 || store.MemoryBytes() < text,
             qPrintable(QStringLiteral("%1 bytes held for %2 bytes of text").arg(store.MemoryBytes()).arg(text)));

    store.Clear();
    QCOMPARE(store.MemoryBytes(), std::size_t(0));
    store.Append(std::string_view("after"));
    QCOMPARE(store.Row(0), QStringLiteral("after"));
}

// A reader that keeps the rows (a save) reads them through a clear, packed
// and unpacked as the store's own were; what it keeps counts until it lets
// go, and nothing of it goes with the oldest blocks meanwhile.
void TRowStoreTest::keptRowsReadPackedThroughAClear()
{
    constexpr int rows = 5 * 16384 + 11;
    TRowStore store;
    for (int i = 0; i < rows; ++i) {
        store.Append(std::string_view(RowText(TKind::Ascii, i, 50).first));
    }
    std::shared_ptr<const TRowStore::TKept> hold = store.Keep();
    QCOMPARE(store.DropOldestBlock(), std::size_t(0));
    QCOMPARE(store.First(), std::size_t(0));
    store.Clear();
    QVERIFY(hold->HandedOver());
    QTRY_VERIFY(hold->Get().Packed());
    QVERIFY(store.MemoryBytes() > 0);
    for (int i = 0; i < 40; ++i) {
        store.Append(std::string_view(RowText(TKind::Ascii, i, 10).first));
    }
    const TRowStore &kept = hold->Get();
    QCOMPARE(kept.Count(), std::size_t(rows));
    for (int i = 0; i < rows; i += 7) {
        QCOMPARE(ReadInPlace(kept.Bytes(std::size_t(i))), RowText(TKind::Ascii, i, 50).second);
    }
    QCOMPARE(store.Row(39), RowText(TKind::Ascii, 39, 10).second);
    const std::size_t withKept = store.MemoryBytes();
    hold.reset();
    QVERIFY(store.MemoryBytes() < withKept);
    store.Clear();
    QCOMPARE(store.MemoryBytes(), std::size_t(0));
}

QTEST_MAIN(TRowStoreTest)
#include "RowStoreTest.moc"
