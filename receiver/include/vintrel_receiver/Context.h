#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

// Why a connection ended, as its record tells once it has.
// ServerClosed is also the tool's close on purpose; ToolReset its reset.
enum class TIdCloseReason { ClientClosed, Reset, LineTooLong, ServerClosed, ToolReset };

// The record of one accepted connection, as the server's handlers see it:
// what is known of the connection, as plain values. Its socket, buffers and
// the line loop's workspace are the receiver's own and are kept out of
// sight; the server makes every record and owns it from its accept until its
// thread ends.
class TIdContext {
public:
    using TClock = std::chrono::system_clock;

    TIdContext(const TIdContext &) = delete;
    TIdContext &operator=(const TIdContext &) = delete;

    // What is known of the connection from its accept on; any thread.
    std::uint32_t Number() const { return number_; }
    const std::string &PeerIP() const { return peerIP_; }
    std::uint16_t PeerPort() const { return peerPort_; }
    bool PeerIsIPv6() const { return peerIPv6_; }
    TClock::time_point OpenedAt() const { return openedAt_; }

    // When the line being handled was read; the connection's own thread.
    TClock::time_point LineArrivedAt() const { return lineArrivedAt_; }

    // Once the connection has ended: why, and when.
    TIdCloseReason CloseReason() const { return closeReason_; }
    TClock::time_point ClosedAt() const { return closedAt_; }

protected:
    // number: the connection's place in the order of accepts, from 1. Opened
    // now.
    TIdContext(std::uint32_t number, std::string peerIP, std::uint16_t peerPort, bool peerIPv6)
        : number_(number),
          peerIP_(std::move(peerIP)),
          peerPort_(peerPort),
          peerIPv6_(peerIPv6),
          openedAt_(TClock::now())
    {
    }
    // Records are destroyed as what the server made, never through this.
    ~TIdContext() = default;

    void SetLineArrivedAt(TClock::time_point at) { lineArrivedAt_ = at; }
    void SetClosed(TIdCloseReason reason, TClock::time_point at)
    {
        closeReason_ = reason;
        closedAt_ = at;
    }

private:
    std::uint32_t number_;
    std::string peerIP_;
    std::uint16_t peerPort_;
    bool peerIPv6_;
    TClock::time_point openedAt_;
    TClock::time_point lineArrivedAt_;
    TIdCloseReason closeReason_ = TIdCloseReason::ServerClosed;
    TClock::time_point closedAt_;
};
