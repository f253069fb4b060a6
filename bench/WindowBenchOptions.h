#pragma once

// What window_bench measures and how much: its command line.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace bench {

extern const char *const kWindowBenchUsage;

struct WindowOptions {
    std::uint64_t lines = 1'000'000;
    // The flood runs this many times, each into a fresh window: one late
    // tick is enough to fail, so the worst of several runs is the figure.
    std::uint64_t floodRuns = 5;
    unsigned clients = 16;
    std::size_t idleConnections = 1000;
    std::size_t senders = 50;
    // The list alone: rows inserted straight into it, no receiver.
    std::uint64_t listRows = 1'000'000;
    std::uint64_t bigListRows = 10'000'000;
    std::uint64_t longRows = 2000;
    std::uint64_t allocationLines = 200'000;
    // Each flood of the row memory: realistic splits, then numbered lines.
    std::uint64_t memoryRows = 2'000'000;
    // One client at 200 lines a second into a maximised window.
    std::uint64_t pacedSeconds = 5;
    // Each round of the pipelined flood with and without row details.
    double pipelinedSeconds = 2;
    bool json = false;
    // Only the find and the filter over the big list.
    bool findOnly = false;
    // Only the floods, for a profile of the path of a line.
    bool floodOnly = false;
    // Only the steady stream into a maximised window.
    bool pacedOnly = false;
    // Only the row memory of both floods.
    bool memoryOnly = false;
    // The connections panel open beside the list (Ctrl+K) in the windows
    // measured.
    bool connectionsShown = false;
};

// The options on the command line, or nothing when help was asked for;
// raises std::invalid_argument for a mistake. Read before Qt sees the
// command line, so that a mistake is reported without starting a platform.
std::optional<WindowOptions> ParseWindowBenchOptions(int argc, char **argv);

}  // namespace bench
