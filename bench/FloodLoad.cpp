/*
 * Floods a server with lines and reports what it acknowledged, its memory and how long a lock-step
 * client waited. RunFlood drives all its connections from the calling thread while a second one
 * samples memory; RunLockStepBesideNonReaders times round trips on a second thread while the
 * calling one opens the stalled senders; RunFloodClient drives a single connection handed to it.
 * Both poll loops build lines in batches and read replies between partial sends, since a client
 * that only wrote could stall against full buffers.
 */
#include "FloodLoad.h"

#include "Percentile.h"
#include "ProcessStats.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace bench {

namespace {

// Lines written per refill of a flooding connection's buffer.
constexpr std::uint64_t kLinesPerChunk = 256;

// Line `index` of connection `connection`, `length` bytes and an LF: its
// number first, so that no two lines are the same, then padding.
void AppendLine(std::string &out, unsigned connection, std::uint64_t index, std::size_t length)
{
    const std::string head = std::to_string(connection) + ":" + std::to_string(index) + " ";
    const std::size_t at = out.size();
    out.append(head, 0, std::min(head.size(), length));
    // For connection 3, index 12 and length 10, "3:12 " takes five bytes and five 'x' follow.
    // Cutting the head to `length` first keeps this difference from wrapping below zero: length 3
    // leaves "3:1" and no padding.
    out.append(length - (out.size() - at), 'x');
    out += '\n';
}

}  // namespace

// Returns normally even when replies are missing, because they stopped coming or `limit` ran out,
// so the caller has to compare linesAcknowledged with what it asked for. Socket errors and a
// closed connection raise LoadError instead.
FloodResult RunFlood(std::uint16_t port,
                     int connections,
                     std::size_t lineLength,
                     std::uint64_t lines,
                     Clock::duration duration,
                     pid_t server,
                     Clock::duration limit)
{
    // nextLine counts the lines put in `out`, sent or not, and so the replies owed; outOffset
    // marks the first unsent byte.
    struct Client {
        Connection connection;
        std::string out;
        std::size_t outOffset = 0;
        std::uint64_t nextLine = 0;
        OkStream replies;
    };
    std::vector<Client> clients(static_cast<std::size_t>(connections));
    for (Client &c : clients) {
        c.connection = Connection::Open(port);
        c.connection.Expect(kGreeting, "greeting");
        c.connection.SetNonBlocking();
    }
    // Rounded up, so the total can pass `lines`: 10 lines over 4 connections make 3 each, 12 in
    // all.
    const std::uint64_t perClient = (lines + clients.size() - 1) / clients.size();

    FloodResult result;
    std::atomic<bool> done{false};
    std::atomic<long> peak{-1};
    std::jthread sampler([&] {
        while (!done) {
            // Only this thread writes `peak`, so loading and then storing it loses no update. A
            // spike between two samples goes unseen.
            peak = std::max(peak.load(), ProcStatusField(server, "VmRSS"));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    const Clock::time_point start = Clock::now();
    const Clock::time_point stopSending = start + duration;
    const Clock::time_point deadline = start + limit;
    std::vector<pollfd> fds(clients.size());
    char buffer[65536];
    // Once the sending is over, replies that stop coming for this long are
    // not coming: the server holds the rest back.
    constexpr auto kNoMoreReplies = std::chrono::seconds(5);
    Clock::time_point lastReply = start;
    for (;;) {
        const Clock::time_point now = Clock::now();
        bool waiting = false;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client &c = clients[i];
            const bool sending = now < stopSending && c.nextLine < perClient;
            // A batch is built only when the last has left entirely: 300 lines go out as 256, then
            // 44. After stopSending none is added, but a begun one is still sent on.
            if (sending && c.outOffset == c.out.size()) {
                c.out.clear();
                c.outOffset = 0;
                const std::uint64_t end = std::min(perClient, c.nextLine + kLinesPerChunk);
                for (; c.nextLine < end; ++c.nextLine) {
                    AppendLine(c.out, static_cast<unsigned>(i), c.nextLine, lineLength);
                }
            }
            const bool writes = c.outOffset < c.out.size();
            waiting |= c.replies.Count() < c.nextLine;
            // POLLOUT is asked for only with bytes pending; a socket with nothing to send is
            // usually writable and would make poll return at once, spinning the loop.
            fds[i] = {c.connection.Fd(), static_cast<short>(POLLIN | (writes ? POLLOUT : 0)), 0};
        }
        if (!waiting && (now >= stopSending || std::all_of(clients.begin(), clients.end(), [&](const Client &c) {
                             return c.nextLine >= perClient && c.outOffset == c.out.size();
                         }))) {
            break;
        }
        if (now >= deadline || (now >= stopSending && now - lastReply > kNoMoreReplies)) {
            break;
        }
        if (poll(fds.data(), fds.size(), 50) < 0 && errno != EINTR) {
            throw LoadError(std::string("poll: ") + std::strerror(errno));
        }
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client &c = clients[i];
            if (fds[i].revents & POLLOUT) {
                const ssize_t sent =
                    send(fds[i].fd, c.out.data() + c.outOffset, c.out.size() - c.outOffset, MSG_NOSIGNAL);
                if (sent > 0) {
                    c.outOffset += static_cast<std::size_t>(sent);
                } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    throw LoadError(std::string("send: ") + std::strerror(errno));
                }
            }
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t got = recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (got > 0) {
                    c.replies.Take(buffer, static_cast<std::size_t>(got));
                    // One time serves all connections, so a single client still getting replies
                    // keeps the loop waiting for the others.
                    lastReply = Clock::now();
                } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    throw LoadError("the server closed a flooding connection");
                }
            }
        }
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The sampler leaves its loop only on this flag, so it comes before the join; after that
    // `peak` is final.
    done = true;
    sampler.join();
    for (const Client &c : clients) {
        result.linesAcknowledged += c.replies.Count();
    }
    result.peakRssKiB = peak;
    // Signal 0 only asks whether the process exists, and a zombie still does; it has no resident
    // memory any more, which the second test catches.
    result.serverAlive = kill(server, 0) == 0 && ProcStatusField(server, "VmRSS") >= 0;
    return result;
}

BesideFloodResult RunLockStepBesideNonReaders(std::uint16_t port,
                                              std::size_t flooders,
                                              Clock::duration after,
                                              Clock::duration limit)
{
    Connection probe = Connection::Open(port);
    probe.Expect(kGreeting, "greeting");
    probe.SetTimeout(std::chrono::duration_cast<std::chrono::milliseconds>(limit));

    // Both threads use `stop` at the same time, hence the atomic; `millis` and `error` are read
    // here only after the join.
    std::atomic<bool> stop{false};
    std::vector<double> millis;
    std::string error;
    std::jthread lockStep([&] {
        LineSource lines(1'000'000);
        std::string line;
        try {
            for (std::uint64_t i = 0; !stop; ++i) {
                line.clear();
                lines.Append(line, i);
                const Clock::time_point sent = Clock::now();
                probe.SendAll(line);
                probe.Expect(kOk, "reply to the lock-step client");
                millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                // About a thousand round trips a second, as a plug-in would
                // send splits at its fastest.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        } catch (const std::exception &e) {
            // An exception leaving the thread's function would end the whole process, so its text
            // is kept and raised again after the join.
            error = e.what();
        }
    });

    BesideFloodResult result;
    std::vector<Connection> senders;
    result.stalledSenders = OpenStalledSenders(port, flooders, limit, senders).stalled;
    std::this_thread::sleep_for(after);
    stop = true;
    lockStep.join();
    if (!error.empty()) {
        throw LoadError(error);
    }
    result.roundTrips = millis.size();
    // max_element on an empty vector gives end(), which can't be dereferenced; without round trips
    // the figures stay 0.
    if (!millis.empty()) {
        result.maxMillis = *std::max_element(millis.begin(), millis.end());
        result.p99Millis = Percentile(millis, 0.99);
    }
    return result;
}

// Failures are caught and stored, not raised, so the caller checks `error` before using
// `finished`, which is set only on success.
void RunFloodClient(Connection &connection,
                    unsigned index,
                    std::uint64_t lines,
                    Clock::time_point deadline,
                    Clock::time_point &finished,
                    std::string &error,
                    LineKind kind)
{
    // Lines written per refill of the send buffer.
    constexpr std::uint64_t kLinesPerRefill = 1024;
    try {
        connection.SetNonBlocking();
        FloodLines source(kind, index);
        std::string out;
        std::size_t offset = 0;
        std::uint64_t next = 0;
        OkStream replies;
        char buffer[16 * 1024];
        while (replies.Count() < lines) {
            if (Clock::now() >= deadline) {
                throw LoadError("only " + std::to_string(replies.Count()) + " of " + std::to_string(lines) +
                                " replies in time");
            }
            if (offset == out.size() && next < lines) {
                out.clear();
                offset = 0;
                // 2500 lines are built as batches of 1024, 1024 and 452.
                for (const std::uint64_t end = std::min(lines, next + kLinesPerRefill); next < end; ++next) {
                    source.AppendNext(out);
                }
            }
            pollfd fd{connection.Fd(), static_cast<short>(POLLIN | (offset < out.size() ? POLLOUT : 0)), 0};
            if (poll(&fd, 1, 100) < 0 && errno != EINTR) {
                throw LoadError(std::string("poll: ") + std::strerror(errno));
            }
            if (fd.revents & POLLOUT) {
                const ssize_t sent = send(fd.fd, out.data() + offset, out.size() - offset, MSG_NOSIGNAL);
                if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    throw LoadError(std::string("send: ") + std::strerror(errno));
                }
                // A failed send returns -1, which as a size_t would throw the offset far off; a
                // full socket buffer just leaves it unchanged.
                offset += sent > 0 ? static_cast<std::size_t>(sent) : 0;
            }
            if (fd.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t received = recv(fd.fd, buffer, sizeof buffer, 0);
                if (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    throw LoadError(std::string("recv: ") + std::strerror(errno));
                }
                if (received == 0) {
                    throw LoadError("connection closed after " + std::to_string(replies.Count()) + " replies");
                }
                if (received > 0) {
                    replies.Take(buffer, static_cast<std::size_t>(received));
                    // `next` counts lines built, not yet necessarily sent, so this catches replies
                    // beyond the current batch: after the first 1024 lines, the 1025th reply
                    // raises.
                    if (replies.Count() > next) {
                        throw LoadError("more replies than lines");
                    }
                }
            }
        }
        finished = Clock::now();
    } catch (const std::exception &e) {
        error = "client " + std::to_string(index) + ": " + e.what();
    }
}

}  // namespace bench
