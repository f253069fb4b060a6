/*
 * Keeps a record per connection, keyed by number, unless keepNothing_ is set, when openings and
 * closings are only counted. Closed records also queue in closing order, and the oldest goes once
 * more than kClosedKept are held. Lines update their record through a cached pointer, last_, which
 * must be reset before or when its record is erased. generation_ moves when connections open,
 * close or are cleared, but not when lines arrive.
 */
#include <vintrel_connections/ConnectionLog.h>

#include <QDateTime>

#include <algorithm>

namespace {

QString LocalSeconds(std::int64_t microseconds)
{
    return QDateTime::fromMSecsSinceEpoch(microseconds / 1000).toString(QStringLiteral("HH:mm:ss"));
}

}  // namespace

QString TConnectionLog::ReasonText(TIdCloseReason reason)
{
    switch (reason) {
    case TIdCloseReason::ClientClosed:
        return QStringLiteral("the client closed");
    case TIdCloseReason::Reset:
        return QStringLiteral("the connection was reset");
    case TIdCloseReason::LineTooLong:
        return QStringLiteral("line over 16384 bytes");
    case TIdCloseReason::ToolReset:
        return QStringLiteral("the tool reset it");
    // Leaves the switch for the final return, which also answers a value that no case names.
    case TIdCloseReason::ServerClosed:
        break;
    }
    return QStringLiteral("the tool closed it");
}

// An IPv6 address goes in brackets so that its colons stay apart from the one before the port: ::1
// with port 8080 gives [::1]:8080.
QString TConnectionLog::PeerText(const TConnection &connection)
{
    const QString ip = QString::fromStdString(connection.PeerIP);
    return QStringLiteral("%1:%2").arg(connection.PeerIsIPv6 ? u'[' + ip + u']' : ip).arg(connection.PeerPort);
}

void TConnectionLog::Opened(std::uint32_t number, const TConnection &connection)
{
    if (keepNothing_) {
        ++open_;
        ++soFar_;
        return;
    }
    // A number already in the map has its record replaced and is not counted again.
    if (connections_.insert_or_assign(number, connection).second) {
        ++open_;
        ++soFar_;
    }
    last_ = nullptr;
    ++generation_;
}

void TConnectionLog::Closed(std::uint32_t number, TIdCloseReason reason, std::int64_t closedUs)
{
    const auto found = connections_.find(number);
    if (found == connections_.end()) {
        // With no records to look at, the count alone is kept, and the test stops it from going
        // below zero.
        if (keepNothing_ && open_ > 0) {
            --open_;
        }
        return;
    }
    // A second close changes nothing: the first reason and time stay, and the number enters
    // closed_ once.
    if (found->second.Closed) {
        return;
    }
    --open_;
    found->second.Closed = true;
    found->second.Reason = reason;
    found->second.ClosedUs = closedUs;
    closed_.push_back(number);
    ++generation_;
    if (closed_.size() > kClosedKept) {
        ForgetOldestClosed();
    }
}

void TConnectionLog::ForgetOldestClosed()
{
    const auto found = connections_.find(closed_.front());
    closed_.pop_front();
    if (found == connections_.end()) {
        return;
    }
    // LineReceived would go on writing through last_ to the erased record if the next line had the
    // same number.
    if (last_ == &found->second) {
        last_ = nullptr;
    }
    connections_.erase(found);
    ++closedForgotten_;
}

void TConnectionLog::LineReceived(std::uint32_t number, std::int64_t arrivedUs, std::size_t stored)
{
    ++linesSoFar_;
    // A run of lines from one connection needs a single lookup; last_ is null after anything that
    // may have changed or removed the record.
    if (number != lastNumber_ || last_ == nullptr) {
        const auto found = connections_.find(number);
        if (found == connections_.end()) {
            lastGapUs_ = -1;
            return;
        }
        lastNumber_ = number;
        last_ = &found->second;
    }
    TConnection &connection = *last_;
    // A clock set back makes no gap below nothing.
    lastGapUs_ = connection.Lines > 0 ? std::max<std::int64_t>(arrivedUs - connection.LastUs, 0) : -1;
    // Strictly longer, so of equal gaps the earliest keeps its row. A first line has the gap -1,
    // which stands for none.
    if (lastGapUs_ > connection.LongestGapUs) {
        connection.LongestGapUs = lastGapUs_;
        connection.LongestGapRow = stored;
    }
    connection.LastUs = arrivedUs;
    ++connection.Lines;
    ++connection.Rows;
}

void TConnectionLog::ListCleared()
{
    std::erase_if(connections_, [](const auto &entry) { return entry.second.Closed; });
    for (auto &entry : connections_) {
        // Lines and LastUs stay, so the next line's gap still counts from the last line before the
        // clearing.
        entry.second.Rows = 0;
        // Its longest gap ended in a row that has gone.
        entry.second.LongestGapUs = -1;
    }
    closed_.clear();
    closedForgotten_ = 0;
    last_ = nullptr;
    ++generation_;
}

// The rate is the number of lines since the previous call, so it is per second only when the calls
// come a second apart: 120 lines, then 150, gives 30.
void TConnectionLog::SampleRates()
{
    for (auto &entry : connections_) {
        TConnection &connection = entry.second;
        const auto lines = static_cast<std::uint32_t>(connection.Lines);
        connection.LinesPerSecond = lines - connection.SampledLines;
        connection.SampledLines = lines;
    }
}

std::size_t TConnectionLog::HeldBytes() const
{
    // A node holds the entry and the next node's pointer, beside its
    // bucket; a longer address than fits in the string's own room is rare.
    constexpr std::size_t kNode = sizeof(std::pair<const std::uint32_t, TConnection>) + sizeof(void *);
    return connections_.size() * kNode + connections_.bucket_count() * sizeof(void *) +
           closed_.size() * sizeof(std::uint32_t);
}

// The pointer holds until the record is erased, which a later Closed or ListCleared may do; new
// connections do not move it.
const TConnectionLog::TConnection *TConnectionLog::Find(std::uint32_t number) const
{
    const auto found = connections_.find(number);
    return found == connections_.end() ? nullptr : &found->second;
}

QString TConnectionLog::ConnectionText(std::uint32_t connection) const
{
    const TConnection *found = Find(connection);
    if (found == nullptr) {
        return {};
    }
    QString text = QStringLiteral("from %1 · ").arg(PeerText(*found));
    if (found->Closed) {
        text += QStringLiteral("closed at %1: %2").arg(LocalSeconds(found->ClosedUs), ReasonText(found->Reason));
    } else {
        text += QStringLiteral("open since %1").arg(LocalSeconds(found->OpenedUs));
    }
    text += found->Lines == 1 ? QStringLiteral(" (1 line)") : QStringLiteral(" (%1 lines)").arg(found->Lines);
    return text;
}
