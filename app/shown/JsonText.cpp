/*
 * Appends UTF-8 text to a string as a quoted JSON string. The text is scanned once: stretches that
 * may stand as they are get copied whole, and only at a byte marked in the table is a character
 * decoded, then kept, escaped, replaced or dropped.
 */
#include <vintrel_shown/JsonText.h>

#include <vintrel_shown/ShownText.h>
#include "Utf8.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

// Bytes that a JSON string may not hold as they are, or that start a
// character past 7 bits: those are looked at one character at a time.
constexpr std::array<bool, 256> kSpecial = [] {
    std::array<bool, 256> special{};
    for (std::size_t byte = 0; byte < special.size(); ++byte) {
        special[byte] = byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x7F;
    }
    return special;
}();

void AppendEscaped(std::string &out, char32_t code)
{
    switch (code) {
    case U'"':
        out += "\\\"";
        return;
    case U'\\':
        out += "\\\\";
        return;
    case U'\b':
        out += "\\b";
        return;
    case U'\f':
        out += "\\f";
        return;
    case U'\n':
        out += "\\n";
        return;
    case U'\r':
        out += "\\r";
        return;
    case U'\t':
        out += "\\t";
        return;
    default:
        break;
    }
    constexpr std::string_view kHex = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += kHex[(code >> shift) & 0xFu];
    }
}

}  // namespace

void AppendJsonString(std::string &out, std::string_view utf8Text)
{
    out.reserve(out.size() + utf8Text.size() + 2);
    out += '"';
    std::size_t runStart = 0;
    std::size_t i = 0;
    while (i < utf8Text.size()) {
        if (!kSpecial[static_cast<std::uint8_t>(utf8Text[i])]) {
            ++i;
            continue;
        }
        const TDecoded decoded = DecodeUtf8(utf8Text.substr(i));
        // A byte that does not decode is passed over alone, so the loop still advances and
        // decoding resumes at the very next byte.
        const std::size_t taken = decoded.Length == 0 ? 1 : decoded.Length;
        const char32_t code = decoded.Length == 0 ? kReplacementCharacter : decoded.Code;
        // A character kept as itself, such as U+00E9, stays in the pending run and needs no append
        // of its own.
        const bool itself = decoded.Length != 0 && code >= 0xA0 && code != 0x2028 && code != 0x2029;
        if (!itself) {
            out.append(utf8Text, runStart, i - runStart);
            if (decoded.Length == 0) {
                AppendUtf8(out, kReplacementCharacter);
            } else if (code != 0) {
                AppendEscaped(out, code);
            }
            runStart = i + taken;
        }
        i += taken;
    }
    out.append(utf8Text, runStart, utf8Text.size() - runStart);
    out += '"';
}
