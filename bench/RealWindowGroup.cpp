/*
 * Measures the tool with a real window on the display under a steady stream of lines. The headless
 * tool is stopped first, as both use the same port, and started again at the end. In between, a
 * window process is started, filled with rows at full speed, left to settle, and then sent paced
 * lines while its processor time and main-thread sleeps are read from /proc. Adding the rows comes
 * before measuring, since the results are recorded by looking up the same keys.
 */
#include "Groups.h"

#include "LoadClient.h"
#include "ProcessStats.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>

namespace bench {

namespace {

constexpr const char *kCpuKey = "real_window_cpu_pct";
constexpr const char *kSleepsKey = "real_window_main_sleeps_per_s";
// About a minute of the steady stream, already in the list.
constexpr int kRowsBefore = 10'000;
// Together with kPaced this makes 200 * 10 = 2000 measured lines.
constexpr int kLinesPerSecond = 200;
constexpr auto kPaced = std::chrono::seconds(10);
// The first rows are sent in batches, each answered before the next, so
// that neither side's buffers fill.
constexpr int kBatch = 1'000;

// kRowsBefore lines, as fast as the tool takes them.
void FillList(std::uint16_t port)
{
    Connection client = Connection::Open(port);
    // The greeting is read first so that the replies that follow line up with the lines sent.
    client.Expect(kGreeting, "greeting");
    LineSource source(1);
    std::string batch;
    // Sends whole batches only: 10000 rows in batches of 1000 make 10 rounds, so kRowsBefore has
    // to stay a multiple of kBatch.
    for (int sent = 0; sent < kRowsBefore; sent += kBatch) {
        batch.clear();
        for (int i = 0; i < kBatch; ++i) {
            // Numbering runs on across batches: the third one starts at 2000.
            source.Append(batch, static_cast<std::uint64_t>(sent) + static_cast<std::uint64_t>(i));
        }
        client.SendAll(batch);
        for (int i = 0; i < kBatch; ++i) {
            client.Expect(kOk, "reply to a first row");
        }
    }
    client.Close();
}

// Averages over the time the paced run really took. The percentage is of one processor, so several
// busy threads could pass 100.
struct PacedFigures {
    double cpuPercent = 0;
    double mainSleepsPerSecond = 0;
};

// One client at kLinesPerSecond, each line waiting for its reply as a
// plug-in's does; the tool's processor time read from /proc meanwhile.
PacedFigures SendPaced(std::uint16_t port, pid_t tool)
{
    Connection client = Connection::Open(port);
    client.Expect(kGreeting, "greeting");
    LineSource source(2);
    const long ticksBefore = CpuTicks(tool);
    // On Linux the main thread's id equals the process id, so passing it twice picks the main
    // thread.
    const long sleepsBefore = ThreadVoluntarySwitches(tool, tool);
    const Clock::time_point start = Clock::now();
    const auto lines = static_cast<std::uint64_t>(kLinesPerSecond * kPaced.count());
    // The overload that takes an open client, not a recursive call.
    SendPaced(client, source, lines, kLinesPerSecond, start);
    // Measured, not assumed to be kPaced: when replies lag, the run lasts longer and the rates are
    // still per real second.
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const long ticks = CpuTicks(tool) - ticksBefore;
    const long sleeps = ThreadVoluntarySwitches(tool, tool) - sleepsBefore;
    client.Close();
    PacedFigures figures;
    // 50 ticks at 100 a second are 0.5 s of processor time; over 10 s of wall time that is 5
    // percent.
    figures.cpuPercent = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / wall * 100;
    figures.mainSleepsPerSecond = static_cast<double>(sleeps) / wall;
    return figures;
}

}  // namespace

void AddRealWindowRows(Driver &d)
{
    Row &cpu = d.rows.Add(kCpuKey,
                          "the program itself, 200 lines/s, window 1280x1024 on the display, 10000 rows: CPU",
                          "%",
                          Goal::ToolAtMost,
                          5);
    Row &sleeps = d.rows.Add(kSleepsKey, "the same: main-thread sleeps a second", "1/s", Goal::ToolAtMost, 250);
    const char *display = std::getenv("DISPLAY");
    for (Row *row : {&cpu, &sleeps}) {
        row->ratio = false;
        row->note[kBaseline] = "-";
        if (display == nullptr || *display == '\0') {
            row->note[kTool] = "no display";
        }
    }
}

void MeasureRealWindow(Driver &d)
{
    const char *display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as none. Without a tool side there is no server to stop and bring
    // back.
    if (display == nullptr || *display == '\0' || !d.sides[kTool]) {
        return;
    }
    std::fprintf(stderr, "  tool: a steady stream into its window on the display\n");
    Side &headless = *d.sides[kTool];
    // The window listens on the port the headless tool holds; it is back
    // for the groups after.
    headless.server.Kill();
    try {
        ServerProcess window = ServerProcess::StartTool(d.options.tool,
                                                        kToolPort,
                                                        d.options.showToolOutput,
                                                        kStartLimit,
                                                        0,
                                                        "xcb",
                                                        {"-qwindowgeometry", "1280x1024+0+0"});
        // Keeps start-up work from running into the filling. The result is not used, so after the
        // time limit the run goes on anyway.
        WaitForQuiet(window.Pid(), kSettleLimit);
        FillList(kToolPort);
        // The window may still be working on rows it has already answered; that work should not
        // count in the paced figures.
        WaitForQuiet(window.Pid(), kSettleLimit);
        const PacedFigures figures = SendPaced(kToolPort, window.Pid());
        // Recorded only once the whole paced run is over, so a run that throws adds no sample to
        // either row.
        d.rows.Find(kCpuKey).Record(kTool, figures.cpuPercent);
        d.rows.Find(kSleepsKey).Record(kTool, figures.mainSleepsPerSecond);
        window.Kill();
    } catch (const std::exception &e) {
        d.errors.push_back(std::string("the program's window on the display: ") + e.what());
    }
    // Reached after a failed run too, because the catch turns the exception into an entry in
    // d.errors. Later groups need this server.
    headless.server = headless.start();
}

}  // namespace bench
