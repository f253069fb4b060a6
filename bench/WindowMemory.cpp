/*
 * Finds what a row costs in resident memory by filling a real window's list over the network and
 * comparing the process before and after. MeasureRowMemory does this once for each of two kinds of
 * line, each time with a new window and new clients. The clients live in the same process, so the
 * order matters: their threads and connections must be gone, and the list's blocks packed, before
 * memory is read.
 */
#include "WindowMemory.h"

#include <vintrel_list/Memo.h>
#include <vintrel_shell/fVintrelTestMainForm.h>
#include "FloodLines.h"
#include "FloodLoad.h"
#include "LoadClient.h"
#include "ProcessStats.h"
#include "WindowUnderTest.h"

#include <QCoreApplication>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

namespace bench {

namespace {

// The mean length of the text of the lines the clients send.
double TextBytesPerRow(LineKind kind, unsigned clients, std::uint64_t perClient)
{
    std::string lines;
    std::uint64_t bytes = 0;
    for (unsigned c = 0; c < clients; ++c) {
        FloodLines source(kind, c);
        for (std::uint64_t i = 0; i < perClient; ++i) {
            lines.clear();
            source.AppendNext(lines);
            // The byte that ends the line is not text.
            bytes += lines.size() - 1;
        }
    }
    return static_cast<double>(bytes) / static_cast<double>(std::uint64_t{clients} * perClient);
}

RowMemory Flood(LineKind kind, const WindowOptions &options, std::vector<std::string> &errors)
{
    const char *name = kind == LineKind::Splits ? "realistic splits" : "numbered 40-byte lines";
    const unsigned clients = options.clients;
    // Rounded up, so the list may get a few rows more than asked: 1000 rows from 16 clients become
    // 63 each, 1008 in all. There must be at least one client.
    const std::uint64_t perClient = (options.memoryRows + clients - 1) / clients;
    const std::uint64_t total = perClient * clients;
    RowMemory result;
    result.textBytesPerRow = TextBytesPerRow(kind, clients, perClient);
    Progress("row memory: %llu %s from %u clients", static_cast<unsigned long long>(total), name, clients);

    std::unique_ptr<TVintrelTestMainForm> window = ShowWindow();
    TMemoLines &rows = window->ReceivedDataList->Lines();
    QCoreApplication::processEvents();
    // Read once the window is up and before any client connects, so that the window's own memory
    // is not charged to the rows.
    const long rssEmptyKiB = TrimmedRssKiB();

    std::vector<Connection> connections;
    for (unsigned c = 0; c < clients; ++c) {
        connections.push_back(Connection::Open(PortOf(*window)));
        connections.back().Expect(kGreeting, "greeting");
    }
    // One deadline serves the clients and all the waits below. A million rows get 30 + 200 = 230
    // s.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30 + total / 5000);
    // Sized before the threads start, since each thread keeps references to its own elements;
    // growing a vector later would leave them dangling.
    std::vector<std::string> clientErrors(clients);
    std::vector<Clock::time_point> finished(clients);
    std::vector<std::thread> threads;
    for (unsigned c = 0; c < clients; ++c) {
        threads.emplace_back(
            [&, c] { RunFloodClient(connections[c], c, perClient, deadline, finished[c], clientErrors[c], kind); });
    }
    // The main thread has to keep handling events, or the window could not take in the rows it is
    // waiting for.
    while (static_cast<std::uint64_t>(rows.Count()) < total && Clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The threads use the connections and write their errors by reference, so they are joined
    // before either is touched.
    for (std::thread &thread : threads) {
        thread.join();
    }
    connections.clear();
    for (const std::string &error : clientErrors) {
        if (!error.empty()) {
            errors.push_back(std::string("row memory, ") + name + ": " + error);
        }
    }
    // Once the connections and their threads are gone, what is left is the
    // list's.
    while (window->SplitsReceiver->ConnectionThreadCount() > 0 && Clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Full blocks are packed on the list's own threads: what a row costs is
    // what it holds once they are done.
    while (!rows.Store().Packed() && Clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    QCoreApplication::processEvents();
    result.rows = static_cast<std::uint64_t>(rows.Count());
    if (result.rows != total) {
        errors.push_back(std::string("row memory, ") + name + ": " + std::to_string(result.rows) + " of " +
                         std::to_string(total) + " rows in the list");
    }
    // Growth in KiB becomes bytes per row: 24,000 KiB over 1,000,000 rows is 24.6 B. An empty list
    // gives -1.
    const auto perRow = [&](long kib) {
        return result.rows > 0 ? static_cast<double>(kib - rssEmptyKiB) * 1024 / static_cast<double>(result.rows) : -1;
    };
    // The plain figure must be read first, because the next line trims the allocator.
    result.bytesPerRow = perRow(ProcStatusField(getpid(), "VmRSS"));
    result.trimmedBytesPerRow = perRow(TrimmedRssKiB());
    Progress("  %.1f B of text a row, %.1f B resident a row, %.1f B trimmed",
             result.textBytesPerRow,
             result.bytesPerRow,
             result.trimmedBytesPerRow);
    rows.Clear();
    CloseAndDestroy(window, errors);
    return result;
}

}  // namespace

RowMemoryResult MeasureRowMemory(const WindowOptions &options, std::vector<std::string> &errors)
{
    RowMemoryResult result;
    try {
        // If this flood throws, the second is not run, and what was not measured keeps its initial
        // values.
        result.splits = Flood(LineKind::Splits, options, errors);
        result.numbered = Flood(LineKind::Numbered, options, errors);
    } catch (const std::exception &e) {
        errors.push_back(std::string("row memory: ") + e.what());
    }
    return result;
}

}  // namespace bench
