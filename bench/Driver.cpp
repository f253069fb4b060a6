/*
 * Starts the servers under test, runs measurements against them one at a time and prints the
 * outcome as a table or as JSON. StartServers fills the sides that the options name, and Measure
 * then guards each run: it marks the rows of an absent or stopped server, waits for the servers to
 * calm down and turns an exception into a listed error. The figures themselves are recorded by the
 * callback that Measure is given.
 */
#include "Driver.h"

#include "Json.h"
#include "ProcessStats.h"

#include <cstdio>
#include <exception>
#include <thread>

namespace bench {

// The keys must not be empty, since the first one names the measurement in the messages.
void Driver::Measure(std::size_t side, const std::vector<std::string> &keys, const std::function<void(Side &)> &run)
{
    // The batched baseline's figures go in the baseline's place of its rows.
    const std::size_t column = side == kBatchedBaseline ? kBaseline : side;
    if (!sides[side]) {
        rows.NoteAll(column, keys, "-");
        return;
    }
    Side &s = *sides[side];
    // Nothing is restarted here, so a server that has gone down stays marked in later measurements
    // until something starts it again.
    if (!s.server.Running()) {
        rows.NoteAll(column, keys, "down");
        return;
    }
    // Both servers, not only the one measured next: a tool still inserting
    // rows from the last flood would take a processor from the baseline.
    for (auto &other : sides) {
        if (other && other->server.Running() && !WaitForQuiet(other->server.Pid(), kQuietLimit)) {
            remarks.push_back(std::string(other->name) + " was still busy " + std::to_string(kQuietLimit.count()) +
                              " s after the measurement before " + keys.front());
        }
    }
    std::fprintf(stderr, "  %s: %s\n", s.name, keys.front().c_str());
    // Taken after the wait above, so that threads left from the previous run do not raise the
    // level that is waited for at the end.
    const long threads = ProcStatusField(s.server.Pid(), "Threads");
    try {
        run(s);
    } catch (const std::exception &e) {
        rows.NoteAll(column, keys, "error");
        errors.push_back(std::string(s.name) + ", " + keys.front() + ": " + e.what());
    }
    // Done after a failed run too, whose connections may still be closing. Running out of time is
    // only a remark, as the figures already recorded stand.
    if (s.server.Running() && !WaitForThreadCount(s.server.Pid(), threads, kSettleLimit)) {
        remarks.push_back(std::string(s.name) + " still had more threads than before " + keys.front() + " after " +
                          std::to_string(kSettleLimit.count()) + " s");
    }
}

void Driver::StartServers()
{
    if (!options.baseline.empty()) {
        const std::string path = options.baseline;
        const std::uint16_t port = options.baselinePort;
        // The path and port are copied into the function because Restart calls it long after this
        // method has returned.
        sides[kBaseline].emplace(
            Side{"baseline", [path, port] { return ServerProcess::StartBaseline(path, port, kStartLimit); }, {}});
        sides[kBaseline]->server = sides[kBaseline]->start();
    }
    if (!options.batchedBaseline.empty()) {
        const std::string path = options.batchedBaseline;
        sides[kBatchedBaseline].emplace(
            Side{"batched baseline", [path] { return ServerProcess::StartBaseline(path, 0, kStartLimit); }, {}});
        sides[kBatchedBaseline]->server = sides[kBatchedBaseline]->start();
    }
    if (!options.tool.empty()) {
        const std::string path = options.tool;
        const bool show = options.showToolOutput;
        sides[kTool].emplace(
            Side{"tool", [path, show] { return ServerProcess::StartTool(path, kToolPort, show, kStartLimit); }, {}});
        sides[kTool]->server = sides[kTool]->start();
    }
}

void Driver::Restart(Side &side)
{
    // The old process has to go first, or a server with a fixed port could not listen on it again.
    side.server.Kill();
    side.server = side.start();
}

void Driver::Print() const
{
    std::printf("\nVintrelTest benchmark: %u cores, loopback, descriptor limit %llu",
                std::thread::hardware_concurrency(),
                static_cast<unsigned long long>(fileLimit));
    if (options.plan.repeat > 1) {
        std::printf(", throughput and latency the medians of %zu rounds", options.plan.repeat);
    }
    std::printf("\n");
    rows.Print();
    for (const std::string &remark : remarks) {
        std::printf("note: %s\n", remark.c_str());
    }
    for (const std::string &error : errors) {
        std::printf("error: %s\n", error.c_str());
    }
}

void Driver::PrintJson() const
{
    const Plan &plan = options.plan;
    // The rows' part is placed between two members of this object, so it has to come without
    // braces of its own. Remarks are left to Print.
    std::string json = "{\"cores\":" + std::to_string(std::thread::hardware_concurrency()) +
                       ",\"repeat\":" + std::to_string(plan.repeat) +
                       ",\"pipelined_seconds\":" + JsonNumber(std::chrono::duration<double>(plan.measure).count()) +
                       ",\"round_trips\":" + std::to_string(plan.roundTrips) + "," + rows.Json() + ",\"errors\":[";
    for (std::size_t i = 0; i < errors.size(); ++i) {
        json += (i ? "," : "") + JsonString(errors[i]);
    }
    json += "]}";
    std::printf("%s\n", json.c_str());
}

}  // namespace bench
