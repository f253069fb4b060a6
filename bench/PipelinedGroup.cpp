#include "Groups.h"

#include "LoadClient.h"
#include "ProcessStats.h"

#include <unistd.h>

#include <string>

namespace bench {

void AddPipelinedRows(Driver &d)
{
    // Against the thread-per-connection baseline, which writes each reply
    // on its own, the tool writes the replies to the lines of one read
    // together and should be several times as fast; against the
    // single-thread baseline that does the same, it pays for its threads
    // and its list.
    for (const int connections : {1, 16, 64}) {
        const std::string n = std::to_string(connections);
        const std::string what = n + (connections == 1 ? " connection" : " connections");
        d.rows.Add("pipelined_" + n, "pipelined, " + what, "lines/s", Goal::RatioAtLeast, 3);
    }
    for (const int connections : {1, 16, 64}) {
        const std::string n = std::to_string(connections);
        const std::string what = n + (connections == 1 ? " connection" : " connections");
        d.rows.Add("pipelined_batched_" + n,
                   "pipelined, " + what + ", against the single-thread baseline",
                   "lines/s",
                   Goal::RatioAtLeast,
                   0.4);
    }
    for (const int connections : {1, 16, 64}) {
        const std::string n = std::to_string(connections);
        d.rows.Add("receiving_cpu_per_line_" + n,
                   "receiving-side CPU per line, pipelined, " + n + (connections == 1 ? " connection" : " connections"),
                   "us",
                   Goal::RatioAtMost,
                   0.5);
    }
}

namespace {

// Over a whole pipelined run, warm-up and drain included, as every line
// sent in it was answered before it returned.
void RecordReceivingCpu(Driver &d, std::size_t side, int connections, pid_t pid, long ticksBefore, std::uint64_t lines)
{
    const long ticksAfter = ReceivingCpuTicks(pid);
    if (ticksBefore < 0 || ticksAfter < 0 || lines == 0) {
        return;
    }
    const double micros =
        static_cast<double>(ticksAfter - ticksBefore) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
    d.rows.Find("receiving_cpu_per_line_" + std::to_string(connections))
        .Record(side, micros / static_cast<double>(lines));
}

}  // namespace

void MeasurePipelined(Driver &d)
{
    const Plan &plan = d.options.plan;
    for (const int connections : {1, 16, 64}) {
        const std::string key = "pipelined_" + std::to_string(connections);
        const std::string batchedKey = "pipelined_batched_" + std::to_string(connections);
        for (std::size_t side : {kBaseline, kBatchedBaseline, kTool}) {
            d.Measure(side, {side == kBatchedBaseline ? batchedKey : key}, [&](Side &s) {
                const long cpuBefore = ReceivingCpuTicks(s.server.Pid());
                const ThroughputResult r =
                    RunPipelined(s.server.Port(), connections, plan.warmUp, plan.measure, plan.runLimit);
                if (side != kTool) {
                    RecordWindowPipelinedBaseline(d, side, connections, r.LinesPerSecond());
                }
                if (side == kBatchedBaseline) {
                    // Its one thread is its main thread: no receiving-side
                    // figure to compare.
                    d.rows.Find(batchedKey).Record(kBaseline, r.LinesPerSecond());
                    return;
                }
                d.rows.Find(key).Record(side, r.LinesPerSecond());
                if (side == kTool) {
                    d.rows.Find(batchedKey).Record(kTool, r.LinesPerSecond());
                }
                RecordReceivingCpu(d, side, connections, s.server.Pid(), cpuBefore, r.linesSent);
                if (!r.complete) {
                    d.remarks.push_back(std::string(s.name) + ", " + key +
                                        ": not every reply came within the time limit");
                }
            });
        }
    }
}

}  // namespace bench
