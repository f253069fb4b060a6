// The connections' log read as the panel's table reads it: connections
// that open, send, close each way and are cleared, and more closed ones than
// are kept.

#include <vintrel_connections/ConnectionLog.h>
#include <vintrel_list/RowDetails.h>
#include "ConnectionTable.h"

#include <QDateTime>
#include <QSortFilterProxyModel>
#include <QTest>

#include <cmath>

namespace {

constexpr std::int64_t kSecond = 1000000;
// Some local time, whole seconds.
constexpr std::int64_t kStart = 1798969425 * kSecond;

TConnectionLog::TConnection Peer(std::uint16_t port, std::int64_t openedUs)
{
    TConnectionLog::TConnection connection;
    connection.PeerIP = "127.0.0.1";
    connection.PeerPort = port;
    connection.OpenedUs = openedUs;
    return connection;
}

QString Cell(const TConnectionTable &table, int row, int column)
{
    return table.data(table.index(row, column), Qt::DisplayRole).toString();
}

QString Clock(std::int64_t microseconds)
{
    return QDateTime::fromMSecsSinceEpoch(microseconds / 1000).toString(QStringLiteral("HH:mm:ss"));
}

}  // namespace

class TConnectionTableTest : public QObject {
    Q_OBJECT

private slots:
    void headers();
    void states_data();
    void states();
    void countsRatesAndGaps();
    void clearKeepsOpenOnes();
    void closedPastTheCap();
    void sortsByNumbers();
    void coloursTellConnectionsApart_data();
    void coloursTellConnectionsApart();
    void durations_data();
    void durations();
};

void TConnectionTableTest::headers()
{
    TConnectionLog log;
    const TConnectionTable table(log);
    QStringList names;
    for (int column = 0; column < table.columnCount(); ++column) {
        names << table.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    QCOMPARE(
        names,
        QStringList({"Connection", "Peer", "Opened", "State", "Lines", "Lines/s", "Since last line", "Longest gap"}));
}

void TConnectionTableTest::states_data()
{
    QTest::addColumn<bool>("closed");
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("state");  // %1: when it closed

    QTest::newRow("open") << false << 0 << "open";
    QTest::newRow("the client closed") << true << int(TIdCloseReason::ClientClosed) << "closed %1: the client closed";
    QTest::newRow("reset") << true << int(TIdCloseReason::Reset) << "closed %1: the connection was reset";
    QTest::newRow("line too long") << true << int(TIdCloseReason::LineTooLong) << "closed %1: line over 16384 bytes";
    QTest::newRow("the tool closed it") << true << int(TIdCloseReason::ServerClosed) << "closed %1: the tool closed it";
}

void TConnectionTableTest::states()
{
    QFETCH(bool, closed);
    QFETCH(int, reason);
    QFETCH(QString, state);

    TConnectionLog log;
    TConnectionTable table(log);
    log.Opened(3, Peer(53422, kStart));
    log.LineReceived(3, kStart + kSecond, 0);
    if (closed) {
        log.Closed(3, static_cast<TIdCloseReason>(reason), kStart + 5 * kSecond);
    }
    table.Refresh(kStart + 6 * kSecond);

    QCOMPARE(table.rowCount(), 1);
    QCOMPARE(Cell(table, 0, TConnectionTable::Number), "#3");
    QCOMPARE(Cell(table, 0, TConnectionTable::Peer), "127.0.0.1:53422");
    QCOMPARE(Cell(table, 0, TConnectionTable::Opened), Clock(kStart));
    QCOMPARE(Cell(table, 0, TConnectionTable::State), state.arg(Clock(kStart + 5 * kSecond)));
    QCOMPARE(Cell(table, 0, TConnectionTable::Lines), "1");
    QCOMPARE(Cell(table, 0, TConnectionTable::SinceLast), "5.000 s");
    // One line has no gap yet.
    QCOMPARE(Cell(table, 0, TConnectionTable::LongestGap), "");
    // The number in its connection's colour.
    QVERIFY(table.data(table.index(0, TConnectionTable::Number), Qt::ForegroundRole).canConvert<QColor>());
}

void TConnectionTableTest::countsRatesAndGaps()
{
    TConnectionLog log;
    TConnectionTable table(log);
    log.Opened(1, Peer(4001, kStart));
    log.Opened(2, Peer(4002, kStart));
    // Two connections interleaved: 1 at 0, 0.5, 2.0 and 2.1 s, 2 at 1 and
    // 4 s; stored rows in the order they came.
    const std::vector<std::pair<std::uint32_t, std::int64_t>> lines{
        {1, 0}, {1, kSecond / 2}, {2, kSecond}, {1, 2 * kSecond}, {1, 2 * kSecond + kSecond / 10}, {2, 4 * kSecond}};
    log.SampleRates();
    for (std::size_t stored = 0; stored < lines.size(); ++stored) {
        log.LineReceived(lines[stored].first, kStart + lines[stored].second, stored);
    }
    log.SampleRates();
    table.Refresh(kStart + 5 * kSecond);

    QCOMPARE(table.rowCount(), 2);
    QCOMPARE(Cell(table, 0, TConnectionTable::Lines), "4");
    QCOMPARE(Cell(table, 1, TConnectionTable::Lines), "2");
    QCOMPARE(Cell(table, 0, TConnectionTable::Rate), "4");
    QCOMPARE(Cell(table, 1, TConnectionTable::Rate), "2");
    QCOMPARE(Cell(table, 0, TConnectionTable::LongestGap), "1.500 s");
    QCOMPARE(Cell(table, 1, TConnectionTable::LongestGap), "3.000 s");
    QCOMPARE(log.Find(1)->LongestGapRow, 3u);
    QCOMPARE(log.Find(2)->LongestGapRow, 5u);
    QCOMPARE(Cell(table, 0, TConnectionTable::SinceLast), "2.900 s");
    QCOMPARE(Cell(table, 1, TConnectionTable::SinceLast), "1.000 s");

    // A second with nothing: no lines a second now.
    log.SampleRates();
    table.Refresh(kStart + 6 * kSecond);
    QCOMPARE(Cell(table, 0, TConnectionTable::Rate), "0");
    QCOMPARE(Cell(table, 0, TConnectionTable::Lines), "4");
}

void TConnectionTableTest::clearKeepsOpenOnes()
{
    TConnectionLog log;
    TConnectionTable table(log);
    for (std::uint32_t number = 1; number <= 3; ++number) {
        log.Opened(number, Peer(static_cast<std::uint16_t>(4000 + number), kStart));
    }
    log.LineReceived(1, kStart, 0);
    log.LineReceived(1, kStart + kSecond, 1);
    // Closed with no row of it in the list, and still listed.
    log.Closed(2, TIdCloseReason::ClientClosed, kStart + kSecond);
    table.Refresh(kStart + 2 * kSecond);
    QCOMPARE(table.rowCount(), 3);
    QCOMPARE(Cell(table, 1, TConnectionTable::Number), "#2");

    log.ListCleared();
    table.Refresh(kStart + 3 * kSecond);
    QCOMPARE(table.rowCount(), 2);
    QCOMPARE(Cell(table, 0, TConnectionTable::Number), "#1");
    QCOMPARE(Cell(table, 1, TConnectionTable::Number), "#3");
    // Its lines are counted on; the gap it had ended in a row now gone.
    QCOMPARE(Cell(table, 0, TConnectionTable::Lines), "2");
    QCOMPARE(Cell(table, 0, TConnectionTable::LongestGap), "");
    QCOMPARE(log.OpenCount(), 2u);

    // A connection that opens after the clear comes at the end.
    log.Opened(4, Peer(4004, kStart + 3 * kSecond));
    table.Refresh(kStart + 4 * kSecond);
    QCOMPARE(table.rowCount(), 3);
    QCOMPARE(Cell(table, 2, TConnectionTable::Number), "#4");
}

void TConnectionTableTest::closedPastTheCap()
{
    TConnectionLog log;
    TConnectionTable table(log);
    log.Opened(1, Peer(4000, kStart));
    constexpr std::uint32_t kMore = 5;
    const std::uint32_t last = 1 + TConnectionLog::kClosedKept + kMore;
    for (std::uint32_t number = 2; number <= last; ++number) {
        log.Opened(number, Peer(static_cast<std::uint16_t>(number), kStart));
        log.LineReceived(number, kStart, number);
        log.Closed(number, TIdCloseReason::Reset, kStart + kSecond);
        if (number == 100) {
            // The table follows in between, as the panel does.
            table.Refresh(kStart);
        }
    }
    table.Refresh(kStart + kSecond);
    // The open one and the newest closed ones.
    QCOMPARE(table.rowCount(), static_cast<int>(1 + TConnectionLog::kClosedKept));
    QCOMPARE(log.ClosedForgotten(), std::uint64_t{kMore});
    QCOMPARE(Cell(table, 0, TConnectionTable::Number), "#1");
    QCOMPARE(Cell(table, 1, TConnectionTable::Number), QStringLiteral("#%1").arg(2 + kMore));
    QCOMPARE(Cell(table, table.rowCount() - 1, TConnectionTable::Number), QStringLiteral("#%1").arg(last));
    QCOMPARE(log.SoFar(), std::uint64_t{last});
    // What they hold is counted: well under 2 MB.
    QVERIFY(log.HeldBytes() > TConnectionLog::kClosedKept * sizeof(TConnectionLog::TConnection));

    log.ListCleared();
    table.Refresh(kStart + 2 * kSecond);
    QCOMPARE(table.rowCount(), 1);
    QCOMPARE(log.ClosedForgotten(), 0u);
}

void TConnectionTableTest::sortsByNumbers()
{
    TConnectionLog log;
    TConnectionTable table(log);
    for (std::uint32_t number = 1; number <= 12; ++number) {
        log.Opened(number, Peer(static_cast<std::uint16_t>(4000 + number), kStart));
        // Connection n sends (n * 5) % 13 lines: 10 after 9 in numbers, not
        // in text.
        for (std::uint32_t line = 0; line < (number * 5) % 13; ++line) {
            log.LineReceived(number, kStart + line, 0);
        }
    }
    table.Refresh(kStart + kSecond);
    QSortFilterProxyModel sorted;
    sorted.setSourceModel(&table);
    sorted.setSortRole(TConnectionTable::kSortRole);
    sorted.sort(TConnectionTable::Lines, Qt::DescendingOrder);
    QStringList lines;
    for (int row = 0; row < sorted.rowCount(); ++row) {
        lines << sorted.index(row, TConnectionTable::Lines).data().toString();
    }
    QCOMPARE(lines, QStringList({"12", "11", "10", "9", "8", "7", "6", "5", "4", "3", "2", "1"}));
    QCOMPARE(sorted.index(0, TConnectionTable::Number).data().toString(), "#5");
}

void TConnectionTableTest::coloursTellConnectionsApart_data()
{
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("base");
    QTest::newRow("light") << QColor(Qt::black) << QColor(Qt::white);
    QTest::newRow("dark") << QColor(0xEE, 0xEE, 0xEE) << QColor(0x20, 0x20, 0x20);
}

// Eight colours, far enough apart and each readable on the theme's base;
// connection 9 takes the first again.
void TConnectionTableTest::coloursTellConnectionsApart()
{
    QFETCH(QColor, text);
    QFETCH(QColor, base);
    QPalette palette;
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Base, base);
    const auto luminance = [](const QColor &colour) {
        const auto linear = [](qreal channel) {
            return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
    };
    std::vector<QColor> colours;
    for (std::uint32_t connection = 1; connection <= 8; ++connection) {
        const QColor colour = ConnectionColour(connection, palette);
        const qreal lighter = std::max(luminance(colour), luminance(base));
        const qreal darker = std::min(luminance(colour), luminance(base));
        // Large enough a contrast for a short label.
        QVERIFY2((lighter + 0.05) / (darker + 0.05) >= 3.0, qPrintable(colour.name()));
        for (const QColor &other : colours) {
            const int apart = std::abs(colour.red() - other.red()) + std::abs(colour.green() - other.green()) +
                              std::abs(colour.blue() - other.blue());
            QVERIFY2(apart >= 40, qPrintable(colour.name() + " " + other.name()));
        }
        colours.push_back(colour);
    }
    QCOMPARE(ConnectionColour(9, palette), colours.front());
}

void TConnectionTableTest::durations_data()
{
    QTest::addColumn<qlonglong>("microseconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("under a millisecond") << 999LL << "0.000 s";
    QTest::newRow("cut, not rounded") << 512999LL << "0.512 s";
    QTest::newRow("over ten seconds") << 12345678LL << "12.3 s";
    QTest::newRow("minutes") << 245000000LL << "4 min 05 s";
    QTest::newRow("hours") << 7380000000LL << "2 h 03 min";
}

void TConnectionTableTest::durations()
{
    QFETCH(qlonglong, microseconds);
    QFETCH(QString, text);
    QCOMPARE(TConnectionTable::DurationText(microseconds), text);
}

QTEST_MAIN(TConnectionTableTest)

#include "ConnectionTableTest.moc"
