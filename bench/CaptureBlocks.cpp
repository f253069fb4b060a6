/*
 * Builds two repeatable captures of rows in memory and cuts them into the byte blocks that get
 * compressed. Both captures start from the same fixed clock and random state, and their rows pass
 * through CaptureWriter, which keeps text, ends and details in step, so index i means the same row
 * in ends and details. CutBlocks only reads a capture: it finds the text through ends, and writes
 * row positions and times relative to the block, not to the whole capture.
 */
#include "CaptureBlocks.h"

#include "LoadClient.h"
#include "SplitCorpus.h"

#include <array>
#include <cstring>

namespace bench {

namespace {

constexpr unsigned kConnections = 16;
constexpr std::int64_t kFirstArrivalUs = 1'767'225'600'000'000;  // 2026-01-01

// A small generator of its own, so that the captures are the same on every
// machine.
class Steps {
public:
    // Steps the state modulo 2^64 and uses its upper 31 bits, giving 0 to n - 1; n must not be 0.
    // Each call moves the state on, so adding, dropping or reordering calls changes every later
    // row of a capture.
    std::uint64_t Below(std::uint64_t n)
    {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state_ >> 33) % n;
    }

private:
    std::uint64_t state_ = 42;
};

// Adds a row and its details, the gap taken from the connection's last row.
class CaptureWriter {
public:
    explicit CaptureWriter(CapturedRows &capture) : capture_(capture) {}
    void Add(std::string_view text, unsigned connection, std::int64_t arrivedUs)
    {
        capture_.text += text;
        // Taken after the text is appended, so it is one past the row's last byte. It is 32 bits
        // wide, which holds while the whole text stays under 4 GiB.
        capture_.ends.push_back(static_cast<std::uint32_t>(capture_.text.size()));
        std::int64_t &last = lastUs_[connection];
        // A last time of 0 marks a connection with no row yet, which works because the clock
        // starts far above 0; its first row gets UINT32_MAX. Otherwise microseconds are cut to
        // whole milliseconds: 2,500 us gives 2.
        const auto gap = last == 0 ? UINT32_MAX : static_cast<std::uint32_t>((arrivedUs - last) / 1000);
        last = arrivedUs;
        // Connections are counted from 0 as array indexes here but from 1 in the details.
        capture_.details.push_back({arrivedUs, connection + 1, gap});
    }

private:
    CapturedRows &capture_;
    std::array<std::int64_t, kConnections> lastUs_{};
};

// Writes the value in the machine's own byte order and as wide as T, so the argument's type sets
// the block's format: a 64-bit argument would add 8 bytes.
template <typename T>
void AppendRaw(std::string &out, T value)
{
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}

}  // namespace

CapturedRows MakeSplitCapture(std::size_t rows)
{
    CapturedRows capture{"realistic splits", {}, {}, {}};
    capture.ends.reserve(rows);
    capture.details.reserve(rows);
    std::vector<SplitCorpus> plugins;
    for (unsigned c = 0; c < kConnections; ++c) {
        plugins.emplace_back(c);
    }
    CaptureWriter writer(capture);
    Steps steps;
    std::int64_t now = kFirstArrivalUs;
    std::string line;
    while (capture.Count() < rows) {
        const auto connection = static_cast<unsigned>(steps.Below(kConnections));
        // One connection sends a run of 1 to 8 rows; the second condition cuts the last run short
        // so that the capture has exactly the rows asked for.
        for (std::uint64_t n = 1 + steps.Below(8); n > 0 && capture.Count() < rows; --n) {
            line.clear();
            plugins[connection].Append(line);
            line.pop_back();
            // Steps of 0 to 666 us average 333 us, which makes the 3,000 lines a second.
            now += static_cast<std::int64_t>(steps.Below(667));
            writer.Add(line, connection, now);
        }
    }
    return capture;
}

CapturedRows MakeNumberedFlood(std::size_t rows)
{
    CapturedRows capture{"numbered 40-byte lines", {}, {}, {}};
    capture.ends.reserve(rows);
    capture.details.reserve(rows);
    std::vector<LineSource> clients;
    for (unsigned c = 0; c < kConnections; ++c) {
        clients.emplace_back(c);
    }
    // Each connection numbers its own lines, and its count goes on from one turn to the next.
    std::array<std::uint64_t, kConnections> next{};
    CaptureWriter writer(capture);
    Steps steps;
    std::int64_t now = kFirstArrivalUs;
    std::string line;
    for (unsigned connection = 0; capture.Count() < rows; connection = (connection + 1) % kConnections) {
        for (int n = 0; n < 256 && capture.Count() < rows; ++n) {
            line.clear();
            clients[connection].Append(line, next[connection]++);
            line.pop_back();
            // The clock moves 1 us for about one row in five, so a row takes 0.2 us on average,
            // though times are whole microseconds; neighbouring rows often share one.
            now += steps.Below(5) == 0 ? 1 : 0;
            writer.Add(line, connection, now);
        }
    }
    return capture;
}

const char *LayoutName(BlockLayout layout)
{
    switch (layout) {
    case BlockLayout::TextOnly:
        return "text only";
    case BlockLayout::RowByRow:
        return "row by row";
    case BlockLayout::FieldByField:
        return "field by field";
    }
    return "?";
}

// Fills each block with whole rows as long as their text fits. With ends 40, 80, 120 and textBytes
// 100, the first block takes two rows (80 bytes) and the second starts at byte 80. Details are not
// counted against textBytes.
std::vector<RowBlock> CutBlocks(const CapturedRows &capture, std::size_t textBytes, BlockLayout layout)
{
    std::vector<RowBlock> blocks;
    std::size_t first = 0;
    while (first < capture.Count()) {
        const std::uint32_t begin = first == 0 ? 0 : capture.ends[first - 1];
        std::size_t end = first;
        // The first row is taken whatever its length, so a row longer than textBytes gets a block
        // to itself, the loop always moves on, and ends[end - 1] below is valid.
        while (end < capture.Count() && (end == first || capture.ends[end] - begin <= textBytes)) {
            ++end;
        }
        RowBlock block;
        block.rows = end - first;
        block.bytes.assign(capture.text, begin, capture.ends[end - 1] - begin);
        // Times from the block's first row, which 32 bits hold for over an
        // hour.
        const std::int64_t base = capture.details[first].arrivedUs;
        if (layout == BlockLayout::RowByRow) {
            for (std::size_t row = first; row < end; ++row) {
                const RowDetails &d = capture.details[row];
                AppendRaw(block.bytes, static_cast<std::uint32_t>(capture.ends[row] - begin));
                AppendRaw(block.bytes, static_cast<std::uint32_t>(d.arrivedUs - base));
                AppendRaw(block.bytes, d.connection);
                AppendRaw(block.bytes, d.gapMs);
            }
        } else if (layout == BlockLayout::FieldByField) {
            // The same 16 bytes a row as row by row, only reordered and with differences in place
            // of offsets: row ends 40, 80, 120 are written as 40, 40, 40.
            std::uint32_t start = begin;
            for (std::size_t row = first; row < end; ++row) {
                AppendRaw(block.bytes, capture.ends[row] - start);
                start = capture.ends[row];
            }
            // Starting from the block's own first time makes the first step 0, so the block's
            // times need nothing from the block before.
            std::int64_t before = base;
            for (std::size_t row = first; row < end; ++row) {
                AppendRaw(block.bytes, static_cast<std::uint32_t>(capture.details[row].arrivedUs - before));
                before = capture.details[row].arrivedUs;
            }
            for (std::size_t row = first; row < end; ++row) {
                AppendRaw(block.bytes, capture.details[row].connection);
            }
            for (std::size_t row = first; row < end; ++row) {
                AppendRaw(block.bytes, capture.details[row].gapMs);
            }
        }
        blocks.push_back(std::move(block));
        first = end;
    }
    return blocks;
}

}  // namespace bench
