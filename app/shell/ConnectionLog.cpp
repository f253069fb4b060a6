/*
 * Keeps an entry for each connection that is open or still has rows in the list, and describes it
 * in words. Opened, LineReceived, Closed and ListCleared change the entries; Find and
 * ConnectionText read them. With keepNothing_ set, opening and closing only move the counters.
 * last_ points at the entry of the latest counted line, to save lookups, and must be reset before
 * that entry can be used after an erase.
 */
#include <vintrel_shell/ConnectionLog.h>

#include <QDateTime>

namespace {

QString LocalSeconds(std::int64_t microseconds)
{
    return QDateTime::fromMSecsSinceEpoch(microseconds / 1000).toString(QStringLiteral("HH:mm:ss"));
}

}  // namespace

QString TConnectionLog::ReasonText(TIdCloseReason reason)
{
    // Without a default label a compiler can warn of a reason that has no case.
    switch (reason) {
    case TIdCloseReason::ClientClosed:
        return QStringLiteral("the client closed");
    case TIdCloseReason::Reset:
        return QStringLiteral("the connection was reset");
    case TIdCloseReason::LineTooLong:
        return QStringLiteral("line over 16384 bytes");
    case TIdCloseReason::ServerClosed:
        break;
    }
    return QStringLiteral("the tool closed it");
}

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
    // True only for a new number, so a repeated one replaces the entry without being counted
    // again.
    if (connections_.insert_or_assign(number, connection).second) {
        ++open_;
        ++soFar_;
    }
    last_ = nullptr;
}

void TConnectionLog::Closed(std::uint32_t number, TIdCloseReason reason, std::int64_t closedUs)
{
    const auto found = connections_.find(number);
    if (found == connections_.end()) {
        // With no entries to tell, any unknown number counts as a close, but never below zero.
        if (keepNothing_ && open_ > 0) {
            --open_;
        }
        return;
    }
    // A second close of the same connection must not lower open_ again.
    if (found->second.Closed) {
        return;
    }
    --open_;
    // No row in the list refers to this connection, so nobody can ask about it; otherwise the
    // entry stays for ConnectionText.
    if (found->second.Rows == 0) {
        if (last_ == &found->second) {
            last_ = nullptr;
        }
        connections_.erase(found);
        return;
    }
    found->second.Closed = true;
    found->second.Reason = reason;
    found->second.ClosedUs = closedUs;
}

void TConnectionLog::LineReceived(std::uint32_t number)
{
    // A run of lines from one connection needs one lookup. The null test matters because
    // lastNumber_ keeps its value when last_ is reset.
    if (number != lastNumber_ || last_ == nullptr) {
        const auto found = connections_.find(number);
        if (found == connections_.end()) {
            return;
        }
        lastNumber_ = number;
        last_ = &found->second;
    }
    ++last_->Lines;
    ++last_->Rows;
}

// Closed entries go with their rows; open ones stay and keep Lines. After 5 lines, a clear and 2
// more lines, Lines is 7 and Rows is 2.
void TConnectionLog::ListCleared()
{
    std::erase_if(connections_, [](const auto &entry) { return entry.second.Closed; });
    for (auto &entry : connections_) {
        entry.second.Rows = 0;
    }
    last_ = nullptr;
}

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
