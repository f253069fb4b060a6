#pragma once

#include <vintrel_road/MemoryBudget.h>
#include <vintrel_road/RowSink.h>

#include <cstdint>
#include <string_view>
#include <vector>

class TIdContext;
class TMainThreadQueue;

// The one road of a received row: connection threads put each line, with
// its arrival time and connection, and each connection's opening and end on
// the main-thread queue, in the order they happened; the main thread hands
// each to every sink (the list, standard output, a log file), in the order
// the sinks were added. The road owns the budget that what the sinks hold
// counts against.
class TRowRoad {
public:
    // Main thread; queue must outlive the road.
    explicit TRowRoad(TMainThreadQueue &queue);
    TRowRoad(const TRowRoad &) = delete;
    TRowRoad &operator=(const TRowRoad &) = delete;

    // Connection threads; none of them waits for the main thread or
    // allocates per line.
    void Opened(const TIdContext &context);
    void Closed(const TIdContext &context);
    // The line joins the queue with the other lines of its read, at the
    // latest at PushCollected, before their replies are written.
    void Received(const TIdContext &context, std::string_view text);
    void PushCollected();

    // Main thread. A sink is told everything that is handed on from then on,
    // and its bytes count against the budget; it must outlive the road or be
    // removed first.
    void AddSink(TRowSink &sink);
    void RemoveSink(TRowSink &sink);
    // The sinks, replaced at once: without a display the rows go to
    // standard output alone.
    void SetSinks(const std::vector<TRowSink *> &sinks);
    // The user cleared the list: every sink is told.
    void Cleared();
    // Once no connection thread queues any more: hands on every line still
    // queued.
    void HandOnQueued();

    TMemoryBudget &Budget() { return budget_; }
    const TMemoryBudget &Budget() const { return budget_; }
    // Rows handed on since the start.
    std::uint64_t RowsHandedOn() const { return rowsHandedOn_; }

private:
    static void HandOnRow(void *self, std::string_view entry);
    static void HandOnOpened(void *self, std::string_view entry);
    static void HandOnClosed(void *self, std::string_view entry);

    TMainThreadQueue &queue_;
    TMemoryBudget budget_;
    std::vector<TRowSink *> sinks_;
    std::uint64_t rowsHandedOn_ = 0;
};
