#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A search that reads each unit of the text once, whatever the needle
// (Knuth, Morris and Pratt): for rows where the first-and-last-byte filter
// lets too many places through.

// For each prefix of the needle, its longest proper border.
template <typename TUnit>
std::vector<std::uint32_t> Borders(const TUnit *needle, std::size_t size)
{
    std::vector<std::uint32_t> borders(size, 0);
    std::uint32_t border = 0;
    for (std::size_t i = 1; i < size; ++i) {
        while (border > 0 && needle[i] != needle[border]) {
            border = borders[border - 1];
        }
        if (needle[i] == needle[border]) {
            ++border;
        }
        borders[i] = border;
    }
    return borders;
}

// The first place at or after from where the needle is, or size: each unit
// of the text is read once, and a mismatch goes back by the needle's
// borders, never by the text (Knuth, Morris and Pratt).
template <typename TUnit, typename TFold>
std::size_t FindByBorders(const TUnit *text,
                          std::size_t size,
                          std::size_t from,
                          const TUnit *needle,
                          std::size_t length,
                          const std::uint32_t *borders,
                          TFold fold)
{
    if (length == 0) {
        return from;
    }
    std::size_t matched = 0;
    for (std::size_t at = from; at < size; ++at) {
        const TUnit unit = fold(text[at]);
        while (matched > 0 && needle[matched] != unit) {
            matched = borders[matched - 1];
        }
        if (needle[matched] == unit && ++matched == length) {
            return at + 1 - length;
        }
    }
    return size;
}
