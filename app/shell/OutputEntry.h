#pragma once

#include "CommandLine.h"

#include <vintrel_echo/RowEcho.h>

#include <cstdint>
#include <string>
#include <string_view>

// What the main thread hands standard output's writer for a row or a
// connection's opening or end when rows are written with details or as JSON
// Lines: a fixed header, then the peer, then the row's text. The writer
// makes each entry a line (OutputLineFormat), so that the main thread only
// copies it.
struct TOutputEntryHeader {
    enum TKind : char { Row = 'r', Opened = 'o', Closed = 'c' };

    TKind Kind = Row;
    // A TIdCloseReason, for an end.
    std::uint8_t Reason = 0;
    std::uint16_t PeerSize = 0;
    std::uint32_t Connection = 0;
    // Microseconds since the epoch.
    std::int64_t TimeUs = 0;
    // A row's: microseconds since the connection's row before; -1 for its
    // first.
    std::int64_t GapUs = -1;
    // An end's: the lines the connection sent.
    std::uint64_t Lines = 0;
};

// Makes entry, in place, a header with peer and text after it.
void WriteOutputEntry(std::string &entry,
                      const TOutputEntryHeader &header,
                      std::string_view peer,
                      std::string_view text = {});

// The writer's format for entries: "YYYY-MM-DD HH:MM:SS.mmm<TAB>#N<TAB>text"
// for rows with details (as the log writes them; openings and ends are not
// written there), or one JSON object a line for rows and events, with the
// fields of a saved JSON Lines file:
//   {"time": "2027-01-03T13:10:44.123456+01:00", "connection": 3, "peer": "127.0.0.1:53422", "gap": 0.000125,
//    "text": "…"}
//   {"time": …, "connection": 3, "peer": …, "event": "open"}
//   {"time": …, "connection": 3, "peer": …, "event": "close", "reason": "client-closed", "lines": 5}
// time is local, with its offset from UTC; gap is in seconds, to the
// microsecond, null for a connection's first row; peer is null when it is
// not known. Runs on the writer's thread alone.
TRowEcho::TRowFormat OutputLineFormat(TOutputFormat format);

// How a close reason is written in JSON: "client-closed", "reset",
// "line-too-long", "server-reset" (a fault on purpose) or "server-closed".
std::string_view JsonCloseReason(std::uint8_t reason);
