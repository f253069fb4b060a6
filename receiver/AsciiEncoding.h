#pragma once

#include <string>
#include <string_view>

// The wire speaks 7-bit ASCII, byte by byte, with no multi-byte decoding.
// Text inside the receiver is UTF-8.

// Bytes 0x00-0x7F become the same character; every byte 0x80-0xFF becomes
// one U+FFFD. Text that is all ASCII already is handed back as it is.
std::string DecodeAscii(std::string bytes);

// The same into text, replacing what it held; text keeps its capacity, so a
// buffer reused from line to line stops allocating once it is large enough.
void DecodeAscii(std::string_view bytes, std::string &text);

// Characters U+0000-U+007F become the same byte; every other character (and
// every byte that is not valid UTF-8) becomes one "?".
std::string EncodeAscii(std::string_view text);

// The same, appended to bytes.
void AppendEncodedAscii(std::string &bytes, std::string_view text);
