/*
 * Drives a TCP server over loopback from a test, with blocking sockets, and supplies helpers that
 * count the process's threads and pick a port to listen on. A client is connected from
 * construction on and owns its descriptor until it is destroyed or reset. Connecting and sending
 * report failure by throwing std::runtime_error, while the receiving calls show it in what they
 * return. Those calls wait in poll against a time limit, so that a server that says nothing cannot
 * hang a test.
 */
#include "TestClient.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace {

int ConnectSocket(std::uint16_t port, bool ipv6)
{
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    int result = -1;
    if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        result = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        result = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    if (result != 0) {
        // Saved first, since close may overwrite errno and the message would then name the wrong
        // error.
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(std::string("connect: ") + std::strerror(error));
    }
    return fd;
}

// Milliseconds left until deadline, at least 0.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Not negative, since poll takes a negative timeout as no limit at all. Less than a
    // millisecond left counts as 0, and poll then looks once without waiting.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

TestClient::TestClient(std::uint16_t port, bool ipv6) : fd_(ConnectSocket(port, ipv6))
{
}

TestClient::~TestClient()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool TestClient::CanConnect(std::uint16_t port, bool ipv6)
{
    try {
        // Closed again on return, so a listener sees a client that comes and goes at once.
        TestClient probe(port, ipv6);
        return true;
    } catch (const std::runtime_error &) {
        return false;
    }
}

void TestClient::Send(std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns writing to a closed connection into an EPIPE error, thrown below,
        // instead of a SIGPIPE that would end the test process.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error(std::string("send: ") + std::strerror(errno));
        }
        // A send may take only part: if 4 of 10 bytes went, the next round offers the last 6.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void TestClient::SendByteByByte(std::string_view bytes)
{
    // Otherwise Nagle's algorithm could hold bytes back and join them into one segment. The option
    // stays on for later sends.
    SetNoDelay();
    for (char byte : bytes) {
        Send(std::string_view(&byte, 1));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void TestClient::SetNoDelay()
{
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void TestClient::HalfClose()
{
    ::shutdown(fd_, SHUT_WR);
}

void TestClient::Reset()
{
    // Lingering for zero seconds makes close drop unsent data and send a reset instead of the
    // usual end of stream.
    const linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd_);
    // Keeps the destructor from closing a number that may by then belong to another descriptor.
    fd_ = -1;
}

// One deadline covers the whole call, however many pieces arrive. The result is shorter than count
// after a timeout, a close or an error.
std::string TestClient::Receive(std::size_t count, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string received;
    char chunk[65536];
    while (received.size() < count) {
        pollfd readable{fd_, POLLIN, 0};
        if (::poll(&readable, 1, MillisecondsLeft(deadline)) <= 0) {
            break;
        }
        // Asks for no more than is still missing, so that bytes past count stay in the socket for
        // the next call.
        const ssize_t got = ::recv(fd_, chunk, std::min(sizeof chunk, count - received.size()), 0);
        if (got <= 0) {
            break;
        }
        received.append(chunk, static_cast<std::size_t>(got));
    }
    return received;
}

std::optional<std::string> TestClient::ReceiveUntilClosed(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string received;
    char chunk[65536];
    for (;;) {
        pollfd readable{fd_, POLLIN, 0};
        if (::poll(&readable, 1, MillisecondsLeft(deadline)) <= 0) {
            // What had come is dropped. A stream that closed without a byte gives an empty string
            // instead, so the two can be told apart.
            return std::nullopt;
        }
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        // A reset ends the stream here just as an orderly close does.
        if (got <= 0) {
            return received;
        }
        received.append(chunk, static_cast<std::size_t>(got));
    }
}

bool TestClient::StaysSilent(std::chrono::milliseconds wait)
{
    pollfd readable{fd_, POLLIN, 0};
    // End of stream counts as readable too, so a connection the peer has closed is not silent.
    // Nothing is read, and bytes that came stay for the next receive.
    return ::poll(&readable, 1, static_cast<int>(wait.count())) == 0;
}

std::size_t ProcessThreadCount()
{
    std::size_t count = 0;
    if (DIR *tasks = ::opendir("/proc/self/task")) {
        while (const dirent *entry = ::readdir(tasks)) {
            // Skips "." and ".."; the rest are one entry per thread, the caller's included.
            if (entry->d_name[0] != '.') {
                ++count;
            }
        }
        ::closedir(tasks);
    }
    return count;
}

namespace {

// The lowest port the system hands out on its own (to port-0 binds and to
// outgoing connections).
std::uint16_t EphemeralRangeStart()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned low = 0;
    range >> low;
    // An unreadable file or a start outside 1025 to 65535 gives 32768, the usual start on Linux.
    return range && low > 1024 && low <= 65535 ? static_cast<std::uint16_t>(low) : 32768;
}

bool BindsOnAnyAddress(std::uint16_t port)
{
    // The IPv6 any-address without IPv6-only covers IPv4 as well.
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    const int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    // Holds for this moment only: the socket is closed again and reserves nothing.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

}  // namespace

std::uint16_t FreePort()
{
    // Tests that close a port and bind it again need it to stay free in
    // between. A port the system hands out itself may go, in that moment,
    // to another test's listener or outgoing connection, so one is picked
    // from the stretch below that range instead, at random.
    const std::uint16_t top = EphemeralRangeStart();
    // With top at 32768, bottom is 22768 and the offsets 0 to 9999 give ports 22768 to 32767. A
    // top of 11024 or less starts at 1025 instead, above the privileged ports.
    const std::uint16_t bottom = top > 11024 ? static_cast<std::uint16_t>(top - 10000) : 1025;
    std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<unsigned> offset(0, top - bottom - 1u);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto port = static_cast<std::uint16_t>(bottom + offset(pick));
        if (BindsOnAnyAddress(port)) {
            return port;
        }
    }
    throw std::runtime_error("no free port to be had");
}
