/*
 * Converts between the wire's ASCII and UTF-8 text, substituting what does not fit instead of
 * failing. Decoding substitutes per byte, encoding per character: C3 A9 becomes two U+FFFD on the
 * way in, but one "?" on the way out.
 */
#include "AsciiEncoding.h"

#include <algorithm>

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

bool IsAscii(unsigned char byte)
{
    return byte < 0x80;
}

// Length of the UTF-8 sequence that starts at text[i], or 0 when it is not
// a valid one.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    // 80-BF only continue a sequence, C0 and C1 could only begin overlong forms, and F5 upwards
    // would pass U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text must be refused before the loop reads past it.
    if (i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

bool AllAscii(std::string_view bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return IsAscii(static_cast<unsigned char>(c)); });
}

}  // namespace

std::string DecodeAscii(std::string bytes)
{
    if (AllAscii(bytes)) {
        return bytes;
    }
    std::string text;
    DecodeAscii(bytes, text);
    return text;
}

void DecodeAscii(std::string_view bytes, std::string &text)
{
    if (AllAscii(bytes)) {
        text.assign(bytes);
        return;
    }
    text.clear();
    // Each replaced byte adds two, so this has room for a quarter of them: 100 bytes reserve 150,
    // enough for 25.
    text.reserve(bytes.size() + 2 * bytes.size() / 4);
    for (char c : bytes) {
        if (IsAscii(static_cast<unsigned char>(c))) {
            text.push_back(c);
        } else {
            text.append(kReplacementCharacter);
        }
    }
}

std::string EncodeAscii(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    AppendEncodedAscii(bytes, text);
    return bytes;
}

void AppendEncodedAscii(std::string &bytes, std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        if (IsAscii(static_cast<unsigned char>(text[i]))) {
            bytes.push_back(text[i]);
            ++i;
            continue;
        }
        const std::size_t length = Utf8SequenceLength(text, i);
        bytes.push_back('?');
        i += length == 0 ? 1 : length;
    }
}
