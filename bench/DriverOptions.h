#pragma once

// What the driver measures and how much: its command line.

#include "LoadClient.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

extern const char *const kDriverUsage;

struct Plan {
    Clock::duration warmUp = std::chrono::milliseconds(250);
    Clock::duration measure = std::chrono::seconds(2);
    std::size_t roundTrips = 20000;
    std::size_t repeat = 1;
    std::vector<std::size_t> scale{2000, 10000};
    std::size_t shutdownIdle = 1000;
    std::size_t shutdownSenders = 50;
    std::size_t listLines = 1'000'000;
    // The big list that window_bench finds and filters in.
    std::size_t findRows = 10'000'000;
    // Each of window_bench's floods for the memory a row: realistic splits
    // and the numbered lines.
    std::size_t memoryRows = 2'000'000;
    std::size_t listClients = 16;
    std::size_t floodLines = 5'000'000;
    int floodClients = 8;
    Clock::duration longLineFlood = std::chrono::seconds(60);
    std::size_t nonReaders = 500;
    Clock::duration runLimit = std::chrono::seconds(60);
    // The edges: a burst of connects, accepts one after another, a server
    // out of descriptors, and wake-ups while idle.
    std::size_t burstClients = 300;
    std::size_t fdLimit = 64;
    std::size_t fdLimitClients = 90;
    Clock::duration fdLimitWait = std::chrono::seconds(10);  // for a word, before a client counts as hanging
    Clock::duration idleWatch = std::chrono::seconds(10);
    std::vector<std::string> groups{"pipelined", "lockstep", "flood", "scale", "shutdown", "edges", "window"};

    bool Runs(const std::string &group) const { return std::find(groups.begin(), groups.end(), group) != groups.end(); }
};

struct Options {
    std::string baseline;
    std::uint16_t baselinePort = 50599;
    // The single-thread baseline that writes the replies of one read
    // together; on any free port.
    std::string batchedBaseline;
    std::string tool;
    std::string closeCommand;
    std::string windowBench;
    bool showToolOutput = false;
    Plan plan;
};

// The options on the command line, or nothing when help was asked for;
// raises std::invalid_argument for a mistake.
std::optional<Options> ParseDriverOptions(int argc, char **argv);

}  // namespace bench
