/*
 * Turns the command line of window_bench into the WindowOptions that the measurements read, and
 * holds the usage text that main prints for help or after a mistake. Parsing has two stages: the
 * loop keeps counts given by hand in optionals of their own and writes flags and the --quick set
 * straight into the options, and after the loop the counts are laid over them. The order of
 * --quick and a count on the command line therefore makes no difference. What the command line
 * leaves alone keeps the default from the struct's initialisers.
 */
#include "WindowBenchOptions.h"

#include "Arguments.h"

#include <string>

namespace bench {

// The defaults quoted here are plain text, repeated from the initialisers in WindowOptions, so a
// default changed there has to be changed here too.
const char *const kWindowBenchUsage =
    "usage: window_bench [--lines N] [--clients N] [--idle N] [--senders N] [--quick] [--json]\n"
    "  --lines N     lines in the flood (default 1000000)\n"
    "  --clients N   clients that send them, each its share in order (default 16)\n"
    "  --flood-runs N  floods, each into a fresh window (default 5)\n"
    "  --idle N      idle connections open at the first close (default 1000)\n"
    "  --senders N   clients that send and never read at the second close (default 50)\n"
    "  --list-rows N rows inserted straight into the list alone (default 1000000)\n"
    "  --big-list N  rows it then holds for the paint and the clear (default 10000000)\n"
    "  --paced-seconds N  how long one client sends 200 lines a second (default 5)\n"
    "  --memory-rows N  rows of each flood of the row memory, realistic splits and numbered lines\n"
    "                (default 2000000)\n"
    "  --quick       small counts, for a smoke run of a few seconds\n"
    "  --find-only   only the find and the filter over the big list\n"
    "  --flood-only  only the floods, for a profile of the path of a line\n"
    "  --paced-only  only the steady 200 lines a second into a maximised window\n"
    "  --memory-only only the row memory of both floods\n"
    "  --connections-shown  the connections panel open beside the list\n"
    "  --json        print one JSON line instead of the table\n"
    "Runs on whatever Qt platform is set; QT_QPA_PLATFORM=offscreen needs no display.\n";

std::optional<WindowOptions> ParseWindowBenchOptions(int argc, char **argv)
{
    WindowOptions options;
    std::optional<std::uint64_t> lines;
    std::optional<std::uint64_t> clients;
    std::optional<std::uint64_t> idle;
    std::optional<std::uint64_t> senders;
    std::optional<std::uint64_t> listRows;
    std::optional<std::uint64_t> bigListRows;
    std::optional<std::uint64_t> pacedSeconds;
    std::optional<std::uint64_t> floodRuns;
    std::optional<std::uint64_t> memoryRows;
    Arguments args(argc, argv);
    while (args.Next()) {
        const std::string &arg = args.Option();
        if (arg == "--lines") {
            lines = args.Count(100'000'000, "--lines needs a count from 1 to 100000000");
        } else if (arg == "--clients") {
            // The row check reads the client's number from five digits.
            clients = args.Count(1000, "--clients needs a count from 1 to 1000");
        } else if (arg == "--idle") {
            // Both ends of a connection live in this process, so 1000 idle connections take 2000
            // descriptors; main raises the soft limit to the hard one for that.
            idle = args.Count(100000, "--idle needs a count from 1 to 100000");
        } else if (arg == "--senders") {
            senders = args.Count(10000, "--senders needs a count from 1 to 10000");
        } else if (arg == "--list-rows" || arg == "--big-list") {
            (arg == "--list-rows" ? listRows : bigListRows) =
                args.Count(100'000'000, arg + " needs a count from 1 to 100000000");
        } else if (arg == "--memory-rows") {
            memoryRows = args.Count(100'000'000, "--memory-rows needs a count from 1 to 100000000");
        } else if (arg == "--flood-runs") {
            floodRuns = args.Count(100, "--flood-runs needs a count from 1 to 100");
        } else if (arg == "--paced-seconds") {
            // A full run uses this length twice, once with an empty window and once with
            // kSteadyRows rows, so the default of 5 adds about 10 s. At 200 lines a second the
            // upper limit of 3600 makes 720,000 lines each time.
            pacedSeconds = args.Count(3600, "--paced-seconds needs a count from 1 to 3600");
        } else if (arg == "--quick") {
            // Some of these, such as longRows, allocationLines and pipelinedSeconds, have no
            // option of their own, so this is the one place on the command line that changes them.
            options.lines = 20000;
            options.clients = 4;
            options.idleConnections = 50;
            options.senders = 5;
            options.listRows = 100000;
            options.bigListRows = 200000;
            options.longRows = 200;
            options.allocationLines = 20000;
            options.memoryRows = 20000;
            options.pacedSeconds = 1;
            options.floodRuns = 1;
            options.pipelinedSeconds = 0.5;
        } else if (arg == "--find-only") {
            // The "only" flags do not exclude each other here. Run tests find, memory, paced and
            // flood in that order, so with several set the first of these decides.
            options.findOnly = true;
        } else if (arg == "--flood-only") {
            options.floodOnly = true;
        } else if (arg == "--paced-only") {
            options.pacedOnly = true;
        } else if (arg == "--memory-only") {
            options.memoryOnly = true;
        } else if (arg == "--connections-shown") {
            options.connectionsShown = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--help" || arg == "-h") {
            return std::nullopt;
        } else {
            args.Unknown();
        }
    }
    options.lines = lines.value_or(options.lines);
    // The cast loses nothing, as the count was limited to 1000 when it was read.
    options.clients = static_cast<unsigned>(clients.value_or(options.clients));
    options.idleConnections = idle.value_or(options.idleConnections);
    options.senders = senders.value_or(options.senders);
    options.listRows = listRows.value_or(options.listRows);
    options.bigListRows = bigListRows.value_or(options.bigListRows);
    options.pacedSeconds = pacedSeconds.value_or(options.pacedSeconds);
    options.floodRuns = floodRuns.value_or(options.floodRuns);
    options.memoryRows = memoryRows.value_or(options.memoryRows);
    return options;
}

}  // namespace bench
