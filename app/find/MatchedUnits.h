#pragma once

#include <array>
#include <cstddef>

// What a find compares: each stored character as the list shows it, folded
// for a search that ignores case.

// A narrow row holds nothing but ASCII, its controls and the byte for
// U+FFFD, whose case folding is ASCII's.
inline constexpr std::array<unsigned char, 256> kFoldedBytes = [] {
    std::array<unsigned char, 256> fold{};
    for (std::size_t b = 0; b < fold.size(); ++b) {
        fold[b] = static_cast<unsigned char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
    }
    return fold;
}();

inline unsigned char FoldedByte(unsigned char b)
{
    return kFoldedBytes[b];
}

// A character as the list shows it: a control as its picture, what cannot
// be shown as U+FFFD.
char16_t ShownUnit(char16_t unit);

// What a narrow row's byte shows as, for a pattern: a table, since a
// pattern is handed every character of a row.
extern const std::array<char16_t, 256> kNarrowShownUnits;
inline char16_t NarrowShown(unsigned char b)
{
    return kNarrowShownUnits[b];
}

// The byte a narrow row stores for a character it shows as `shown`; -1 when
// no narrow row can show it.
int NarrowByte(char16_t shown);

// A byte the gutter's text ("HH:MM:SS.mmm  #N") can hold.
bool CanBeInGutter(unsigned char b);

// Case folded as QString's case-insensitive search folds, one character for
// one: a pair of surrogates as the character it makes, which folds to one of
// the same plane.
void FoldCase(char16_t *units, std::size_t size);
