#include "Groups.h"

#include "LoadClient.h"
#include "ProcessStats.h"

#include <cstdlib>
#include <exception>
#include <string>

namespace bench {

namespace {

constexpr int kConnections = 16;
constexpr const char *kKey = "headless_16";

}  // namespace

void AddHeadlessRow(Driver &d)
{
    // The baseline's column holds the windowed tool here: the ratio is the
    // headless tool's share of the window's throughput.
    Row &row = d.rows.Add(kKey,
                          "pipelined, 16 connections, headless against a window (baseline column)",
                          "lines/s",
                          Goal::RatioAtLeast,
                          0.9);
    const char *display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        row.note[kBaseline] = "no display";
        row.note[kTool] = "n/a";
    }
}

void MeasureHeadless(Driver &d)
{
    const char *display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0' || !d.sides[kTool]) {
        return;
    }
    const Plan &plan = d.options.plan;
    Side &headless = *d.sides[kTool];
    Row &row = d.rows.Find(kKey);
    // The headless tool listens on the port the windowed one needs; each
    // runs alone, and the headless one is back for the groups after.
    headless.server.Kill();
    try {
        ServerProcess window =
            ServerProcess::StartTool(d.options.tool, kToolPort, d.options.showToolOutput, kStartLimit, 0, "xcb");
        // It listens before its window is first drawn.
        WaitForQuiet(window.Pid(), kSettleLimit);
        row.Record(kBaseline,
                   RunPipelined(kToolPort, kConnections, plan.warmUp, plan.measure, plan.runLimit).LinesPerSecond());
        window.Kill();
        headless.server = headless.start();
        row.Record(kTool,
                   RunPipelined(kToolPort, kConnections, plan.warmUp, plan.measure, plan.runLimit).LinesPerSecond());
    } catch (const std::exception &e) {
        d.errors.push_back(std::string("headless against a window: ") + e.what());
    }
    if (!headless.server.Running()) {
        Driver::Restart(headless);
    }
}

}  // namespace bench
