/*
 * Replaces the process's malloc family with versions that note each call before passing it to
 * glibc, and uses the tally to work out allocations per received line. MeasureAllocations takes
 * the figure twice, first through a window and then through a bare receiver. Each time the
 * connections are opened once, flooded uncounted, then flooded again with counting on. The switch
 * and the tally are shared by the whole process, so measurements must run one after another.
 */
#include "Allocations.h"

#include "BareReceiver.h"
#include "FloodLoad.h"
#include "LoadClient.h"
#include "WindowUnderTest.h"

#include <QCoreApplication>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <thread>

namespace allocations {
std::atomic<bool> counting{false};
std::atomic<std::uint64_t> count{0};
// Thread-local and false at first, so a new thread is counted unless it opts out itself.
thread_local bool exempt = false;

// Runs inside malloc, so it must not allocate. Relaxed order is enough because the counter
// publishes no other data.
inline void Note()
{
    if (counting.load(std::memory_order_relaxed) && !exempt) {
        count.fetch_add(1, std::memory_order_relaxed);
    }
}
}  // namespace allocations

#ifdef __GLIBC__
// glibc's own names for its allocator, which the replacements below call.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming)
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

// Counts as one call even when the block grows in place.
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
    // The error is the return value, and *out stays untouched on failure.
    if (pointer == nullptr) {
        return ENOMEM;
    }
    *out = pointer;
    return 0;
}
}
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)
#endif

namespace bench {

namespace {

// Floods `port` from `clients` pipelined clients, each with `warmUp` lines
// and then `lines` more, and counts the allocations of the receiver's
// threads over the second part only. The main loop runs meanwhile, so that
// the window's hand-off drains as it does in the program.
std::optional<double> CountAllocationsPerLine(
    std::uint16_t port, unsigned clients, std::uint64_t warmUp, std::uint64_t lines, std::vector<std::string> &errors)
{
    // Every client sends the same number of lines, so some of `lines` may
    // be left over.
    const std::uint64_t perClient = clients > 0 ? lines / clients : 0;
    // Also catches zero clients, so the division at the end is never by zero. 10 lines over 4
    // clients give 2 each; 3 lines over 4 give 0 and stop here.
    if (perClient == 0) {
        errors.emplace_back("allocations: fewer lines than clients");
        return std::nullopt;
    }
    // Both floods reuse these connections, so what the first one warms up still serves the second.
    std::vector<Connection> connections;
    for (unsigned c = 0; c < clients; ++c) {
        connections.push_back(Connection::Open(port));
        connections.back().Expect(kGreeting, "greeting");
    }
    const auto flood = [&](std::uint64_t each) {
        // 30 seconds plus one for every 5000 lines in total: 50000 lines from each of 4 clients
        // allow 70 seconds.
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30 + each * clients / 5000);
        // One slot per client, sized before any thread starts, so the threads write without a
        // lock; the slots are read only after the joins.
        std::vector<std::string> clientErrors(clients);
        std::vector<Clock::time_point> finished(clients);
        std::atomic<unsigned> running{clients};
        std::vector<std::thread> threads;
        for (unsigned c = 0; c < clients; ++c) {
            threads.emplace_back([&, c] {
                // Has to be set on the client's own thread, before it does any work that might
                // allocate.
                allocations::exempt = true;
                RunFloodClient(connections[c], c, each, deadline, finished[c], clientErrors[c]);
                --running;
            });
        }
        while (running > 0) {
            QCoreApplication::processEvents();
            // Keeps the loop from spinning when no events are pending.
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
    // Cleared before the switch goes on, since the tally still holds the previous measurement's
    // total.
    allocations::count = 0;
    allocations::counting = true;
    const bool ok = flood(perClient);
    // Switched off before the result is checked, so a flood that reports errors does not leave
    // counting on.
    allocations::counting = false;
    if (!ok) {
        return std::nullopt;
    }
    // Divides by the lines really sent, 8 in the example of 10 over 4, not by the number asked
    // for.
    return static_cast<double>(allocations::count.load()) / static_cast<double>(perClient * clients);
}

}  // namespace

// A failed half leaves its optional empty and adds to errors, and the other half still runs.
AllocationResult MeasureAllocations(const WindowOptions &options, std::vector<std::string> &errors)
{
    AllocationResult result;
    result.lines = options.allocationLines;
    // Per client, not shared out among them as the measured lines are.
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
        // The server was set up with port 0, so the port to connect to is read back after
        // activation.
        result.receiver =
            CountAllocationsPerLine(server.Bindings.at(0).Port, options.clients, warmUp, result.lines, errors);
        server.SetActive(false);
    } catch (const std::exception &e) {
        errors.push_back(std::string("allocations through the receiver: ") + e.what());
    }
    return result;
}

}  // namespace bench
