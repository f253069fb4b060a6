/*
 * Presents the connection log as a table model with one row per connection. The model keeps only
 * the connection numbers, in ascending order, and reads everything else from the log when a view
 * asks for a cell. Refresh brings the numbers in line with the log and sets the time that running
 * durations are measured against; until it is called, new connections do not appear, and a row
 * whose connection the log has dropped shows empty cells for what the log supplied.
 */
#include "ConnectionTable.h"

#include <vintrel_connections/ConnectionLog.h>
#include <vintrel_list/RowDetails.h>

#include <QDateTime>

#include <algorithm>

namespace {

QString LocalSeconds(std::int64_t microseconds)
{
    return QDateTime::fromMSecsSinceEpoch(microseconds / 1000).toString(QStringLiteral("HH:mm:ss"));
}

}  // namespace

// The log is held by reference and must outlive the model.
TConnectionTable::TConnectionTable(const TConnectionLog &log, QObject *parent) : QAbstractTableModel(parent), log_(log)
{
}

// The precision falls as the time grows: 1234567 gives 1.234 s, 12345678 gives 12.3 s, 125 seconds
// give 2 min 05 s and 3725 seconds give 1 h 02 min. A negative time counts as zero.
QString TConnectionTable::DurationText(std::int64_t microseconds)
{
    constexpr std::int64_t kSecond = 1000000;
    constexpr std::int64_t kMinute = 60 * kSecond;
    constexpr std::int64_t kHour = 60 * kMinute;
    microseconds = std::max<std::int64_t>(microseconds, 0);
    // Cut, not rounded, as the gutter's times are.
    if (microseconds < 10 * kSecond) {
        return QStringLiteral("%1.%2 s")
            .arg(microseconds / kSecond)
            .arg((microseconds % kSecond) / 1000, 3, 10, QLatin1Char('0'));
    }
    if (microseconds < kMinute) {
        return QStringLiteral("%1.%2 s").arg(microseconds / kSecond).arg((microseconds % kSecond) / 100000);
    }
    if (microseconds < kHour) {
        return QStringLiteral("%1 min %2 s")
            .arg(microseconds / kMinute)
            .arg((microseconds % kMinute) / kSecond, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1 h %2 min")
        .arg(microseconds / kHour)
        .arg((microseconds % kHour) / kMinute, 2, 10, QLatin1Char('0'));
}

void TConnectionTable::Refresh(std::int64_t nowUs)
{
    nowUs_ = nowUs;
    // The numbers are compared only when the log's generation has moved, so a refresh during which
    // only lines arrived skips the sorting and searching.
    if (log_.Generation() != generation_) {
        generation_ = log_.Generation();
        std::vector<std::uint32_t> numbers;
        numbers.reserve(log_.All().size());
        for (const auto &entry : log_.All()) {
            numbers.push_back(entry.first);
        }
        // The log's map has no order, while the searches below and in RowOf need an ascending one.
        std::sort(numbers.begin(), numbers.end());
        // Rows that went, from the last up, so that the rows before keep
        // their places; then those that came, at the end: a view's
        // selection and sort follow.
        std::size_t kept = 0;
        for (std::size_t row = numbers_.size(); row-- > 0;) {
            if (!std::binary_search(numbers.begin(), numbers.end(), numbers_[row])) {
                // Neighbouring rows that went are removed as one range. With 1, 2, 3, 5 held and
                // 1, 5, 6 in the log, row 2 starts a range that grows down to row 1; both go in
                // one step and the loop continues at row 0.
                std::size_t first = row;
                while (first > 0 && !std::binary_search(numbers.begin(), numbers.end(), numbers_[first - 1])) {
                    --first;
                }
                beginRemoveRows({}, static_cast<int>(first), static_cast<int>(row));
                numbers_.erase(numbers_.begin() + static_cast<std::ptrdiff_t>(first),
                               numbers_.begin() + static_cast<std::ptrdiff_t>(row) + 1);
                endRemoveRows();
                row = first;
            }
        }
        kept = numbers_.size();
        // Numbers only grow, so what is new comes after what stayed.
        if (numbers.size() > kept) {
            beginInsertRows({}, static_cast<int>(kept), static_cast<int>(numbers.size()) - 1);
            // The whole vector can be taken over because the rows that stayed are its beginning. A
            // new number below a kept one would shift rows without the view being told.
            numbers_ = std::move(numbers);
            endInsertRows();
        }
    }
    // Sent at every refresh, since line counts, rates and the time since the last line change
    // without a new generation.
    if (!numbers_.empty()) {
        emit dataChanged(index(0, 0), index(static_cast<int>(numbers_.size()) - 1, ColumnCount - 1));
    }
}

// Gives the row as of the last Refresh, or -1 for a number not held then. It is a row of this
// model, not of a sorted view on top of it.
int TConnectionTable::RowOf(std::uint32_t connection) const
{
    const auto found = std::lower_bound(numbers_.begin(), numbers_.end(), connection);
    return found != numbers_.end() && *found == connection ? static_cast<int>(found - numbers_.begin()) : -1;
}

void TConnectionTable::SetPalette(const QPalette &palette)
{
    palette_ = palette;
    // Only the number column is drawn in a colour that depends on the palette.
    if (!numbers_.empty()) {
        emit dataChanged(index(0, Number), index(static_cast<int>(numbers_.size()) - 1, Number));
    }
}

// A cell has no children, so a valid parent has no rows; columnCount answers likewise.
int TConnectionTable::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(numbers_.size());
}

int TConnectionTable::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TConnectionTable::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const std::uint32_t number = numbers_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return Text(number, index.column());
    case kSortRole:
        return SortKey(number, index.column());
    // The same for every column, so a view can get the connection from whichever cell it has.
    case kConnectionRole:
        return number;
    case Qt::ForegroundRole:
        return index.column() == Number ? QVariant(ConnectionColour(number, palette_)) : QVariant();
    case Qt::TextAlignmentRole:
        // Depends on the order of the column enumerators: Lines and those after it are aligned
        // right.
        return index.column() >= Lines ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    default:
        return {};
    }
}

QVariant TConnectionTable::Text(std::uint32_t number, int column) const
{
    const TConnectionLog::TConnection *connection = log_.Find(number);
    if (connection == nullptr) {
        return {};
    }
    switch (column) {
    case Number:
        return QStringLiteral("#%1").arg(number);
    case Peer:
        return TConnectionLog::PeerText(*connection);
    case Opened:
        return LocalSeconds(connection->OpenedUs);
    case State:
        return connection->Closed
                   ? QStringLiteral("closed %1: %2")
                         .arg(LocalSeconds(connection->ClosedUs), TConnectionLog::ReasonText(connection->Reason))
                   : QStringLiteral("open");
    case Lines:
        return QVariant::fromValue<qulonglong>(connection->Lines);
    case Rate:
        // A closed connection shows 0 at once, without waiting for the next sample to bring its
        // rate down.
        return QVariant::fromValue<qulonglong>(connection->Closed ? 0 : connection->LinesPerSecond);
    case SinceLast:
        // nowUs_ dates from the last Refresh, so a line that arrived since makes the difference
        // negative, and DurationText shows that as zero. Without a line there is no time to show.
        return connection->Lines > 0 ? DurationText(nowUs_ - connection->LastUs) : QString();
    case LongestGap:
        return connection->LongestGapUs >= 0 ? DurationText(connection->LongestGapUs) : QString();
    default:
        return {};
    }
}

// Sorting goes by the values behind the texts, because as text 12.3 s would come before 9.999 s. A
// missing time counts as -1, below a real gap of zero.
QVariant TConnectionTable::SortKey(std::uint32_t number, int column) const
{
    const TConnectionLog::TConnection *connection = log_.Find(number);
    if (connection == nullptr) {
        return {};
    }
    switch (column) {
    case Number:
        return number;
    case Opened:
        return QVariant::fromValue<qlonglong>(connection->OpenedUs);
    case State:
        // Open ones first, then by when they closed.
        return QVariant::fromValue<qlonglong>(connection->Closed ? connection->ClosedUs : -1);
    case Lines:
        return QVariant::fromValue<qulonglong>(connection->Lines);
    case Rate:
        return QVariant::fromValue<qulonglong>(connection->Closed ? 0 : connection->LinesPerSecond);
    case SinceLast:
        return QVariant::fromValue<qlonglong>(connection->Lines > 0 ? nowUs_ - connection->LastUs : -1);
    case LongestGap:
        return QVariant::fromValue<qlonglong>(connection->LongestGapUs);
    default:
        // The peer column has no number to sort by and is ordered by its text.
        return Text(number, column);
    }
}

QVariant TConnectionTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The row headings and the other roles keep the base class's answers.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section) {
    case Number:
        return tr("Connection");
    case Peer:
        return tr("Peer");
    case Opened:
        return tr("Opened");
    case State:
        return tr("State");
    case Lines:
        return tr("Lines");
    case Rate:
        return tr("Lines/s");
    case SinceLast:
        return tr("Since last line");
    case LongestGap:
        return tr("Longest gap");
    default:
        return {};
    }
}
