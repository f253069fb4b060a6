#include <vintrel_road/RowRoad.h>

#include <vintrel_handoff/MainThreadQueue.h>
#include "ConnectionEventCodec.h"

#include <vintrel_receiver/Context.h>

#include <algorithm>

TRowRoad::TRowRoad(TMainThreadQueue &queue) : queue_(queue), budget_(&queue)
{
}

void TRowRoad::Opened(const TIdContext &context)
{
    TConnectionEventCodec::TOpenedBytes bytes{};
    queue_.Queue(
        &TRowRoad::HandOnOpened, this, TConnectionEventCodec::Write(TConnectionEventCodec::OpenedOf(context), bytes));
}

void TRowRoad::Closed(const TIdContext &context)
{
    TConnectionEventCodec::TClosedBytes bytes{};
    queue_.Queue(
        &TRowRoad::HandOnClosed, this, TConnectionEventCodec::Write(TConnectionEventCodec::ClosedOf(context), bytes));
}

void TRowRoad::Received(const TIdContext &context, std::string_view text)
{
    // The entry keeps its own copy of the text, since the command record is
    // gone once the reply is written; the header in front of it says when
    // and on which connection it came.
    TConnectionEventCodec::TLineHeaderBytes header;
    queue_.Collect(&TRowRoad::HandOnRow,
                   this,
                   TConnectionEventCodec::WriteLineHeader(
                       {TConnectionEventCodec::Microseconds(context.LineArrivedAt()), context.Number()}, header),
                   text);
}

void TRowRoad::PushCollected()
{
    queue_.PushCollected();
}

void TRowRoad::AddSink(TRowSink &sink)
{
    if (std::find(sinks_.begin(), sinks_.end(), &sink) == sinks_.end()) {
        sinks_.push_back(&sink);
        budget_.Add(sink);
    }
}

void TRowRoad::RemoveSink(TRowSink &sink)
{
    std::erase(sinks_, &sink);
    budget_.Remove(sink);
}

void TRowRoad::SetSinks(const std::vector<TRowSink *> &sinks)
{
    for (TRowSink *sink : sinks_) {
        budget_.Remove(*sink);
    }
    sinks_.clear();
    for (TRowSink *sink : sinks) {
        AddSink(*sink);
    }
}

void TRowRoad::Cleared()
{
    for (TRowSink *sink : sinks_) {
        sink->Cleared();
    }
}

void TRowRoad::HandOnQueued()
{
    // Each call runs a slice of what is pending; nothing queues any more, so
    // this ends.
    for (std::size_t pending = queue_.PendingCount(); pending > 0;) {
        queue_.CheckSynchronize();
        const std::size_t left = queue_.PendingCount();
        if (left >= pending) {
            break;
        }
        pending = left;
    }
}

void TRowRoad::HandOnRow(void *self, std::string_view entry)
{
    auto &road = *static_cast<TRowRoad *>(self);
    const TConnectionEventCodec::TLineHeader header = TConnectionEventCodec::TakeLineHeader(entry);
    const TReceivedRow row{entry, header.ArrivedUs, header.Connection};
    ++road.rowsHandedOn_;
    // By index: a box that a sink shows runs a nested event loop, in which
    // the user may start or end a log.
    for (std::size_t i = 0; i < road.sinks_.size(); ++i) {
        road.sinks_[i]->RowReceived(row);
    }
}

void TRowRoad::HandOnOpened(void *self, std::string_view entry)
{
    auto &road = *static_cast<TRowRoad *>(self);
    const TConnectionOpened opened = TConnectionEventCodec::ReadOpened(entry);
    for (std::size_t i = 0; i < road.sinks_.size(); ++i) {
        road.sinks_[i]->ConnectionOpened(opened);
    }
}

void TRowRoad::HandOnClosed(void *self, std::string_view entry)
{
    auto &road = *static_cast<TRowRoad *>(self);
    const TConnectionClosed closed = TConnectionEventCodec::ReadClosed(entry);
    for (std::size_t i = 0; i < road.sinks_.size(); ++i) {
        road.sinks_[i]->ConnectionClosed(closed);
    }
}
