/*
 * Feeds received rows to the list and to a running log, and reports the bytes held for them. A row
 * gets its arrival time and connection, goes to its store, and only then is the flow control told.
 * The list's gap is read from the connections' log, so that log must take each row first.
 */
#include "RowSinks.h"

#include <vintrel_connections/ConnectionLog.h>
#include <vintrel_echo/RowEcho.h>
#include <vintrel_find/RowFinder.h>
#include <vintrel_list/Memo.h>
#include <vintrel_log/RowLog.h>
#include <vintrel_shell/FlowControl.h>
#include "StatusNotices.h"

#include <algorithm>

TListSink::TListSink(TMemo &list, const TConnectionLog &connections, TReceiveFlowControl &flow, TStatusNotices &notices)
    : list_(list), connections_(connections), flow_(flow), notices_(notices)
{
}

void TListSink::RowReceived(const TReceivedRow &row)
{
    TRowStore::TRowDetails details;
    details.ArrivedUs = row.ArrivedUs;
    details.Connection = row.Connection;
    // The log has just counted the row to its connection.
    const std::int64_t gapUs = connections_.LastLineGapUs();
    // Below zero, GapMs keeps its default. Otherwise whole milliseconds are kept, 2,500 µs giving
    // 2, and a huge gap stops one short of kNoGap, so that it cannot read as no gap.
    if (gapUs >= 0) {
        details.GapMs =
            static_cast<std::uint32_t>(std::min<std::int64_t>(gapUs / 1000, TRowStore::TRowDetails::kNoGap - 1));
    }
    list_.Lines().Insert(0, row.Text, details);
    flow_.RowInserted(row.Text);
}

void TListSink::ConnectionClosed(const TConnectionClosed &closed)
{
    // Cut off for an over-long line, a client may have left no row to tell
    // of it: the status bar says so.
    const TConnectionLog::TConnection *connection = connections_.Find(closed.Number);
    if (closed.Reason == TIdCloseReason::LineTooLong && connection != nullptr) {
        notices_.LineTooLong(closed.Number, TConnectionLog::PeerText(*connection));
    }
}

void TListSink::Cleared()
{
    flow_.ListCleared();
}

std::size_t TListSink::HeldBytes() const
{
    return list_.Lines().MemoryBytes() + TMemoLines::ReadyBytes();
}

void TLogSink::RowReceived(const TReceivedRow &row)
{
    TRowStore::TRowDetails details;
    details.ArrivedUs = row.ArrivedUs;
    details.Connection = row.Connection;
    flow_.RowLogged(log_.RowArrived(details, row.Text));
}

std::size_t TLogSink::HeldBytes() const
{
    // A log without an echo has nothing waiting here to count.
    return log_.Echo() != nullptr ? log_.Echo()->Buffered() : 0;
}

std::size_t TFilterIndexBytes::HeldBytes() const
{
    return finder_.MemoryBytes();
}
