#pragma once

// The load client: drives any server that speaks the split line protocol
// (the tool, or the baseline) over loopback and checks every byte it gets
// back. Each run is bounded in count and in time; a server that breaks the
// protocol, or a connection that cannot be made, raises LoadError.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kGreeting = "200 Welcome\r\n";
inline constexpr std::string_view kOk = "200 Ok\r\n";
// Text of every line the client sends; LF follows on the wire.
inline constexpr std::size_t kLineLength = 40;

class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One client connection to 127.0.0.1; closing it is an ordinary close.
class Connection {
public:
    Connection() = default;
    explicit Connection(int fd) : fd_(fd) {}
    ~Connection();
    Connection(Connection &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Connection &operator=(Connection &&other) noexcept;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // smallBuffers makes a client that never reads block the server's
    // writes early, after tens of thousands of lines.
    static Connection Open(std::uint16_t port, bool smallBuffers = false);
    // True when something accepts connections on the port right now.
    static bool Accepts(std::uint16_t port);

    int Fd() const { return fd_; }
    void SetNonBlocking();
    // Blocking writes and reads give up after this long.
    void SetTimeout(std::chrono::milliseconds timeout);
    void SendAll(std::string_view data);
    // Reads exactly expected.size() bytes and checks that they are expected.
    void Expect(std::string_view expected, std::string_view what);
    void Close();

private:
    int fd_ = -1;
};

// The lines one connection sends: kLineLength bytes each, numbered and
// tagged with the connection, so that no two lines of a run are the same.
// Checks the bytes of a reply stream that carries nothing but "200 Ok"
// replies, wherever the reads happen to split it; throws LoadError at the
// first wrong byte.
class OkStream {
public:
    void Take(const char *data, std::size_t size);
    std::uint64_t Count() const { return count_; }

private:
    std::size_t offset_ = 0;
    std::uint64_t count_ = 0;
};

class LineSource {
public:
    explicit LineSource(unsigned connection);
    // Appends line number `index`, LF included.
    void Append(std::string &out, std::uint64_t index);

private:
    std::string line_;
};

// Sends `lines` lines on a fixed schedule from `start`, `perSecond` of
// them a second, each waiting for its reply as a plug-in's does; a late
// line does not slow the rate.
void SendPaced(Connection &client, LineSource &source, std::uint64_t lines, int perSecond, Clock::time_point start);

struct ThroughputResult {
    int connections = 0;
    std::uint64_t linesAcknowledged = 0;  // within the measured window
    double seconds = 0;                   // the measured window
    std::uint64_t linesSent = 0;          // in the whole run, warm-up and drain included
    bool complete = false;                // false: the time limit cut the drain short
    double LinesPerSecond() const { return seconds > 0 ? static_cast<double>(linesAcknowledged) / seconds : 0; }
};

// What a flood's lines are (FloodLines sends them).
enum class LineKind {
    Numbered,  // LineSource's lines, "conn 00003 line 0000000042 ....", all kLineLength bytes
    Splits,    // realistic splits of a SplitCorpus seeded with the connection's number
};

// Every connection is greeted first; then each writes lines of `kind`
// without waiting for replies and reads replies as they come. Replies are
// counted over `measure`, after `warmUp`; then the connections stop writing
// and every line sent must still get its reply (within `limit` for the
// whole run).
ThroughputResult RunPipelined(std::uint16_t port,
                              int connections,
                              Clock::duration warmUp,
                              Clock::duration measure,
                              Clock::duration limit,
                              LineKind kind = LineKind::Numbered);

struct LatencyResult {
    std::size_t roundTrips = 0;
    double p50Micros = 0;
    double p99Micros = 0;
    double maxMicros = 0;
    double meanMicros = 0;
};

// One connection to each server: write one line, wait for its reply,
// repeat; the servers take turns in blocks of round trips, so that they are
// measured over the same stretch of time. Results are in the order of ports.
std::vector<LatencyResult> RunLockStep(const std::vector<std::uint16_t> &ports,
                                       std::size_t roundTrips,
                                       Clock::duration limit);

struct ScaleResult {
    std::size_t connections = 0;  // held at once, each greeted and then answered once
    double openSeconds = 0;       // opening and greeting all of them
    double answerSeconds = 0;     // one line on each, then every reply
    long rssBeforeKiB = -1;       // the server's, before the first connection
    long rssAfterKiB = -1;        // and with all of them held and answered
    long threadsBefore = -1;
    long threadsAfter = -1;
    double RssPerConnectionKiB() const;
};

// Opens n connections one after another, each greeted before the next, then
// sends one line on each and reads every reply, reads the server's memory
// and threads, and closes them all.
ScaleResult RunIdleScale(std::uint16_t port, std::size_t n, pid_t server, Clock::duration limit);

// n open, greeted and otherwise silent connections.
std::vector<Connection> OpenIdle(std::uint16_t port, std::size_t n, Clock::duration limit);

struct StalledSenders {
    std::uint64_t lines = 0;  // sent by all of them together
    std::size_t stalled = 0;  // those the server stopped taking lines from
};

// n connections that write lines without ever reading, each until the
// server stops taking them (its replies have filled every buffer on the
// way, so its writes block) or until a cap.
StalledSenders OpenStalledSenders(std::uint16_t port,
                                  std::size_t n,
                                  Clock::duration limit,
                                  std::vector<Connection> &out);

}  // namespace bench
