// The second yardstick: the least a single-thread acknowledging server can
// do. One thread waits on every connection with epoll; the replies to the
// lines of one read go out in one send, as servers built for pipelining
// clients write them. It greets, frames at LF, answers every non-empty line
// with "200 Ok" and does nothing else.
//
// Usage: batched_baseline_server [port]   (default 50699; 0 picks a free port)
// Once it listens it prints "listening on 127.0.0.1:<port>" and flushes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

namespace {

constexpr char kGreeting[] = "200 Welcome\r\n";
constexpr char kOk[] = "200 Ok\r\n";
constexpr std::size_t kReadSize = std::size_t{16} * 1024;
// More than the longest line the tool takes, so that both frame alike.
constexpr std::size_t kLongestLine = std::size_t{32} * 1024;

struct Connection {
    std::string input;   // bytes after the last LF
    std::string output;  // replies the socket has not taken yet
};

// Writes what it can of the connection's replies; false once the peer is
// gone.
bool SendPending(int fd, Connection &c)
{
    while (!c.output.empty()) {
        const ssize_t sent = send(fd, c.output.data(), c.output.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        c.output.erase(0, static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads what waits, answers every complete line in it, and sends the replies
// together; false once the connection is over.
bool Serve(int fd, Connection &c)
{
    char buffer[kReadSize];
    for (;;) {
        const ssize_t received = recv(fd, buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        if (received <= 0) {
            return false;
        }
        std::size_t start = 0;
        const auto size = static_cast<std::size_t>(received);
        while (const void *lf = std::memchr(buffer + start, '\n', size - start)) {
            const std::size_t end = static_cast<std::size_t>(static_cast<const char *>(lf) - buffer);
            bool empty = false;
            if (c.input.empty()) {
                empty = end == start || (end == start + 1 && buffer[start] == '\r');
            } else {
                c.input.append(buffer + start, end - start);
                empty = c.input == "\r";
                c.input.clear();
            }
            if (!empty) {
                c.output.append(kOk, sizeof kOk - 1);
            }
            start = end + 1;
        }
        c.input.append(buffer + start, size - start);
        if (c.input.size() > kLongestLine || !SendPending(fd, c)) {
            return false;
        }
        if (!c.output.empty()) {
            return true;  // read on once the socket has taken the replies
        }
        if (static_cast<std::size_t>(received) < sizeof buffer) {
            return true;
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    const long port = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 50699;
    if (port < 0 || port > 65535) {
        std::fprintf(stderr, "batched_baseline_server: bad port %s\n", argv[1]);
        return 2;
    }
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(listener, SOMAXCONN) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        std::fprintf(stderr, "batched_baseline_server: port %ld: %s\n", port, std::strerror(errno));
        return 1;
    }
    const int poller = epoll_create1(EPOLL_CLOEXEC);
    epoll_event listening{};
    listening.events = EPOLLIN;
    listening.data.fd = listener;
    epoll_ctl(poller, EPOLL_CTL_ADD, listener, &listening);
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(ntohs(address.sin_port)));
    std::fflush(stdout);

    std::unordered_map<int, std::unique_ptr<Connection>> connections;
    const auto drop = [&](int fd) {
        epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        connections.erase(fd);
    };
    epoll_event ready[256];
    for (;;) {
        const int count = epoll_wait(poller, ready, 256, -1);
        for (int i = 0; i < count; ++i) {
            const int fd = ready[i].data.fd;
            if (fd == listener) {
                for (;;) {
                    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                    if (client < 0) {
                        break;  // none left, or out of descriptors: the queue keeps them
                    }
                    auto &c = connections[client] = std::make_unique<Connection>();
                    c->output.assign(kGreeting, sizeof kGreeting - 1);
                    epoll_event event{};
                    event.events = EPOLLIN | EPOLLOUT | EPOLLET;
                    event.data.fd = client;
                    if (epoll_ctl(poller, EPOLL_CTL_ADD, client, &event) != 0 || !SendPending(client, *c)) {
                        drop(client);
                    }
                }
                continue;
            }
            const auto found = connections.find(fd);
            if (found == connections.end()) {
                continue;
            }
            Connection &c = *found->second;
            // Edge-triggered: a connection whose replies are stuck is read no
            // further until the socket takes them, as a blocking server's
            // thread would be.
            const bool up = (ready[i].events & (EPOLLERR | EPOLLHUP)) == 0 || (ready[i].events & EPOLLIN) != 0;
            if (!up || !SendPending(fd, c) || (c.output.empty() && !Serve(fd, c))) {
                drop(fd);
            }
        }
    }
}
