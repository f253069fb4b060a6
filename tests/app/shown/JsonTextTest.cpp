// A row's text as a JSON string: what is escaped, what is dropped or
// replaced, and what stays as it is.

#include <vintrel_shown/JsonText.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// Each table entry pairs the bytes of a row with the exact JSON string expected for them, and one
// parameterized test runs AppendJsonString on the entry and compares bytes. Json includes the
// surrounding quotes, so an empty row still yields two characters.
struct TJsonCase {
    const char *Name;
    std::string_view Text;
    std::string_view Json;
};

class JsonString : public testing::TestWithParam<TJsonCase> {};

TEST_P(JsonString, QuotesTheRow)
{
    const TJsonCase &c = GetParam();
    // Starts non-empty so that the comparison also proves that the call appends and leaves earlier
    // text alone.
    std::string out = "x";
    AppendJsonString(out, c.Text);
    EXPECT_EQ(out, "x" + std::string(c.Json));
}

using namespace std::string_view_literals;

// The sv suffix keeps each literal's full length: "a\0b" is three bytes, where a conversion from a
// plain pointer would stop at the NUL. In IllFormedByteByByte, \xff and \xc3 each give one U+FFFD,
// while the "(" after the unfinished \xc3 survives.
INSTANTIATE_TEST_SUITE_P(
    Table,
    JsonString,
    testing::Values(TJsonCase{"Empty", ""sv, R"("")"sv},
                    TJsonCase{"Plain", "split 1;2 ok"sv, R"("split 1;2 ok")"sv},
                    TJsonCase{"QuoteAndBackslash", R"(a "b" \c)"sv, R"("a \"b\" \\c")"sv},
                    TJsonCase{"ShortEscapes", "\b\f\n\r\t"sv, R"("\b\f\n\r\t")"sv},
                    TJsonCase{"OtherC0", "\x01\x1b[0m\x1f"sv, R"("\u0001\u001b[0m\u001f")"sv},
                    TJsonCase{"NulDropped", "a\0b"sv, R"("ab")"sv},
                    TJsonCase{"Del", "\x7f"sv, R"("\u007f")"sv},
                    TJsonCase{"C1", "\xc2\x85\xc2\x9b"sv, R"("\u0085\u009b")"sv},
                    TJsonCase{"Separators", "\xe2\x80\xa8\xe2\x80\xa9"sv, R"("\u2028\u2029")"sv},
                    TJsonCase{"WideItself",
                              "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"sv,
                              "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""sv},
                    TJsonCase{"ReplacementItself", "\xef\xbf\xbd"sv, "\"\xef\xbf\xbd\""sv},
                    TJsonCase{"IllFormedByteByByte", "a\xff\xc3(b"sv, "\"a\xef\xbf\xbd\xef\xbf\xbd(b\""sv},
                    TJsonCase{"CutAtTheEnd", "a\xe2\x82"sv, "\"a\xef\xbf\xbd\xef\xbf\xbd\""sv},
                    TJsonCase{"Surrogate", "\xed\xa0\x80"sv, "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""sv}),
    [](const testing::TestParamInfo<TJsonCase> &row) { return std::string(row.param.Name); });

}  // namespace
