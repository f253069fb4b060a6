/*
 * Plays the clients for the edge measurements and counts an idle server's wake-ups. RunBurst and
 * RunAgainstDescriptorLimit open their sockets through StartConnect without waiting, then poll
 * them all from one thread and gather each client's bytes until its answer is decided or the
 * deadline passes. AcceptsPerSecond instead finishes one connection before it opens the next.
 */
#include "EdgeLoad.h"

#include "ProcessStats.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace bench {

// Returns while the connect may still be under way, as EINPROGRESS is the usual answer for a
// non-blocking socket. If the connect fails at once, an empty Connection comes back, which the
// callers recognise by its negative descriptor.
Connection StartConnect(std::uint16_t port)
{
    Connection connection(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connection.Fd() >= 0 && connect(connection.Fd(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        return Connection();
    }
    return connection;
}

BurstResult RunBurst(std::uint16_t port, std::size_t n, Clock::duration limit)
{
    struct Pending {
        Connection connection;
        std::string got;
        bool done = false;
    };
    std::vector<Pending> clients(n);
    // Taken before the first connect, so the slowest greeting includes the time spent on starting
    // the other connects.
    const Clock::time_point start = Clock::now();
    for (Pending &client : clients) {
        client.connection = StartConnect(port);
        client.done = client.connection.Fd() < 0;  // never connected: not greeted
    }
    BurstResult result;
    std::size_t greeted = 0;
    std::size_t left = static_cast<std::size_t>(
        std::count_if(clients.begin(), clients.end(), [](const Pending &c) { return !c.done; }));
    const Clock::time_point deadline = start + limit;
    while (left > 0 && Clock::now() < deadline) {
        // Built anew in each pass so that finished clients drop out; a closed socket would
        // otherwise be reported ready every time and keep poll from waiting. Entry i of owners
        // belongs to entry i of waiting.
        std::vector<pollfd> waiting;
        std::vector<Pending *> owners;
        for (Pending &client : clients) {
            if (!client.done) {
                waiting.push_back({client.connection.Fd(), POLLIN, 0});
                owners.push_back(&client);
            }
        }
        // The 50 ms timeout brings the loop back to its deadline even when no client hears
        // anything.
        if (poll(waiting.data(), waiting.size(), 50) <= 0) {
            continue;
        }
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (waiting[i].revents == 0) {
                continue;
            }
            Pending &client = *owners[i];
            char buffer[64];
            const ssize_t received = recv(client.connection.Fd(), buffer, sizeof buffer, 0);
            if (received > 0) {
                client.got.append(buffer, static_cast<std::size_t>(received));
            }
            // A client is finished when the server closes, on a real error, which includes a
            // connect that failed later, or once it has as many bytes as the greeting. Until then
            // a partial greeting is kept and added to.
            if (received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR) ||
                client.got.size() >= kGreeting.size()) {
                client.done = true;
                --left;
                // Only the first bytes are compared, so text that arrives right behind the
                // greeting does no harm, while a shorter or different text leaves the client not
                // greeted.
                if (client.got.compare(0, kGreeting.size(), kGreeting) == 0) {
                    ++greeted;
                    result.slowestMs = std::max(
                        result.slowestMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                }
            }
        }
    }
    result.notGreeted = n - greeted;
    return result;
}

double AcceptsPerSecond(std::uint16_t port, Clock::duration measure, std::size_t cap)
{
    const Clock::time_point start = Clock::now();
    std::size_t count = 0;
    while (count < cap && Clock::now() - start < measure) {
        Connection connection = Connection::Open(port);
        connection.Expect(kGreeting, "greeting");
        ++count;
    }
    // Divided by the time really taken, as the last connection may run past the limit and the cap
    // may end the loop early: 5000 connections in 1.25 seconds make 4000 per second.
    return static_cast<double>(count) / std::chrono::duration<double>(Clock::now() - start).count();
}

// Sorts the clients into greeted, refused and hanging, which add up to n. The connections stay
// open until the end, because closing one early could free a descriptor in the server and let
// another client in.
LimitResult RunAgainstDescriptorLimit(std::uint16_t port, std::size_t n, Clock::duration wait)
{
    // Non-blocking: a connect that the full listen queue never completes is
    // a client left hanging too.
    std::vector<Connection> clients;
    for (std::size_t i = 0; i < n; ++i) {
        clients.push_back(StartConnect(port));
    }
    constexpr std::string_view kTooMany = "300 Too many connections. Try again later.\r\n";
    std::vector<std::string> got(n);
    std::vector<bool> done(n, false);
    std::size_t left = n;
    for (std::size_t i = 0; i < n; ++i) {
        // A connect that failed at once needs no waiting; its text stays empty, so it is counted
        // as hanging below.
        if (clients[i].Fd() < 0) {
            done[i] = true;
            --left;
        }
    }
    const Clock::time_point deadline = Clock::now() + wait;
    while (left > 0 && Clock::now() < deadline) {
        std::vector<pollfd> waiting;
        std::vector<std::size_t> index;
        for (std::size_t i = 0; i < n; ++i) {
            if (!done[i]) {
                waiting.push_back({clients[i].Fd(), POLLIN, 0});
                index.push_back(i);
            }
        }
        if (poll(waiting.data(), waiting.size(), 50) <= 0) {
            continue;
        }
        for (std::size_t k = 0; k < waiting.size(); ++k) {
            if (waiting[k].revents == 0) {
                continue;
            }
            const std::size_t i = index[k];
            char buffer[128];
            const ssize_t received = recv(clients[i].Fd(), buffer, sizeof buffer, 0);
            if (received > 0) {
                got[i].append(buffer, static_cast<std::size_t>(received));
            }
            const bool closed = received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR);
            // The greeting is matched whole, so a client with only part of it goes on waiting.
            // Other text is read until the server closes or the length of the refusal is reached.
            if (got[i] == kGreeting || closed || got[i].size() >= kTooMany.size()) {
                done[i] = true;
                --left;
            }
        }
    }
    LimitResult result;
    // Only the exact texts count. A client that was closed without a word or got a cut-off reply
    // is hanging, just like one that ran into the deadline.
    for (std::size_t i = 0; i < n; ++i) {
        if (got[i] == kGreeting) {
            ++result.greeted;
        } else if (got[i] == kTooMany) {
            ++result.refused;
        } else {
            ++result.hanging;
        }
    }
    return result;
}

// Takes the growth in voluntary context switches over the time really slept: 30 more in 10 seconds
// make 3 per second.
double IdleWakeUpsPerSecond(pid_t pid, Clock::duration watch)
{
    const long before = VoluntarySwitches(pid);
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(watch);
    const long after = VoluntarySwitches(pid);
    // A negative count means that the reading failed; subtracting it would give a figure that
    // looks real.
    if (before < 0 || after < 0) {
        throw LoadError("the server's threads could not be read from /proc");
    }
    return static_cast<double>(after - before) / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace bench
