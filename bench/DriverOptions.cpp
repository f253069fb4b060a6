/*
 * Turns the command line into the Options a driver run works from. The loop stores paths and
 * switches directly but holds the numbers and lists that override the plan aside. Only when all
 * arguments are read is the plan filled in, first with the small counts of --quick and then with
 * the values given explicitly. Bad input leaves as an exception, and a request for help as an
 * empty result.
 */
#include "DriverOptions.h"

#include "Arguments.h"

#include <chrono>
#include <stdexcept>

namespace bench {

// The defaults named here are plain text, not read from Options or Plan, so a changed default has
// to be changed here as well.
const char *const kDriverUsage =
    "usage: vintrel_bench [--baseline PATH] [--tool PATH] [options]\n"
    "  --baseline PATH        baseline_server to measure against\n"
    "  --baseline-port N      its port (default 50599; 0: any free port)\n"
    "  --batched-baseline PATH batched_baseline_server, the single-thread baseline that writes the\n"
    "                         replies to the lines of one read in one send, for the pipelined runs\n"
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

// Returns nothing when help is asked for, and throws std::invalid_argument for an unknown group or
// when there is nothing to measure.
std::optional<Options> ParseDriverOptions(int argc, char **argv)
{
    Options options;
    bool quick = false;
    // Empty means not given. Keeping these out of the plan until the end makes the order of
    // arguments irrelevant: --seconds 5 --quick and --quick --seconds 5 both measure for 5
    // seconds.
    std::optional<double> seconds;
    std::optional<double> floodSeconds;
    std::optional<std::uint64_t> roundTrips;
    std::optional<std::uint64_t> repeat;
    std::optional<std::vector<std::size_t>> scale;
    std::optional<std::vector<std::string>> groups;
    Arguments args(argc, argv);
    while (args.Next()) {
        const std::string &arg = args.Option();
        const std::string needs = arg + " needs a value";
        if (arg == "--baseline") {
            options.baseline = args.Value(needs);
        } else if (arg == "--baseline-port") {
            // The bound of 65535 keeps the cast to 16 bits from changing the number.
            options.baselinePort = static_cast<std::uint16_t>(args.Count(65535, "bad port for --baseline-port", 0));
        } else if (arg == "--batched-baseline") {
            options.batchedBaseline = args.Value(needs);
        } else if (arg == "--tool") {
            options.tool = args.Value(needs);
        } else if (arg == "--close-command") {
            options.closeCommand = args.Value(needs);
        } else if (arg == "--window-bench") {
            options.windowBench = args.Value(needs);
        } else if (arg == "--quick") {
            quick = true;
        } else if (arg == "--show-tool-output") {
            options.showToolOutput = true;
        } else if (arg == "--seconds") {
            seconds = args.Seconds(600, "bad time for --seconds");
        } else if (arg == "--flood-seconds") {
            floodSeconds = args.Seconds(3600, "bad time for --flood-seconds");
        } else if (arg == "--round-trips") {
            roundTrips = args.Count(UINT64_MAX, "bad count for --round-trips");
        } else if (arg == "--repeat") {
            repeat = args.Count(100, "bad count for --repeat");
        } else if (arg == "--scale") {
            const std::vector<std::uint64_t> counts = args.Counts(UINT64_MAX, "bad list for --scale");
            // Copies the counts one by one because the plan holds them as std::size_t; a repeated
            // --scale replaces the earlier list and does not add to it.
            scale.emplace(counts.begin(), counts.end());
        } else if (arg == "--only") {
            groups = args.Words(needs);
            for (const std::string &group : *groups) {
                // Asks a fresh default plan, so a name counts as known if a run without --only
                // would include it. A new group has to be accepted by Plan::Runs before it can be
                // named here.
                if (!Plan().Runs(group)) {
                    throw std::invalid_argument("unknown group " + group + " for --only");
                }
            }
        } else if (arg == "--help" || arg == "-h") {
            // Leaves at once, so arguments after it are not looked at and help needs no server
            // path; a bad argument before it still throws.
            return std::nullopt;
        } else {
            args.Unknown();
        }
    }
    // A batched baseline alone is not enough to start a run; one of the other three paths has to
    // be given.
    if (options.baseline.empty() && options.tool.empty() && options.windowBench.empty()) {
        throw std::invalid_argument("nothing to measure: give --baseline, --tool, --window-bench or all");
    }
    // A reference, so that everything set below lands in the options returned.
    Plan &plan = options.plan;
    if (quick) {
        plan.warmUp = std::chrono::milliseconds(50);
        plan.measure = std::chrono::milliseconds(200);
        plan.roundTrips = 1000;
        plan.scale = {200};
        plan.shutdownIdle = 100;
        plan.shutdownSenders = 5;
        plan.listLines = 20000;
        plan.findRows = 200'000;
        plan.memoryRows = 20'000;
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
    // Has to come after the --quick block, which sets the same field. The cast cuts to the clock's
    // tick, so fractions such as 0.5 seconds are kept.
    if (floodSeconds) {
        plan.longLineFlood = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*floodSeconds));
    }
    if (seconds) {
        plan.measure = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*seconds));
        // Uses the measured time set just above and only ever raises the limit, so that a long run
        // is not cut off by it: --quick --seconds 2 turns 10 seconds into 2 * 2 + 30 = 34.
        plan.runLimit = std::max(plan.runLimit, plan.measure * 2 + std::chrono::seconds(30));
    }
    // Each of these falls back to what the plan holds by now, the --quick figure or the default:
    // --quick alone leaves 1000 round trips, --quick --round-trips 50 makes it 50.
    plan.roundTrips = roundTrips.value_or(plan.roundTrips);
    plan.repeat = repeat.value_or(plan.repeat);
    plan.groups = groups.value_or(plan.groups);
    plan.scale = scale.value_or(plan.scale);
    return options;
}

}  // namespace bench
