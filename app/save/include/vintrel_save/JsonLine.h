#pragma once

#include <vintrel_list/RowStore.h>
#include <vintrel_shown/ArrivalTime.h>

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// How a row reads in a JSON Lines file, one object a line, for a program to
// read: {"time": "2027-01-03T10:23:45.123456+01:00", "connection": 3,
// "peer": "127.0.0.1:53422", "gap": 0.512, "text": "…"}. The local time with
// its offset, the gap in seconds since the row of its connection before it
// or null for its first, and the text exactly as the list holds it (no
// NUL), with JSON's own escapes for quotes, backslashes and control
// characters. Main thread only.
class TJsonLineFormat {
public:
    // The peer of a connection, "127.0.0.1:53422"; empty when not known.
    using TPeerOf = std::function<std::string(std::uint32_t connection)>;

    explicit TJsonLineFormat(TPeerOf peerOf) : peerOf_(std::move(peerOf)) {}

    // Appends row stored of store to out, with its line's end.
    void Append(std::string &out, const TRowStore &store, std::size_t stored);
    // Appends text as a JSON string, quotes included.
    static void AppendString(std::string &out, std::string_view utf8);

private:
    void AppendPeer(std::string &out, std::uint32_t connection);

    TPeerOf peerOf_;
    TArrivalTimeText time_;
    QString wide_;
    // The last connection's peer as JSON, which the next row likely shares.
    std::uint32_t peerConnection_ = 0;
    std::string peer_;
};
