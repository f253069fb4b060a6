/*
 * Checks the receiver's decoding of bytes to UTF-8 text and its encoding of text to 7-bit bytes,
 * each against a table of inputs and expected results. The decoding table runs twice, through the
 * overload that returns a string and the one that fills a caller's buffer. The directions count
 * differently: decoding replaces each high byte, encoding each well-formed character.
 */
#include "AsciiEncoding.h"
#include "Printable.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct Case {
    const char *name;
    // A std::string, so that it can hold NUL; such a case must give its length, as a bare literal
    // would end there.
    std::string input;
    std::string expected;
};

// What a failing case prints, instead of the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << Quoted(c.input) << " -> " << Quoted(c.expected);
}

class DecodeAsciiTest : public testing::TestWithParam<Case> {};

TEST_P(DecodeAsciiTest, DecodesByteByByte)
{
    EXPECT_EQ(DecodeAscii(GetParam().input), GetParam().expected);
}

// A connection decodes every line into the same buffer: whatever it held,
// longer or shorter, ASCII or not, must not show through.
TEST_P(DecodeAsciiTest, DecodesIntoAReusedBufferAlike)
{
    // Empty, non-ASCII, and longer than any expected result in the table.
    for (const std::string &before : {std::string(), std::string("\xEF\xBF\xBD"), std::string(64, 'z')}) {
        std::string text = before;
        DecodeAscii(GetParam().input, text);
        EXPECT_EQ(text, GetParam().expected) << "buffer held " << before.size() << " bytes";
    }
}

// Bytes are never joined into characters: C3 BC becomes two U+FFFD, FC just one.
INSTANTIATE_TEST_SUITE_P(
    Bytes,
    DecodeAsciiTest,
    testing::Values(Case{"Plain", "first split", "first split"},
                    Case{"ControlBytesStay", std::string("a\0b\r\t\x7F", 6), std::string("a\0b\r\t\x7F", 6)},
                    Case{"HighByteIsReplacement", "\x80", "\xEF\xBF\xBD"},
                    Case{"Utf8LetterIsTwoReplacements", "Gr\xC3\xBCn", "Gr\xEF\xBF\xBD\xEF\xBF\xBDn"},
                    Case{"CodePageLetterIsOneReplacement", "Gr\xFCn", "Gr\xEF\xBF\xBDn"},
                    Case{"Empty", "", ""}),
    [](const auto &testCase) { return testCase.param.name; });

class EncodeAsciiTest : public testing::TestWithParam<Case> {};

TEST_P(EncodeAsciiTest, SendsSevenBitWithQuestionMarks)
{
    EXPECT_EQ(EncodeAscii(GetParam().input), GetParam().expected);
}

// A well-formed character gives one question mark whatever its length; bytes that form none give
// one each, so E2 82 at the end gives two.
INSTANTIATE_TEST_SUITE_P(Text,
                         EncodeAsciiTest,
                         testing::Values(Case{"Plain", "Welcome", "Welcome"},
                                         Case{"TwoByteCharacter", "Gr\xC3\xBCn", "Gr?n"},
                                         Case{"ThreeByteCharacter", "\xEF\xBF\xBD", "?"},
                                         Case{"FourByteCharacter", "\xF0\x9F\x98\x80!", "?!"},
                                         Case{"InvalidBytesOneEach", "\xC3\xFF", "??"},
                                         Case{"TruncatedSequence", "a\xE2\x82", "a??"}),
                         [](const auto &testCase) { return testCase.param.name; });

}  // namespace
