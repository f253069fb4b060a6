/*
 * Turns received rows and the opening and end of connections into output: rows through the flow
 * control's echo, events there too as JSON Lines, or else as sentences on standard error. A record
 * for each connection in open_, made by its opening or its first row and removed at its end,
 * supplies the peer, the gap between rows and the line count. With events off, the only ends told
 * are those for a line that was too long, and TLineTooLongReport spaces these out.
 */
#include "OutputSink.h"

#include <vintrel_shell/FlowControl.h>
#include "OutputEntry.h"
#include "StandardError.h"

#include <chrono>

namespace {

// As often as the other messages of a run without a window, at most.
constexpr std::chrono::seconds kLineTooLongQuiet{1};

// What a connection's end says on standard error.
std::string CloseText(TIdCloseReason reason)
{
    switch (reason) {
    case TIdCloseReason::ClientClosed:
        return "the client closed it";
    case TIdCloseReason::Reset:
        return "it was reset";
    case TIdCloseReason::LineTooLong:
        return "a line was over 16384 bytes";
    case TIdCloseReason::ToolReset:
        return "the tool reset it";
    case TIdCloseReason::ServerClosed:
        // Left to the return below, which also answers for a value outside the enum.
        break;
    }
    return "the tool closed it";
}

std::string LinesText(std::uint64_t lines)
{
    return std::to_string(lines) + (lines == 1 ? " line" : " lines");
}

}  // namespace

// The timer starts again only if ends were waiting when it ran out. After a second without any it
// stays idle, and the next end is told at once.
TLineTooLongReport::TLineTooLongReport()
{
    quiet_.setSingleShot(true);
    quiet_.setInterval(kLineTooLongQuiet);
    QObject::connect(&quiet_, &QTimer::timeout, &quiet_, [this] {
        if (untold_ > 0) {
            TellUntold();
            quiet_.start();
        }
    });
}

// Ends counted during the last quiet second would otherwise be lost.
TLineTooLongReport::~TLineTooLongReport()
{
    if (untold_ > 0) {
        TellUntold();
    }
}

std::string TLineTooLongReport::Text(std::uint32_t connection, const std::string &peer)
{
    return "Connection #" + std::to_string(connection) + " from " + peer + " was closed: a line was over 16384 bytes.";
}

// Tells the first end at once and only counts those that follow while the timer runs. With ends at
// 0, 0.3 and 0.6 seconds, the first is told immediately; at 1 second a single line names the third
// and adds "1 more was closed so in the last second."
void TLineTooLongReport::Closed(std::uint32_t connection, const std::string &peer)
{
    last_ = Text(connection, peer);
    ++untold_;
    if (!quiet_.isActive()) {
        TellUntold();
        quiet_.start();
    }
}

void TLineTooLongReport::TellUntold()
{
    std::string line = last_;
    // The line already names the latest end, so the count leaves it out: untold_ of 3 gives "2
    // more were".
    if (untold_ > 1) {
        line += " " + std::to_string(untold_ - 1) + " more " + (untold_ == 2 ? "was" : "were") +
                " closed so in the last second.";
    }
    untold_ = 0;
    TStandardError::Say(line);
}

TStandardOutputSink::TStandardOutputSink(TReceiveFlowControl &flow, TOutputFormat format, bool events)
    : flow_(flow), format_(format), events_(events)
{
}

// An IPv6 address is put in brackets so that its own colons stay apart from the port's, as in
// [::1]:53422.
std::string TStandardOutputSink::PeerText(const TConnectionOpened &opened)
{
    const std::string ip(opened.PeerIP);
    return (opened.PeerIsIPv6 ? "[" + ip + "]" : ip) + ":" + std::to_string(opened.PeerPort);
}

void TStandardOutputSink::RowReceived(const TReceivedRow &row)
{
    // Makes the record if the connection has none yet, so a row does not depend on its opening
    // having come first.
    TConnection &connection = open_[row.Connection];
    // A negative LastUs means no row so far, and gives the gap of -1 that JSON shows as null. Rows
    // at 5000000 and 5000125 give 125, written as 0.000125.
    const std::int64_t gap = connection.LastUs < 0 ? -1 : row.ArrivedUs - connection.LastUs;
    connection.LastUs = row.ArrivedUs;
    ++connection.Lines;
    // Comes after the record is updated, since the line count is needed at the connection's end in
    // this format too.
    if (format_ == TOutputFormat::Text) {
        flow_.Echo(row.Text);
        return;
    }
    TOutputEntryHeader header;
    header.Kind = TOutputEntryHeader::Row;
    header.Connection = row.Connection;
    header.TimeUs = row.ArrivedUs;
    header.GapUs = gap;
    // The details format never prints the peer, so it is not copied into the entry for it.
    const std::string_view peer = format_ == TOutputFormat::JsonLines ? connection.Peer : std::string_view();
    header.PeerSize = static_cast<std::uint16_t>(peer.size());
    WriteOutputEntry(entry_, header, peer, row.Text);
    flow_.Echo(entry_);
}

void TStandardOutputSink::ConnectionOpened(const TConnectionOpened &opened)
{
    TConnection &connection = open_[opened.Number];
    // Kept even with events off: JSON rows and the report of a line that was too long name the
    // peer as well.
    connection.Peer = PeerText(opened);
    if (!events_) {
        return;
    }
    if (format_ != TOutputFormat::JsonLines) {
        TStandardError::Say("Connection #" + std::to_string(opened.Number) + " from " + connection.Peer + " opened.");
        return;
    }
    TOutputEntryHeader header;
    header.Kind = TOutputEntryHeader::Opened;
    header.Connection = opened.Number;
    header.TimeUs = opened.OpenedUs;
    header.PeerSize = static_cast<std::uint16_t>(connection.Peer.size());
    WriteOutputEntry(entry_, header, connection.Peer);
    flow_.Echo(entry_);
}

void TStandardOutputSink::ConnectionClosed(const TConnectionClosed &closed)
{
    const auto found = open_.find(closed.Number);
    // Taken out and erased before any of the returns below, so that open_ does not grow with
    // connections that have ended. A number without a record gets a default one.
    const TConnection connection = found != open_.end() ? std::move(found->second) : TConnection();
    if (found != open_.end()) {
        open_.erase(found);
    }
    if (!events_) {
        // Needed only with events off; otherwise the end's own message or JSON entry gives the
        // reason.
        if (closed.Reason == TIdCloseReason::LineTooLong) {
            lineTooLong_.Closed(closed.Number, connection.Peer);
        }
        return;
    }
    if (format_ != TOutputFormat::JsonLines) {
        TStandardError::Say("Connection #" + std::to_string(closed.Number) + " from " + connection.Peer +
                            " was closed: " + CloseText(closed.Reason) + "; " + LinesText(connection.Lines) + ".");
        return;
    }
    TOutputEntryHeader header;
    header.Kind = TOutputEntryHeader::Closed;
    header.Reason = static_cast<std::uint8_t>(closed.Reason);
    header.Connection = closed.Number;
    header.TimeUs = closed.ClosedUs;
    header.Lines = connection.Lines;
    header.PeerSize = static_cast<std::uint16_t>(connection.Peer.size());
    WriteOutputEntry(entry_, header, connection.Peer);
    flow_.Echo(entry_);
}

// An estimate, not a measurement: ten open connections add 960 bytes to what the echo holds,
// however long their peers are.
std::size_t TStandardOutputSink::HeldBytes() const
{
    // A connection's record and its peer, roughly.
    constexpr std::size_t kPerConnection = 96;
    return flow_.EchoSink().HeldBytes() + open_.size() * kPerConnection;
}
