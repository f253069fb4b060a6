/*
 * Builds each row's JSON object by hand at the end of the caller's string, so many rows can gather
 * in one buffer before it is written. Append fixes the order of the keys and takes the row's
 * details and bytes from the store by its stored number. Row text and peer both pass through
 * AppendString, where the escaping is done. The wide string and the last peer are kept between
 * calls, so two threads must not share one object.
 */
#include <vintrel_save/JsonLine.h>

#include <array>
#include <charconv>

// Copies plain bytes in runs: plain marks where the run not yet copied begins. For a"b the quote
// at 1 copies a, moves plain to 2 and writes the escape; the append after the loop copies b. Bytes
// from 0x80 up pass unchanged, so the input must already be valid UTF-8.
void TJsonLineFormat::AppendString(std::string &out, std::string_view utf8)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;
    for (std::size_t at = 0; at < utf8.size(); ++at) {
        // Unsigned, since a plain char may be negative for bytes of UTF-8 and would then count as
        // a control character.
        const auto c = static_cast<unsigned char>(utf8[at]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(utf8.substr(plain, at - plain));
        plain = at + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            break;
        }
    }
    out.append(utf8.substr(plain));
    out += '"';
}

void TJsonLineFormat::AppendPeer(std::string &out, std::uint32_t connection)
{
    // Once filled, peer_ is never empty: it holds a quoted string or null. Empty therefore means
    // that nothing was looked up yet, and an unknown peer is not asked for again until the
    // connection changes.
    if (connection != peerConnection_ || peer_.empty()) {
        peerConnection_ = connection;
        const std::string peer = connection != 0 && peerOf_ ? peerOf_(connection) : std::string();
        peer_.clear();
        if (peer.empty()) {
            peer_ = "null";
        } else {
            AppendString(peer_, peer);
        }
    }
    out += peer_;
}

void TJsonLineFormat::Append(std::string &out, const TRowStore &store, std::size_t stored)
{
    const TRowStore::TRowDetails details = store.Details(stored);
    std::array<char, TArrivalTimeText::kIsoLength + 16> number{};
    out += "{\"time\": \"";
    out.append(number.data(),
               static_cast<std::size_t>(time_.WriteIsoDateAndTime(details.ArrivedUs, number.data()) - number.data()));
    out += "\", \"connection\": ";
    if (details.Connection == 0) {
        out += "null";
    } else {
        out.append(
            number.data(),
            static_cast<std::size_t>(
                std::to_chars(number.data(), number.data() + number.size(), details.Connection).ptr - number.data()));
    }
    out += ", \"peer\": ";
    AppendPeer(out, details.Connection);
    out += ", \"gap\": ";
    if (details.GapMs == TRowStore::TRowDetails::kNoGap) {
        out += "null";
    } else {
        // Whole seconds, then three digits padded by hand: 61005 ms gives 61 and 005, so 61.005.
        char *at = std::to_chars(number.data(), number.data() + number.size(), details.GapMs / 1000).ptr;
        const std::uint32_t milli = details.GapMs % 1000;
        *at++ = '.';
        *at++ = static_cast<char>('0' + milli / 100);
        *at++ = static_cast<char>('0' + milli / 10 % 10);
        *at++ = static_cast<char>('0' + milli % 10);
        out.append(number.data(), static_cast<std::size_t>(at - number.data()));
    }
    out += ", \"text\": ";
    const TRowStore::TRowBytes row = store.Bytes(stored);
    // A row without the replacement byte is plain 7-bit text and needs no conversion. That byte
    // alone is not valid UTF-8, so a row holding it goes through the QString below.
    if (!row.Wide && std::string_view(row.Data, row.Size).find(static_cast<char>(TRowStore::kReplacementByte)) ==
                         std::string_view::npos) {
        AppendString(out, std::string_view(row.Data, row.Size));
    } else {
        wide_.clear();
        store.AppendRowTo(stored, wide_);
        const QByteArray utf8 = wide_.toUtf8();
        AppendString(out, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    }
    out += "}\n";
}
