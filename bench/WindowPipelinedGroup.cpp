#include "Groups.h"

#include "LoadClient.h"
#include "ProcessStats.h"

#include <cstdlib>
#include <exception>
#include <string>

namespace bench {

namespace {

constexpr int kConnectionCounts[] = {1, 16, 64};

std::string Key(int connections)
{
    return "pipelined_window_" + std::to_string(connections);
}

std::string BatchedKey(int connections)
{
    return "pipelined_window_batched_" + std::to_string(connections);
}

bool HasDisplay()
{
    const char *display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

}  // namespace

void AddWindowPipelinedRows(Driver &d)
{
    // The same pipelined load as the headless rows, into the program with its
    // window on the display, whose list stores every row: what a plug-in's
    // developer sees. Its main thread takes every row, so this is where the
    // one thread shows against servers that keep nothing.
    for (const int connections : kConnectionCounts) {
        const std::string n = std::to_string(connections);
        const std::string what = n + (connections == 1 ? " connection" : " connections");
        d.rows.Add(
            Key(connections), "pipelined, " + what + ", a window storing every row", "lines/s", Goal::RatioAtLeast, 1);
    }
    for (const int connections : kConnectionCounts) {
        const std::string n = std::to_string(connections);
        const std::string what = n + (connections == 1 ? " connection" : " connections");
        d.rows.Add(BatchedKey(connections),
                   "pipelined, " + what + ", a window storing every row, against the single-thread baseline",
                   "lines/s",
                   Goal::RatioAtLeast,
                   0.5);
    }
    if (!HasDisplay()) {
        for (const int connections : kConnectionCounts) {
            for (const std::string &key : {Key(connections), BatchedKey(connections)}) {
                d.rows.Find(key).note[kTool] = "no display";
            }
        }
    }
}

void RecordWindowPipelinedBaseline(Driver &d, std::size_t side, int connections, double linesPerSecond)
{
    if (!HasDisplay()) {
        return;
    }
    d.rows.Find(side == kBatchedBaseline ? BatchedKey(connections) : Key(connections))
        .Record(kBaseline, linesPerSecond);
}

void MeasureWindowPipelined(Driver &d)
{
    if (!HasDisplay() || !d.sides[kTool]) {
        return;
    }
    const Plan &plan = d.options.plan;
    Side &headless = *d.sides[kTool];
    // The window listens on the port the headless tool holds; it is back
    // for the groups after.
    headless.server.Kill();
    for (const int connections : kConnectionCounts) {
        try {
            // Each count starts from an empty list, as the servers keep
            // nothing either.
            ServerProcess window =
                ServerProcess::StartTool(d.options.tool, kToolPort, d.options.showToolOutput, kStartLimit, 0, "xcb");
            // It listens before its window is first drawn.
            WaitForQuiet(window.Pid(), kSettleLimit);
            const ThroughputResult r = RunPipelined(kToolPort, connections, plan.warmUp, plan.measure, plan.runLimit);
            d.rows.Find(Key(connections)).Record(kTool, r.LinesPerSecond());
            d.rows.Find(BatchedKey(connections)).Record(kTool, r.LinesPerSecond());
            if (!r.complete) {
                d.remarks.push_back("tool with a window, " + Key(connections) +
                                    ": not every reply came within the time limit");
            }
            window.Kill();
        } catch (const std::exception &e) {
            d.errors.push_back("pipelined into a window, " + std::to_string(connections) + ": " + e.what());
        }
    }
    headless.server = headless.start();
    if (!headless.server.Running()) {
        Driver::Restart(headless);
    }
}

}  // namespace bench
