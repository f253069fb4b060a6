#pragma once

#include "CommandLine.h"

#include <vintrel_road/RowSink.h>

#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

class TReceiveFlowControl;

// Says on standard error that a client was cut off for an over-long line:
// the first at once, then at most one line a second, the last one told with
// a count of those it stands for. Main thread.
class TLineTooLongReport {
public:
    TLineTooLongReport();
    // Tells what is still untold.
    ~TLineTooLongReport();
    TLineTooLongReport(const TLineTooLongReport &) = delete;
    TLineTooLongReport &operator=(const TLineTooLongReport &) = delete;

    void Closed(std::uint32_t connection, const std::string &peer);

    // "Connection #3 from 127.0.0.1:53422 was closed: a line was over 16384
    // bytes."
    static std::string Text(std::uint32_t connection, const std::string &peer);

private:
    void TellUntold();

    QTimer quiet_;
    std::string last_;
    std::size_t untold_ = 0;
};

// Standard output as a sink of the road, without a window: every row, whole,
// in the format asked for, through the flow control's echo, which holds the
// clients while standard output is behind. With events, each connection's
// opening and end too: among the rows as JSON objects, or one line each on
// standard error. What it knows of each open connection (its peer, its last
// row's time, its lines) it keeps itself, from the openings it is told.
// Main thread.
class TStandardOutputSink : public TRowSink {
public:
    TStandardOutputSink(TReceiveFlowControl &flow, TOutputFormat format, bool events);

    void RowReceived(const TReceivedRow &row) override;
    void ConnectionOpened(const TConnectionOpened &opened) override;
    void ConnectionClosed(const TConnectionClosed &closed) override;
    std::size_t HeldBytes() const override;

    // "127.0.0.1:53422" or "[::1]:53422".
    static std::string PeerText(const TConnectionOpened &opened);

private:
    struct TConnection {
        std::string Peer;
        std::int64_t LastUs = -1;  // before its first row
        std::uint64_t Lines = 0;
    };

    TReceiveFlowControl &flow_;
    const TOutputFormat format_;
    const bool events_;
    std::unordered_map<std::uint32_t, TConnection> open_;
    // Reused from row to row.
    std::string entry_;
    TLineTooLongReport lineTooLong_;
};
