#include "Groups.h"

#include "LoadClient.h"

#include <string>
#include <vector>

namespace bench {

void AddIdleRows(Driver &d)
{
    for (std::size_t n : d.options.plan.scale) {
        const std::string k = "idle_" + std::to_string(n);
        const std::string l = std::to_string(n) + " idle: ";
        d.rows.Add(k + "_served", l + "held, greeted, answered", "conns");
        d.rows.Add(k + "_open_ms", l + "time to open and greet", "ms");
        d.rows.Add(k + "_rss_per_conn", l + "RSS per connection", "KiB", Goal::ToolBelow, 64);
        d.rows.Add(k + "_threads", l + "server threads", "threads");
    }
}

void MeasureIdle(Driver &d)
{
    const Plan &plan = d.options.plan;
    // Memory per idle connection is read off the server's resident size, so
    // each server starts afresh here: the tool would otherwise still hold
    // the rows of the floods before, and its allocator what it kept of them.
    for (auto &side : d.sides) {
        if (side) {
            Driver::Restart(*side);
        }
    }
    for (std::size_t n : plan.scale) {
        const std::string k = "idle_" + std::to_string(n);
        const std::vector<std::string> keys{k + "_served", k + "_open_ms", k + "_rss_per_conn", k + "_threads"};
        // The servers' descriptors too: both have our limit, and each holds
        // one per connection plus a few of its own.
        if (n + 64 > d.fileLimit) {
            d.rows.NoteAll(kBaseline, keys, "n/a");
            d.rows.NoteAll(kTool, keys, "n/a");
            d.remarks.push_back(k + ": not run, the descriptor limit is " + std::to_string(d.fileLimit));
            continue;
        }
        for (std::size_t side : {kBaseline, kTool}) {
            d.Measure(side, keys, [&](Side &s) {
                const ScaleResult r = RunIdleScale(s.server.Port(), n, s.server.Pid(), plan.runLimit);
                d.rows.Find(k + "_served").Record(side, static_cast<double>(r.connections));
                d.rows.Find(k + "_open_ms").Record(side, r.openSeconds * 1000);
                d.rows.Find(k + "_rss_per_conn").Record(side, r.RssPerConnectionKiB());
                d.rows.Find(k + "_threads").Record(side, static_cast<double>(r.threadsAfter));
            });
        }
    }
}

}  // namespace bench
