#pragma once

#include <vintrel_road/RowSink.h>

class TConnectionLog;
class TRowStore;

// The connections' log as a sink of the road: each opening and end, and
// each row's time and stored place. It comes just before the list's sink,
// so a row it is told of is the next the list stores, and the list finds
// the row's gap in the log. What the log keeps counts against the budget.
// Main thread.
class TConnectionSink : public TRowSink {
public:
    TConnectionSink(TConnectionLog &log, const TRowStore &rows) : log_(log), rows_(rows) {}

    void RowReceived(const TReceivedRow &row) override;
    void ConnectionOpened(const TConnectionOpened &opened) override;
    void ConnectionClosed(const TConnectionClosed &closed) override;
    void Cleared() override;
    std::size_t HeldBytes() const override;

private:
    TConnectionLog &log_;
    const TRowStore &rows_;
};
