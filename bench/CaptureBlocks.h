#pragma once

// Rows as a long capture leaves them in the list, text and details, cut
// into blocks the way a store of sealed blocks would keep them: the row
// text of one block first, then what it takes to find a row and tell who
// sent it and when.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The twelve bytes of details the list keeps beside a row.
struct RowDetails {
    std::int64_t arrivedUs = 0;
    std::uint32_t connection = 0;
    std::uint32_t gapMs = 0;
};

struct CapturedRows {
    std::string name;
    std::string text;                 // every row's text, one after another
    std::vector<std::uint32_t> ends;  // where each row's text ends in it
    std::vector<RowDetails> details;
    std::size_t Count() const { return ends.size(); }
};

// Realistic splits from 16 plug-ins at once, as over a night: each sends a
// few lines in turn, about 3,000 lines a second in all.
CapturedRows MakeSplitCapture(std::size_t rows);
// The flood's numbered 40-byte lines from 16 connections, a read's worth
// (256 lines) at a time, five million lines a second.
CapturedRows MakeNumberedFlood(std::size_t rows);

// What a block holds beside its row text.
enum class BlockLayout {
    TextOnly,     // the text alone: what the text costs, not a store
    RowByRow,     // then 4 bytes of row end and 12 of details, row by row, as kept today
    FieldByField  // then each field for every row in turn: lengths, arrival steps, connections, gaps
};
const char *LayoutName(BlockLayout layout);

struct RowBlock {
    std::string bytes;
    std::size_t rows = 0;
};

// Blocks of about textBytes of row text each, the last one perhaps shorter.
std::vector<RowBlock> CutBlocks(const CapturedRows &capture, std::size_t textBytes, BlockLayout layout);

}  // namespace bench
