#include "ListFlood.h"

#include <vintrel_handoff/MainThreadQueue.h>
#include <vintrel_list/Memo.h>
#include "FloodLoad.h"
#include "LoadClient.h"
#include "Percentile.h"
#include "ProcessStats.h"
#include "WindowUnderTest.h"

#include <QApplication>
#include <QCoreApplication>
#include <QScreen>
#include <QTimer>

#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace bench {

namespace {

constexpr auto kTimerInterval = std::chrono::milliseconds(10);

// Reads the list from the bottom, where the oldest row is: each client's
// rows must come as it sent them, every one once, nothing else in between.
std::uint64_t CountBadRows(const TMemoLines &rows,
                           const std::vector<std::uint64_t> &perClient,
                           std::vector<std::string> &errors)
{
    // next[c] is the index of the line expected next from client c. The clients interleave freely
    // in the list, so order is checked for each one separately.
    std::vector<std::uint64_t> next(perClient.size(), 0);
    std::uint64_t bad = 0;
    std::string expected;
    const auto complain = [&](const std::string &what) {
        // The count goes on past five, but only the first five bad rows are described, so that a
        // badly broken list does not flood the errors.
        if (++bad <= 5) {
            errors.push_back(what);
        }
    };
    for (int i = rows.Count() - 1; i >= 0; --i) {
        const std::string row = rows[i].toStdString();
        // "conn NNNNN line ...": the client's number after "conn ".
        const unsigned long client = row.size() > 10 ? std::strtoul(row.c_str() + 5, nullptr, 10) : perClient.size();
        // A row too short to hold a client's number was given perClient.size() above and is caught
        // here. The range test must come first, as it guards both lookups.
        if (client >= perClient.size() || next[client] >= perClient[client]) {
            complain("row " + std::to_string(i) + " is from no client, or one line too many: \"" + row + "\"");
            continue;
        }
        expected.clear();
        LineSource(static_cast<unsigned>(client)).Append(expected, next[client]);
        // LineSource ends its line with a newline, which the row in the list does not have.
        expected.pop_back();
        if (row != expected) {
            std::string what = "row " + std::to_string(i) + " is \"" + row;
            what += "\", client " + std::to_string(client) + "'s next line is \"";
            what += expected;
            what += '"';
            complain(what);
            continue;
        }
        ++next[client];
    }
    for (std::size_t c = 0; c < perClient.size(); ++c) {
        if (next[c] < perClient[c]) {
            // Lines that were not matched in order are added here, so a list that is merely too
            // short is not taken for a good one.
            bad += perClient[c] - next[c];
            errors.push_back("client " + std::to_string(c) + ": " + std::to_string(next[c]) + " of its " +
                             std::to_string(perClient[c]) + " lines shown in order");
        }
    }
    return bad;
}

}  // namespace

ListFloodResult MeasureFlood(const WindowOptions &options,
                             std::unique_ptr<TVintrelTestMainForm> &window,
                             std::vector<std::string> &errors)
{
    ListFloodResult result;
    const std::uint64_t total = options.lines;
    std::vector<std::uint64_t> perClient(options.clients, total / options.clients);
    for (std::uint64_t c = 0; c < total % options.clients; ++c) {
        ++perClient[c];
    }
    Progress("flood of %llu lines from %u clients", static_cast<unsigned long long>(total), options.clients);

    window = ShowWindow();
    const std::uint16_t port = PortOf(*window);
    TMemoLines &rows = window->ReceivedDataList->Lines();
    if (const QScreen *screen = window->screen(); screen != nullptr && screen->refreshRate() >= 1) {
        result.refreshHz = screen->refreshRate();
    }
    result.rssBeforeKiB = ProcStatusField(getpid(), "VmRSS");

    // Opened one after another before the flood starts: many at once could
    // overflow the listen queue and cost a retry of a second.
    std::vector<Connection> connections;
    for (unsigned c = 0; c < options.clients; ++c) {
        connections.push_back(Connection::Open(port));
        connections.back().Expect(kGreeting, "greeting");
    }

    // Slower than a few thousand rows a second is a failure by far; this
    // only keeps a broken list from running for ever.
    const auto limit = std::chrono::seconds(30 + total / 5000);
    std::vector<std::string> clientErrors(options.clients);
    std::vector<Clock::time_point> clientFinished(options.clients);
    std::vector<std::thread> clients;
    std::vector<Stall> ticks;
    Clock::time_point start{};
    double cpuAtStart = 0;
    double processCpuAtStart = 0;
    std::uint64_t paintsAtStart = 0;
    Clock::time_point lastTick{};
    Clock::time_point nextProgress{};
    Clock::time_point deadline{};
    bool done = false;

    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        ticks.push_back({std::max(0.0, Millis(now - lastTick - kTimerInterval).count()),
                         std::chrono::duration<double>(now - start).count(),
                         rows.Count(),
                         TMainThreadQueue::Instance()->PendingCount()});
        lastTick = now;
        if (static_cast<std::uint64_t>(rows.Count()) >= total) {
            result.shownSeconds = std::chrono::duration<double>(now - start).count();
            result.mainCpuSeconds = ThreadCpuSeconds() - cpuAtStart;
            result.processCpuSeconds = ProcessCpuSeconds() - processCpuAtStart;
            result.paints = window->ReceivedDataList->PaintCount() - paintsAtStart;
            done = true;
            QCoreApplication::quit();
        } else if (now >= deadline) {
            QCoreApplication::quit();
        } else if (now >= nextProgress) {
            Progress("  %d rows shown", rows.Count());
            nextProgress = now + std::chrono::seconds(5);
        }
    });
    QTimer::singleShot(0, window.get(), [&] {
        start = Clock::now();
        cpuAtStart = ThreadCpuSeconds();
        processCpuAtStart = ProcessCpuSeconds();
        paintsAtStart = window->ReceivedDataList->PaintCount();
        lastTick = start;
        nextProgress = start + std::chrono::seconds(5);
        deadline = start + limit;
        ticker.start(kTimerInterval);
        for (unsigned c = 0; c < options.clients; ++c) {
            clients.emplace_back(RunFloodClient,
                                 std::ref(connections[c]),
                                 c,
                                 perClient[c],
                                 deadline,
                                 std::ref(clientFinished[c]),
                                 std::ref(clientErrors[c]),
                                 LineKind::Numbered);
        }
    });
    QApplication::exec();
    ticker.stop();
    for (std::thread &client : clients) {
        client.join();
    }
    connections.clear();
    const Clock::time_point replied = *std::max_element(clientFinished.begin(), clientFinished.end());
    result.repliedSeconds = replied > start ? std::chrono::duration<double>(replied - start).count() : 0;
    for (const std::string &error : clientErrors) {
        if (!error.empty()) {
            errors.push_back(error);
        }
    }

    result.rowsShown = static_cast<std::uint64_t>(rows.Count());
    result.timerTicks = ticks.size();
    std::vector<double> lateness;
    lateness.reserve(ticks.size());
    for (const Stall &tick : ticks) {
        lateness.push_back(tick.lateMs);
    }
    result.p99LateMs = Percentile(lateness, 0.99);
    const std::size_t worst = std::min<std::size_t>(5, ticks.size());
    std::partial_sort(ticks.begin(),
                      ticks.begin() + static_cast<std::ptrdiff_t>(worst),
                      ticks.end(),
                      [](const Stall &a, const Stall &b) { return a.lateMs > b.lateMs; });
    result.worst.assign(ticks.begin(), ticks.begin() + static_cast<std::ptrdiff_t>(worst));
    result.maxLateMs = ticks.empty() ? 0 : ticks.front().lateMs;
    for (const Stall &stall : result.worst) {
        Progress("  timer %.1f ms late at %.2f s, %d rows shown, %zu pending",
                 stall.lateMs,
                 stall.atSeconds,
                 stall.rows,
                 stall.pending);
    }
    // Beside the rate, which a busy machine lowers, the main thread's own
    // time for a row, which it changes far less.
    Progress("  main thread: %.3f us of processor time a row, every thread: %.3f us",
             result.MainCpuPerRowUs(),
             result.ProcessCpuPerRowUs());
    if (!done) {
        errors.push_back("only " + std::to_string(result.rowsShown) + " of " + std::to_string(total) +
                         " rows shown within " + std::to_string(limit.count()) + " s");
    }

    // Memory once the connections and their threads are gone, so that what
    // is left is the list's.
    const Clock::time_point settled = Clock::now() + std::chrono::seconds(10);
    while (window->SplitsReceiver->ConnectionThreadCount() > 0 && Clock::now() < settled) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (window->SplitsReceiver->ConnectionThreadCount() > 0) {
        errors.emplace_back("connection threads still running 10 s after the flood");
    }
    QCoreApplication::processEvents();
    result.rssAfterKiB = ProcStatusField(getpid(), "VmRSS");
#ifdef __GLIBC__
    // The queue held most of the flood at its peak; the allocator keeps
    // what it freed, and the list's own cost is what is left without it.
    malloc_trim(0);
    result.rssTrimmedKiB = ProcStatusField(getpid(), "VmRSS");
#endif

    Progress("checking %llu rows", static_cast<unsigned long long>(result.rowsShown));
    result.badRows = CountBadRows(rows, perClient, errors);
    return result;
}

}  // namespace bench
