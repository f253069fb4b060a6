#include <vintrel_shown/ShownText.h>

#include "Utf8.h"

#include <array>
#include <cstddef>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr std::array<const char *, 32> kC0{"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
                                           "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                           "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
constexpr std::array<const char *, 32> kC1{"PAD", "HOP", "BPH", "NBH", "IND", "NEL", "SSA", "ESA", "HTS", "HTJ", "VTS",
                                           "PLD", "PLU", "RI",  "SS2", "SS3", "DCS", "PU1", "PU2", "STS", "CCH", "MW",
                                           "SPA", "EPA", "SOS", "SGC", "SCI", "CSI", "ST",  "OSC", "PM",  "APC"};

// Bytes that may need a stand-in: C0 controls, DEL, and every byte of a
// character past 7 bits.
constexpr std::array<bool, 256> kSpecial = [] {
    std::array<bool, 256> special{};
    for (std::size_t byte = 0; byte < special.size(); ++byte) {
        special[byte] = byte < 0x20 || byte >= 0x7F;
    }
    return special;
}();

// Where the first byte that may need a stand-in is, from i on, or the size:
// the bytes before it are copied as they are.
std::size_t SkipShownAsIs(std::string_view bytes, std::size_t i)
{
#ifdef __SSE2__
    // Sixteen at a time: compared as signed, a byte past 7 bits is below a
    // space too.
    const __m128i space = _mm_set1_epi8(0x20);
    // 0x7F is the largest signed byte, so the comparison with a space misses it and it needs one
    // of its own.
    const __m128i del = _mm_set1_epi8(0x7F);
    // i must not be past the end, or the unsigned difference wraps round and the load reads
    // outside the row.
    for (; bytes.size() - i >= 16; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes.data() + i));
        const __m128i controls = _mm_cmplt_epi8(chunk, space);
        const int special = _mm_movemask_epi8(_mm_or_si128(controls, _mm_cmpeq_epi8(chunk, del)));
        if (special != 0) {
            // The lowest set bit is the first such byte: a tab at offset 5 of the chunk sets bit
            // 5, which gives i + 5.
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(special)));
        }
    }
#endif
    while (i < bytes.size() && !kSpecial[static_cast<std::uint8_t>(bytes[i])]) {
        ++i;
    }
    return i;
}

}  // namespace

const char *ControlPictureName(char32_t code)
{
    if (ShownAs(code) != TShown::Picture) {
        return nullptr;
    }
    if (code < 0x20) {
        return kC0[code];
    }
    if (code == 0x7F) {
        return "DEL";
    }
    if (code < 0xA0) {
        // The table starts at U+0080, so U+0085 is entry 5, "NEL".
        return kC1[code - 0x80];
    }
    return code == 0x2028 ? "LSEP" : "PSEP";
}

char32_t PlainTextPicture(char32_t code)
{
    if (ShownAs(code) != TShown::Picture) {
        return code;
    }
    if (code < 0x20) {
        // Unicode's control pictures keep the order of the controls: a tab, 0x09, becomes U+2409.
        return U'\u2400' + code;
    }
    if (code == 0x7F) {
        return U'\u2421';
    }
    if (code < 0xA0) {
        // Unicode has no pictures for the controls from U+0080 on.
        return kReplacementCharacter;
    }
    return U'\u2424';
}

void AppendShown(std::string &out, std::string_view utf8Row)
{
    out.reserve(out.size() + utf8Row.size() + 1);
    std::size_t runStart = 0;
    std::size_t i = 0;
    while ((i = SkipShownAsIs(utf8Row, i)) < utf8Row.size()) {
        const TDecoded decoded = DecodeUtf8(utf8Row.substr(i));
        const TShown shown = decoded.Length == 0 ? TShown::Replacement : ShownAs(decoded.Code);
        const std::size_t taken = decoded.Length == 0 ? 1 : decoded.Length;
        if (shown != TShown::Itself) {
            out.append(utf8Row, runStart, i - runStart);
            // What is neither a picture nor a replacement here is left out of the line.
            if (shown == TShown::Picture) {
                AppendUtf8(out, PlainTextPicture(decoded.Code));
            } else if (shown == TShown::Replacement) {
                AppendUtf8(out, kReplacementCharacter);
            }
            // The next run starts past the character just handled; one shown as itself leaves
            // runStart alone and is copied along with its neighbours.
            runStart = i + taken;
        }
        i += taken;
    }
    out.append(utf8Row, runStart, utf8Row.size() - runStart);
    out += '\n';
}
