// How a received character is shown: which characters are dropped, drawn as
// pictures or replaced, the names the list draws, the characters plain text
// writes, and whole rows as the echo writes them.

#include <vintrel_shown/ShownText.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// Checks the display rule at two levels: single code points through ShownAs, ControlPictureName
// and PlainTextPicture, then whole UTF-8 rows through AppendShown. A table fixes chosen code
// points, and a sweep over the full code range checks that the three functions agree with each
// other. A second table fixes the bytes written for whole rows, and a last test moves one special
// character through a long row. The tests share no state, so they can run in any order.
struct TCharacterCase {
    const char *Name;
    char32_t Code;
    TShown Shown;
    const char *PictureName;  // nullptr: none
    // What PlainTextPicture returns, which is not always what a row shows: U+FDD0 comes back
    // unchanged here although ShownAs says Replacement. Putting U+FFFD in its place is left to
    // whoever acts on ShownAs.
    char32_t PlainText;
};

class ShownCharacter : public testing::TestWithParam<TCharacterCase> {};

TEST_P(ShownCharacter, ShowsAsTheRuleSays)
{
    const TCharacterCase &c = GetParam();
    EXPECT_EQ(ShownAs(c.Code), c.Shown);
    // A missing name is checked as a null pointer; a present one is compared by its characters,
    // since two equal literals may have different addresses.
    if (c.PictureName == nullptr) {
        EXPECT_EQ(ControlPictureName(c.Code), nullptr);
    } else {
        EXPECT_STREQ(ControlPictureName(c.Code), c.PictureName);
    }
    EXPECT_EQ(PlainTextPicture(c.Code), c.PlainText);
}

// The entries sit on the edges of the ranges. C0 controls map to 0x2400 plus the code, so TAB 0x09
// gives 0x2409, while DEL has 0x2421 of its own. C1 controls have names but share U+FFFD in plain
// text, and both separators share 0x2424.
INSTANTIATE_TEST_SUITE_P(
    Table,
    ShownCharacter,
    testing::Values(TCharacterCase{"NUL", 0x00, TShown::Dropped, nullptr, 0x00},
                    TCharacterCase{"SOH", 0x01, TShown::Picture, "SOH", 0x2401},
                    TCharacterCase{"TAB", 0x09, TShown::Picture, "HT", 0x2409},
                    TCharacterCase{"LF", 0x0A, TShown::Picture, "LF", 0x240A},
                    TCharacterCase{"CR", 0x0D, TShown::Picture, "CR", 0x240D},
                    TCharacterCase{"ESC", 0x1B, TShown::Picture, "ESC", 0x241B},
                    TCharacterCase{"US", 0x1F, TShown::Picture, "US", 0x241F},
                    TCharacterCase{"space", 0x20, TShown::Itself, nullptr, 0x20},
                    TCharacterCase{"tilde", 0x7E, TShown::Itself, nullptr, 0x7E},
                    TCharacterCase{"DEL", 0x7F, TShown::Picture, "DEL", 0x2421},
                    TCharacterCase{"PAD", 0x80, TShown::Picture, "PAD", 0xFFFD},
                    TCharacterCase{"NEL", 0x85, TShown::Picture, "NEL", 0xFFFD},
                    TCharacterCase{"CSI", 0x9B, TShown::Picture, "CSI", 0xFFFD},
                    TCharacterCase{"APC", 0x9F, TShown::Picture, "APC", 0xFFFD},
                    TCharacterCase{"no-break space", 0xA0, TShown::Itself, nullptr, 0xA0},
                    TCharacterCase{"line separator", 0x2028, TShown::Picture, "LSEP", 0x2424},
                    TCharacterCase{"paragraph separator", 0x2029, TShown::Picture, "PSEP", 0x2424},
                    TCharacterCase{"symbol for carriage return", 0x240D, TShown::Itself, nullptr, 0x240D},
                    TCharacterCase{"U+FDD0", 0xFDD0, TShown::Replacement, nullptr, 0xFDD0},
                    TCharacterCase{"U+FDD1", 0xFDD1, TShown::Replacement, nullptr, 0xFDD1},
                    TCharacterCase{"U+FDD2", 0xFDD2, TShown::Itself, nullptr, 0xFDD2},
                    TCharacterCase{"replacement character", 0xFFFD, TShown::Itself, nullptr, 0xFFFD},
                    TCharacterCase{"emoji", 0x1F600, TShown::Itself, nullptr, 0x1F600}),
    [](const testing::TestParamInfo<TCharacterCase> &row) {
        // GoogleTest accepts only letters, digits and underscores in these names, and they must be
        // unique: "U+FDD0" becomes "U_FDD0". Two names that differ only in a replaced character
        // would collide.
        std::string name;
        for (const char c : std::string_view(row.param.Name)) {
            name += (c == ' ' || c == '+' || c == '-') ? '_' : c;
        }
        return name;
    });

// The list draws a name exactly where plain text writes a picture.
TEST(ShownCharacters, EveryPictureHasANameAndNothingElseHasOne)
{
    // Runs through the surrogate range as well, because char32_t holds any number and the
    // functions take a code, not encoded text.
    for (char32_t code = 0; code <= 0x10FFFF; ++code) {
        const bool picture = ShownAs(code) == TShown::Picture;
        // ASSERT ends the test at the first mismatch; EXPECT could print a failure for each of
        // over a million codes.
        ASSERT_EQ(ControlPictureName(code) != nullptr, picture) << std::hex << static_cast<unsigned>(code);
        if (!picture) {
            ASSERT_EQ(PlainTextPicture(code), code) << std::hex << static_cast<unsigned>(code);
        }
    }
}

// Row holds the received bytes and Shown the expected bytes without the closing line feed, which
// the test adds itself.
struct TRowCase {
    const char *Name;
    std::string_view Row;
    std::string_view Shown;
};

class ShownRow : public testing::TestWithParam<TRowCase> {};

TEST_P(ShownRow, AsPlainTextShowsIt)
{
    // Text already in the buffer must survive, because AppendShown adds to its argument; even an
    // empty row adds a line feed.
    std::string out = "before|";
    AppendShown(out, GetParam().Row);
    EXPECT_EQ(out, "before|" + std::string(GetParam().Shown) + "\n");
}

using namespace std::string_view_literals;

// A well-formed C1 character of two bytes gives one U+FFFD, but ill-formed input gives one for
// each byte, so the five overlong bytes give five. In EveryKindTogether the NUL vanishes, \x01 and
// the tab become pictures, \xC2\x9B and \xFF give one U+FFFD each, U+2028 becomes U+2424 and "ok"
// stays.
INSTANTIATE_TEST_SUITE_P(
    Table,
    ShownRow,
    testing::Values(TRowCase{"Empty", ""sv, ""sv},
                    TRowCase{"Plain", "first split"sv, "first split"sv},
                    TRowCase{"NulsDropped", "\0a\0\0b\0"sv, "ab"sv},
                    TRowCase{"TabAsPicture", "a\tb"sv, "a\u2409b"sv},
                    TRowCase{"C0AsPictures", "a\rb\nc\x1b[0m"sv, "a\u240Db\u240Ac\u241B[0m"sv},
                    TRowCase{"DelAsPicture", "a\x7F"sv, "a\u2421"sv},
                    TRowCase{"C1AsReplacement", "a\u0085b\u009B2J"sv, "a\uFFFDb\uFFFD2J"sv},
                    TRowCase{"SeparatorsAsNewlinePicture", "a\u2028b\u2029c"sv, "a\u2424b\u2424c"sv},
                    TRowCase{"FrameMarksReplaced", "\uFDD0x\uFDD1"sv, "\uFFFDx\uFFFD"sv},
                    TRowCase{"WideCharactersKept", "\u00E9\u20AC\U0001F600\u240D"sv, "\u00E9\u20AC\U0001F600\u240D"sv},
                    TRowCase{"ReplacementKept", "\uFFFD\uFFFD"sv, "\uFFFD\uFFFD"sv},
                    // Each byte that is not part of a well-formed character becomes
                    // one U+FFFD, as the receiver does with the bytes it cannot decode.
                    TRowCase{"StrayByte", "a\x80z"sv, "a\uFFFDz"sv},
                    TRowCase{"Latin1Byte", "caf\xE9!"sv, "caf\uFFFD!"sv},
                    TRowCase{"TruncatedAtEnd", "a\xE2\x82"sv, "a\uFFFD\uFFFD"sv},
                    TRowCase{"TruncatedInside", "\xF0\x9F\x98x"sv, "\uFFFD\uFFFD\uFFFDx"sv},
                    TRowCase{"Overlong", "\xC0\xAF\xE0\x80\xAF"sv, "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"sv},
                    TRowCase{"Surrogate", "\xED\xA0\x80"sv, "\uFFFD\uFFFD\uFFFD"sv},
                    TRowCase{"PastTheLastCharacter", "\xF4\x90\x80\x80"sv, "\uFFFD\uFFFD\uFFFD\uFFFD"sv},
                    TRowCase{"LastCharacter", "\xF4\x8F\xBF\xBF"sv, "\xF4\x8F\xBF\xBF"sv},
                    TRowCase{"InvalidLeadBytes", "\xF5\xFF"sv, "\uFFFD\uFFFD"sv},
                    TRowCase{
                        "EveryKindTogether", "\0\x01\t\xC2\x9B\xFF\u2028ok"sv, "\u2401\u2409\uFFFD\uFFFD\u2424ok"sv}),
    [](const testing::TestParamInfo<TRowCase> &row) { return std::string(row.param.Name); });

// Plain text is taken many bytes at a time: a character that needs a
// stand-in is found wherever it sits in a long row, and the text around it
// is kept, the edges of the plain range (space, tilde) included.
TEST(ShownRows, ACharacterAtAnyPlaceOfALongRow)
{
    const std::string_view plain = " ~ plain text, 48 bytes of it, ~ and a space  ~!";
    // Inputs of one and two bytes whose output is shorter, longer or the same; the last is not
    // ASCII yet is kept as it is.
    const std::pair<std::string_view, std::string_view> kinds[] = {
        {"\0"sv, ""sv},
        {"\t"sv, "\u2409"sv},
        {"\r"sv, "\u240D"sv},
        {"\x7F"sv, "\u2421"sv},
        {"\u009B"sv, "\uFFFD"sv},
        {"\x80"sv, "\uFFFD"sv},
        {"\u00E9"sv, "\u00E9"sv},
    };
    for (const auto &[character, shown] : kinds) {
        // Includes plain.size(), so the character is also tried after the last byte: 49 places for
        // each kind. With a tab at 0, the 49-byte row becomes the three bytes of U+2409, the 48
        // plain bytes and a line feed.
        for (std::size_t at = 0; at <= plain.size(); ++at) {
            const std::string row =
                std::string(plain.substr(0, at)) + std::string(character) + std::string(plain.substr(at));
            std::string out;
            AppendShown(out, row);
            EXPECT_EQ(out, std::string(plain.substr(0, at)) + std::string(shown) + std::string(plain.substr(at)) + "\n")
                << "at " << at;
        }
    }
}

}  // namespace
