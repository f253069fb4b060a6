/*
 * Checks how a byte stream is cut into lines, without a socket. Each case's input is copied into a
 * fresh buffer chunk by chunk, and after every chunk all complete lines are taken out. The lines
 * and the last result are then compared with the case. The whole table runs once for each chunk
 * size, so a result that depended on where the input was cut would fail.
 */
#include "LineBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using TExtract = TLineBuffer::TExtract;

// last is what the final ExtractLine gave: NeedMore when the input was used up, TooLong when
// framing stopped early.
struct Framed {
    std::vector<std::string> lines;
    TExtract last = TExtract::NeedMore;
};

// Feeds input to a buffer chunkSize bytes at a time, taking lines out after
// every chunk as a connection does, and stops at the first over-long line.
Framed Frame(std::string_view input, std::size_t chunkSize, std::size_t maxLineLength)
{
    TLineBuffer buffer(maxLineLength);
    Framed framed;
    for (std::size_t offset = 0; offset < input.size(); offset += chunkSize) {
        const std::size_t count = std::min(chunkSize, input.size() - offset);
        // The order matters: get room, fill it, then commit as many bytes as were written.
        auto space = buffer.WritableSpace(count);
        std::memcpy(space.data(), input.data() + offset, count);
        buffer.Commit(count);
        std::string_view line;
        while ((framed.last = buffer.ExtractLine(line)) == TExtract::Line) {
            // Copies the line out, so the result does not depend on the buffer once more bytes are
            // written to it.
            framed.lines.emplace_back(line);
        }
        if (framed.last == TExtract::TooLong) {
            break;
        }
    }
    return framed;
}

struct Case {
    const char *name;
    std::string input;
    std::vector<std::string> lines;
    TExtract last;
};

const std::size_t kLimit = 16384;

// The limit counts a CR before the LF: 16383 bytes with CR LF fit, 16384 with CR LF do not.
std::vector<Case> Cases()
{
    const std::string full(kLimit, 'a');
    return {
        {"LfAndCrLfAlike", "one\ntwo\r\n", {"one", "two"}, TExtract::NeedMore},
        {"EmptyLines", "\n\r\n", {"", ""}, TExtract::NeedMore},
        {"OnlyOneCrDropped", "x\r\r\n", {"x\r"}, TExtract::NeedMore},
        {"CrInsideStays", "a\rb\n", {"a\rb"}, TExtract::NeedMore},
        {"LfCrEndingsLeadWithCr", "a\n\rb\n\rc\n", {"a", "\rb", "\rc"}, TExtract::NeedMore},
        {"NulAndHighBytesStay", std::string("a\0\xFF\n", 4), {std::string("a\0\xFF", 3)}, TExtract::NeedMore},
        {"FragmentWaits", "done\npartial", {"done"}, TExtract::NeedMore},
        {"LineAtLimitAccepted", full + "\n", {full}, TExtract::NeedMore},
        {"LineAtLimitWithCrLfAccepted",
         std::string(kLimit - 1, 'a') + "\r\n",
         {std::string(kLimit - 1, 'a')},
         TExtract::NeedMore},
        {"OneOverLimitWithLf", "ok\n" + full + "a\n", {"ok"}, TExtract::TooLong},
        {"LimitPlusCrLfIsOver", "ok\n" + full + "\r\n", {"ok"}, TExtract::TooLong},
        {"OverLimitWithoutLfKnownEarly", "ok\n" + full + "a", {"ok"}, TExtract::TooLong},
    };
}

class LineBufferTest : public testing::TestWithParam<std::size_t> {};

// Every case framed with every chunk size: one byte at a time, ten at a
// time, and all at once must give the same lines.
TEST_P(LineBufferTest, FramesIndependentlyOfHowBytesArrive)
{
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        const Framed framed = Frame(c.input, GetParam(), kLimit);
        EXPECT_EQ(framed.lines, c.lines);
        EXPECT_EQ(framed.last, c.last);
    }
}

// 1 << 20 is larger than the longest input, 16389 bytes, so that run feeds each case in one piece.
INSTANTIATE_TEST_SUITE_P(ChunkSizes, LineBufferTest, testing::Values(1, 10, 1 << 20), [](const auto &testCase) {
    return "Chunk" + std::to_string(testCase.param);
});

}  // namespace
