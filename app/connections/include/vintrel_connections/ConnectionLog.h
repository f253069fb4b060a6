#pragma once

#include <vintrel_list/RowDetails.h>

#include <vintrel_receiver/Context.h>

#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

// What the window knows of the connections the receiver has accepted since
// the start or the last clear: its peer, when it opened, when and why it
// closed, how many lines it sent, when the last came and the longest gap
// between two of them. Kept per connection, not per row, and fed in the
// order the receiver's events reach the main thread. A connection stays
// until the list is cleared, a closed one with no row left too; of the
// closed ones only the newest kClosedKept stay, so that connections that
// come and go by the thousand cost a bounded amount. Main thread only.
class TConnectionLog : public TConnectionFacts {
public:
    static constexpr std::size_t kClosedKept = 10000;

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
        // When its last line arrived; 0 before the first.
        std::int64_t LastUs = 0;
        // The longest time between two of its lines, and the stored row
        // that ended it; LongestGapUs is -1 before a second line.
        std::int64_t LongestGapUs = -1;
        std::size_t LongestGapRow = 0;
        // Its lines at the last sample of the rates, counted on past 2^32
        // as the difference still holds, and its lines in the second
        // before it: two words where ten thousand connections are kept.
        std::uint32_t SampledLines = 0;
        std::uint32_t LinesPerSecond = 0;
    };

    // How the tooltip says why a connection ended.
    static QString ReasonText(TIdCloseReason reason);
    // Its peer, "127.0.0.1:53422" or "[::1]:53422".
    static QString PeerText(const TConnection &connection);

    void Opened(std::uint32_t number, const TConnection &connection);
    void Closed(std::uint32_t number, TIdCloseReason reason, std::int64_t closedUs);
    // A line of the connection reaches the list, as stored row stored.
    void LineReceived(std::uint32_t number, std::int64_t arrivedUs = 0, std::size_t stored = 0);
    // The time between that line and the one before it on its connection;
    // -1 for its first, or a connection not kept.
    std::int64_t LastLineGapUs() const { return lastGapUs_; }
    // The list has been cleared: closed connections are forgotten; open
    // ones stay, their rows gone, and so do the counts.
    void ListCleared();
    // Without a display no tooltip is ever shown: connections are counted,
    // and nothing else of them is kept.
    void KeepNothing() { keepNothing_ = true; }

    const TConnection *Find(std::uint32_t number) const;
    std::size_t OpenCount() const { return open_; }
    std::uint64_t SoFar() const { return soFar_; }
    // Lines received since the start, whatever their connection.
    std::uint64_t LinesSoFar() const { return linesSoFar_; }
    // Every connection kept, by number in no order.
    const std::unordered_map<std::uint32_t, TConnection> &All() const { return connections_; }
    // Closed connections forgotten past kClosedKept since the last clear.
    std::uint64_t ClosedForgotten() const { return closedForgotten_; }
    // Changes whenever a connection comes or goes from what is kept.
    std::uint64_t Generation() const { return generation_; }
    // Takes each connection's lines since the last call as its rate: called
    // once a second.
    void SampleRates();

    // "from 127.0.0.1:53422 · open since 10:23:40 (17 lines)", or once it has
    // closed, "from … · closed at 10:24:00: line over 16384 bytes (17 lines)".
    QString ConnectionText(std::uint32_t connection) const override;
    // What the connections kept take, about.
    std::size_t HeldBytes() const;

private:
    void ForgetOldestClosed();

    std::unordered_map<std::uint32_t, TConnection> connections_;
    // The closed connections kept, oldest first.
    std::deque<std::uint32_t> closed_;
    // The connection of the last line, which the next is most likely from.
    std::uint32_t lastNumber_ = 0;
    TConnection *last_ = nullptr;
    std::size_t open_ = 0;
    std::uint64_t soFar_ = 0;
    std::uint64_t closedForgotten_ = 0;
    std::uint64_t generation_ = 0;
    std::int64_t lastGapUs_ = -1;
    std::uint64_t linesSoFar_ = 0;
    bool keepNothing_ = false;
};
