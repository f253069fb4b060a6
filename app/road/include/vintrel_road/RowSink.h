#pragma once

#include <vintrel_receiver/Context.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

// What the road of a row hands its sinks, on the main thread, in the order
// the receiver's connection threads queued it.

// A received line: its text as the client sent it, when it arrived and on
// which connection. The text lives until the call returns.
struct TReceivedRow {
    std::string_view Text;
    std::int64_t ArrivedUs = 0;  // microseconds since the epoch
    std::uint32_t Connection = 0;
};

// A connection the receiver accepted. PeerIP lives until the call returns.
struct TConnectionOpened {
    std::uint32_t Number = 0;
    std::int64_t OpenedUs = 0;
    std::string_view PeerIP;
    std::uint16_t PeerPort = 0;
    bool PeerIsIPv6 = false;
};

// A connection that has ended, and why.
struct TConnectionClosed {
    std::uint32_t Number = 0;
    std::int64_t ClosedUs = 0;
    TIdCloseReason Reason = TIdCloseReason::ServerClosed;
};

// Something that holds memory the budget counts: a sink's rows, a filter's
// index. Main thread.
class TBytesHolder {
public:
    virtual ~TBytesHolder() = default;
    virtual std::size_t HeldBytes() const = 0;
};

// Where received rows and connection events go: the list, standard output,
// a log file. Each is told every row and event from the moment it is added
// to the road, in order. Main thread.
class TRowSink : public TBytesHolder {
public:
    virtual void RowReceived(const TReceivedRow &row) = 0;
    virtual void ConnectionOpened(const TConnectionOpened & /*opened*/) {}
    virtual void ConnectionClosed(const TConnectionClosed & /*closed*/) {}
    // The user cleared the list.
    virtual void Cleared() {}
    std::size_t HeldBytes() const override { return 0; }
};
