#include "LoadClient.h"

#include "FloodLines.h"

#include "Percentile.h"
#include "ProcessStats.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace bench {

namespace {

// Every blocking read or write of a connection ends after this long, so
// that a server that stops answering ends a run instead of hanging it.
constexpr std::chrono::seconds kIoTimeout{10};
// Lines written per refill of a pipelined connection's send buffer: enough
// to keep the kernel's buffer full with few system calls.
constexpr std::uint64_t kLinesPerChunk = 1024;
// A bound on one pipelined connection's lines, far above what a run of a
// few seconds sends even to a fast server.
constexpr std::uint64_t kMaxPipelinedLines = 50'000'000;

// Use it straight after the failed call, as a later one may change errno.
std::string SystemError(const char *call)
{
    return std::string(call) + ": " + std::strerror(errno);
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Bytes as C would write them in a string, so that an error shows a wrong
// reply exactly, CR and LF included.
std::string Printable(std::string_view bytes)
{
    std::string out;
    for (char c : bytes) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c > 0x7e) {
            char escaped[8];
            // The cast keeps a negative char to two digits, \xff instead of \xffffffff. Bytes from
            // 0x80 up come here whether char is signed or not.
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// Where a read ends says nothing about where a reply ends, so the place within the current reply
// is kept in offset_ between calls. With the 8-byte reply, 20 bytes complete two replies and leave
// offset_ at 4, and the next call goes on from the fifth byte.
void OkStream::Take(const char *data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != kOk[offset_]) {
            // count_ holds finished replies, so the one at fault is count_ + 1, counted from 1,
            // while its byte is counted from 0.
            throw LoadError("reply " + std::to_string(count_ + 1) + " is not exactly \"200 Ok\\r\\n\": its byte " +
                            std::to_string(offset_) + " is '" + Printable(std::string_view(data + i, 1)) + "'");
        }
        if (++offset_ == kOk.size()) {
            offset_ = 0;
            ++count_;
        }
    }
}

Connection::~Connection()
{
    Close();
}

// The descriptor held so far is closed first, or it would leak. The source is left with -1, so
// that its destructor does not close the socket taken over here. Without the self-check, assigning
// a connection to itself would close it.
Connection &Connection::operator=(Connection &&other) noexcept
{
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Connection Connection::Open(std::uint16_t port, bool smallBuffers)
{
    // c owns the descriptor from here on, so each throw below closes it.
    Connection c(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (c.fd_ < 0) {
        throw LoadError(SystemError("socket"));
    }
    if (smallBuffers) {
        // The server's send buffer grows with the segment size it may use,
        // and loopback's is 64 KiB: a small segment and a small window keep
        // that buffer, and so the lines it takes before its writes block,
        // to tens of thousands instead of hundreds of thousands. Our own
        // send buffer is big enough to get there fast, small enough not to
        // pile up megabytes that the server never reads.
        const int receive = 4096;
        const int send = 64 * 1024;
        const int segment = 536;
        // These are set before connect(), because the segment size and the window scaling are
        // settled in the handshake.
        setsockopt(c.fd_, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive);
        setsockopt(c.fd_, SOL_SOCKET, SO_SNDBUF, &send, sizeof send);
        setsockopt(c.fd_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    }
    // Lock-step lines must leave at once, not wait for an acknowledgement.
    const int on = 1;
    setsockopt(c.fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // On Linux the send timeout bounds connect() as well, so it has to be in place before that
    // call.
    c.SetTimeout(kIoTimeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(c.fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        throw LoadError(SystemError("connect"));
    }
    return c;
}

// True means that the connection could be made, no more: the greeting is not waited for, and the
// connection is closed again at once.
bool Connection::Accepts(std::uint16_t port)
{
    try {
        Open(port);
        return true;
    } catch (const LoadError &) {
        return false;
    }
}

// After this, drive the socket with poll() and Fd(). SendAll and Expect take a call that would
// block for a failure and throw.
void Connection::SetNonBlocking()
{
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

void Connection::SetTimeout(std::chrono::milliseconds timeout)
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    // The milliseconds left over from whole seconds, as microseconds: 1500 ms gives 1 s and 500000
    // us. A timeout of zero would mean waiting without limit.
    tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// send() may take only part of the data, so the rest is offered again until nothing is left. The
// timeout applies to each send() and not to the whole, and running into it throws like any other
// error.
void Connection::SendAll(std::string_view data)
{
    while (!data.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
        // and by default end the process; with it the call fails and is reported as an error.
        const ssize_t sent = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw LoadError(SystemError("send"));
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Takes exactly as many bytes as expected and leaves anything behind them for the next call. So
// surplus bytes show up as a mismatch in the next reply, and a wrong reply that is too short ends
// in the timeout unless more bytes follow it.
void Connection::Expect(std::string_view expected, std::string_view what)
{
    char buffer[64];  // replies and the greeting are a few bytes
    if (expected.size() > sizeof buffer) {
        throw std::logic_error("Expect() is for short replies");
    }
    std::size_t got = 0;
    while (got < expected.size()) {
        const std::size_t want = std::min(expected.size() - got, sizeof buffer - got);
        const ssize_t received = recv(fd_, buffer + got, want, 0);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            throw LoadError("no " + std::string(what) + " within " + std::to_string(kIoTimeout.count()) + " s");
        }
        if (received < 0) {
            throw LoadError(SystemError("recv"));
        }
        if (received == 0) {
            throw LoadError("server closed the connection before the " + std::string(what));
        }
        got += static_cast<std::size_t>(received);
    }
    if (std::string_view(buffer, got) != expected) {
        throw LoadError(std::string(what) + " is \"" + Printable(std::string_view(buffer, got)) + "\", not \"" +
                        Printable(expected) + "\"");
    }
}

// May be called more than once: the -1 makes a second call, or the destructor after it, do
// nothing.
void Connection::Close()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

LineSource::LineSource(unsigned connection)
{
    char head[32];
    // The number is cut to five digits to keep the columns fixed, so connection 100042 is written
    // as 00042. The ten zeros fill positions 16 to 25, which Append overwrites.
    std::snprintf(head, sizeof head, "conn %05u line 0000000000 ", connection % 100000);
    line_ = head;
    // Padding comes before the newline, so a whole line takes kLineLength + 1 bytes; the sums
    // elsewhere rely on that.
    line_.resize(kLineLength, '.');
    line_ += '\n';
}

// Adds to out without clearing it, so a caller can gather many lines into one buffer. It edits
// line_ in place, which rules out sharing a LineSource between threads.
void LineSource::Append(std::string &out, std::uint64_t index)
{
    // The ten digits after "line " carry the number, last digit at 25.
    for (std::size_t pos = 25; pos >= 16; --pos) {
        // Digits are written from the right, and all ten each time, so nothing of the last number
        // remains. Index 407 puts 7 at 25, 0 at 24, 4 at 23 and zeros before them.
        line_[pos] = static_cast<char>('0' + index % 10);
        index /= 10;
    }
    out += line_;
}

void SendPaced(Connection &client, LineSource &source, std::uint64_t lines, int perSecond, Clock::time_point start)
{
    std::string line;
    Clock::time_point next = start;
    for (std::uint64_t i = 0; i < lines; ++i) {
        std::this_thread::sleep_until(next);
        line.clear();
        source.Append(line, i);
        client.SendAll(line);
        client.Expect(kOk, "reply");
        // Counted from the schedule and not from the reply, so after a slow reply the next lines
        // go out without a pause until the schedule is caught up. 200 lines a second gives steps
        // of 5000 us. perSecond must be above zero, and beyond a million the step becomes 0.
        next += std::chrono::microseconds(1'000'000 / perSecond);
    }
}

ThroughputResult RunPipelined(std::uint16_t port,
                              int connections,
                              Clock::duration warmUp,
                              Clock::duration measure,
                              Clock::duration limit,
                              LineKind kind)
{
    struct Client {
        Connection connection;
        FloodLines lines;
        std::string out;
        std::size_t outOffset = 0;
        std::uint64_t nextLine = 0;
        OkStream replies;
    };
    std::vector<Client> clients;
    clients.reserve(static_cast<std::size_t>(connections));
    for (int i = 0; i < connections; ++i) {
        clients.push_back({Connection::Open(port), FloodLines(kind, static_cast<unsigned>(i)), {}, 0, 0, {}});
        clients.back().connection.Expect(kGreeting, "greeting");
        clients.back().connection.SetNonBlocking();
    }
    const auto acknowledged = [&] {
        std::uint64_t sum = 0;
        for (const Client &c : clients) {
            sum += c.replies.Count();
        }
        return sum;
    };

    ThroughputResult result;
    result.connections = connections;
    const Clock::time_point start = Clock::now();
    const Clock::time_point windowStart = start + warmUp;
    const Clock::time_point windowEnd = windowStart + measure;
    const Clock::time_point deadline = start + limit;
    std::uint64_t atWindowStart = 0;
    bool inWindow = false;
    bool writing = true;
    std::vector<pollfd> fds(clients.size());
    char buffer[64 * 1024];
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (!inWindow && writing && now >= windowStart) {
            atWindowStart = acknowledged();
            inWindow = true;
        }
        if (inWindow && now >= windowEnd) {
            result.linesAcknowledged = acknowledged() - atWindowStart;
            result.seconds = std::chrono::duration<double>(now - windowStart).count();
            inWindow = false;
            writing = false;
        }
        bool pending = false;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client &c = clients[i];
            // A chunk already begun is finished even after writing stops, so
            // that every line sent is a whole one and gets its reply.
            const bool toSend = c.outOffset < c.out.size() || (writing && c.nextLine < kMaxPipelinedLines);
            const bool awaiting = c.replies.Count() < c.nextLine;
            fds[i].fd = c.connection.Fd();
            fds[i].events = static_cast<short>(POLLIN | (toSend ? POLLOUT : 0));
            fds[i].revents = 0;
            pending = pending || toSend || awaiting;
        }
        if ((!writing && !pending) || now >= deadline) {
            break;
        }
        if (poll(fds.data(), fds.size(), 20) < 0 && errno != EINTR) {
            throw LoadError(SystemError("poll"));
        }
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client &c = clients[i];
            if (fds[i].revents & POLLOUT) {
                if (c.outOffset == c.out.size()) {
                    c.out.clear();
                    c.outOffset = 0;
                    const std::uint64_t end = std::min(kMaxPipelinedLines, c.nextLine + kLinesPerChunk);
                    for (; c.nextLine < end; ++c.nextLine) {
                        c.lines.AppendNext(c.out);
                    }
                }
                const ssize_t sent =
                    send(c.connection.Fd(), c.out.data() + c.outOffset, c.out.size() - c.outOffset, MSG_NOSIGNAL);
                if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    throw LoadError(SystemError("send"));
                }
                if (sent > 0) {
                    c.outOffset += static_cast<std::size_t>(sent);
                }
            }
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t received = recv(c.connection.Fd(), buffer, sizeof buffer, 0);
                if (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    throw LoadError(SystemError("recv"));
                }
                if (received == 0) {
                    throw LoadError("server closed a connection after " + std::to_string(c.replies.Count()) +
                                    " replies");
                }
                if (received > 0) {
                    c.replies.Take(buffer, static_cast<std::size_t>(received));
                    if (c.replies.Count() > c.nextLine) {
                        throw LoadError("more replies than lines");
                    }
                }
            }
        }
    }
    result.complete = !writing;
    for (const Client &c : clients) {
        result.linesSent += c.nextLine;
        result.complete = result.complete && c.replies.Count() == c.nextLine && c.outOffset == c.out.size();
    }
    if (result.seconds == 0) {
        // The time limit came first: the figure is what the window saw.
        result.linesAcknowledged = inWindow ? acknowledged() - atWindowStart : 0;
        result.seconds = inWindow ? std::chrono::duration<double>(Clock::now() - windowStart).count() : 0;
    }
    return result;
}

// Results come in the order of ports. The limit is looked at only between rounds, so a round once
// begun goes on to its end, and a server stopped early has fewer round trips in its result.
std::vector<LatencyResult> RunLockStep(const std::vector<std::uint16_t> &ports,
                                       std::size_t roundTrips,
                                       Clock::duration limit)
{
    // Round trips this long apart on each server in turn: short enough that
    // a phase of the machine (a busy neighbour, a processor left asleep)
    // falls on every server alike.
    constexpr std::size_t kBlock = 500;
    struct Server {
        Connection connection;
        LineSource lines{0};
        std::size_t done = 0;
        std::vector<double> micros;
    };
    std::vector<Server> servers(ports.size());
    for (std::size_t s = 0; s < ports.size(); ++s) {
        try {
            servers[s].connection = Connection::Open(ports[s]);
            servers[s].connection.Expect(kGreeting, "greeting");
        } catch (const LoadError &e) {
            // The port is added because several servers take part and the bare message would not
            // tell which one failed.
            throw LoadError("port " + std::to_string(ports[s]) + ": " + e.what());
        }
        servers[s].micros.reserve(roundTrips);
    }
    // The first round trips pay for cold caches and lazy set-up on both
    // sides; they are not what a client sees in steady use.
    const std::size_t warmUp = std::min<std::size_t>(200, roundTrips / 10);
    std::string line;
    line.reserve(kLineLength + 1);
    const Clock::time_point deadline = Clock::now() + limit;
    for (bool more = true; more && Clock::now() < deadline;) {
        more = false;
        for (std::size_t s = 0; s < servers.size(); ++s) {
            Server &server = servers[s];
            try {
                // With 1000 round trips asked for, warmUp is 100, so each server does 1100 in
                // blocks of 500, 500 and 100, and the last 1000 are recorded.
                for (std::size_t n = 0; n < kBlock && server.done < warmUp + roundTrips; ++n, ++server.done) {
                    line.clear();
                    server.lines.Append(line, server.done);
                    // Taken after the line is built, so that only sending and waiting are timed.
                    const Clock::time_point sent = Clock::now();
                    server.connection.SendAll(line);
                    server.connection.Expect(kOk, "reply");
                    if (server.done >= warmUp) {
                        server.micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
                    }
                }
            } catch (const LoadError &e) {
                throw LoadError("port " + std::to_string(ports[s]) + ": " + e.what());
            }
            more = more || server.done < warmUp + roundTrips;
        }
    }
    std::vector<LatencyResult> results;
    for (Server &server : servers) {
        std::vector<double> &micros = server.micros;
        LatencyResult &result = results.emplace_back();
        result.roundTrips = micros.size();
        if (micros.empty()) {
            // Skipping keeps the default figures, and avoids looking for the largest of no values
            // and dividing by zero.
            continue;
        }
        result.p50Micros = Percentile(micros, 0.50);
        result.p99Micros = Percentile(micros, 0.99);
        result.maxMicros = *std::max_element(micros.begin(), micros.end());
        double sum = 0;
        for (double m : micros) {
            sum += m;
        }
        result.meanMicros = sum / static_cast<double>(micros.size());
    }
    return results;
}

double ScaleResult::RssPerConnectionKiB() const
{
    // -1 stands for no figure. Otherwise it is the growth shared out: from 5000 to 69000 KiB over
    // 1000 connections gives 64.
    if (connections == 0 || rssBeforeKiB < 0 || rssAfterKiB < 0) {
        return -1;
    }
    return static_cast<double>(rssAfterKiB - rssBeforeKiB) / static_cast<double>(connections);
}

std::vector<Connection> OpenIdle(std::uint16_t port, std::size_t n, Clock::duration limit)
{
    // One at a time, each greeted before the next: a server with a short
    // listen queue is never asked to hold more than one pending connection,
    // so no SYN is dropped and retried a second later.
    std::vector<Connection> connections;
    connections.reserve(n);
    const Clock::time_point deadline = Clock::now() + limit;
    for (std::size_t i = 0; i < n; ++i) {
        // Tested before each connection, so one already begun may run past the limit by its own
        // timeouts.
        if (Clock::now() >= deadline) {
            throw LoadError("opened only " + std::to_string(i) + " of " + std::to_string(n) + " connections in time");
        }
        connections.push_back(Connection::Open(port));
        connections.back().Expect(kGreeting, "greeting");
    }
    return connections;
}

ScaleResult RunIdleScale(std::uint16_t port, std::size_t n, pid_t server, Clock::duration limit)
{
    ScaleResult result;
    result.rssBeforeKiB = ProcStatusField(server, "VmRSS");
    result.threadsBefore = ProcStatusField(server, "Threads");
    const Clock::time_point start = Clock::now();
    std::vector<Connection> connections = OpenIdle(port, n, limit);
    const Clock::time_point opened = Clock::now();
    std::string line;
    // All lines are sent before any reply is read, so the server has requests from many
    // connections to deal with at once. Each connection has its own number in its line.
    for (std::size_t i = 0; i < n; ++i) {
        line.clear();
        LineSource(static_cast<unsigned>(i)).Append(line, 0);
        connections[i].SendAll(line);
    }
    for (Connection &c : connections) {
        c.Expect(kOk, "reply");
    }
    result.connections = n;
    result.openSeconds = Seconds(opened - start);
    result.answerSeconds = Seconds(Clock::now() - opened);
    // Read while connections is still in scope, so all n are open and have been answered; they
    // close when the function returns.
    result.rssAfterKiB = ProcStatusField(server, "VmRSS");
    result.threadsAfter = ProcStatusField(server, "Threads");
    return result;
}

// Sends without ever reading, the greeting included, until the replies back up and the server
// stops taking lines. The connections are appended to out and stay open and clogged after the
// return, for the caller to close.
StalledSenders OpenStalledSenders(std::uint16_t port,
                                  std::size_t n,
                                  Clock::duration limit,
                                  std::vector<Connection> &out)
{
    // A connection counts as stalled once it has taken nothing for this
    // long: the server is then blocked writing replies nobody reads.
    constexpr auto kStalled = std::chrono::milliseconds(250);
    // A few times what fills the buffers between the two ends, and a bound
    // on what a server that never blocks is sent.
    constexpr std::uint64_t kMaxLines = 100000;
    struct Sender {
        // An index and not a pointer, as out may move its elements while it grows.
        std::size_t index;
        LineSource lines;
        std::string out;
        std::size_t outOffset = 0;
        std::uint64_t nextLine = 0;
        Clock::time_point lastProgress;
        bool done = false;
        bool stalled = false;
    };
    const Clock::time_point deadline = Clock::now() + limit;
    std::vector<Sender> senders;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(Connection::Open(port, true));
        out.back().SetNonBlocking();
        senders.push_back({out.size() - 1, LineSource(static_cast<unsigned>(i)), {}, 0, 0, Clock::now()});
    }
    std::size_t active = senders.size();
    std::vector<pollfd> fds(senders.size());
    while (active > 0 && Clock::now() < deadline) {
        for (std::size_t i = 0; i < senders.size(); ++i) {
            // poll() passes over a negative descriptor and reports nothing for it, so finished
            // senders keep their places and fds[i] still belongs to senders[i].
            fds[i] = {senders[i].done ? -1 : out[senders[i].index].Fd(), POLLOUT, 0};
        }
        if (poll(fds.data(), fds.size(), 20) < 0 && errno != EINTR) {
            throw LoadError(SystemError("poll"));
        }
        const Clock::time_point now = Clock::now();
        for (std::size_t i = 0; i < senders.size(); ++i) {
            Sender &s = senders[i];
            if (s.done) {
                continue;
            }
            if (fds[i].revents & POLLOUT) {
                if (s.outOffset == s.out.size()) {
                    s.out.clear();
                    s.outOffset = 0;
                    const std::uint64_t end = std::min(kMaxLines, s.nextLine + 64);
                    for (; s.nextLine < end; ++s.nextLine) {
                        s.lines.Append(s.out, s.nextLine);
                    }
                }
                const ssize_t sent =
                    send(fds[i].fd, s.out.data() + s.outOffset, s.out.size() - s.outOffset, MSG_NOSIGNAL);
                if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    throw LoadError(SystemError("send"));
                }
                if (sent > 0) {
                    s.outOffset += static_cast<std::size_t>(sent);
                    // Only bytes actually taken count as progress; being writable does not.
                    s.lastProgress = now;
                }
            }
            if (now - s.lastProgress > kStalled) {
                s.done = true;
                s.stalled = true;
                --active;
            } else if (s.nextLine == kMaxLines && s.outOffset == s.out.size()) {
                // Sent everything without being blocked: finished, but not counted as stalled.
                // Senders still going when the limit comes are not counted as stalled either.
                s.done = true;
                --active;
            }
        }
    }
    StalledSenders result;
    for (const Sender &s : senders) {
        // Takes off the lines made but not sent. The division rounds down, so with two and a half
        // lines left over two are subtracted and the one partly sent counts as sent.
        result.lines += s.nextLine - (s.out.size() - s.outOffset) / (kLineLength + 1);
        result.stalled += s.stalled ? 1 : 0;
    }
    return result;
}

}  // namespace bench
