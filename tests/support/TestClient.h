#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A blocking loopback client for tests, on plain sockets so that it can do
// what a misbehaving peer does: send byte by byte, half-close, reset, or
// never read.
class TestClient {
public:
    static constexpr auto DefaultTimeout = std::chrono::seconds(10);

    // Connects to the loopback address of the family; throws on failure.
    explicit TestClient(std::uint16_t port, bool ipv6 = false);
    ~TestClient();
    TestClient(const TestClient &) = delete;
    TestClient &operator=(const TestClient &) = delete;

    // Whether a connection to the port is accepted at all.
    static bool CanConnect(std::uint16_t port, bool ipv6 = false);

    void Send(std::string_view bytes);
    // Sends each byte in a segment of its own.
    void SendByteByByte(std::string_view bytes);
    void SetNoDelay();
    // Shuts down the sending direction: the receiver sees the end of stream.
    void HalfClose();
    // Closes with a reset instead of an orderly end.
    void Reset();

    // Exactly count bytes, or what came before the stream ended or the time
    // ran out.
    std::string Receive(std::size_t count, std::chrono::milliseconds timeout = DefaultTimeout);
    // Everything until the receiver closes; nullopt if it has not closed
    // within the timeout.
    std::optional<std::string> ReceiveUntilClosed(std::chrono::milliseconds timeout = DefaultTimeout);
    // True if nothing arrives and the connection stays open for the whole wait.
    bool StaysSilent(std::chrono::milliseconds wait);

    int Handle() const { return fd_; }

private:
    int fd_ = -1;
};

// Number of threads of this process.
std::size_t ProcessThreadCount();

// A TCP port that was free a moment ago on both the IPv4 and IPv6
// any-address, outside the range the system hands out by itself.
std::uint16_t FreePort();

// Polls condition until it holds or the time runs out.
template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

#include <thread>

template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
