/*
 * Measures the servers at their edges: idle, under a burst of connects, accepting one client after
 * another, and short of descriptors. AddEdgeRows has to run first, because the measurements look
 * their rows up by the keys added there. Three of them go through Driver::Measure; the descriptor
 * limit needs a server started in a special way and therefore marks its rows and errors itself.
 * The batched baseline takes no part.
 */
#include "Groups.h"

#include "EdgeLoad.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace bench {

void AddEdgeRows(Driver &d)
{
    const Plan &plan = d.options.plan;
    const std::string burst = std::to_string(plan.burstClients) + " simultaneous connects: ";
    const std::string fd = std::to_string(plan.fdLimit) + " fds, " + std::to_string(plan.fdLimitClients) + " clients: ";
    // The ratio is switched off where the goal is a fixed bound for the tool or there is no goal.
    // Only the accepts keep it, since they are judged against the baseline: 0.8 of its rate is
    // enough.
    d.rows.Add("burst_not_greeted", burst + "not greeted", "clients", Goal::ToolAtMost, 0).ratio = false;
    d.rows.Add("burst_slowest_ms", burst + "slowest greeting", "ms", Goal::ToolAtMost, 200).ratio = false;
    d.rows.Add("accepts_per_s", "accepts per second, one client at a time", "conns/s", Goal::RatioAtLeast, 0.8);
    d.rows.Add("fd_limit_hanging", fd + "left hanging", "clients", Goal::ToolAtMost, 0).ratio = false;
    d.rows.Add("fd_limit_refused", fd + "told to try later", "clients").ratio = false;
    d.rows.Add("idle_wakeups_per_s", "wake-ups per second while idle", "1/s", Goal::ToolAtMost, 0).ratio = false;
}

namespace {

// The server started afresh with a descriptor limit, flooded, and started
// again as it was for whatever follows.
void MeasureDescriptorLimit(Driver &d, std::size_t side)
{
    const Plan &plan = d.options.plan;
    const std::vector<std::string> keys{"fd_limit_hanging", "fd_limit_refused"};
    if (!d.sides[side]) {
        d.rows.NoteAll(side, keys, "-");
        return;
    }
    Side &s = *d.sides[side];
    // The limit is handed over when a process starts, so the running server has to make way, which
    // also frees its port.
    s.server.Kill();
    try {
        const auto fileLimit = static_cast<rlim_t>(plan.fdLimit);
        // The side's own start function knows no limit, so the calls are spelled out here and have
        // to keep the same paths and ports as in StartServers.
        s.server =
            side == kTool
                ? ServerProcess::StartTool(d.options.tool, kToolPort, d.options.showToolOutput, kStartLimit, fileLimit)
                : ServerProcess::StartBaseline(d.options.baseline, d.options.baselinePort, kStartLimit, fileLimit);
        std::fprintf(stderr, "  %s: fd_limit\n", s.name);
        const LimitResult r = RunAgainstDescriptorLimit(s.server.Port(), plan.fdLimitClients, plan.fdLimitWait);
        d.rows.Find("fd_limit_hanging").Record(side, static_cast<double>(r.hanging));
        d.rows.Find("fd_limit_refused").Record(side, static_cast<double>(r.refused));
    } catch (const std::exception &e) {
        d.rows.NoteAll(side, keys, "error");
        d.errors.push_back(std::string(s.name) + ", fd_limit: " + e.what());
    }
    // Reached after a failure too, so the limited server does not stay for later measurements.
    // This start is outside the try, so what it raises goes to the caller.
    s.server.Kill();
    s.server = s.start();
}

}  // namespace

void MeasureEdges(Driver &d)
{
    const Plan &plan = d.options.plan;
    // Idling is watched first, before this group's own connections have given the servers anything
    // to do.
    for (std::size_t side : {kBaseline, kTool}) {
        d.Measure(side, {"idle_wakeups_per_s"}, [&](Side &s) {
            d.rows.Find("idle_wakeups_per_s").Record(side, IdleWakeUpsPerSecond(s.server.Pid(), plan.idleWatch));
        });
    }
    for (std::size_t side : {kBaseline, kTool}) {
        d.Measure(side, {"burst_not_greeted", "burst_slowest_ms"}, [&](Side &s) {
            const BurstResult r = RunBurst(s.server.Port(), plan.burstClients, std::chrono::seconds(20));
            d.rows.Find("burst_not_greeted").Record(side, static_cast<double>(r.notGreeted));
            d.rows.Find("burst_slowest_ms").Record(side, r.slowestMs);
        });
    }
    for (std::size_t side : {kBaseline, kTool}) {
        d.Measure(side, {"accepts_per_s"}, [&](Side &s) {
            d.rows.Find("accepts_per_s").Record(side, AcceptsPerSecond(s.server.Port(), plan.measure, 5000));
        });
    }
    // Comes last because it replaces the server processes.
    for (std::size_t side : {kBaseline, kTool}) {
        MeasureDescriptorLimit(d, side);
    }
}

}  // namespace bench
