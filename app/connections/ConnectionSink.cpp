/*
 * Passes the notices about rows and connections on to the connection log, which does all the
 * keeping.
 */
#include <vintrel_connections/ConnectionSink.h>

#include <vintrel_connections/ConnectionLog.h>
#include <vintrel_list/RowStore.h>

void TConnectionSink::RowReceived(const TReceivedRow &row)
{
    // The store's count at this moment becomes the row recorded for a longest gap, so calling this
    // before or after the row is stored changes that number.
    log_.LineReceived(row.Connection, row.ArrivedUs, rows_.Count());
}

void TConnectionSink::ConnectionOpened(const TConnectionOpened &opened)
{
    TConnectionLog::TConnection connection;
    connection.OpenedUs = opened.OpenedUs;
    connection.PeerPort = opened.PeerPort;
    connection.PeerIsIPv6 = opened.PeerIsIPv6;
    connection.PeerIP.assign(opened.PeerIP);
    log_.Opened(opened.Number, connection);
}

void TConnectionSink::ConnectionClosed(const TConnectionClosed &closed)
{
    log_.Closed(closed.Number, closed.Reason, closed.ClosedUs);
}

void TConnectionSink::Cleared()
{
    log_.ListCleared();
}

std::size_t TConnectionSink::HeldBytes() const
{
    return log_.HeldBytes();
}
