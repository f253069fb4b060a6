#pragma once

#include <cstddef>
#include <vector>

// A stretch of a row: UTF-16 columns [From, To), as the selection counts them.
struct TTextRange {
    int From = 0;
    int To = 0;
    bool operator==(const TTextRange &) const = default;
};

// What the list marks in a row besides the selection: what a find has
// matched. Asked only for the rows being drawn.
class TRowHighlights {
public:
    // The stretches of the row's text to mark, appended to out.
    virtual void TextMatches(std::size_t stored, std::vector<TTextRange> &out) const = 0;
    // The stretches of the row's gutter text (its time and connection) to
    // mark, appended to out.
    virtual void DetailsMatches(std::size_t stored, std::vector<TTextRange> &out) const = 0;

protected:
    ~TRowHighlights() = default;
};
