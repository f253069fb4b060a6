#pragma once

// Floods that test whether the tool keeps its memory bounded without losing
// a line, and whether a well-behaved client stays answered meanwhile.

#include "FloodLines.h"
#include "LoadClient.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

struct FloodResult {
    std::uint64_t linesAcknowledged = 0;
    double seconds = 0;
    long peakRssKiB = -1;  // the server's, sampled every 100 ms
    bool serverAlive = false;
    double MegabytesPerSecond(std::size_t lineLength) const
    {
        return seconds > 0
                   ? static_cast<double>(linesAcknowledged) * static_cast<double>(lineLength + 1) / seconds / 1e6
                   : 0;
    }
};

// `connections` clients pipeline lines of `lineLength` bytes (LF after), and
// read every reply, until `lines` lines have been acknowledged in all or
// `duration` has passed; the server's resident memory is sampled meanwhile.
FloodResult RunFlood(std::uint16_t port,
                     int connections,
                     std::size_t lineLength,
                     std::uint64_t lines,
                     Clock::duration duration,
                     pid_t server,
                     Clock::duration limit);

struct BesideFloodResult {
    std::size_t roundTrips = 0;
    double maxMillis = 0;
    double p99Millis = 0;
    std::size_t stalledSenders = 0;
};

// One client in lock-step (a line, then its reply) from before `flooders`
// clients start writing lines without ever reading, until `after` past the
// point where all of them have stalled.
BesideFloodResult RunLockStepBesideNonReaders(std::uint16_t port,
                                              std::size_t flooders,
                                              Clock::duration after,
                                              Clock::duration limit);

// One flood client: writes `lines` lines of `kind` without waiting for
// replies, and reads and checks every reply as it comes, until each line
// has its reply or `deadline` has passed. Sets `finished` to when the last
// reply came, or `error` to what went wrong.
void RunFloodClient(Connection &connection,
                    unsigned index,
                    std::uint64_t lines,
                    Clock::time_point deadline,
                    Clock::time_point &finished,
                    std::string &error,
                    LineKind kind = LineKind::Numbered);

}  // namespace bench
