// The window under load, measured from inside: the real window, its list,
// the main-thread queue and the receiver run in this process, as the program
// entry sets them up, and loopback clients on threads of their own drive
// them. A child process could not tell when a row is shown or how late its
// main loop is; this can.
//
// Two measurements:
// - a flood of lines from many clients into the list: how long until every
//   row is shown, how late a 10 ms timer on the main loop ever gets
//   meanwhile, and the memory each row costs; then every row is checked;
// - closing the window, from close() through its destruction, with idle
//   clients, with clients that send and never read, and with a full list;
// - heap allocations per line on the receiver's threads in the steady state
//   of a pipelined flood, through the window and through a bare receiver;
// - what recording who sent each line and when costs (DetailsBench).
//
// Missed targets are reported, not failed: only a wrong or missing row, a
// wrong reply, or a close that does not finish ends with status 1.

#include "Application.h"
#include "BareReceiver.h"
#include "DetailsBench.h"
#include "Json.h"
#include "LoadClient.h"
#include "MainThreadQueue.h"
#include "Memo.h"
#include "ProcessStats.h"
#include "fVintrelTestMainForm.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTimer>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Heap allocations made on the receiver's threads. malloc and its kin are
// replaced in this program; they count a call while counting is on, unless
// the calling thread is exempt (the main thread and the load clients).
namespace allocations {
std::atomic<bool> counting{false};
std::atomic<std::uint64_t> count{0};
thread_local bool exempt = false;

inline void Note()
{
    if (counting.load(std::memory_order_relaxed) && !exempt) {
        count.fetch_add(1, std::memory_order_relaxed);
    }
}
}  // namespace allocations

#ifdef __GLIBC__
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);

void *malloc(std::size_t size)
{
    allocations::Note();
    return __libc_malloc(size);
}

void *calloc(std::size_t count, std::size_t size)
{
    allocations::Note();
    return __libc_calloc(count, size);
}

void *realloc(void *pointer, std::size_t size)
{
    allocations::Note();
    return __libc_realloc(pointer, size);
}

void *memalign(std::size_t alignment, std::size_t size)
{
    allocations::Note();
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(std::size_t alignment, std::size_t size)
{
    allocations::Note();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **out, std::size_t alignment, std::size_t size)
{
    allocations::Note();
    void *pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) {
        return ENOMEM;
    }
    *out = pointer;
    return 0;
}
}
#endif

using namespace bench;

namespace {

using Millis = std::chrono::duration<double, std::milli>;

constexpr auto kTimerInterval = std::chrono::milliseconds(10);
constexpr double kMaxLateMs = 100;
constexpr double kMinRowsPerSecond = 50000;
constexpr double kMaxCloseMs = 1500;
// Lines a flood client writes per refill of its send buffer.
constexpr std::uint64_t kLinesPerChunk = 1024;
// How long the setting up of a close case (opening its clients) may take.
constexpr auto kSetUpLimit = std::chrono::seconds(60);
// A close that takes this long is not slow but stuck.
constexpr auto kCloseLimit = std::chrono::seconds(30);

const char *const kUsage =
    "usage: window_bench [--lines N] [--clients N] [--idle N] [--senders N] [--quick] [--json]\n"
    "  --lines N     lines in the flood (default 1000000)\n"
    "  --clients N   clients that send them, each its share in order (default 16)\n"
    "  --idle N      idle connections open at the first close (default 1000)\n"
    "  --senders N   clients that send and never read at the second close (default 50)\n"
    "  --list-rows N rows inserted straight into the list alone (default 1000000)\n"
    "  --big-list N  rows it then holds for the paint and the clear (default 10000000)\n"
    "  --quick       small counts, for a smoke run of a few seconds\n"
    "  --json        print one JSON line instead of the table\n"
    "Runs on whatever Qt platform is set; QT_QPA_PLATFORM=offscreen needs no display.\n";

struct Options {
    std::uint64_t lines = 1'000'000;
    unsigned clients = 16;
    std::size_t idleConnections = 1000;
    std::size_t senders = 50;
    // The list alone: rows inserted straight into it, no receiver.
    std::uint64_t listRows = 1'000'000;
    std::uint64_t bigListRows = 10'000'000;
    std::uint64_t longRows = 2000;
    std::uint64_t allocationLines = 200'000;
    double pipelinedSeconds = 2;
    bool json = false;
};

// The list on its own, rows inserted straight into it on the main thread:
// what the store and the view cost, apart from the queue and the receiver.
struct ListAloneResult {
    std::uint64_t rows = 0;  // of 40 bytes
    double insertSeconds = 0;
    double cpuSeconds = 0;  // the main thread's, over the same insertions
    double rssPerRowBytes = -1;
    double selectCopySeconds = -1;
    std::uint64_t bigRows = 0;
    double bigRssMiB = -1;
    double paintMiddleMs = -1;  // the median of a few paints
    double clearBigMs = -1;
    std::uint64_t longRows = 0;  // of 16384 bytes
    double rssPerLongRowBytes = -1;

    double RowsPerSecond() const { return insertSeconds > 0 ? static_cast<double>(rows) / insertSeconds : 0; }
    double CpuPerRowUs() const { return rows > 0 ? cpuSeconds * 1e6 / static_cast<double>(rows) : -1; }
};

// One late tick of the timer, and where in the flood it came.
struct Stall {
    double lateMs = 0;
    double atSeconds = 0;
    int rows = 0;
    std::size_t pending = 0;  // insertions queued and not yet run
};

struct FloodResult {
    std::uint64_t rowsShown = 0;
    std::uint64_t badRows = 0;  // missing, doubled, garbled or out of their client's order
    double shownSeconds = 0;
    double maxLateMs = 0;
    double p99LateMs = 0;
    std::size_t timerTicks = 0;
    std::vector<Stall> worst;   // the ticks that came latest, worst first
    double repliedSeconds = 0;  // until the clients had every reply
    long rssBeforeKiB = -1;
    long rssAfterKiB = -1;
    long rssTrimmedKiB = -1;  // and once the allocator has returned what it keeps

    double RowsPerSecond() const { return shownSeconds > 0 ? static_cast<double>(rowsShown) / shownSeconds : 0; }
    double RssPerRowBytes(long afterKiB) const
    {
        return rowsShown > 0 && rssBeforeKiB >= 0 && afterKiB >= 0
                   ? static_cast<double>(afterKiB - rssBeforeKiB) * 1024 / static_cast<double>(rowsShown)
                   : -1;
    }
};

struct CloseResult {
    std::optional<double> ms;  // nothing when it was not measured
    std::uint64_t linesSent = 0;
    std::size_t stalled = 0;
};

// Allocations per line on the receiver's threads once every connection has
// its buffers: through the window, whose hand-off queues every line, and
// through a bare receiver set up as the window sets it up but whose handler
// keeps nothing, which is the receiver's own share.
struct AllocationResult {
    std::uint64_t lines = 0;
    std::optional<double> window;
    std::optional<double> receiver;
};

struct Report {
    Options options;
    ListAloneResult listAlone;
    AllocationResult allocations;
    DetailsResult details;
    FloodResult flood;
    CloseResult closeIdle;
    CloseResult closeSenders;
    CloseResult closeFullList;
    std::vector<std::string> errors;
    bool Correct() const { return errors.empty(); }
};

void Progress(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Progress(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::fputs("window_bench: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

long OwnStatus(std::string_view field)
{
    return ProcStatusField(getpid(), field);
}

// The window as the program entry makes it, but on a free port.
std::unique_ptr<TVintrelTestMainForm> ShowWindow()
{
    auto window = std::make_unique<TVintrelTestMainForm>(*TMainThreadQueue::Instance(), 0);
    VintrelTestMainForm = window.get();
    window->show();
    QCoreApplication::processEvents();
    return window;
}

std::uint16_t PortOf(const TVintrelTestMainForm &window)
{
    return window.SplitsReceiver->Bindings.at(0).Port;
}

// One flood client: writes its lines without waiting for replies, and reads
// and checks every reply as it comes, until each line has its reply.
void RunFloodClient(Connection &connection,
                    unsigned index,
                    std::uint64_t lines,
                    Clock::time_point deadline,
                    Clock::time_point &finished,
                    std::string &error)
{
    try {
        connection.SetNonBlocking();
        LineSource source(index);
        std::string out;
        std::size_t offset = 0;
        std::uint64_t next = 0;
        OkStream replies;
        char buffer[16 * 1024];
        while (replies.Count() < lines) {
            if (Clock::now() >= deadline) {
                throw LoadError("only " + std::to_string(replies.Count()) + " of " + std::to_string(lines) +
                                " replies in time");
            }
            if (offset == out.size() && next < lines) {
                out.clear();
                offset = 0;
                for (const std::uint64_t end = std::min(lines, next + kLinesPerChunk); next < end; ++next) {
                    source.Append(out, next);
                }
            }
            pollfd fd{connection.Fd(), static_cast<short>(POLLIN | (offset < out.size() ? POLLOUT : 0)), 0};
            if (poll(&fd, 1, 100) < 0 && errno != EINTR) {
                throw LoadError(std::string("poll: ") + std::strerror(errno));
            }
            if (fd.revents & POLLOUT) {
                const ssize_t sent = send(fd.fd, out.data() + offset, out.size() - offset, MSG_NOSIGNAL);
                if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    throw LoadError(std::string("send: ") + std::strerror(errno));
                }
                offset += sent > 0 ? static_cast<std::size_t>(sent) : 0;
            }
            if (fd.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t received = recv(fd.fd, buffer, sizeof buffer, 0);
                if (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    throw LoadError(std::string("recv: ") + std::strerror(errno));
                }
                if (received == 0) {
                    throw LoadError("connection closed after " + std::to_string(replies.Count()) + " replies");
                }
                if (received > 0) {
                    replies.Take(buffer, static_cast<std::size_t>(received));
                    if (replies.Count() > next) {
                        throw LoadError("more replies than lines");
                    }
                }
            }
        }
        finished = Clock::now();
    } catch (const std::exception &e) {
        error = "client " + std::to_string(index) + ": " + e.what();
    }
}

// Reads the list from the bottom, where the oldest row is: each client's
// rows must come as it sent them, every one once, nothing else in between.
std::uint64_t CountBadRows(const TMemoLines &rows,
                           const std::vector<std::uint64_t> &perClient,
                           std::vector<std::string> &errors)
{
    std::vector<std::uint64_t> next(perClient.size(), 0);
    std::uint64_t bad = 0;
    std::string expected;
    const auto complain = [&](const std::string &what) {
        if (++bad <= 5) {
            errors.push_back(what);
        }
    };
    for (int i = rows.Count() - 1; i >= 0; --i) {
        const std::string row = rows[i].toStdString();
        // "conn NNNNN line ...": the client's number after "conn ".
        const unsigned long client = row.size() > 10 ? std::strtoul(row.c_str() + 5, nullptr, 10) : perClient.size();
        if (client >= perClient.size() || next[client] >= perClient[client]) {
            complain("row " + std::to_string(i) + " is from no client, or one line too many: \"" + row + "\"");
            continue;
        }
        expected.clear();
        LineSource(static_cast<unsigned>(client)).Append(expected, next[client]);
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
            bad += perClient[c] - next[c];
            errors.push_back("client " + std::to_string(c) + ": " + std::to_string(next[c]) + " of its " +
                             std::to_string(perClient[c]) + " lines shown in order");
        }
    }
    return bad;
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// Closes the window as the user does, while the loop runs, and destroys it
// as the program entry does once the loop has ended: the figure is what the
// user waits from the click until the window is gone.
std::optional<double> CloseAndDestroy(std::unique_ptr<TVintrelTestMainForm> &window, std::vector<std::string> &errors)
{
    Clock::time_point start{};
    bool closed = false;
    QTimer::singleShot(0, window.get(), [&] {
        start = Clock::now();
        closed = true;
        window->close();
    });
    // Should close() not end the loop, this does, and says so.
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::quit(); });
    stuck.start(std::chrono::duration_cast<std::chrono::milliseconds>(kCloseLimit));
    QApplication::exec();
    stuck.stop();
    window.reset();
    VintrelTestMainForm = nullptr;
    const Clock::time_point end = Clock::now();
    if (!closed || end - start >= kCloseLimit) {
        errors.push_back("closing the window did not end the main loop within " + std::to_string(kCloseLimit.count()) +
                         " s");
        return std::nullopt;
    }
    return Millis(end - start).count();
}

// Shows a fresh window, has `setUp` open its clients on another thread while
// the main loop runs, as it does in the program, and then closes the window.
// The clients stay connected until the window is gone.
CloseResult MeasureClose(const char *what,
                         const std::function<void(std::uint16_t, std::vector<Connection> &, CloseResult &)> &setUp,
                         std::vector<std::string> &errors)
{
    Progress("closing with %s", what);
    CloseResult result;
    std::unique_ptr<TVintrelTestMainForm> window = ShowWindow();
    const std::uint16_t port = PortOf(*window);
    std::vector<Connection> connections;
    std::string error;
    std::atomic<bool> ready{false};
    std::thread worker([&] {
        try {
            setUp(port, connections, result);
        } catch (const std::exception &e) {
            error = e.what();
        }
        ready = true;
    });
    // The set-up is over once the worker says so, or the time is up.
    const Clock::time_point deadline = Clock::now() + kSetUpLimit + std::chrono::seconds(5);
    QTimer poller;
    QObject::connect(&poller, &QTimer::timeout, [&] {
        if (ready || Clock::now() >= deadline) {
            QCoreApplication::quit();
        }
    });
    poller.start(5);
    QApplication::exec();
    poller.stop();
    if (!ready) {
        // The set-up keeps its own time limit, so it is stuck in one blocking
        // call, which the sockets' own time-outs end; the join waits for that.
        errors.push_back(std::string(what) + ": opening the clients did not end in time");
    }
    worker.join();
    if (!error.empty()) {
        errors.push_back(std::string(what) + ": " + error);
        window.reset();
        VintrelTestMainForm = nullptr;
        return result;
    }
    result.ms = CloseAndDestroy(window, errors);
    connections.clear();
    return result;
}

double ThreadCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long TrimmedRssKiB()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
    return OwnStatus("VmRSS");
}

// Inserts rows numbered from..to of the given length, each different, as
// the hand-off inserts a line.
void InsertRows(TMemoLines &rows, std::uint64_t from, std::uint64_t to, std::size_t length)
{
    std::string row(length, '.');
    for (std::uint64_t i = from; i < to; ++i) {
        char number[24];
        const int size = std::snprintf(number, sizeof number, "row %llu ", static_cast<unsigned long long>(i));
        row.replace(0,
                    std::min<std::size_t>(static_cast<std::size_t>(size), length),
                    number,
                    std::min<std::size_t>(static_cast<std::size_t>(size), length));
        rows.Insert(0, std::string_view(row));
    }
}

ListAloneResult MeasureListAlone(const Options &options, std::vector<std::string> &errors)
{
    ListAloneResult result;
    Progress("the list alone: %llu rows of 40 bytes", static_cast<unsigned long long>(options.listRows));
    std::unique_ptr<TVintrelTestMainForm> window = ShowWindow();
    TMemo &memo = *window->ReceivedDataList;
    TMemoLines &rows = memo.Lines();
    QCoreApplication::processEvents();

    // Rows as the receiver's lines are: 40 bytes each, shown at the end.
    const long rssBefore = TrimmedRssKiB();
    const double cpuBefore = ThreadCpuSeconds();
    const Clock::time_point start = Clock::now();
    InsertRows(rows, 0, options.listRows, 40);
    QCoreApplication::processEvents();
    result.insertSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.cpuSeconds = ThreadCpuSeconds() - cpuBefore;
    result.rows = options.listRows;
    result.rssPerRowBytes =
        static_cast<double>(OwnStatus("VmRSS") - rssBefore) * 1024 / static_cast<double>(options.listRows);

    // Everything selected and copied, the clipboard's text taken out.
    const Clock::time_point copyStart = Clock::now();
    memo.SelectAll();
    memo.Copy();
    const qsizetype copied = QGuiApplication::clipboard()->text().size();
    result.selectCopySeconds = std::chrono::duration<double>(Clock::now() - copyStart).count();
    if (copied != static_cast<qsizetype>(options.listRows * 41 - 1)) {
        errors.push_back("copy of every row gave " + std::to_string(copied) + " characters");
    }
    QGuiApplication::clipboard()->clear();

    // Many more rows, then a jump to the middle and a few paints there.
    Progress("the list alone: %llu rows", static_cast<unsigned long long>(options.bigListRows));
    InsertRows(rows, options.listRows, std::max(options.listRows, options.bigListRows), 40);
    QCoreApplication::processEvents();
    result.bigRows = static_cast<std::uint64_t>(rows.Count());
    result.bigRssMiB = static_cast<double>(OwnStatus("VmRSS")) / 1024;
    QScrollBar *bar = memo.verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    QCoreApplication::processEvents();
    // The median of a few, so that one preemption on a shared machine does
    // not make the figure.
    std::vector<double> paints;
    for (int paint = 0; paint < 9; ++paint) {
        memo.verticalScrollBar()->setValue(bar->maximum() / 2 + paint);
        const Clock::time_point paintStart = Clock::now();
        memo.viewport()->repaint();
        paints.push_back(Millis(Clock::now() - paintStart).count());
    }
    result.paintMiddleMs = Percentile(paints, 0.5);

    const Clock::time_point clearStart = Clock::now();
    rows.Clear();
    result.clearBigMs = Millis(Clock::now() - clearStart).count();
    QCoreApplication::processEvents();

    // Rows as long as a line may be.
    const long rssLongBefore = TrimmedRssKiB();
    InsertRows(rows, 0, options.longRows, 16384);
    QCoreApplication::processEvents();
    result.longRows = options.longRows;
    result.rssPerLongRowBytes =
        static_cast<double>(OwnStatus("VmRSS") - rssLongBefore) * 1024 / static_cast<double>(options.longRows);
    rows.Clear();
    CloseAndDestroy(window, errors);
    return result;
}

FloodResult MeasureFlood(const Options &options,
                         std::unique_ptr<TVintrelTestMainForm> &window,
                         std::vector<std::string> &errors)
{
    FloodResult result;
    const std::uint64_t total = options.lines;
    std::vector<std::uint64_t> perClient(options.clients, total / options.clients);
    for (std::uint64_t c = 0; c < total % options.clients; ++c) {
        ++perClient[c];
    }
    Progress("flood of %llu lines from %u clients", static_cast<unsigned long long>(total), options.clients);

    window = ShowWindow();
    const std::uint16_t port = PortOf(*window);
    TMemoLines &rows = window->ReceivedDataList->Lines();
    result.rssBeforeKiB = OwnStatus("VmRSS");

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
                                 std::ref(clientErrors[c]));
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
    result.rssAfterKiB = OwnStatus("VmRSS");
#ifdef __GLIBC__
    // The queue held most of the flood at its peak; the allocator keeps
    // what it freed, and the list's own cost is what is left without it.
    malloc_trim(0);
    result.rssTrimmedKiB = OwnStatus("VmRSS");
#endif

    Progress("checking %llu rows", static_cast<unsigned long long>(result.rowsShown));
    result.badRows = CountBadRows(rows, perClient, errors);
    return result;
}

void PrintLine(const char *label, const std::string &value, const char *target, std::optional<bool> pass)
{
    std::printf("%-48s %14s %10s %s\n", label, value.c_str(), target, pass ? (*pass ? "PASS" : "FAIL") : "");
}

std::string Figure(std::optional<double> value, const char *unit)
{
    if (!value) {
        return "-";
    }
    char text[48];
    std::snprintf(text, sizeof text, *value >= 100 ? "%.0f %s" : "%.1f %s", *value, unit);
    return text;
}

// Floods `port` from `clients` pipelined clients, each with `warmUp` lines
// and then `lines` more, and counts the allocations of the receiver's
// threads over the second part only. The main loop runs meanwhile, so that
// the window's hand-off drains as it does in the program.
std::optional<double> CountAllocationsPerLine(
    std::uint16_t port, unsigned clients, std::uint64_t warmUp, std::uint64_t lines, std::vector<std::string> &errors)
{
    std::vector<Connection> connections;
    for (unsigned c = 0; c < clients; ++c) {
        connections.push_back(Connection::Open(port));
        connections.back().Expect(kGreeting, "greeting");
    }
    const auto flood = [&](std::uint64_t perClient) {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30 + perClient * clients / 5000);
        std::vector<std::string> clientErrors(clients);
        std::vector<Clock::time_point> finished(clients);
        std::atomic<unsigned> running{clients};
        std::vector<std::thread> threads;
        for (unsigned c = 0; c < clients; ++c) {
            threads.emplace_back([&, c] {
                allocations::exempt = true;
                RunFloodClient(connections[c], c, perClient, deadline, finished[c], clientErrors[c]);
                --running;
            });
        }
        while (running > 0) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        bool ok = true;
        for (const std::string &error : clientErrors) {
            if (!error.empty()) {
                errors.push_back("allocations: " + error);
                ok = false;
            }
        }
        return ok;
    };
    if (!flood(warmUp)) {
        return std::nullopt;
    }
    allocations::count = 0;
    allocations::counting = true;
    const bool ok = flood(lines / clients);
    allocations::counting = false;
    if (!ok) {
        return std::nullopt;
    }
    return static_cast<double>(allocations::count.load()) / static_cast<double>(lines / clients * clients);
}

AllocationResult MeasureAllocations(const Options &options, std::vector<std::string> &errors)
{
    AllocationResult result;
    result.lines = options.allocationLines;
    const std::uint64_t warmUp = 1000;
    Progress("allocations per line over %llu lines from %u clients",
             static_cast<unsigned long long>(result.lines),
             options.clients);
    try {
        std::unique_ptr<TVintrelTestMainForm> window = ShowWindow();
        result.window = CountAllocationsPerLine(PortOf(*window), options.clients, warmUp, result.lines, errors);
        CloseAndDestroy(window, errors);
    } catch (const std::exception &e) {
        errors.push_back(std::string("allocations through the window: ") + e.what());
    }
    try {
        TIdCmdTCPServer server;
        SetUpBareReceiver(server, 0);
        server.SetActive(true);
        result.receiver =
            CountAllocationsPerLine(server.Bindings.at(0).Port, options.clients, warmUp, result.lines, errors);
        server.SetActive(false);
    } catch (const std::exception &e) {
        errors.push_back(std::string("allocations through the receiver: ") + e.what());
    }
    return result;
}

void PrintAllocations(const AllocationResult &a)
{
    const auto figure = [](std::optional<double> value) -> std::string {
        if (!value) {
            return "-";
        }
        char text[32];
        std::snprintf(text, sizeof text, "%.4f", *value);
        return text;
    };
    PrintLine("allocations per line, connection thread, window",
              figure(a.window),
              "0",
              a.window ? std::optional<bool>(*a.window == 0) : std::nullopt);
    PrintLine("allocations per line, connection thread, receiver",
              figure(a.receiver),
              "0",
              a.receiver ? std::optional<bool>(*a.receiver == 0) : std::nullopt);
}

std::string AllocationJson(const AllocationResult &a)
{
    return ",\"alloc_lines\":" + std::to_string(a.lines) + ",\"alloc_per_line_window\":" + JsonNumber(a.window) +
           ",\"alloc_per_line_receiver\":" + JsonNumber(a.receiver);
}

void PrintTable(const Report &r)
{
    const FloodResult &f = r.flood;
    const Options &o = r.options;
    std::printf("\nwindow_bench: the window in this process, Qt platform %s, %u cores\n",
                QGuiApplication::platformName().toUtf8().constData(),
                std::thread::hardware_concurrency());
    std::printf("%-48s %14s %10s %s\n", "measurement", "value", "target", "verdict");
    char label[96];
    std::snprintf(label,
                  sizeof label,
                  "list: %llu lines from %u clients, in order",
                  static_cast<unsigned long long>(o.lines),
                  o.clients);
    const bool allShown = f.rowsShown == o.lines && f.badRows == 0;
    PrintLine(label, allShown ? "all" : std::to_string(f.badRows) + " bad", "all", allShown);
    PrintLine("list: time until every line has its reply", Figure(f.repliedSeconds, "s"), "", std::nullopt);
    PrintLine("list: time until every row is shown", Figure(f.shownSeconds, "s"), "", std::nullopt);
    PrintLine("list: rows shown per second",
              Figure(f.RowsPerSecond(), "rows/s"),
              ">= 50000",
              f.RowsPerSecond() >= kMinRowsPerSecond);
    PrintLine(
        "list: longest lateness of the 10 ms timer", Figure(f.maxLateMs, "ms"), "<= 100", f.maxLateMs <= kMaxLateMs);
    PrintLine("list: timer lateness p99", Figure(f.p99LateMs, "ms"), "", std::nullopt);
    PrintLine("list: resident memory per row", Figure(f.RssPerRowBytes(f.rssAfterKiB), "B"), "", std::nullopt);
    PrintLine("list: the same, allocator trimmed", Figure(f.RssPerRowBytes(f.rssTrimmedKiB), "B"), "", std::nullopt);
    const ListAloneResult &a = r.listAlone;
    std::snprintf(
        label, sizeof label, "list alone: %llu rows of 40 B inserted", static_cast<unsigned long long>(a.rows));
    PrintLine(label, Figure(a.RowsPerSecond(), "rows/s"), ">= 1000000", a.RowsPerSecond() >= 1e6);
    PrintLine("list alone: main-thread CPU per row", Figure(a.CpuPerRowUs(), "us"), "<= 1", a.CpuPerRowUs() <= 1);
    PrintLine(
        "list alone: resident memory per 40-byte row", Figure(a.rssPerRowBytes, "B"), "<= 64", a.rssPerRowBytes <= 64);
    PrintLine("list alone: resident memory per 16384-byte row",
              Figure(a.rssPerLongRowBytes, "B"),
              "<= 16896",
              a.rssPerLongRowBytes <= 16896);
    std::snprintf(
        label, sizeof label, "list alone: Select All and Copy, %llu rows", static_cast<unsigned long long>(a.rows));
    PrintLine(label, Figure(a.selectCopySeconds, "s"), "<= 0.5", a.selectCopySeconds <= 0.5);
    std::snprintf(
        label, sizeof label, "list alone: resident memory, %llu rows", static_cast<unsigned long long>(a.bigRows));
    PrintLine(label, Figure(a.bigRssMiB, "MiB"), "<= 1024", a.bigRssMiB <= 1024);
    PrintLine("list alone: a paint after a jump to the middle, median",
              Figure(a.paintMiddleMs, "ms"),
              "<= 5",
              a.paintMiddleMs <= 5);
    std::snprintf(label, sizeof label, "list alone: Clear, %llu rows", static_cast<unsigned long long>(a.bigRows));
    PrintLine(label, Figure(a.clearBigMs, "ms"), "<= 100", a.clearBigMs <= 100);
    const auto close = [](const char *text, const CloseResult &c, bool target) {
        PrintLine(text,
                  Figure(c.ms, "ms"),
                  target ? "< 1500" : "",
                  target && c.ms ? std::optional<bool>(*c.ms < kMaxCloseMs) : std::nullopt);
    };
    std::snprintf(label, sizeof label, "close: %zu idle connections", o.idleConnections);
    close(label, r.closeIdle, true);
    std::snprintf(label, sizeof label, "close: %zu senders that never read", o.senders);
    close(label, r.closeSenders, true);
    std::snprintf(label,
                  sizeof label,
                  "close: %llu rows in the list, no connection",
                  static_cast<unsigned long long>(f.rowsShown));
    close(label, r.closeFullList, false);
    PrintAllocations(r.allocations);
    PrintDetails(r.details);
    std::printf("senders: %llu lines written, %zu of %zu with the window's writes blocked at the close\n",
                static_cast<unsigned long long>(r.closeSenders.linesSent),
                r.closeSenders.stalled,
                o.senders);
    std::printf("timer: %zu ticks over the flood; the latest:\n", f.timerTicks);
    for (const Stall &stall : f.worst) {
        std::printf("  %.1f ms late, %.2f s into the flood, %d rows shown, %zu insertions pending\n",
                    stall.lateMs,
                    stall.atSeconds,
                    stall.rows,
                    stall.pending);
    }
    for (const std::string &error : r.errors) {
        std::printf("error: %s\n", error.c_str());
    }
}

// One flat object, so that a reader can take any figure by its name.
void PrintJson(const Report &r)
{
    const FloodResult &f = r.flood;
    const auto count = [](std::uint64_t n) { return std::to_string(n); };
    std::string json =
        "{\"platform\":" + JsonString(QGuiApplication::platformName().toStdString()) +
        ",\"lines\":" + count(r.options.lines) + ",\"clients\":" + count(r.options.clients) +
        ",\"list_rows_shown\":" + count(f.rowsShown) + ",\"list_bad_rows\":" + count(f.badRows) +
        ",\"list_replied_s\":" + JsonNumber(f.repliedSeconds) + ",\"list_shown_s\":" + JsonNumber(f.shownSeconds) +
        ",\"list_rows_per_s\":" + JsonNumber(f.RowsPerSecond()) + ",\"list_max_late_ms\":" + JsonNumber(f.maxLateMs) +
        ",\"list_p99_late_ms\":" + JsonNumber(f.p99LateMs) +
        ",\"list_rss_per_row_b\":" + JsonNumber(f.RssPerRowBytes(f.rssAfterKiB)) +
        ",\"list_rss_per_row_trimmed_b\":" + JsonNumber(f.RssPerRowBytes(f.rssTrimmedKiB)) +
        ",\"list_max_late_at_s\":" + JsonNumber(f.worst.empty() ? 0 : f.worst.front().atSeconds) +
        ",\"list_max_late_rows\":" + count(f.worst.empty() ? 0 : static_cast<std::uint64_t>(f.worst.front().rows)) +
        ",\"list_max_late_pending\":" + count(f.worst.empty() ? 0 : f.worst.front().pending) +
        ",\"list_alone_rows\":" + count(r.listAlone.rows) +
        ",\"list_alone_rows_per_s\":" + JsonNumber(r.listAlone.RowsPerSecond()) +
        ",\"list_alone_cpu_per_row_us\":" + JsonNumber(r.listAlone.CpuPerRowUs()) +
        ",\"list_alone_rss_per_row_b\":" + JsonNumber(r.listAlone.rssPerRowBytes) +
        ",\"list_alone_rss_per_long_row_b\":" + JsonNumber(r.listAlone.rssPerLongRowBytes) +
        ",\"list_alone_select_copy_s\":" + JsonNumber(r.listAlone.selectCopySeconds) +
        ",\"list_alone_big_rows\":" + count(r.listAlone.bigRows) +
        ",\"list_alone_big_rss_mib\":" + JsonNumber(r.listAlone.bigRssMiB) +
        ",\"list_alone_paint_middle_ms\":" + JsonNumber(r.listAlone.paintMiddleMs) +
        ",\"list_alone_clear_big_ms\":" + JsonNumber(r.listAlone.clearBigMs) +
        ",\"close_idle_connections\":" + count(r.options.idleConnections) +
        ",\"close_idle_ms\":" + JsonNumber(r.closeIdle.ms) + ",\"close_senders\":" + count(r.options.senders) +
        ",\"close_senders_stalled\":" + count(r.closeSenders.stalled) +
        ",\"close_senders_lines\":" + count(r.closeSenders.linesSent) +
        ",\"close_senders_ms\":" + JsonNumber(r.closeSenders.ms) +
        ",\"close_full_list_ms\":" + JsonNumber(r.closeFullList.ms) + AllocationJson(r.allocations) +
        DetailsJson(r.details) + ",\"errors\":[";
    for (std::size_t i = 0; i < r.errors.size(); ++i) {
        json += (i ? "," : "") + JsonString(r.errors[i]);
    }
    json += "]}";
    std::printf("%s\n", json.c_str());
}

bool ParseCount(const char *text, std::uint64_t max, std::uint64_t &out)
{
    if (text == nullptr) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value == 0 || value > max) {
        return false;
    }
    out = value;
    return true;
}

// Options come before Qt sees the command line, so that a mistake is
// reported without starting a platform.
std::optional<Options> ParseOptions(int argc, char **argv)
{
    Options options;
    std::optional<std::uint64_t> lines;
    std::optional<std::uint64_t> clients;
    std::optional<std::uint64_t> idle;
    std::optional<std::uint64_t> senders;
    std::optional<std::uint64_t> listRows;
    std::optional<std::uint64_t> bigListRows;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        std::uint64_t count = 0;
        if (arg == "--lines") {
            if (!ParseCount(value, 100'000'000, count)) {
                throw std::invalid_argument("--lines needs a count from 1 to 100000000");
            }
            lines = count;
            ++i;
        } else if (arg == "--clients") {
            // The row check reads the client's number from five digits.
            if (!ParseCount(value, 1000, count)) {
                throw std::invalid_argument("--clients needs a count from 1 to 1000");
            }
            clients = count;
            ++i;
        } else if (arg == "--idle") {
            if (!ParseCount(value, 100000, count)) {
                throw std::invalid_argument("--idle needs a count from 1 to 100000");
            }
            idle = count;
            ++i;
        } else if (arg == "--senders") {
            if (!ParseCount(value, 10000, count)) {
                throw std::invalid_argument("--senders needs a count from 1 to 10000");
            }
            senders = count;
            ++i;
        } else if (arg == "--list-rows" || arg == "--big-list") {
            if (!ParseCount(value, 100'000'000, count)) {
                throw std::invalid_argument(arg + " needs a count from 1 to 100000000");
            }
            (arg == "--list-rows" ? listRows : bigListRows) = count;
            ++i;
        } else if (arg == "--quick") {
            options.lines = 20000;
            options.clients = 4;
            options.idleConnections = 50;
            options.senders = 5;
            options.listRows = 100000;
            options.bigListRows = 200000;
            options.longRows = 200;
            options.allocationLines = 20000;
            options.pipelinedSeconds = 0.5;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--help" || arg == "-h") {
            return std::nullopt;
        } else {
            throw std::invalid_argument("unknown option " + arg);
        }
    }
    options.lines = lines.value_or(options.lines);
    options.clients = static_cast<unsigned>(clients.value_or(options.clients));
    options.idleConnections = idle.value_or(options.idleConnections);
    options.senders = senders.value_or(options.senders);
    options.listRows = listRows.value_or(options.listRows);
    options.bigListRows = bigListRows.value_or(options.bigListRows);
    return options;
}

Report Run(const Options &options)
{
    Report report;
    report.options = options;
    // As the program entry sets it up: the queue before the window, and
    // failures of its entries to the application's error box.
    TMainThreadQueue queue(&TApplication::HandleException);

    try {
        report.listAlone = MeasureListAlone(options, report.errors);
    } catch (const std::exception &e) {
        report.errors.push_back(std::string("list alone: ") + e.what());
    }

    std::unique_ptr<TVintrelTestMainForm> window;
    try {
        report.flood = MeasureFlood(options, window, report.errors);
    } catch (const std::exception &e) {
        report.errors.push_back(std::string("flood: ") + e.what());
    }
    if (window) {
        Progress("closing with %d rows in the list", window->ReceivedDataList->Lines().Count());
        report.closeFullList.ms = CloseAndDestroy(window, report.errors);
    }

    report.closeIdle = MeasureClose(
        "idle connections",
        [&](std::uint16_t port, std::vector<Connection> &out, CloseResult &) {
            out = OpenIdle(port, options.idleConnections, kSetUpLimit);
        },
        report.errors);
    report.closeSenders = MeasureClose(
        "senders that never read",
        [&](std::uint16_t port, std::vector<Connection> &out, CloseResult &result) {
            const StalledSenders s = OpenStalledSenders(port, options.senders, kSetUpLimit, out);
            result.linesSent = s.lines;
            result.stalled = s.stalled;
        },
        report.errors);
    report.allocations = MeasureAllocations(options, report.errors);
    report.details =
        MeasureDetails(options.listRows, static_cast<int>(options.clients), options.pipelinedSeconds, report.errors);
    return report;
}

}  // namespace

int main(int argc, char **argv)
{
    std::optional<Options> options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const std::invalid_argument &e) {
        std::fprintf(stderr, "window_bench: %s\n%s", e.what(), kUsage);
        return 2;
    }
    if (!options) {
        std::printf("%s", kUsage);
        return 0;
    }
    // A write to a client that has gone must fail, not end the run.
    std::signal(SIGPIPE, SIG_IGN);
    // Both ends of every connection live in this process.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    allocations::exempt = true;
    TApplication app(argc, argv);
    const Report report = Run(*options);
    if (options->json) {
        PrintJson(report);
    } else {
        PrintTable(report);
    }
    std::fflush(stdout);
    return report.Correct() ? 0 : 1;
}
