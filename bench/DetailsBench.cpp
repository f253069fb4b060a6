/*
 * Measures what recording details with each list row costs: main-thread CPU and resident memory
 * per inserted row, and the pipelined line rate of the whole window with and without them.
 * MeasureDetails fills the list through InsertRows first, then alternates Pipelined runs;
 * PrintDetails holds the figures against the limits below and DetailsJson writes them out. Each
 * run builds a main window of its own and closes it again, so the Qt application has to exist
 * already and the calls belong on its main thread.
 */
#include "DetailsBench.h"

#include "Json.h"
#include "LoadClient.h"
#include "MainThreadQueue.h"
#include "Memo.h"
#include "ProcessStats.h"
#include "fVintrelTestMainForm.h"

#include <QCoreApplication>

#include <sys/resource.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

namespace bench {
namespace {

// Main-thread CPU per row at most, details recorded; and the pipelined
// throughput with them at least this share of the one without.
constexpr double kMaxCpuPerRowUs = 0.3;
// The row's own 40 bytes of text count towards this, which leaves 24 bytes for the details and the
// list's bookkeeping.
constexpr double kMaxRssPerRowBytes = 64;
constexpr double kMinThroughputShare = 0.9;  // what a shared machine's noise leaves
constexpr int kThroughputRounds = 2;

// User plus system time of the calling thread alone, so work on other threads is not counted. Both
// readings of a difference have to come from the same thread.
double ThreadCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Where glibc allows it, freed heap goes back to the kernel first. Otherwise new rows could fill
// memory left over from an earlier window and seem to cost less than they do.
long TrimmedRssKiB()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
    return ProcStatusField(getpid(), "VmRSS");
}

// Handles the events that showing the window raises before it is returned, so that they are not
// charged to the rows measured next.
std::unique_ptr<TVintrelTestMainForm> MakeWindow()
{
    auto window = std::make_unique<TVintrelTestMainForm>(*TMainThreadQueue::Instance(), 0);
    window->show();
    QCoreApplication::processEvents();
    return window;
}

// 40-byte rows, each different, as a flood's lines are; with details, from
// a handful of connections, a microsecond apart.
struct TListFigures {
    double cpuPerRowUs = -1;
    double rssPerRowBytes = -1;
};

// Fills the list of a fresh window from the top and divides the growth in CPU time and memory by
// the number of rows, which therefore has to be above zero. Events are processed once more before
// the second CPU reading, so work that the inserts left for the event loop is charged to them.
TListFigures InsertRows(std::uint64_t rows, bool details)
{
    std::unique_ptr<TVintrelTestMainForm> window = MakeWindow();
    TMemoLines &lines = window->ReceivedDataList->Lines();
    std::string row(40, '.');
    const long rssBefore = TrimmedRssKiB();
    const double cpuBefore = ThreadCpuSeconds();
    const std::int64_t start = 1'797'330'220'000'000;
    for (std::uint64_t i = 0; i < rows; ++i) {
        // snprintf ends its text with a null byte, which the next statement turns back into a dot:
        // "row 7 " has 6 characters, so index 6 is restored and the row keeps its length of 40.
        // The counter only grows, so each number covers the one before it.
        const int size = std::snprintf(row.data(), 24, "row %llu ", static_cast<unsigned long long>(i));
        row[static_cast<std::size_t>(size)] = '.';
        if (details) {
            // The last value cycles from 1 to 8: row 0 gets 1, row 7 gets 8 and row 8 gets 1
            // again.
            lines.Insert(
                0,
                std::string_view(row),
                TRowStore::TRowDetails{start + static_cast<std::int64_t>(i), static_cast<std::uint32_t>(i % 8) + 1});
        } else {
            lines.Insert(0, std::string_view(row));
        }
    }
    QCoreApplication::processEvents();
    TListFigures figures;
    figures.cpuPerRowUs = (ThreadCpuSeconds() - cpuBefore) * 1e6 / static_cast<double>(rows);
    // Read without trimming, so heap that the inserts left free counts as their cost. VmRSS is in
    // KiB: a growth of 50,000 KiB over 1,000,000 rows makes 51.2 bytes each.
    figures.rssPerRowBytes =
        static_cast<double>(ProcStatusField(getpid(), "VmRSS") - rssBefore) * 1024 / static_cast<double>(rows);
    lines.Clear();
    window->close();
    return figures;
}

// The window's hand-off as it was without details: the line's text alone,
// inserted as it is.
void InsertWithoutDetails(void *self, std::string_view text)
{
    // The cast relies on HandOffWithoutDetails having queued a pointer of exactly this type.
    auto *window = static_cast<TVintrelTestMainForm *>(self);
    window->ReceivedDataList->Lines().Insert(0, text);
    window->FlowControl().RowInserted(text);
}

void HandOffWithoutDetails(TVintrelTestMainForm &window)
{
    TIdCmdTCPServer &receiver = *window.SplitsReceiver;
    // The receiver is stopped while its handlers are exchanged, so that no command runs into a
    // half-changed set. Pipelined asks for the port only after this, because the receiver is
    // opened anew here.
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
    std::unique_ptr<TVintrelTestMainForm> window = MakeWindow();
    if (!details) {
        HandOffWithoutDetails(*window);
    }
    const std::uint16_t port = window->SplitsReceiver->Bindings.at(0).Port;
    // Set as the last step of the load thread. The join further down comes before result and error
    // are read, so both are complete by then.
    std::atomic<bool> done{false};
    ThroughputResult result;
    std::string error;
    std::thread load([&] {
        // An exception leaving a thread's function would end the whole process, so its text is
        // carried over to the main thread instead.
        try {
            result = RunPipelined(port,
                                  connections,
                                  std::chrono::milliseconds(500),
                                  std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
                                  std::chrono::seconds(120));
        } catch (const std::exception &e) {
            error = e.what();
        }
        done = true;
    });
    // A plain join would leave the queued lines undrained, since they are inserted from this
    // thread's event processing. The short sleep keeps the loop from taking a whole core away from
    // the server and the clients.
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
    window->close();
    // A failed run still returns a rate, so the rounds go on; the entry in errors is what marks
    // it.
    return result.LinesPerSecond();
}

void PrintLine(const char *label, const std::string &value, const char *target, std::optional<bool> pass)
{
    std::printf("%-48s %14s %10s %s\n", label, value.c_str(), target, pass ? (*pass ? "PASS" : "FAIL") : "");
}

std::string Figure(double value, const char *format)
{
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

// An exception in the list part skips the pipelined rounds as well, whereas a failure of the load
// is noted inside Pipelined and the next round still runs.
DetailsResult MeasureDetails(std::uint64_t rows, int connections, double seconds, std::vector<std::string> &errors)
{
    DetailsResult result;
    result.rows = rows;
    result.connections = connections;
    std::fprintf(stderr, "window_bench: details, %llu rows of 40 bytes\n", static_cast<unsigned long long>(rows));
    try {
        result.cpuPerRowUsWithout = InsertRows(rows, false).cpuPerRowUs;
        const TListFigures with = InsertRows(rows, true);
        result.cpuPerRowUsWith = with.cpuPerRowUs;
        result.rssPerRowBytesWith = with.rssPerRowBytes;
        // Taking turns, the best of each, so that a busy moment of the
        // machine does not decide.
        std::fprintf(stderr, "window_bench: details, pipelined from %d clients\n", connections);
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

void PrintDetails(const DetailsResult &r)
{
    PrintLine("details: main-thread CPU per row, without", Figure(r.cpuPerRowUsWithout, "%.3f us"), "", std::nullopt);
    // The target texts here and below are written by hand and have to change together with the
    // constants at the top. A negative figure fails.
    PrintLine("details: main-thread CPU per row, recorded",
              Figure(r.cpuPerRowUsWith, "%.3f us"),
              "<= 0.3",
              r.cpuPerRowUsWith >= 0 && r.cpuPerRowUsWith <= kMaxCpuPerRowUs);
    PrintLine("details: resident memory per 40-byte row",
              Figure(r.rssPerRowBytesWith, "%.1f B"),
              "<= 64",
              r.rssPerRowBytesWith >= 0 && r.rssPerRowBytesWith <= kMaxRssPerRowBytes);
    PrintLine("details: pipelined, hand-off without details",
              Figure(r.linesPerSecondWithout, "%.0f lines/s"),
              "",
              std::nullopt);
    // Without a rate to compare with, the share is 0, which avoids the division and fails the
    // check. 900,000 against 1,000,000 lines per second gives 0.9 and just passes.
    const double share = r.linesPerSecondWithout > 0 ? r.linesPerSecondWith / r.linesPerSecondWithout : 0;
    PrintLine("details: pipelined, details recorded", Figure(r.linesPerSecondWith, "%.0f lines/s"), "", std::nullopt);
    PrintLine("details: pipelined, recorded against without",
              Figure(share * 100, "%.0f %%"),
              ">= 90 %",
              share >= kMinThroughputShare);
}

std::string DetailsJson(const DetailsResult &r)
{
    // Begins with a comma and has no braces, so it has to follow another member inside an open
    // JSON object.
    return ",\"details_rows\":" + std::to_string(r.rows) +
           ",\"details_cpu_per_row_us_without\":" + JsonNumber(r.cpuPerRowUsWithout) +
           ",\"details_cpu_per_row_us\":" + JsonNumber(r.cpuPerRowUsWith) +
           ",\"details_rss_per_row_b\":" + JsonNumber(r.rssPerRowBytesWith) +
           ",\"details_pipelined_connections\":" + std::to_string(r.connections) +
           ",\"details_pipelined_without_lines_per_s\":" + JsonNumber(r.linesPerSecondWithout) +
           ",\"details_pipelined_lines_per_s\":" + JsonNumber(r.linesPerSecondWith);
}

}  // namespace bench
