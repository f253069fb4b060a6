#pragma once

#include <vintrel_list/RowStore.h>
#include <vintrel_shown/ArrivalTime.h>

#include <QColor>
#include <QFontMetrics>
#include <QPalette>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string_view>

// Who sent a row and when, as the list shows it. The list keeps a row's
// arrival time and connection number; what is known of the connection
// itself comes from whoever numbered it.
class TConnectionFacts {
public:
    // The facts of a connection after its number, as the tooltip goes on:
    // "from 127.0.0.1:53422 · open since 10:23:40 (17 lines)"; empty when
    // nothing is known of it.
    virtual QString ConnectionText(std::uint32_t connection) const = 0;

protected:
    ~TConnectionFacts() = default;
};

// The one format of a row's gutter, "HH:MM:SS.mmm  #N": the local time the
// row was read, its milliseconds cut, not rounded, and the number of its
// connection. The view draws it, the find searches it, and a copy puts it
// in front of a row with tabs in place of the spaces. The time is the
// shown text's one format, which keeps the clock time of the last second.
class TGutterFormat {
public:
    static constexpr std::string_view kSeparator = "  ";
    // "HH:MM:SS.mmm", separator, '#' and up to ten digits.
    static constexpr std::size_t kMaxLength = TArrivalTimeText::kTimeLength + 2 + 1 + 10;

    // Writes the gutter of details into out, kMaxLength long at least, with
    // separator between the time and the connection; returns its length.
    std::size_t Write(const TRowStore::TRowDetails &details, char *out, std::string_view separator = kSeparator) const;

private:
    mutable TArrivalTimeText time_;
};

// The gutter in front of a row, in local time: "HH:MM:SS.mmm  #N".
QString RowDetailsGutter(const TRowStore::TRowDetails &details);
// The widest gutter with a connection number of digits digits, for its room.
QString RowDetailsWidestGutter(int digits);
// The time since the row of the same connection before it, as the gutter
// shows it after the number: "+0.512", in seconds to the millisecond, cut;
// "+16m" or "+29h" once it is past 1000 s. Empty for a connection's first
// row.
QString RowDetailsGap(const TRowStore::TRowDetails &details);
// The widest gap short of 1000 s, for the gutter's room.
QString RowDetailsWidestGap();
// The colour of a connection's number, the same in the list's gutter and
// in the connections panel: eight hues that people who cannot tell red from
// green still tell apart, each mixed into the theme's text colour so that
// it reads on the theme's base, light or dark. Connection 9 takes the
// first again.
QColor ConnectionColour(std::uint32_t connection, const QPalette &palette);
// What a copied row starts with: "HH:MM:SS.mmm<TAB>#N<TAB>".
QString RowDetailsCopyPrefix(const TRowStore::TRowDetails &details);
// The tooltip over a row: "Received 10:23:45.123456 on 2026-12-15, 0.512 s
// after its connection's line before · connection #3 " and the connection's
// facts, the gap only where there is one; empty for a row without details.
QString RowDetailsTip(const TRowStore::TRowDetails &details, const TConnectionFacts *facts);
// The tooltip as shown, its lines no wider than width: broken between its
// parts (" · "), and a part that is wider still between its words.
QString WrappedDetailsTip(const QString &tip, const QFontMetrics &metrics, int width);
