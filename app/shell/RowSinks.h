#pragma once

#include <vintrel_road/RowSink.h>

class TConnectionLog;
class TMemo;
class TReceiveFlowControl;
class TRowFinder;
class TRowLog;
class TStatusNotices;

// The list as a sink of the road: each row is inserted at the top, with its
// time and connection; the flow control counts the row; a connection cut
// off for an over-long line is told of on the status bar, with its peer
// from the connections' log, which the log's own sink keeps. What the
// list's rows take counts against the budget. Main thread.
class TListSink : public TRowSink {
public:
    TListSink(TMemo &list, const TConnectionLog &connections, TReceiveFlowControl &flow, TStatusNotices &notices);

    void RowReceived(const TReceivedRow &row) override;
    void ConnectionClosed(const TConnectionClosed &closed) override;
    void Cleared() override;
    std::size_t HeldBytes() const override;

private:
    TMemo &list_;
    const TConnectionLog &connections_;
    TReceiveFlowControl &flow_;
    TStatusNotices &notices_;
};

// A running log as a sink: each row goes to its writer; what waits there
// counts against the budget. Main thread.
class TLogSink : public TRowSink {
public:
    TLogSink(TRowLog &log, TReceiveFlowControl &flow) : log_(log), flow_(flow) {}

    void RowReceived(const TReceivedRow &row) override;
    std::size_t HeldBytes() const override;

private:
    TRowLog &log_;
    TReceiveFlowControl &flow_;
};

// A filter's index of the rows it shows, which counts against the budget.
class TFilterIndexBytes : public TBytesHolder {
public:
    explicit TFilterIndexBytes(const TRowFinder &finder) : finder_(finder) {}
    std::size_t HeldBytes() const override;

private:
    const TRowFinder &finder_;
};
