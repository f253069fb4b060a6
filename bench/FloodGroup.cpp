/*
 * Puts the servers through three heavy loads and enters the results in the driver's table: many
 * short lines, one connection of 16384-byte lines, and a lock-step client beside clients that
 * never read. AddFloodRows has to come before MeasureFloods, since the measurements look their
 * rows up by the keys given there. Both take their sizes and times from the driver's plan, and
 * each load goes first to the baseline, then to the tool.
 */
#include "Groups.h"

#include "FloodLoad.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace bench {

void AddFloodRows(Driver &d)
{
    const Plan &plan = d.options.plan;
    // The list's budget in the tool: half of the machine's memory.
    const double budgetMiB =
        static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 2 / (1 << 20);
    const std::string lines = std::to_string(plan.floodLines);
    const std::string clients = std::to_string(plan.floodClients);
    // The cast drops fractions, so a flood of 2500 ms is labelled 2 s.
    const std::string seconds =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(plan.longLineFlood).count());
    const std::string nonReaders = std::to_string(plan.nonReaders);
    d.rows.Add("flood_lines_acked", lines + " lines/" + clients + " clients: acknowledged", "lines").ratio = false;
    // The budget is the ceiling for the tool's peak: 4194304 pages of 4096 bytes, 16 GiB in all,
    // make it 8192 MiB.
    d.rows.Add("flood_lines_rss", lines + " lines/" + clients + " clients: peak RSS", "MiB", Goal::ToolBelow, budgetMiB)
        .ratio = false;
    d.rows.Add("flood_long_rate", "16384-byte lines, " + seconds + " s: acknowledged", "MB/s").ratio = false;
    d.rows.Add("flood_long_rss", "16384-byte lines, " + seconds + " s: peak RSS", "MiB", Goal::ToolBelow, budgetMiB)
        .ratio = false;
    d.rows.Add(
        "beside_non_readers_max", "lock-step beside " + nonReaders + " non-readers: max", "ms", Goal::ToolAtMost, 100);
    d.rows.Add("beside_non_readers_p99", "lock-step beside " + nonReaders + " non-readers: p99", "ms");
}

// Floods far larger than a round: every server starts afresh, and what the
// tool holds afterwards is dropped with it by the next group's restart.
void MeasureFloods(Driver &d)
{
    const Plan &plan = d.options.plan;
    // A dead server goes on the error list but does not stop the group: what was measured up to
    // then is still recorded.
    const auto check = [&](Side &s, const FloodResult &r, const std::string &what) {
        if (!r.serverAlive) {
            d.errors.push_back(std::string(s.name) + ", " + what + ": the server died");
        }
    };
    for (std::size_t side : {kBaseline, kTool}) {
        d.Measure(side, {"flood_lines_acked", "flood_lines_rss"}, [&](Side &s) {
            Driver::Restart(s);
            // The same span serves as sending time and as limit, so the flood ends when every line
            // is answered or after ten run limits; RunFlood's shorter wait for missing replies
            // never comes into play.
            const FloodResult r = RunFlood(s.server.Port(),
                                           plan.floodClients,
                                           kLineLength,
                                           plan.floodLines,
                                           plan.runLimit * 10,
                                           s.server.Pid(),
                                           plan.runLimit * 10);
            check(s, r, "flood of short lines");
            d.rows.Find("flood_lines_acked").Record(side, static_cast<double>(r.linesAcknowledged));
            d.rows.Find("flood_lines_rss").Record(side, static_cast<double>(r.peakRssKiB) / 1024);
        });
    }
    for (std::size_t side : {kBaseline, kTool}) {
        d.Measure(side, {"flood_long_rate", "flood_long_rss"}, [&](Side &s) {
            Driver::Restart(s);
            // In practice the clock ends this flood, not the line count. The extra runLimit gives
            // the server time to answer what is still in flight when the sending stops.
            const FloodResult r = RunFlood(s.server.Port(),
                                           1,
                                           16384,
                                           UINT64_MAX,
                                           plan.longLineFlood,
                                           s.server.Pid(),
                                           plan.longLineFlood + plan.runLimit);
            check(s, r, "flood of long lines");
            d.rows.Find("flood_long_rate").Record(side, r.MegabytesPerSecond(16384));
            d.rows.Find("flood_long_rss").Record(side, static_cast<double>(r.peakRssKiB) / 1024);
        });
    }
    for (std::size_t side : {kBaseline, kTool}) {
        d.Measure(side, {"beside_non_readers_max", "beside_non_readers_p99"}, [&](Side &s) {
            Driver::Restart(s);
            const BesideFloodResult r =
                RunLockStepBesideNonReaders(s.server.Port(), plan.nonReaders, std::chrono::seconds(2), plan.runLimit);
            d.rows.Find("beside_non_readers_max").Record(side, r.maxMillis);
            d.rows.Find("beside_non_readers_p99").Record(side, r.p99Millis);
            // With fewer senders stalled the load was lighter than planned, so the figures stand
            // but carry a remark.
            if (r.stalledSenders < plan.nonReaders) {
                d.remarks.push_back(std::string(s.name) + ", non-readers: only " + std::to_string(r.stalledSenders) +
                                    " of " + std::to_string(plan.nonReaders) + " stalled within the time limit");
            }
        });
    }
    // Later groups begin with a fresh process instead of one that has just been flooded. A side
    // may be empty and is then passed over.
    for (auto &side : d.sides) {
        if (side) {
            Driver::Restart(*side);
        }
    }
}

}  // namespace bench
