// The benchmark driver: runs every measurement against the baseline server
// and against the tool, taking turns, and prints one table and one JSON line
// with the figures and the ratios tool/baseline. Ratios are what to read on
// a shared machine: both sides see the same noise. The list's figures and
// the window's close come from window_bench, which runs the window in a
// process of its own and reports them in one JSON line.

#include "FloodLoad.h"
#include "Json.h"
#include "LoadClient.h"
#include "ProcessStats.h"
#include "ServerProcess.h"

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace bench;

namespace {

constexpr std::uint16_t kToolPort = 50499;
constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kExitLimit = std::chrono::seconds(30);
constexpr auto kSettleLimit = std::chrono::seconds(10);
// A tool that shows every line may go on inserting rows long after the
// last reply; the next measurement waits for that, up to this long.
constexpr auto kQuietLimit = std::chrono::seconds(120);
// window_bench floods a million rows and closes three windows; far less than
// this even on a slow, shared machine.
constexpr auto kWindowBenchLimit = std::chrono::minutes(15);

const char *const kUsage =
    "usage: vintrel_bench [--baseline PATH] [--tool PATH] [options]\n"
    "  --baseline PATH        baseline_server to measure against\n"
    "  --baseline-port N      its port (default 50599; 0: any free port)\n"
    "  --tool PATH            VintrelTest, started on the offscreen platform; it listens on 50499\n"
    "  --close-command CMD    shell command that closes the tool's window (VINTREL_PID holds its\n"
    "                         process id); without it the tool is sent SIGTERM, which closes it\n"
    "                         the same way\n"
    "  --window-bench PATH    window_bench, for the list's rows and the window's close, measured\n"
    "                         with the window in that process\n"
    "  --quick                small counts, for a smoke run of a few seconds\n"
    "  --seconds S            measured time of each pipelined run (default 2)\n"
    "  --round-trips N        lock-step round trips\n"
    "  --repeat N             run throughput and latency N times, alternating the servers,\n"
    "                         and report the medians (default 1)\n"
    "  --scale N[,N...]       numbers of idle connections to hold (default 2000,10000)\n"
    "  --flood-seconds S      how long one client sends 16,384-byte lines (default 60)\n"
    "  --only GROUP[,GROUP]   run only these of: pipelined, lockstep, flood, scale, shutdown, edges,\n"
    "                         window\n"
    "  --show-tool-output     let the tool write to this terminal\n";

struct Plan {
    Clock::duration warmUp = std::chrono::milliseconds(250);
    Clock::duration measure = std::chrono::seconds(2);
    std::size_t roundTrips = 20000;
    std::size_t repeat = 1;
    std::vector<std::size_t> scale{2000, 10000};
    std::size_t shutdownIdle = 1000;
    std::size_t shutdownSenders = 50;
    std::size_t listLines = 1'000'000;
    std::size_t listClients = 16;
    std::size_t floodLines = 5'000'000;
    int floodClients = 8;
    Clock::duration longLineFlood = std::chrono::seconds(60);
    std::size_t nonReaders = 500;
    Clock::duration runLimit = std::chrono::seconds(60);
    // The edges: a burst of connects, accepts one after another, a server
    // out of descriptors, and wake-ups while idle.
    std::size_t burstClients = 300;
    std::size_t fdLimit = 64;
    std::size_t fdLimitClients = 90;
    Clock::duration fdLimitWait = std::chrono::seconds(10);  // for a word, before a client counts as hanging
    Clock::duration idleWatch = std::chrono::seconds(10);
    std::vector<std::string> groups{"pipelined", "lockstep", "flood", "scale", "shutdown", "edges", "window"};

    bool Runs(const std::string &group) const { return std::find(groups.begin(), groups.end(), group) != groups.end(); }
};

struct Options {
    std::string baseline;
    std::uint16_t baselinePort = 50599;
    std::string tool;
    std::string closeCommand;
    std::string windowBench;
    bool showToolOutput = false;
    Plan plan;
};

enum class Goal { None, RatioAtLeast, RatioAtMost, ToolBelow, ToolAtMost, ToolAtLeast };

constexpr std::size_t kBaseline = 0;
constexpr std::size_t kTool = 1;

struct Row {
    std::string key;    // its name in the JSON line
    std::string label;  // its name in the table
    std::string unit;
    Goal goal = Goal::None;
    double bound = 0;
    bool ratio = true;                           // false where tool/baseline compares unlike things
    std::array<std::optional<double>, 2> value;  // the median of the samples
    std::array<std::vector<double>, 2> samples;
    std::array<std::string, 2> note;  // shown where there is no value

    void Record(std::size_t side, double sample)
    {
        std::vector<double> &all = samples[side];
        all.push_back(sample);
        std::vector<double> sorted = all;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t middle = sorted.size() / 2;
        value[side] = sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    }

    std::optional<double> Ratio() const
    {
        if (!ratio || !value[kBaseline] || !value[kTool] || *value[kBaseline] == 0) {
            return std::nullopt;
        }
        return *value[kTool] / *value[kBaseline];
    }
    std::string Target() const
    {
        char text[32] = "";
        switch (goal) {
        case Goal::None:
            break;
        case Goal::RatioAtLeast:
            std::snprintf(text, sizeof text, ">= %.3gx", bound);
            break;
        case Goal::RatioAtMost:
            std::snprintf(text, sizeof text, "<= %.3gx", bound);
            break;
        case Goal::ToolBelow:
            std::snprintf(text, sizeof text, "< %g", bound);
            break;
        case Goal::ToolAtMost:
            std::snprintf(text, sizeof text, "<= %g", bound);
            break;
        case Goal::ToolAtLeast:
            std::snprintf(text, sizeof text, ">= %g", bound);
            break;
        }
        return text;
    }
    std::optional<bool> Pass() const
    {
        switch (goal) {
        case Goal::None:
            return std::nullopt;
        case Goal::RatioAtLeast:
            return Ratio() ? std::optional<bool>(*Ratio() >= bound) : std::nullopt;
        case Goal::RatioAtMost:
            return Ratio() ? std::optional<bool>(*Ratio() <= bound) : std::nullopt;
        case Goal::ToolBelow:
            return value[kTool] ? std::optional<bool>(*value[kTool] < bound) : std::nullopt;
        case Goal::ToolAtMost:
            return value[kTool] ? std::optional<bool>(*value[kTool] <= bound) : std::nullopt;
        case Goal::ToolAtLeast:
            return value[kTool] ? std::optional<bool>(*value[kTool] >= bound) : std::nullopt;
        }
        return std::nullopt;
    }
};

// One server under test and how to (re)start it.
struct Side {
    const char *name;
    std::function<ServerProcess()> start;
    ServerProcess server;
};

class Bench {
public:
    explicit Bench(Options options) : options_(std::move(options)) {}
    int Run();

private:
    void RunRound();
    void MeasureLockStep();
    void RunFloods();
    void RunScaleAndShutdown();
    void RunWindowBench();
    void MeasureMainThreadCpu();
    void AddReceivingCpuRows();
    void RecordReceivingCpu(std::size_t side, int connections, pid_t pid, long ticksBefore, std::uint64_t lines);
    void AddEdgeRows();
    void RunEdges();
    void MeasureDescriptorLimit(std::size_t side);
    Row &AddRow(std::string key, std::string label, std::string unit, Goal goal = Goal::None, double bound = 0);
    Row &FindRow(const std::string &key);
    void NoteAll(std::size_t side, const std::vector<std::string> &keys, const std::string &note);
    void Measure(std::size_t side, const std::vector<std::string> &keys, const std::function<void(Side &)> &run);
    void MeasureShutdown(std::size_t side,
                         const std::string &key,
                         const std::function<void(std::uint16_t, std::vector<Connection> &)> &open);
    void Print() const;
    void PrintJson() const;

    Options options_;
    std::array<std::optional<Side>, 2> sides_;
    std::vector<Row> rows_;
    std::vector<std::string> errors_;
    std::vector<std::string> remarks_;
    rlim_t fileLimit_ = 0;
};

std::string Format(double value)
{
    const double size = std::fabs(value);
    char text[32];
    std::snprintf(text,
                  sizeof text,
                  size >= 1000 || value == std::floor(value) ? "%.0f"
                  : size >= 10                               ? "%.1f"
                                                             : "%.2f",
                  value);
    return text;
}

Row &Bench::AddRow(std::string key, std::string label, std::string unit, Goal goal, double bound)
{
    Row row;
    row.key = std::move(key);
    row.label = std::move(label);
    row.unit = std::move(unit);
    row.goal = goal;
    row.bound = bound;
    return rows_.emplace_back(std::move(row));
}

Row &Bench::FindRow(const std::string &key)
{
    for (Row &row : rows_) {
        if (row.key == key) {
            return row;
        }
    }
    throw std::logic_error("no row " + key);
}

void Bench::NoteAll(std::size_t side, const std::vector<std::string> &keys, const std::string &note)
{
    for (const std::string &key : keys) {
        FindRow(key).note[side] = note;
    }
}

// Runs one measurement on one side. A failure marks its rows and is listed
// under the table; the next measurement starts once the server is back to
// the threads it had, so that one run's connections do not cost the next.
void Bench::Measure(std::size_t side, const std::vector<std::string> &keys, const std::function<void(Side &)> &run)
{
    if (!sides_[side]) {
        NoteAll(side, keys, "-");
        return;
    }
    Side &s = *sides_[side];
    if (!s.server.Running()) {
        NoteAll(side, keys, "down");
        return;
    }
    // Both servers, not only the one measured next: a tool still inserting
    // rows from the last flood would take a processor from the baseline.
    for (auto &other : sides_) {
        if (other && other->server.Running() && !WaitForQuiet(other->server.Pid(), kQuietLimit)) {
            remarks_.push_back(std::string(other->name) + " was still busy " + std::to_string(kQuietLimit.count()) +
                               " s after the measurement before " + keys.front());
        }
    }
    std::fprintf(stderr, "  %s: %s\n", s.name, keys.front().c_str());
    const long threads = ProcStatusField(s.server.Pid(), "Threads");
    try {
        run(s);
    } catch (const std::exception &e) {
        NoteAll(side, keys, "error");
        errors_.push_back(std::string(s.name) + ", " + keys.front() + ": " + e.what());
    }
    if (s.server.Running() && !WaitForThreadCount(s.server.Pid(), threads, kSettleLimit)) {
        remarks_.push_back(std::string(s.name) + " still had more threads than before " + keys.front() + " after " +
                           std::to_string(kSettleLimit.count()) + " s");
    }
}

// Opens connections, then closes the server as a user would and times how
// long it takes to be gone; then starts it again for whatever follows. The
// baseline has no window: SIGTERM ends it at once, so its figure is the
// floor that tearing down the process and its connections costs.
void Bench::MeasureShutdown(std::size_t side,
                            const std::string &key,
                            const std::function<void(std::uint16_t, std::vector<Connection> &)> &open)
{
    Measure(side, {key}, [&](Side &s) {
        std::vector<Connection> connections;
        open(s.server.Port(), connections);
        const Clock::time_point start = Clock::now();
        pid_t command = -1;
        // The tool closes on SIGTERM as it does when its window is closed;
        // a close command, if given, closes the window itself instead.
        if (side == kTool && !options_.closeCommand.empty()) {
            command = StartCommand(options_.closeCommand, s.server.Pid());
        } else {
            kill(s.server.Pid(), SIGTERM);
        }
        const std::optional<int> status = s.server.WaitForExit(kExitLimit);
        const Clock::duration took = Clock::now() - start;
        if (command > 0 && !ReapCommand(command, std::chrono::seconds(5))) {
            remarks_.push_back("the close command did not end within 5 s and was killed");
        }
        connections.clear();
        if (!status) {
            s.server.Kill();
            s.server = s.start();
            throw LoadError("still running " + std::to_string(kExitLimit.count()) + " s after the close; killed");
        }
        if (side == kTool && *status != 0) {
            remarks_.push_back(std::string("the tool ended with ") + DescribeStatus(*status) + " after " + key);
        }
        FindRow(key).Record(side, std::chrono::duration<double, std::milli>(took).count());
        s.server = s.start();
    });
}

int Bench::Run()
{
    const Plan &plan = options_.plan;
    // Thousands of connections need as many descriptors, here and in the
    // servers, which inherit this limit.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    fileLimit_ = limit.rlim_cur;

    AddRow("pipelined_1", "pipelined, 1 connection", "lines/s", Goal::RatioAtLeast, 0.8);
    AddRow("pipelined_16", "pipelined, 16 connections", "lines/s", Goal::RatioAtLeast, 0.8);
    AddRow("pipelined_64", "pipelined, 64 connections", "lines/s", Goal::RatioAtLeast, 0.8);
    AddReceivingCpuRows();
    AddRow("lockstep_p50", "lock-step round trip p50", "us", Goal::RatioAtMost, 1.2);
    AddRow("lockstep_p99", "lock-step round trip p99", "us");
    AddRow("lockstep_max", "lock-step round trip max", "us");
    {
        // The list's budget in the tool: half of the machine's memory.
        const double budgetMiB =
            static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 2 / (1 << 20);
        const std::string lines = std::to_string(plan.floodLines);
        const std::string clients = std::to_string(plan.floodClients);
        const std::string seconds =
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(plan.longLineFlood).count());
        const std::string nonReaders = std::to_string(plan.nonReaders);
        AddRow("flood_lines_acked", lines + " lines/" + clients + " clients: acknowledged", "lines").ratio = false;
        AddRow("flood_lines_rss", lines + " lines/" + clients + " clients: peak RSS", "MiB", Goal::ToolBelow, budgetMiB)
            .ratio = false;
        AddRow("flood_long_rate", "16384-byte lines, " + seconds + " s: acknowledged", "MB/s").ratio = false;
        AddRow("flood_long_rss", "16384-byte lines, " + seconds + " s: peak RSS", "MiB", Goal::ToolBelow, budgetMiB)
            .ratio = false;
        AddRow("beside_non_readers_max",
               "lock-step beside " + nonReaders + " non-readers: max",
               "ms",
               Goal::ToolAtMost,
               100);
        AddRow("beside_non_readers_p99", "lock-step beside " + nonReaders + " non-readers: p99", "ms");
    }
    for (std::size_t n : plan.scale) {
        const std::string k = "idle_" + std::to_string(n);
        const std::string l = std::to_string(n) + " idle: ";
        AddRow(k + "_served", l + "held, greeted, answered", "conns");
        AddRow(k + "_open_ms", l + "time to open and greet", "ms");
        AddRow(k + "_rss_per_conn", l + "RSS per connection", "KiB", Goal::ToolBelow, 64);
        AddRow(k + "_threads", l + "server threads", "threads");
    }
    const std::string idle = std::to_string(plan.shutdownIdle);
    const std::string senders = std::to_string(plan.shutdownSenders);
    AddRow("shutdown_idle_ms", "shutdown, " + idle + " idle connections", "ms", Goal::ToolBelow, 1500).ratio = false;
    AddRow("shutdown_senders_lines", "shutdown, " + senders + " senders: lines written", "lines").ratio = false;
    AddRow("shutdown_senders_ms", "shutdown, " + senders + " non-reading senders", "ms", Goal::ToolBelow, 1500).ratio =
        false;
    // What only the window itself can tell (when a row is shown, how late
    // its main loop gets) and its close as the user waits for it: measured
    // by window_bench with the window in its own process, not the tool's.
    // The baseline has no list and no window.
    const std::string lines = std::to_string(plan.listLines);
    const std::string clients = std::to_string(plan.listClients);
    AddRow(
        "list_bad_rows", "list (" + lines + " lines/" + clients + " clients): bad rows", "rows", Goal::ToolAtMost, 0);
    AddRow("list_replied_s", "list: time until every line has its reply", "s");
    AddRow("list_shown_s", "list: time until every row is shown", "s");
    AddRow("list_rows_per_s", "list: rows shown per second", "rows/s", Goal::ToolAtLeast, 50000);
    AddRow("list_max_stall_ms", "list: longest main-loop stall (10 ms timer)", "ms", Goal::ToolAtMost, 100);
    AddRow("list_p99_stall_ms", "list: main-loop stall p99", "ms");
    AddRow("list_rss_per_row", "list: RSS per row", "B");
    AddRow("list_rss_per_row_trimmed", "list: RSS per row, allocator trimmed", "B");
    AddRow("window_close_idle_ms", "close in-process, " + idle + " idle connections", "ms", Goal::ToolBelow, 1500);
    AddRow("window_close_senders_ms",
           "close in-process, " + senders + " non-reading senders",
           "ms",
           Goal::ToolBelow,
           1500);
    AddRow("window_close_full_list_ms", "close in-process, " + lines + " rows listed", "ms");
    AddEdgeRows();
    for (const char *key : {"list_bad_rows",
                            "list_replied_s",
                            "list_shown_s",
                            "list_rows_per_s",
                            "list_max_stall_ms",
                            "list_p99_stall_ms",
                            "list_rss_per_row",
                            "list_rss_per_row_trimmed",
                            "window_close_idle_ms",
                            "window_close_senders_ms",
                            "window_close_full_list_ms"}) {
        FindRow(key).ratio = false;
        NoteAll(kBaseline, {key}, "-");
        NoteAll(kTool, {key}, options_.windowBench.empty() || !plan.Runs("window") ? "n/a" : "-");
    }

    AddRow("list_main_cpu_per_row_us", "list: main-thread CPU per row, from outside", "us", Goal::ToolAtMost, 1).ratio =
        false;
    NoteAll(kBaseline, {"list_main_cpu_per_row_us"}, "-");

    try {
        if (!options_.baseline.empty()) {
            const std::string path = options_.baseline;
            const std::uint16_t port = options_.baselinePort;
            sides_[kBaseline].emplace(
                Side{"baseline", [path, port] { return ServerProcess::StartBaseline(path, port, kStartLimit); }, {}});
            sides_[kBaseline]->server = sides_[kBaseline]->start();
        }
        if (!options_.tool.empty()) {
            const std::string path = options_.tool;
            const bool show = options_.showToolOutput;
            sides_[kTool].emplace(Side{
                "tool", [path, show] { return ServerProcess::StartTool(path, kToolPort, show, kStartLimit); }, {}});
            sides_[kTool]->server = sides_[kTool]->start();
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vintrel_bench: %s\n", e.what());
        return 1;
    }

    std::fprintf(stderr, "vintrel_bench: measuring\n");
    // Rounds alternate the servers, so that a burst of load from elsewhere
    // on the machine falls on both sides rather than on one.
    for (std::size_t round = 0; round < plan.repeat; ++round) {
        RunRound();
    }
    RunFloods();
    RunScaleAndShutdown();
    if (plan.Runs("edges")) {
        RunEdges();
    }
    if (plan.Runs("window") && !options_.windowBench.empty()) {
        RunWindowBench();
    }
    if (plan.Runs("window")) {
        MeasureMainThreadCpu();
    }

    for (auto &side : sides_) {
        if (side) {
            side->server.Kill();
        }
    }
    Print();
    PrintJson();
    return errors_.empty() ? 0 : 1;
}

// The receiving side's processor time: every thread but the main one,
// which in the tool is the window's. The process's own total keeps the time
// of threads that have ended, so connections closed since count too.
long ReceivingCpuTicks(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid);
    const long all = StatCpuTicks(dir + "/stat");
    const long main = StatCpuTicks(dir + "/task/" + std::to_string(pid) + "/stat");
    return all < 0 || main < 0 ? -1 : all - main;
}

void Bench::AddReceivingCpuRows()
{
    for (const int connections : {1, 16, 64}) {
        const std::string n = std::to_string(connections);
        AddRow("receiving_cpu_per_line_" + n,
               "receiving-side CPU per line, pipelined, " + n + (connections == 1 ? " connection" : " connections"),
               "us",
               Goal::RatioAtMost,
               1.25);
    }
    // Counted by window_bench, in its own process; the baseline has none.
    for (const char *where : {"window", "receiver"}) {
        Row &row = AddRow(std::string("alloc_per_line_") + where,
                          std::string("allocations per line, connection thread, ") + where,
                          "allocs",
                          Goal::ToolAtMost,
                          0);
        row.ratio = false;
        row.note[kBaseline] = "-";
        row.note[kTool] = options_.windowBench.empty() || !options_.plan.Runs("window") ? "n/a" : "-";
    }
}

// Over a whole pipelined run, warm-up and drain included, as every line
// sent in it was answered before it returned.
void Bench::RecordReceivingCpu(std::size_t side, int connections, pid_t pid, long ticksBefore, std::uint64_t lines)
{
    const long ticksAfter = ReceivingCpuTicks(pid);
    if (ticksBefore < 0 || ticksAfter < 0 || lines == 0) {
        return;
    }
    const double micros =
        static_cast<double>(ticksAfter - ticksBefore) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
    FindRow("receiving_cpu_per_line_" + std::to_string(connections)).Record(side, micros / static_cast<double>(lines));
}

void Bench::RunRound()
{
    const Plan &plan = options_.plan;
    if (plan.Runs("pipelined")) {
        for (const int connections : {1, 16, 64}) {
            const std::string key = "pipelined_" + std::to_string(connections);
            for (std::size_t side : {kBaseline, kTool}) {
                Measure(side, {key}, [&](Side &s) {
                    const long cpuBefore = ReceivingCpuTicks(s.server.Pid());
                    const ThroughputResult r =
                        RunPipelined(s.server.Port(), connections, plan.warmUp, plan.measure, plan.runLimit);
                    FindRow(key).Record(side, r.LinesPerSecond());
                    RecordReceivingCpu(side, connections, s.server.Pid(), cpuBefore, r.linesSent);
                    if (!r.complete) {
                        remarks_.push_back(std::string(s.name) + ", " + key +
                                           ": not every reply came within the time limit");
                    }
                });
            }
        }
    }
    if (plan.Runs("lockstep")) {
        MeasureLockStep();
    }
}

// Both servers in one interleaved run when both are there; should that
// fail, each alone, so that the failure is pinned on the right one.
void Bench::MeasureLockStep()
{
    const Plan &plan = options_.plan;
    const std::vector<std::string> keys{"lockstep_p50", "lockstep_p99", "lockstep_max"};
    const auto record = [&](std::size_t side, const LatencyResult &r) {
        FindRow("lockstep_p50").Record(side, r.p50Micros);
        FindRow("lockstep_p99").Record(side, r.p99Micros);
        FindRow("lockstep_max").Record(side, r.maxMicros);
        if (r.roundTrips < plan.roundTrips) {
            remarks_.push_back(std::string(sides_[side]->name) + ", lock-step: time limit reached after " +
                               std::to_string(r.roundTrips) + " round trips");
        }
    };
    const bool both =
        sides_[kBaseline] && sides_[kTool] && sides_[kBaseline]->server.Running() && sides_[kTool]->server.Running();
    if (both) {
        bool done = false;
        Measure(kBaseline, keys, [&](Side &baseline) {
            try {
                const std::vector<LatencyResult> r =
                    RunLockStep({baseline.server.Port(), sides_[kTool]->server.Port()}, plan.roundTrips, plan.runLimit);
                record(kBaseline, r[0]);
                record(kTool, r[1]);
                done = true;
            } catch (const LoadError &) {
                // Measured again below, one at a time.
            }
        });
        if (done) {
            return;
        }
    }
    for (std::size_t side : {kBaseline, kTool}) {
        Measure(side, keys, [&](Side &s) {
            record(side, RunLockStep({s.server.Port()}, plan.roundTrips, plan.runLimit).front());
        });
    }
}

// Floods far larger than a round: every server starts afresh, and what the
// tool holds afterwards is dropped with it by the next group's restart.
void Bench::RunFloods()
{
    const Plan &plan = options_.plan;
    if (!plan.Runs("flood")) {
        return;
    }
    const auto restart = [&](Side &s) {
        s.server.Kill();
        s.server = s.start();
    };
    const auto check = [&](Side &s, const FloodResult &r, const std::string &what) {
        if (!r.serverAlive) {
            errors_.push_back(std::string(s.name) + ", " + what + ": the server died");
        }
    };
    for (std::size_t side : {kBaseline, kTool}) {
        Measure(side, {"flood_lines_acked", "flood_lines_rss"}, [&](Side &s) {
            restart(s);
            const FloodResult r = RunFlood(s.server.Port(),
                                           plan.floodClients,
                                           kLineLength,
                                           plan.floodLines,
                                           plan.runLimit * 10,
                                           s.server.Pid(),
                                           plan.runLimit * 10);
            check(s, r, "flood of short lines");
            FindRow("flood_lines_acked").Record(side, static_cast<double>(r.linesAcknowledged));
            FindRow("flood_lines_rss").Record(side, static_cast<double>(r.peakRssKiB) / 1024);
        });
    }
    for (std::size_t side : {kBaseline, kTool}) {
        Measure(side, {"flood_long_rate", "flood_long_rss"}, [&](Side &s) {
            restart(s);
            const FloodResult r = RunFlood(s.server.Port(),
                                           1,
                                           16384,
                                           UINT64_MAX,
                                           plan.longLineFlood,
                                           s.server.Pid(),
                                           plan.longLineFlood + plan.runLimit);
            check(s, r, "flood of long lines");
            FindRow("flood_long_rate").Record(side, r.MegabytesPerSecond(16384));
            FindRow("flood_long_rss").Record(side, static_cast<double>(r.peakRssKiB) / 1024);
        });
    }
    for (std::size_t side : {kBaseline, kTool}) {
        Measure(side, {"beside_non_readers_max", "beside_non_readers_p99"}, [&](Side &s) {
            restart(s);
            const BesideFloodResult r =
                RunLockStepBesideNonReaders(s.server.Port(), plan.nonReaders, std::chrono::seconds(2), plan.runLimit);
            FindRow("beside_non_readers_max").Record(side, r.maxMillis);
            FindRow("beside_non_readers_p99").Record(side, r.p99Millis);
            if (r.stalledSenders < plan.nonReaders) {
                remarks_.push_back(std::string(s.name) + ", non-readers: only " + std::to_string(r.stalledSenders) +
                                   " of " + std::to_string(plan.nonReaders) + " stalled within the time limit");
            }
        });
    }
    for (auto &side : sides_) {
        if (side) {
            restart(*side);
        }
    }
}

void Bench::RunScaleAndShutdown()
{
    const Plan &plan = options_.plan;
    // Memory per idle connection is read off the server's resident size, so
    // each server starts afresh here: the tool would otherwise still hold
    // the rows of the floods before, and its allocator what it kept of them.
    if (plan.Runs("scale")) {
        for (auto &side : sides_) {
            if (side) {
                side->server.Kill();
                side->server = side->start();
            }
        }
    }
    for (std::size_t n : plan.Runs("scale") ? plan.scale : std::vector<std::size_t>{}) {
        const std::string k = "idle_" + std::to_string(n);
        const std::vector<std::string> keys{k + "_served", k + "_open_ms", k + "_rss_per_conn", k + "_threads"};
        // The servers' descriptors too: both have our limit, and each holds
        // one per connection plus a few of its own.
        if (n + 64 > fileLimit_) {
            NoteAll(kBaseline, keys, "n/a");
            NoteAll(kTool, keys, "n/a");
            remarks_.push_back(k + ": not run, the descriptor limit is " + std::to_string(fileLimit_));
            continue;
        }
        for (std::size_t side : {kBaseline, kTool}) {
            Measure(side, keys, [&](Side &s) {
                const ScaleResult r = RunIdleScale(s.server.Port(), n, s.server.Pid(), plan.runLimit);
                FindRow(k + "_served").Record(side, static_cast<double>(r.connections));
                FindRow(k + "_open_ms").Record(side, r.openSeconds * 1000);
                FindRow(k + "_rss_per_conn").Record(side, r.RssPerConnectionKiB());
                FindRow(k + "_threads").Record(side, static_cast<double>(r.threadsAfter));
            });
        }
    }
    if (!plan.Runs("shutdown")) {
        return;
    }
    for (std::size_t side : {kBaseline, kTool}) {
        MeasureShutdown(side, "shutdown_idle_ms", [&](std::uint16_t port, std::vector<Connection> &out) {
            out = OpenIdle(port, plan.shutdownIdle, plan.runLimit);
        });
    }
    for (std::size_t side : {kBaseline, kTool}) {
        MeasureShutdown(side, "shutdown_senders_ms", [&](std::uint16_t port, std::vector<Connection> &out) {
            const StalledSenders r = OpenStalledSenders(port, plan.shutdownSenders, plan.runLimit, out);
            FindRow("shutdown_senders_lines").Record(side, static_cast<double>(r.lines));
            if (r.stalled < plan.shutdownSenders) {
                remarks_.push_back(std::string(side == kTool ? "tool" : "baseline") + ", shutdown_senders_ms: only " +
                                   std::to_string(r.stalled) + " of " + std::to_string(plan.shutdownSenders) +
                                   " senders had the server's writes blocked at the close");
            }
        });
    }
}

// ---- The edges.

struct BurstResult {
    std::size_t notGreeted = 0;
    double slowestMs = 0;  // of those greeted
};

// A non-blocking connect to 127.0.0.1:port, under way or done; an empty
// connection when it failed at once.
Connection StartConnect(std::uint16_t port)
{
    Connection connection(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connection.Fd() >= 0 && connect(connection.Fd(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        return Connection();
    }
    return connection;
}

// n non-blocking connects fired back to back, then every greeting awaited at
// once: a listen queue shorter than the burst drops handshakes, and those
// clients wait for the system's retries, seconds apart, or for good.
BurstResult RunBurst(std::uint16_t port, std::size_t n, Clock::duration limit)
{
    struct Pending {
        Connection connection;
        std::string got;
        bool done = false;
    };
    std::vector<Pending> clients(n);
    const Clock::time_point start = Clock::now();
    for (Pending &client : clients) {
        client.connection = StartConnect(port);
        client.done = client.connection.Fd() < 0;  // never connected: not greeted
    }
    BurstResult result;
    std::size_t greeted = 0;
    std::size_t left = static_cast<std::size_t>(
        std::count_if(clients.begin(), clients.end(), [](const Pending &c) { return !c.done; }));
    const Clock::time_point deadline = start + limit;
    while (left > 0 && Clock::now() < deadline) {
        std::vector<pollfd> waiting;
        std::vector<Pending *> owners;
        for (Pending &client : clients) {
            if (!client.done) {
                waiting.push_back({client.connection.Fd(), POLLIN, 0});
                owners.push_back(&client);
            }
        }
        if (poll(waiting.data(), waiting.size(), 50) <= 0) {
            continue;
        }
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (waiting[i].revents == 0) {
                continue;
            }
            Pending &client = *owners[i];
            char buffer[64];
            const ssize_t received = recv(client.connection.Fd(), buffer, sizeof buffer, 0);
            if (received > 0) {
                client.got.append(buffer, static_cast<std::size_t>(received));
            }
            if (received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR) ||
                client.got.size() >= kGreeting.size()) {
                client.done = true;
                --left;
                if (client.got.compare(0, kGreeting.size(), kGreeting) == 0) {
                    ++greeted;
                    result.slowestMs = std::max(
                        result.slowestMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                }
            }
        }
    }
    result.notGreeted = n - greeted;
    return result;
}

// Connects, waits for the greeting and closes, one client after another,
// for `measure` or up to `cap` clients (each leaves a port in TIME_WAIT).
double AcceptsPerSecond(std::uint16_t port, Clock::duration measure, std::size_t cap)
{
    const Clock::time_point start = Clock::now();
    std::size_t count = 0;
    while (count < cap && Clock::now() - start < measure) {
        Connection connection = Connection::Open(port);
        connection.Expect(kGreeting, "greeting");
        ++count;
    }
    return static_cast<double>(count) / std::chrono::duration<double>(Clock::now() - start).count();
}

struct LimitResult {
    std::size_t greeted = 0;
    std::size_t refused = 0;  // told to try again later and closed
    std::size_t hanging = 0;  // no word within the wait
};

// n clients at once against a server short of descriptors: each should be
// greeted or told "300", none left with nothing.
LimitResult RunAgainstDescriptorLimit(std::uint16_t port, std::size_t n, Clock::duration wait)
{
    // Non-blocking: a connect that the full listen queue never completes is
    // a client left hanging too.
    std::vector<Connection> clients;
    for (std::size_t i = 0; i < n; ++i) {
        clients.push_back(StartConnect(port));
    }
    constexpr std::string_view kTooMany = "300 Too many connections. Try again later.\r\n";
    std::vector<std::string> got(n);
    std::vector<bool> done(n, false);
    std::size_t left = n;
    for (std::size_t i = 0; i < n; ++i) {
        if (clients[i].Fd() < 0) {
            done[i] = true;
            --left;
        }
    }
    const Clock::time_point deadline = Clock::now() + wait;
    while (left > 0 && Clock::now() < deadline) {
        std::vector<pollfd> waiting;
        std::vector<std::size_t> index;
        for (std::size_t i = 0; i < n; ++i) {
            if (!done[i]) {
                waiting.push_back({clients[i].Fd(), POLLIN, 0});
                index.push_back(i);
            }
        }
        if (poll(waiting.data(), waiting.size(), 50) <= 0) {
            continue;
        }
        for (std::size_t k = 0; k < waiting.size(); ++k) {
            if (waiting[k].revents == 0) {
                continue;
            }
            const std::size_t i = index[k];
            char buffer[128];
            const ssize_t received = recv(clients[i].Fd(), buffer, sizeof buffer, 0);
            if (received > 0) {
                got[i].append(buffer, static_cast<std::size_t>(received));
            }
            const bool closed = received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR);
            if (got[i] == kGreeting || closed || got[i].size() >= kTooMany.size()) {
                done[i] = true;
                --left;
            }
        }
    }
    LimitResult result;
    for (std::size_t i = 0; i < n; ++i) {
        if (got[i] == kGreeting) {
            ++result.greeted;
        } else if (got[i] == kTooMany) {
            ++result.refused;
        } else {
            ++result.hanging;
        }
    }
    return result;
}

// Voluntary context switches of every thread of the process: each is a
// wake-up after the thread went to sleep.
long VoluntarySwitches(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (dir == nullptr) {
        return -1;
    }
    long total = 0;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::FILE *status = std::fopen((tasks + "/" + entry->d_name + "/status").c_str(), "r");
        if (status == nullptr) {
            continue;
        }
        char line[256];
        long value = 0;
        while (std::fgets(line, sizeof line, status)) {
            if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &value) == 1) {
                total += value;
            }
        }
        std::fclose(status);
    }
    closedir(dir);
    return total;
}

double IdleWakeUpsPerSecond(pid_t pid, Clock::duration watch)
{
    const long before = VoluntarySwitches(pid);
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(watch);
    const long after = VoluntarySwitches(pid);
    if (before < 0 || after < 0) {
        throw LoadError("the server's threads could not be read from /proc");
    }
    return static_cast<double>(after - before) / std::chrono::duration<double>(Clock::now() - start).count();
}

void Bench::AddEdgeRows()
{
    const Plan &plan = options_.plan;
    const std::string burst = std::to_string(plan.burstClients) + " simultaneous connects: ";
    const std::string fd = std::to_string(plan.fdLimit) + " fds, " + std::to_string(plan.fdLimitClients) + " clients: ";
    AddRow("burst_not_greeted", burst + "not greeted", "clients", Goal::ToolAtMost, 0).ratio = false;
    AddRow("burst_slowest_ms", burst + "slowest greeting", "ms", Goal::ToolAtMost, 200).ratio = false;
    AddRow("accepts_per_s", "accepts per second, one client at a time", "conns/s", Goal::RatioAtLeast, 0.8);
    AddRow("fd_limit_hanging", fd + "left hanging", "clients", Goal::ToolAtMost, 0).ratio = false;
    AddRow("fd_limit_refused", fd + "told to try later", "clients").ratio = false;
    AddRow("idle_wakeups_per_s", "wake-ups per second while idle", "1/s", Goal::ToolAtMost, 0).ratio = false;
}

void Bench::RunEdges()
{
    const Plan &plan = options_.plan;
    for (std::size_t side : {kBaseline, kTool}) {
        Measure(side, {"idle_wakeups_per_s"}, [&](Side &s) {
            FindRow("idle_wakeups_per_s").Record(side, IdleWakeUpsPerSecond(s.server.Pid(), plan.idleWatch));
        });
    }
    for (std::size_t side : {kBaseline, kTool}) {
        Measure(side, {"burst_not_greeted", "burst_slowest_ms"}, [&](Side &s) {
            const BurstResult r = RunBurst(s.server.Port(), plan.burstClients, std::chrono::seconds(20));
            FindRow("burst_not_greeted").Record(side, static_cast<double>(r.notGreeted));
            FindRow("burst_slowest_ms").Record(side, r.slowestMs);
        });
    }
    for (std::size_t side : {kBaseline, kTool}) {
        Measure(side, {"accepts_per_s"}, [&](Side &s) {
            FindRow("accepts_per_s").Record(side, AcceptsPerSecond(s.server.Port(), plan.measure, 5000));
        });
    }
    for (std::size_t side : {kBaseline, kTool}) {
        MeasureDescriptorLimit(side);
    }
}

// The server started afresh with a descriptor limit, flooded, and started
// again as it was for whatever follows.
void Bench::MeasureDescriptorLimit(std::size_t side)
{
    const Plan &plan = options_.plan;
    const std::vector<std::string> keys{"fd_limit_hanging", "fd_limit_refused"};
    if (!sides_[side]) {
        NoteAll(side, keys, "-");
        return;
    }
    Side &s = *sides_[side];
    s.server.Kill();
    try {
        const auto fileLimit = static_cast<rlim_t>(plan.fdLimit);
        s.server =
            side == kTool
                ? ServerProcess::StartTool(options_.tool, kToolPort, options_.showToolOutput, kStartLimit, fileLimit)
                : ServerProcess::StartBaseline(options_.baseline, options_.baselinePort, kStartLimit, fileLimit);
        std::fprintf(stderr, "  %s: fd_limit\n", s.name);
        const LimitResult r = RunAgainstDescriptorLimit(s.server.Port(), plan.fdLimitClients, plan.fdLimitWait);
        FindRow("fd_limit_hanging").Record(side, static_cast<double>(r.hanging));
        FindRow("fd_limit_refused").Record(side, static_cast<double>(r.refused));
    } catch (const std::exception &e) {
        NoteAll(side, keys, "error");
        errors_.push_back(std::string(s.name) + ", fd_limit: " + e.what());
    }
    s.server.Kill();
    s.server = s.start();
}

// The figure called `key` in a flat JSON object; nothing when it is
// missing or null.
std::optional<double> JsonField(const std::string &json, const std::string &key)
{
    const std::string name = "\"" + key + "\":";
    const std::size_t at = json.find(name);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const char *start = json.c_str() + at + name.size();
    char *end = nullptr;
    const double value = std::strtod(start, &end);
    return end == start ? std::nullopt : std::optional<double>(value);
}

// Runs window_bench once both servers are quiet, since it needs both
// processors to itself, and takes its figures from its JSON line.
void Bench::RunWindowBench()
{
    const Plan &plan = options_.plan;
    for (auto &side : sides_) {
        if (side && side->server.Running() && !WaitForQuiet(side->server.Pid(), kQuietLimit)) {
            remarks_.push_back(std::string(side->name) + " was still busy " + std::to_string(kQuietLimit.count()) +
                               " s before window_bench");
        }
    }
    std::fprintf(stderr, "  window_bench: list and close\n");
    const std::vector<std::string> args{"--json",
                                        "--lines",
                                        std::to_string(plan.listLines),
                                        "--clients",
                                        std::to_string(plan.listClients),
                                        "--idle",
                                        std::to_string(plan.shutdownIdle),
                                        "--senders",
                                        std::to_string(plan.shutdownSenders)};
    ProgramOutput run;
    try {
        run = RunProgram(options_.windowBench, args, kWindowBenchLimit);
    } catch (const std::exception &e) {
        errors_.push_back(std::string("window_bench: ") + e.what());
        return;
    }
    const std::size_t open = run.out.rfind("{\"");
    const std::string json = open == std::string::npos ? std::string() : run.out.substr(open);
    if (json.empty()) {
        errors_.push_back("window_bench ended with " + DescribeStatus(run.status) + " and no figures");
        return;
    }
    const std::pair<const char *, const char *> fields[] = {
        {"list_bad_rows", "list_bad_rows"},
        {"list_replied_s", "list_replied_s"},
        {"list_shown_s", "list_shown_s"},
        {"list_rows_per_s", "list_rows_per_s"},
        {"list_max_stall_ms", "list_max_late_ms"},
        {"list_p99_stall_ms", "list_p99_late_ms"},
        {"list_rss_per_row", "list_rss_per_row_b"},
        {"list_rss_per_row_trimmed", "list_rss_per_row_trimmed_b"},
        {"window_close_idle_ms", "close_idle_ms"},
        {"window_close_senders_ms", "close_senders_ms"},
        {"window_close_full_list_ms", "close_full_list_ms"},
        {"alloc_per_line_window", "alloc_per_line_window"},
        {"alloc_per_line_receiver", "alloc_per_line_receiver"},
    };
    for (const auto &[key, field] : fields) {
        if (const std::optional<double> value = JsonField(json, field)) {
            FindRow(key).Record(kTool, *value);
        } else {
            FindRow(key).note[kTool] = "error";
        }
    }
    const std::optional<double> at = JsonField(json, "list_max_late_at_s");
    const std::optional<double> rows = JsonField(json, "list_max_late_rows");
    const std::optional<double> pending = JsonField(json, "list_max_late_pending");
    if (at && rows && pending) {
        remarks_.push_back("window_bench: the longest main-loop stall came " + Format(*at) +
                           " s into the flood, with " + Format(*rows) + " rows shown and " + Format(*pending) +
                           " insertions pending");
    }
    const std::optional<double> stalled = JsonField(json, "close_senders_stalled");
    if (stalled && *stalled < static_cast<double>(plan.shutdownSenders)) {
        remarks_.push_back("window_bench: only " + Format(*stalled) + " of " + std::to_string(plan.shutdownSenders) +
                           " senders had the window's writes blocked at the close");
    }
    // Its errors are its correctness failures: wrong rows, wrong replies, a
    // close that did not end. They come as the JSON line's last member.
    if (run.status != 0) {
        const std::size_t errors = json.find("\"errors\":");
        errors_.push_back("window_bench ended with " + DescribeStatus(run.status) +
                          (errors == std::string::npos ? std::string() : ": " + json.substr(errors)));
    }
}

// User and system time one thread of a process has used, in clock ticks;
// -1 when it is gone.
long ThreadCpuTicks(pid_t pid, pid_t thread)
{
    return StatCpuTicks("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/stat");
}

// What the tool's main thread spends on a row, read from outside as the
// processor time /proc gives for that thread, over a pipelined flood from
// 16 clients and until the tool is quiet again: every insertion, redraw and
// wake-up the flood caused is in it.
void Bench::MeasureMainThreadCpu()
{
    const Plan &plan = options_.plan;
    Measure(kTool, {"list_main_cpu_per_row_us"}, [&](Side &s) {
        const pid_t pid = s.server.Pid();
        const long before = ThreadCpuTicks(pid, pid);
        const ThroughputResult r = RunPipelined(s.server.Port(), 16, plan.warmUp, plan.measure, plan.runLimit);
        if (!WaitForQuiet(pid, kQuietLimit)) {
            remarks_.push_back("the tool was still busy " + std::to_string(kQuietLimit.count()) +
                               " s after the flood for the main thread's time per row");
        }
        const long after = ThreadCpuTicks(pid, pid);
        if (before < 0 || after < 0 || r.linesSent == 0) {
            throw LoadError("no processor time for the tool's main thread");
        }
        const double seconds = static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK));
        FindRow("list_main_cpu_per_row_us").Record(kTool, seconds * 1e6 / static_cast<double>(r.linesSent));
    });
}

void Bench::Print() const
{
    std::printf("\nVintrelTest benchmark: %u cores, loopback, descriptor limit %llu",
                std::thread::hardware_concurrency(),
                static_cast<unsigned long long>(fileLimit_));
    if (options_.plan.repeat > 1) {
        std::printf(", throughput and latency the medians of %zu rounds", options_.plan.repeat);
    }
    std::printf("\n");
    std::printf("%-44s %-8s %12s %12s %9s %9s %s\n",
                "measurement",
                "unit",
                "baseline",
                "tool",
                "tool/base",
                "target",
                "verdict");
    for (const Row &row : rows_) {
        std::string cell[2];
        for (std::size_t side : {kBaseline, kTool}) {
            cell[side] = row.value[side] ? Format(*row.value[side]) : row.note[side].empty() ? "-" : row.note[side];
        }
        const std::optional<double> ratio = row.Ratio();
        char ratioText[16] = "";
        if (ratio) {
            std::snprintf(ratioText, sizeof ratioText, "%.2f", *ratio);
        }
        const std::optional<bool> pass = row.Pass();
        std::printf("%-44s %-8s %12s %12s %9s %9s %s\n",
                    row.label.c_str(),
                    row.unit.c_str(),
                    cell[0].c_str(),
                    cell[1].c_str(),
                    ratioText,
                    row.Target().c_str(),
                    pass ? (*pass ? "ok" : "FAIL") : "");
    }
    for (const std::string &remark : remarks_) {
        std::printf("note: %s\n", remark.c_str());
    }
    for (const std::string &error : errors_) {
        std::printf("error: %s\n", error.c_str());
    }
}

void Bench::PrintJson() const
{
    const Plan &plan = options_.plan;
    std::string json = "{\"cores\":" + std::to_string(std::thread::hardware_concurrency()) +
                       ",\"repeat\":" + std::to_string(plan.repeat) +
                       ",\"pipelined_seconds\":" + JsonNumber(std::chrono::duration<double>(plan.measure).count()) +
                       ",\"round_trips\":" + std::to_string(plan.roundTrips) + ",\"rows\":{";
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const Row &row = rows_[i];
        const std::optional<bool> pass = row.Pass();
        json += (i ? "," : "") + JsonString(row.key) + ":{\"unit\":" + JsonString(row.unit) +
                ",\"baseline\":" + JsonNumber(row.value[kBaseline]) + ",\"tool\":" + JsonNumber(row.value[kTool]) +
                ",\"ratio\":" + JsonNumber(row.Ratio()) +
                ",\"target\":" + (row.goal == Goal::None ? "null" : JsonString(row.Target())) +
                ",\"pass\":" + (pass ? (*pass ? "true" : "false") : "null") + "}";
    }
    json += "},\"errors\":[";
    for (std::size_t i = 0; i < errors_.size(); ++i) {
        json += (i ? "," : "") + JsonString(errors_[i]);
    }
    json += "]}";
    std::printf("%s\n", json.c_str());
}

bool ParseCount(const char *text, std::uint64_t &out)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value == 0) {
        return false;
    }
    out = value;
    return true;
}

std::optional<Options> ParseOptions(int argc, char **argv)
{
    Options options;
    bool quick = false;
    std::optional<double> seconds;
    std::optional<double> floodSeconds;
    std::optional<std::uint64_t> roundTrips;
    std::optional<std::uint64_t> repeat;
    std::optional<std::vector<std::size_t>> scale;
    std::optional<std::vector<std::string>> groups;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        const auto need = [&]() -> const char * {
            if (!value) {
                throw std::invalid_argument(arg + " needs a value");
            }
            ++i;
            return value;
        };
        std::uint64_t count = 0;
        if (arg == "--baseline") {
            options.baseline = need();
        } else if (arg == "--baseline-port") {
            const char *text = need();
            char *end = nullptr;
            const unsigned long port = std::strtoul(text, &end, 10);
            if (end == text || *end != '\0' || port > 65535) {
                throw std::invalid_argument("bad port " + std::string(text));
            }
            options.baselinePort = static_cast<std::uint16_t>(port);
        } else if (arg == "--tool") {
            options.tool = need();
        } else if (arg == "--close-command") {
            options.closeCommand = need();
        } else if (arg == "--window-bench") {
            options.windowBench = need();
        } else if (arg == "--quick") {
            quick = true;
        } else if (arg == "--show-tool-output") {
            options.showToolOutput = true;
        } else if (arg == "--seconds") {
            const char *text = need();
            char *end = nullptr;
            seconds = std::strtod(text, &end);
            if (end == text || *end != '\0' || !(*seconds > 0 && *seconds <= 600)) {
                throw std::invalid_argument("bad time for --seconds");
            }
        } else if (arg == "--flood-seconds") {
            const char *text = need();
            char *end = nullptr;
            floodSeconds = std::strtod(text, &end);
            if (end == text || *end != '\0' || !(*floodSeconds > 0 && *floodSeconds <= 3600)) {
                throw std::invalid_argument("bad time for --flood-seconds");
            }
        } else if (arg == "--round-trips") {
            if (!ParseCount(need(), count)) {
                throw std::invalid_argument("bad count for --round-trips");
            }
            roundTrips = count;
        } else if (arg == "--repeat") {
            if (!ParseCount(need(), count) || count > 100) {
                throw std::invalid_argument("bad count for --repeat");
            }
            repeat = count;
        } else if (arg == "--scale") {
            scale.emplace();
            std::string list = need();
            for (std::size_t start = 0; start <= list.size();) {
                const std::size_t comma = std::min(list.find(',', start), list.size());
                if (!ParseCount(list.substr(start, comma - start).c_str(), count)) {
                    throw std::invalid_argument("bad list for --scale");
                }
                scale->push_back(count);
                start = comma + 1;
            }
        } else if (arg == "--only") {
            groups.emplace();
            const std::string list = need();
            for (std::size_t start = 0; start <= list.size();) {
                const std::size_t comma = std::min(list.find(',', start), list.size());
                const std::string group = list.substr(start, comma - start);
                if (!Plan().Runs(group)) {
                    throw std::invalid_argument("unknown group " + group + " for --only");
                }
                groups->push_back(group);
                start = comma + 1;
            }
        } else if (arg == "--help" || arg == "-h") {
            return std::nullopt;
        } else {
            throw std::invalid_argument("unknown option " + arg);
        }
    }
    if (options.baseline.empty() && options.tool.empty() && options.windowBench.empty()) {
        throw std::invalid_argument("nothing to measure: give --baseline, --tool, --window-bench or all");
    }
    Plan &plan = options.plan;
    if (quick) {
        plan.warmUp = std::chrono::milliseconds(50);
        plan.measure = std::chrono::milliseconds(200);
        plan.roundTrips = 1000;
        plan.scale = {200};
        plan.shutdownIdle = 100;
        plan.shutdownSenders = 5;
        plan.listLines = 20000;
        plan.listClients = 4;
        plan.floodLines = 100'000;
        plan.floodClients = 2;
        plan.longLineFlood = std::chrono::seconds(1);
        plan.nonReaders = 20;
        plan.runLimit = std::chrono::seconds(10);
        plan.burstClients = 50;
        plan.idleWatch = std::chrono::seconds(1);
        plan.fdLimitWait = std::chrono::seconds(2);
    }
    if (floodSeconds) {
        plan.longLineFlood = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*floodSeconds));
    }
    if (seconds) {
        plan.measure = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*seconds));
        plan.runLimit = std::max(plan.runLimit, plan.measure * 2 + std::chrono::seconds(30));
    }
    plan.roundTrips = roundTrips.value_or(plan.roundTrips);
    plan.repeat = repeat.value_or(plan.repeat);
    plan.groups = groups.value_or(plan.groups);
    plan.scale = scale.value_or(plan.scale);
    return options;
}

}  // namespace

int main(int argc, char **argv)
{
    // Writes to a server that has gone must fail, not end the benchmark.
    std::signal(SIGPIPE, SIG_IGN);
    std::optional<Options> options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const std::invalid_argument &e) {
        std::fprintf(stderr, "vintrel_bench: %s\n%s", e.what(), kUsage);
        return 2;
    }
    if (!options) {
        std::printf("%s", kUsage);
        return 0;
    }
    return Bench(std::move(*options)).Run();
}
