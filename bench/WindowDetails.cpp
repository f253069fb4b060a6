/*
 * Compares the cost of a list whose rows carry details with one whose rows do not. InsertRows
 * fills a list directly and reads processor time and memory around the loop, while Pipelined sends
 * lines over sockets and takes the rate from the clients. MeasureDetails calls both on its own
 * thread, which also has to run the event loop for queued rows to reach the list. Each measurement
 * shows its own window and closes it before the next one starts.
 */
#include "WindowDetails.h"

#include <vintrel_handoff/MainThreadQueue.h>
#include <vintrel_list/Memo.h>
#include <vintrel_shell/fVintrelTestMainForm.h>
#include "LoadClient.h"
#include "ProcessStats.h"
#include "WindowUnderTest.h"

#include <QCoreApplication>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

namespace bench {
namespace {

// Rounds of the pipelined flood, each with and without details.
constexpr int kThroughputRounds = 2;

// 40-byte rows, each different, as a flood's lines are; with details, from
// a handful of connections, a microsecond apart.
struct TListFigures {
    double cpuPerRowUs = -1;
    double rssPerRowBytes = -1;
};

TListFigures InsertRows(std::uint64_t rows, bool details, std::vector<std::string> &errors)
{
    std::unique_ptr<TVintrelTestMainForm> window = ShowWindow();
    TMemoLines &lines = window->ReceivedDataList->Lines();
    std::string row(40, '.');
    // Taken once the window is up, so that the window's own memory stays out of the cost per row.
    const long rssBefore = TrimmedRssKiB();
    const double cpuBefore = ThreadCpuSeconds();
    const std::int64_t start = 1'797'330'220'000'000;
    for (std::uint64_t i = 0; i < rows; ++i) {
        // The number overwrites the front of the same 40 bytes, and a dot then replaces the
        // terminator: "row 7 " returns 6, so byte 6 becomes a dot again. The text has to fit in 23
        // characters, which leaves room for 18 digits.
        const int size = std::snprintf(row.data(), 24, "row %llu ", static_cast<unsigned long long>(i));
        row[static_cast<std::size_t>(size)] = '.';
        if (details) {
            lines.Insert(
                0,
                std::string_view(row),
                TRowStore::TRowDetails{start + static_cast<std::int64_t>(i), static_cast<std::uint32_t>(i % 8) + 1});
        } else {
            lines.Insert(0, std::string_view(row));
        }
    }
    // Work the insertions left to the event loop is done here, so that it counts in the time.
    QCoreApplication::processEvents();
    TListFigures figures;
    figures.cpuPerRowUs = (ThreadCpuSeconds() - cpuBefore) * 1e6 / static_cast<double>(rows);
    // Has to be read before the rows are cleared, and rows must not be zero. VmRSS is in KiB, so
    // growth of 50,000 over 1,000,000 rows gives 51.2 bytes a row.
    figures.rssPerRowBytes =
        static_cast<double>(ProcStatusField(getpid(), "VmRSS") - rssBefore) * 1024 / static_cast<double>(rows);
    lines.Clear();
    CloseAndDestroy(window, errors);
    return figures;
}

// The window's hand-off as it was without details: the line's text alone,
// inserted as it is.
void InsertWithoutDetails(void *self, std::string_view text)
{
    auto *window = static_cast<TVintrelTestMainForm *>(self);
    window->ReceivedDataList->Lines().Insert(0, text);
    window->FlowControl().RowInserted(text);
}

void HandOffWithoutDetails(TVintrelTestMainForm &window)
{
    TIdCmdTCPServer &receiver = *window.SplitsReceiver;
    // The handlers are swapped while the receiver is inactive. The new one holds a reference to
    // the window, which has to outlive its use.
    receiver.SetActive(false);
    receiver.OnConnect = nullptr;
    receiver.OnDisconnect = nullptr;
    receiver.CommandHandlers.at(0).OnCommand = [&window](TIdCommand &command) {
        TMainThreadQueue::Instance()->Queue(&InsertWithoutDetails, &window, command.UnparsedParams);
    };
    receiver.SetActive(true);
}

// Pipelined clients on a thread of their own, while the main loop drains
// the hand-off as it does in the program.
double Pipelined(bool details, int connections, double seconds, std::vector<std::string> &errors)
{
    std::unique_ptr<TVintrelTestMainForm> window = ShowWindow();
    if (!details) {
        HandOffWithoutDetails(*window);
    }
    // Read after the swap, which stops and starts the receiver and so may change the port.
    const std::uint16_t port = window->SplitsReceiver->Bindings.at(0).Port;
    // The load thread writes result and error before it sets this flag, and they are read only
    // after the join, so they need no lock.
    std::atomic<bool> done{false};
    ThroughputResult result;
    std::string error;
    std::thread load([&] {
        try {
            result = RunPipelined(port,
                                  connections,
                                  std::chrono::milliseconds(500),
                                  std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
                                  std::chrono::seconds(120));
        } catch (const std::exception &e) {
            // An exception leaving a thread's function would end the process, so it is carried
            // over as text. The flag is set on this path too, or the loop below would not end.
            error = e.what();
        }
        done = true;
    });
    while (!done) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    load.join();
    if (!error.empty() || !result.complete) {
        errors.push_back(std::string("details: pipelined ") + (details ? "with" : "without") +
                         " details: " + (error.empty() ? "replies missing at the time limit" : error));
    }
    window->ReceivedDataList->Lines().Clear();
    CloseAndDestroy(window, errors);
    return result.LinesPerSecond();
}

}  // namespace

// A failure is added to errors and skips the remaining measurements. Figures already taken stay,
// and the others keep their starting -1 or 0.
DetailsResult MeasureDetails(const WindowOptions &options, std::vector<std::string> &errors)
{
    const std::uint64_t rows = options.listRows;
    const int connections = static_cast<int>(options.clients);
    const double seconds = options.pipelinedSeconds;
    DetailsResult result;
    result.rows = rows;
    result.connections = connections;
    Progress("details: %llu rows of 40 bytes", static_cast<unsigned long long>(rows));
    try {
        result.cpuPerRowUsWithout = InsertRows(rows, false, errors).cpuPerRowUs;
        const TListFigures with = InsertRows(rows, true, errors);
        result.cpuPerRowUsWith = with.cpuPerRowUs;
        result.rssPerRowBytesWith = with.rssPerRowBytes;
        // Taking turns, the best of each, so that a busy moment of the
        // machine does not decide.
        Progress("details: pipelined from %d clients", connections);
        for (int round = 0; round < kThroughputRounds; ++round) {
            result.linesPerSecondWithout =
                std::max(result.linesPerSecondWithout, Pipelined(false, connections, seconds, errors));
            result.linesPerSecondWith =
                std::max(result.linesPerSecondWith, Pipelined(true, connections, seconds, errors));
        }
    } catch (const std::exception &e) {
        errors.push_back(std::string("details: ") + e.what());
    }
    return result;
}

}  // namespace bench
