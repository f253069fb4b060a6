#pragma once

// The driver's run: the two servers under test, the rows their figures go
// to, and what went wrong. Each measurement group (Groups.h) adds its rows
// and measures through Measure().

#include "DriverOptions.h"
#include "Rows.h"
#include "ServerProcess.h"

#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bench {

constexpr std::uint16_t kToolPort = 50499;
constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kExitLimit = std::chrono::seconds(30);
constexpr auto kSettleLimit = std::chrono::seconds(10);
// A tool that shows every line may go on inserting rows long after the
// last reply; the next measurement waits for that, up to this long.
constexpr auto kQuietLimit = std::chrono::seconds(120);
// window_bench floods a million rows and closes three windows; far less than
// this even on a slow, shared machine.
constexpr auto kWindowBenchLimit = std::chrono::minutes(15);

// One server under test and how to (re)start it.
struct Side {
    const char *name;
    std::function<ServerProcess()> start;
    ServerProcess server;
};

struct Driver {
    explicit Driver(Options o) : options(std::move(o)) {}

    // Runs one measurement on one side. A failure marks its rows and is
    // listed under the table; the next measurement starts once the server
    // is back to the threads it had, so that one run's connections do not
    // cost the next.
    void Measure(std::size_t side, const std::vector<std::string> &keys, const std::function<void(Side &)> &run);
    // Starts the servers the options name; raises what the start raises.
    void StartServers();
    // Kills the server and starts it afresh.
    static void Restart(Side &side);

    void Print() const;
    void PrintJson() const;

    Options options;
    std::array<std::optional<Side>, 3> sides;  // kBaseline, kTool, kBatchedBaseline
    RowTable rows;
    std::vector<std::string> errors;
    std::vector<std::string> remarks;
    rlim_t fileLimit = 0;
};

}  // namespace bench
