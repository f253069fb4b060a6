#pragma once

#include <vintrel_list/RowDetails.h>

#include <vintrel_receiver/Context.h>

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

// What the window knows of the connections the receiver has accepted: its
// peer, when it opened, when and why it closed, and how many lines it sent.
// Kept per connection, not per row, and fed in the order the receiver's
// events reach the main thread. An open connection is kept, and a closed one
// only while rows of it are in the list: what no row can show is not kept,
// so that connections that come and go leave nothing behind. Main thread
// only.
class TConnectionLog : public TConnectionFacts {
public:
    struct TConnection {
        std::string PeerIP;
        std::uint16_t PeerPort = 0;
        bool PeerIsIPv6 = false;
        std::int64_t OpenedUs = 0;
        bool Closed = false;
        std::int64_t ClosedUs = 0;
        TIdCloseReason Reason = TIdCloseReason::ServerClosed;
        std::uint64_t Lines = 0;
        // Its rows in the list now.
        std::uint64_t Rows = 0;
    };

    // How the tooltip says why a connection ended.
    static QString ReasonText(TIdCloseReason reason);
    // Its peer, "127.0.0.1:53422" or "[::1]:53422".
    static QString PeerText(const TConnection &connection);

    void Opened(std::uint32_t number, const TConnection &connection);
    void Closed(std::uint32_t number, TIdCloseReason reason, std::int64_t closedUs);
    // A line of the connection has reached the list.
    void LineReceived(std::uint32_t number);
    // The list has been cleared: closed connections no row refers to any
    // more are forgotten; open ones, and the counts, stay.
    void ListCleared();
    // Without a display no tooltip is ever shown: connections are counted,
    // and nothing else of them is kept.
    void KeepNothing() { keepNothing_ = true; }

    const TConnection *Find(std::uint32_t number) const;
    std::size_t OpenCount() const { return open_; }
    std::uint64_t SoFar() const { return soFar_; }

    // "from 127.0.0.1:53422 · open since 10:23:40 (17 lines)", or once it has
    // closed, "from … · closed at 10:24:00: line over 16384 bytes (17 lines)".
    QString ConnectionText(std::uint32_t connection) const override;

private:
    std::unordered_map<std::uint32_t, TConnection> connections_;
    // The connection of the last line, which the next is most likely from.
    std::uint32_t lastNumber_ = 0;
    TConnection *last_ = nullptr;
    std::size_t open_ = 0;
    std::uint64_t soFar_ = 0;
    bool keepNothing_ = false;
};
