/*
 * Registers the three lock-step latency rows, then fills them for baseline and tool from one
 * shared run, or from separate runs when that yields nothing.
 */
#include "Groups.h"

#include "LoadClient.h"

#include <string>
#include <vector>

namespace bench {

void AddLockStepRows(Driver &d)
{
    // MeasureLockStep looks these keys up as strings, so rename them in both places.
    d.rows.Add("lockstep_p50", "lock-step round trip p50", "us", Goal::RatioAtMost, 1.1);
    d.rows.Add("lockstep_p99", "lock-step round trip p99", "us");
    d.rows.Add("lockstep_max", "lock-step round trip max", "us");
}

// Both servers in one interleaved run when both are there; should that
// fail, each alone, so that the failure is pinned on the right one.
void MeasureLockStep(Driver &d)
{
    const Plan &plan = d.options.plan;
    const std::vector<std::string> keys{"lockstep_p50", "lockstep_p99", "lockstep_max"};
    const auto record = [&](std::size_t side, const LatencyResult &r) {
        d.rows.Find("lockstep_p50").Record(side, r.p50Micros);
        d.rows.Find("lockstep_p99").Record(side, r.p99Micros);
        d.rows.Find("lockstep_max").Record(side, r.maxMicros);
        // A run cut short still has its figures recorded: 640 round trips of a planned 1000 adds a
        // remark naming 640.
        if (r.roundTrips < plan.roundTrips) {
            d.remarks.push_back(std::string(d.sides[side]->name) + ", lock-step: time limit reached after " +
                                std::to_string(r.roundTrips) + " round trips");
        }
    };
    // The pointers are tested first because either side may be null.
    const bool both = d.sides[kBaseline] && d.sides[kTool] && d.sides[kBaseline]->server.Running() &&
                      d.sides[kTool]->server.Running();
    if (both) {
        bool done = false;
        d.Measure(kBaseline, keys, [&](Side &baseline) {
            try {
                const std::vector<LatencyResult> r = RunLockStep(
                    {baseline.server.Port(), d.sides[kTool]->server.Port()}, plan.roundTrips, plan.runLimit);
                // Results follow the order of the ports passed above, baseline first.
                record(kBaseline, r[0]);
                record(kTool, r[1]);
                // Set only after both sides are recorded; otherwise the loop below measures each
                // again.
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
        d.Measure(side, keys, [&](Side &s) {
            // A LoadError is not caught here, so it leaves the callback under this side's own
            // Measure call.
            record(side, RunLockStep({s.server.Port()}, plan.roundTrips, plan.runLimit).front());
        });
    }
}

}  // namespace bench
