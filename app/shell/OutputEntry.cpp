/*
 * Carries rows and connection events to standard output's writer as flat bytes, and turns them
 * into lines there. WriteOutputEntry lays down the raw header, the peer and the text; the function
 * that OutputLineFormat returns takes them apart in that order. Nothing separates the parts:
 * PeerSize alone says where the peer ends, and the text is whatever follows. The header's Kind
 * then picks the fields of the line.
 */
#include "OutputEntry.h"

#include <vintrel_list/RowStore.h>
#include <vintrel_save/SavedLine.h>
#include <vintrel_shown/ArrivalTime.h>
#include <vintrel_shown/JsonText.h>

#include <vintrel_receiver/Context.h>

#include <array>
#include <charconv>
#include <cstring>
#include <type_traits>

namespace {

// The header is copied into an entry and out again with memcpy, which is defined only for such
// types; a std::string member would break it.
static_assert(std::is_trivially_copyable_v<TOutputEntryHeader>);

void AppendNumber(std::string &out, std::uint64_t value)
{
    // The longest 64-bit value has 20 digits, so to_chars cannot run out of room and its error
    // code needs no check.
    std::array<char, 24> text{};
    const char *end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    out.append(text.data(), static_cast<std::size_t>(end - text.data()));
}

// Microseconds as seconds, to the microsecond: 0.000125.
void AppendSeconds(std::string &out, std::int64_t microseconds)
{
    if (microseconds < 0) {
        out += '-';
    }
    // Negated as unsigned, since the smallest int64 has no positive counterpart and negating it as
    // signed would overflow.
    const std::uint64_t size =
        microseconds < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(microseconds) : std::uint64_t(microseconds);
    AppendNumber(out, size / 1'000'000);
    out += '.';
    std::array<char, 6> fraction{};
    std::uint64_t rest = size % 1'000'000;
    // Filled from the last digit back, so that leading zeros stay: a rest of 125 gives 000125, and
    // -1500000 in all gives -1.500000.
    for (std::size_t i = fraction.size(); i-- > 0; rest /= 10) {
        fraction[i] = static_cast<char>('0' + rest % 10);
    }
    out.append(fraction.data(), fraction.size());
}

class TJsonLines {
public:
    void Append(std::string &out, const TOutputEntryHeader &header, std::string_view peer, std::string_view text)
    {
        std::array<char, TArrivalTimeText::kIsoLength> time{};
        const char *end = time_.WriteIsoDateAndTime(header.TimeUs, time.data());
        out += R"({"time": ")";
        out.append(time.data(), static_cast<std::size_t>(end - time.data()));
        out += R"(", "connection": )";
        AppendNumber(out, header.Connection);
        out += R"(, "peer": )";
        // An empty peer means it is not known, and is written as null rather than as an empty
        // string.
        if (header.PeerSize == 0) {
            out += "null";
        } else {
            AppendJsonString(out, peer);
        }
        switch (header.Kind) {
        case TOutputEntryHeader::Row:
            out += R"(, "gap": )";
            if (header.GapUs < 0) {
                out += "null";
            } else {
                AppendSeconds(out, header.GapUs);
            }
            out += R"(, "text": )";
            AppendJsonString(out, text);
            break;
        case TOutputEntryHeader::Opened:
            out += R"(, "event": "open")";
            break;
        case TOutputEntryHeader::Closed:
            out += R"(, "event": "close", "reason": ")";
            // Needs no escaping: JsonCloseReason returns only fixed words without quotes or
            // backslashes.
            out += JsonCloseReason(header.Reason);
            out += R"(", "lines": )";
            AppendNumber(out, header.Lines);
            break;
        }
        out += "}\n";
    }

private:
    TArrivalTimeText time_;
};

}  // namespace

void WriteOutputEntry(std::string &entry,
                      const TOutputEntryHeader &header,
                      std::string_view peer,
                      std::string_view text)
{
    // Cuts off what a reused string still holds from the entry before. peer and text must
    // therefore not point into entry, and peer must be exactly header.PeerSize long.
    entry.resize(sizeof header);
    std::memcpy(entry.data(), &header, sizeof header);
    entry.append(peer);
    entry.append(text);
}

std::string_view JsonCloseReason(std::uint8_t reason)
{
    switch (static_cast<TIdCloseReason>(reason)) {
    case TIdCloseReason::ClientClosed:
        return "client-closed";
    case TIdCloseReason::Reset:
        return "reset";
    case TIdCloseReason::LineTooLong:
        return "line-too-long";
    case TIdCloseReason::ToolReset:
        return "server-reset";
    case TIdCloseReason::ServerClosed:
        // Shares the answer below with any value that is no known reason.
        break;
    }
    return "server-closed";
}

TRowEcho::TRowFormat OutputLineFormat(TOutputFormat format)
{
    if (format == TOutputFormat::Text) {
        // No format is needed: for plain text the sink echoes the bare row, without a header.
        return nullptr;
    }
    // Mutable, because the formatters it holds are kept from one entry to the next.
    return [format, details = TSavedLineFormat(true), json = TJsonLines()](std::string &out,
                                                                           std::string_view entry) mutable {
        TOutputEntryHeader header;
        if (entry.size() < sizeof header) {
            return;
        }
        // Copied rather than cast, as the entry's bytes need not be aligned for the header.
        std::memcpy(&header, entry.data(), sizeof header);
        entry.remove_prefix(sizeof header);
        // substr stops at the entry's end, so a PeerSize that is too large leaves the text empty
        // instead of reading past it.
        const std::string_view peer = entry.substr(0, header.PeerSize);
        const std::string_view text = entry.substr(peer.size());
        if (format == TOutputFormat::JsonLines) {
            json.Append(out, header, peer, text);
        } else if (header.Kind == TOutputEntryHeader::Row) {
            // Only the time and the number are filled in from the header; openings and ends match
            // neither branch and add nothing to out.
            TRowStore::TRowDetails row;
            row.ArrivedUs = header.TimeUs;
            row.Connection = header.Connection;
            details.Append(out, row, text);
        }
    };
}
