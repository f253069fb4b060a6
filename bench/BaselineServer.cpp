// The yardstick for the benchmarks: the least a thread-per-connection
// acknowledging server can do. It greets, frames at LF and answers every
// non-empty line with one write of "200 Ok", and does nothing else, so any
// cost the tool shows beyond it is the tool's own.
//
// Usage: baseline_server [port]   (default 50599; 0 picks a free port)
// Once it listens it prints "listening on 127.0.0.1:<port>" and flushes,
// which tells whoever started it both that and where it is ready.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

namespace {

bool SendAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

void Serve(int fd)
{
    static constexpr char kGreeting[] = "200 Welcome\r\n";
    static constexpr char kOk[] = "200 Ok\r\n";
    // On the stack and left uninitialised: an idle connection then costs
    // only the pages its thread really touches, as it should in a baseline.
    char buffer[32 * 1024];
    std::size_t used = 0;
    bool up = SendAll(fd, kGreeting, sizeof kGreeting - 1);
    while (up && used < sizeof buffer) {
        const ssize_t received = recv(fd, buffer + used, sizeof buffer - used, 0);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        if (received <= 0) {
            break;  // closed by the peer, or gone
        }
        used += static_cast<std::size_t>(received);
        std::size_t start = 0;
        while (const void *lf = std::memchr(buffer + start, '\n', used - start)) {
            const std::size_t end = static_cast<std::size_t>(static_cast<const char *>(lf) - buffer);
            const std::size_t length = end - start - (end > start && buffer[end - 1] == '\r' ? 1 : 0);
            if (length > 0 && !SendAll(fd, kOk, sizeof kOk - 1)) {
                up = false;
                break;
            }
            start = end + 1;
        }
        std::memmove(buffer, buffer + start, used - start);
        used -= start;
    }
    close(fd);
}

}  // namespace

int main(int argc, char **argv)
{
    const long port = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 50599;
    if (port < 0 || port > 65535) {
        std::fprintf(stderr, "baseline_server: bad port %s\n", argv[1]);
        return 2;
    }
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(listener, SOMAXCONN) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        std::fprintf(stderr, "baseline_server: port %ld: %s\n", port, std::strerror(errno));
        return 1;
    }
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(ntohs(address.sin_port)));
    std::fflush(stdout);
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors or threads is the load's doing, not a
            // reason to stop serving the connections already held; the
            // pause keeps a connection that cannot be taken yet from
            // spinning this loop.
            usleep(1000);
            continue;
        }
        // Detached: the server runs until it is killed, and the kernel is
        // the fastest way to tear down whatever connections it holds then.
        try {
            std::thread(Serve, fd).detach();
        } catch (const std::system_error &) {
            close(fd);
        }
    }
}
