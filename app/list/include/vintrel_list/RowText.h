#pragma once

#include <cstddef>

// A row's text where the list keeps it, read in place by whoever goes
// through many rows (a find, a save, a log) without copying them. A narrow
// row is one byte a character: a 7-bit character is its own byte, and
// U+FFFD is kReplacementByte, a byte that starts no character in UTF-8, so
// that a narrow row read as UTF-8 shows the same. Any other row is UTF-16
// units. Valid while its block stays unpacked: until the rows of a few
// other blocks have been read (the store's reader keeps the blocks read
// last), or the rows are cleared or dropped; a reader uses a row before it
// reads the next one of another block.
struct TRowText {
    const char *Data;
    std::size_t Size;  // in bytes
    bool Wide;         // UTF-16 units, else one byte a character

    // The byte that stands for U+FFFD in a narrow row.
    static constexpr unsigned char kReplacementByte = 0x80;

    // Characters of the row; its UTF-16 length.
    std::size_t Length() const { return Wide ? Size / 2 : Size; }
    // The character a narrow row's byte stands for.
    static constexpr char16_t NarrowCharacter(unsigned char byte)
    {
        return byte == kReplacementByte ? u'\uFFFD' : char16_t{byte};
    }
    // The byte a narrow row keeps for a character; -1 when no narrow row
    // can hold it.
    static constexpr int NarrowByte(char16_t character)
    {
        if (character < 0x80) {
            return character;
        }
        return character == u'\uFFFD' ? kReplacementByte : -1;
    }
};
