// The connections' costs, in-process and without a socket: the main
// thread's time a row for what the connections add (the log's count, gap and
// longest gap, and the gap stored beside the row) with the panel hidden and
// shown, the bytes a row's details take, what 10,000 short-lived connections
// held in the panel cost, and how often the panel repaints while rows
// stream. Not part of the run.
//     connections_bench [--rows N]

#include <vintrel_connections/ConnectionLog.h>
#include <vintrel_connections/ConnectionSink.h>
#include <vintrel_connections/ConnectionsView.h>
#include <vintrel_list/Memo.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTableView>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kConnections = 3;

struct TPaints : QObject {
    int Count = 0;
    bool eventFilter(QObject * /*watched*/, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++Count;
        }
        return false;
    }
};

void OpenConnections(TConnectionSink &sink, std::uint32_t first, std::uint32_t count, std::int64_t at)
{
    for (std::uint32_t number = first; number < first + count; ++number) {
        sink.ConnectionOpened({number, at, "127.0.0.1", static_cast<std::uint16_t>(40000 + number), false});
    }
}

enum class TWith { ListAlone, Connections, ConnectionsShown };

// Main-thread time a row: rows from three interleaved connections inserted
// into a list, with the connections' sink in front as the window has it, or
// without; with the panel shown, the event loop turns every 200 rows so that
// its refresh runs as it would.
double MicrosecondsPerRow(TWith with, std::uint64_t rows, int &paints)
{
    TMemo list;
    list.resize(800, 600);
    TConnectionLog log;
    TConnectionSink sink(log, list.Lines().Store());
    TConnectionsView view(log);
    TPaints counter;
    view.Table()->viewport()->installEventFilter(&counter);
    const std::int64_t start = 1'798'969'425'000'000;
    OpenConnections(sink, 1, kConnections, start);
    if (with == TWith::ConnectionsShown) {
        view.resize(600, 600);
        view.show();
    }
    list.show();
    QApplication::processEvents();
    const std::string text = "Split 3;Lap 2;Tower;00:02:31.375;ok";
    QElapsedTimer timer;
    timer.start();
    for (std::uint64_t i = 0; i < rows; ++i) {
        const TReceivedRow row{
            text, start + static_cast<std::int64_t>(i) * 50, static_cast<std::uint32_t>(i % kConnections) + 1};
        TRowStore::TRowDetails details{row.ArrivedUs, row.Connection};
        if (with != TWith::ListAlone) {
            // What the window's two sinks do: the log counts the row, the
            // list stores it with the gap found.
            sink.RowReceived(row);
            const std::int64_t gap = log.LastLineGapUs();
            if (gap >= 0) {
                details.GapMs = static_cast<std::uint32_t>(gap / 1000);
            }
        }
        list.Lines().Insert(0, row.Text, details);
        if (with == TWith::ConnectionsShown && i % 200 == 0) {
            QApplication::processEvents();
        }
    }
    const double us = static_cast<double>(timer.nsecsElapsed()) / 1000.0 / static_cast<double>(rows);
    paints = counter.Count;
    return us;
}

double PanelRepaintsASecond()
{
    TMemo list;
    TConnectionLog log;
    TConnectionSink sink(log, list.Lines().Store());
    TConnectionsView view(log);
    view.resize(600, 600);
    TPaints table;
    view.Table()->viewport()->installEventFilter(&table);
    OpenConnections(sink, 1, kConnections, 0);
    view.show();
    QApplication::processEvents();
    table.Count = 0;
    QElapsedTimer timer;
    timer.start();
    std::uint64_t i = 0;
    // Rows every millisecond for three seconds: the panel's cells change all
    // the time.
    while (timer.elapsed() < 3000) {
        const TReceivedRow row{"row", timer.nsecsElapsed() / 1000, static_cast<std::uint32_t>(i++ % kConnections) + 1};
        sink.RowReceived(row);
        list.Lines().Insert(0, row.Text, {row.ArrivedUs, row.Connection});
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return table.Count / (static_cast<double>(timer.elapsed()) / 1000.0);
}

}  // namespace

int main(int argc, char *argv[])
{
    std::uint64_t rows = 2'000'000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
            rows = std::strtoull(argv[++i], nullptr, 10);
        }
    }
    QApplication app(argc, argv);

    // Each three times, the best of them: the figure a quiet machine gives.
    int paints = 0;
    double alone = 1e9;
    double hidden = 1e9;
    double shown = 1e9;
    for (int run = 0; run < 3; ++run) {
        alone = std::min(alone, MicrosecondsPerRow(TWith::ListAlone, rows, paints));
        hidden = std::min(hidden, MicrosecondsPerRow(TWith::Connections, rows, paints));
        shown = std::min(shown, MicrosecondsPerRow(TWith::ConnectionsShown, rows, paints));
    }
    std::printf("main thread a row, list alone:               %.4f us\n", alone);
    std::printf("main thread a row, with connections, hidden: %.4f us (+%.4f us)\n", hidden, hidden - alone);
    std::printf("main thread a row, with connections, shown:  %.4f us (+%.4f us)\n", shown, shown - alone);

    // A row's details: what a row given details costs more than one without.
    {
        TRowStore plain;
        TRowStore detailed;
        for (std::size_t i = 0; i < 1'000'000; ++i) {
            plain.Append(std::string_view("row"));
            detailed.Append(std::string_view("row"));
            detailed.SetDetails(i, {static_cast<std::int64_t>(i), 1, 3});
        }
        std::printf("details a row:                               %.2f B\n",
                    static_cast<double>(detailed.MemoryBytes() - plain.MemoryBytes()) / 1e6);
    }

    // The other way to a row's gap: worked out at paint, by going down the
    // rows to the one of its connection before it. For a connection that
    // sends one row in 100,000 among a busy one's, each row of it in sight
    // costs that scan.
    {
        constexpr std::size_t kRows = 1'000'000;
        constexpr std::size_t kEvery = 100'000;
        TRowStore store;
        for (std::size_t i = 0; i < kRows; ++i) {
            store.Append(std::string_view("row"));
            store.SetDetails(i, {static_cast<std::int64_t>(i), i % kEvery == 0 ? 1U : 2U});
        }
        QElapsedTimer timer;
        timer.start();
        std::size_t found = 0;
        std::size_t scans = 0;
        for (std::size_t stored = kRows - kEvery; stored > 0; stored -= kEvery) {
            std::size_t below = stored;
            while (below-- > 0 && store.Details(below).Connection != 1) {
            }
            found += below;
            ++scans;
        }
        std::printf("a rare connection's gap worked out at paint:  %.1f us a row in sight (scan of %zu rows; %zu)\n",
                    static_cast<double>(timer.nsecsElapsed()) / 1000.0 / static_cast<double>(scans),
                    kEvery,
                    found % 2);
    }

    // 10,000 connections that come, send a line and go, held in the panel.
    {
        TMemo list;
        TConnectionLog log;
        TConnectionSink sink(log, list.Lines().Store());
        TConnectionsView view(log);
        view.show();
        malloc_trim(0);
        const std::size_t before = mallinfo2().uordblks;
        for (std::uint32_t number = 1; number <= TConnectionLog::kClosedKept; ++number) {
            OpenConnections(sink, number, 1, number);
            const TReceivedRow row{"hello", number, number};
            sink.RowReceived(row);
            sink.ConnectionClosed({number, number + 1, TIdCloseReason::ClientClosed});
        }
        view.Refresh();
        const std::size_t after = mallinfo2().uordblks;
        QElapsedTimer timer;
        timer.start();
        view.Refresh();
        const double refreshMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        std::printf("10,000 closed connections held: heap %.2f MB (log counts %.2f MB); a refresh %.2f ms\n",
                    static_cast<double>(after - before) / 1e6,
                    static_cast<double>(log.HeldBytes()) / 1e6,
                    refreshMs);
    }

    std::printf("panel's table repaints a second, rows every ms: %.1f\n", PanelRepaintsASecond());
    return 0;
}
