#pragma once

#include <QAbstractTableModel>
#include <QPalette>

#include <cstddef>
#include <cstdint>
#include <vector>

class TConnectionLog;

// The connections of a TConnectionLog as a table, one row a connection in
// the order they opened, for a standard item view and so for a screen
// reader. It reads the log when refreshed, not as lines arrive, so that the
// rows cost the table nothing between two refreshes. Main thread only.
class TConnectionTable : public QAbstractTableModel {
    Q_OBJECT

public:
    enum TColumn { Number, Peer, Opened, State, Lines, Rate, SinceLast, LongestGap, ColumnCount };
    // What a column sorts by: a number where it shows one.
    static constexpr int kSortRole = Qt::UserRole;
    // The connection's number, on every column.
    static constexpr int kConnectionRole = Qt::UserRole + 1;

    explicit TConnectionTable(const TConnectionLog &log, QObject *parent = nullptr);

    // Reads the log again, as of nowUs (microseconds since the epoch).
    void Refresh(std::int64_t nowUs);
    // The connection shown in row row.
    std::uint32_t ConnectionAt(int row) const { return numbers_.at(static_cast<std::size_t>(row)); }
    // The row of a connection, or -1.
    int RowOf(std::uint32_t connection) const;
    // Colours the numbers as the list's gutter does, in this palette.
    void SetPalette(const QPalette &palette);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // "0.512 s", "12.3 s", "4 min 05 s", "2 h 03 min": a time between two
    // events, as the table and the tooltip say it.
    static QString DurationText(std::int64_t microseconds);

private:
    QVariant Text(std::uint32_t number, int column) const;
    QVariant SortKey(std::uint32_t number, int column) const;

    const TConnectionLog &log_;
    // The numbers of the connections shown, ascending: the order they
    // opened in.
    std::vector<std::uint32_t> numbers_;
    std::uint64_t generation_ = ~std::uint64_t{0};
    std::int64_t nowUs_ = 0;
    QPalette palette_;
};
