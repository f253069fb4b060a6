// The benchmark driver: runs every measurement against the baseline server
// and against the tool, taking turns, and prints one table and one JSON line
// with the figures and the ratios tool/baseline. Ratios are what to read on
// a shared machine: both sides see the same noise. The list's figures and
// the window's close come from window_bench, which runs the window in a
// process of its own and reports them in one JSON line.

#include "Driver.h"
#include "DriverOptions.h"
#include "Groups.h"

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>

using namespace bench;

int main(int argc, char **argv)
{
    // Writes to a server that has gone must fail, not end the benchmark.
    std::signal(SIGPIPE, SIG_IGN);
    std::optional<Options> options;
    try {
        options = ParseDriverOptions(argc, argv);
    } catch (const std::invalid_argument &e) {
        std::fprintf(stderr, "vintrel_bench: %s\n%s", e.what(), kDriverUsage);
        return 2;
    }
    if (!options) {
        std::printf("%s", kDriverUsage);
        return 0;
    }
    Driver d(std::move(*options));
    const Plan &plan = d.options.plan;

    // Thousands of connections need as many descriptors, here and in the
    // servers, which inherit this limit.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    d.fileLimit = limit.rlim_cur;

    AddPipelinedRows(d);
    AddHeadlessRow(d);
    AddWindowPipelinedRows(d);
    AddAllocationRows(d);
    AddLockStepRows(d);
    AddFloodRows(d);
    AddIdleRows(d);
    AddShutdownRows(d);
    AddWindowRows(d);
    AddRealWindowRows(d);
    AddEdgeRows(d);
    AddMainThreadCpuRow(d);

    try {
        d.StartServers();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vintrel_bench: %s\n", e.what());
        return 1;
    }

    std::fprintf(stderr, "vintrel_bench: measuring\n");
    // Rounds alternate the servers, so that a burst of load from elsewhere
    // on the machine falls on both sides rather than on one.
    for (std::size_t round = 0; round < plan.repeat; ++round) {
        if (plan.Runs("pipelined")) {
            MeasurePipelined(d);
            MeasureWindowPipelined(d);
        }
        if (plan.Runs("lockstep")) {
            MeasureLockStep(d);
        }
    }
    if (plan.Runs("pipelined")) {
        MeasureHeadless(d);
    }
    if (plan.Runs("flood")) {
        MeasureFloods(d);
    }
    if (plan.Runs("scale")) {
        MeasureIdle(d);
    }
    if (plan.Runs("shutdown")) {
        MeasureShutdown(d);
    }
    if (plan.Runs("edges")) {
        MeasureEdges(d);
    }
    if (plan.Runs("window") && !d.options.windowBench.empty()) {
        MeasureWindowBench(d);
    }
    if (plan.Runs("window")) {
        MeasureMainThreadCpu(d);
        MeasureRealWindow(d);
    }

    for (auto &side : d.sides) {
        if (side) {
            side->server.Kill();
        }
    }
    d.Print();
    d.PrintJson();
    return d.errors.empty() ? 0 : 1;
}
