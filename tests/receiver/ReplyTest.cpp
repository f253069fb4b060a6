/*
 * Checks the exact bytes a reply becomes on the wire, using one table of rows. Each row gives a
 * reply, the texts to fall back on and the expected string, and a single parameterised test
 * formats and compares them, with no socket or server running.
 */
#include "Printable.h"

#include <vintrel_receiver/Reply.h>

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct Case {
    // Becomes the test's name suffix, so GoogleTest needs it unique and free of spaces and
    // punctuation.
    const char *name;
    TIdReply reply;
    // Consulted when the reply has no text of its own; a match lends its text, never its code.
    TIdReplyTexts replyTexts;
    std::string wire;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << "reply " << c.reply.Code << ' ' << Quoted(c.reply.Text) << ", texts {";
    for (const TIdReply &text : c.replyTexts) {
        *os << ' ' << text.Code << ' ' << Quoted(text.Text);
    }
    *os << " } -> " << Quoted(c.wire);
}

class FormattedReplyTest : public testing::TestWithParam<Case> {};

TEST_P(FormattedReplyTest, WritesTheWireForm)
{
    EXPECT_EQ(FormattedReply(GetParam().reply, GetParam().replyTexts), GetParam().wire);
}

// Text is sought under the exact code, then its hundred, then the generic ones: 201 with only a
// 200 entry gives "201 Fine", while 600 finds nothing and goes out bare, without a trailing space.
// The two-byte ü yields one question mark.
INSTANTIATE_TEST_SUITE_P(
    Replies,
    FormattedReplyTest,
    testing::Values(
        Case{"Greeting", {200, {"Welcome"}}, {}, "200 Welcome\r\n"},
        Case{"NoTextTakesGenericOk", {200, {}}, {}, "200 Ok\r\n"},
        Case{"GenericByHundred", {250, {}}, {}, "250 Ok\r\n"},
        Case{"GenericInformation", {100, {}}, {}, "100 Information\r\n"},
        Case{"GenericTemporary", {300, {}}, {}, "300 Temporary Error\r\n"},
        Case{"GenericPermanent", {400, {}}, {}, "400 Permanent Error\r\n"},
        Case{"GenericInternal", {500, {}}, {}, "500 Unknown Internal Error\r\n"},
        Case{"NoGenericForOtherHundreds", {600, {}}, {}, "600\r\n"},
        Case{"SeveralLinesUseHyphen",
             {500, {"first", "second", "third"}},
             {},
             "500-first\r\n500-second\r\n500 third\r\n"},
        Case{"ExactCodeTextFirst", {200, {}}, {{200, {"Fine"}}, {200 / 100 * 100 + 1, {"x"}}}, "200 Fine\r\n"},
        Case{"HundredTextBeforeGeneric", {201, {}}, {{200, {"Fine"}}}, "201 Fine\r\n"},
        Case{"OwnTextWins", {200, {"Welcome"}}, {{200, {"Fine"}}}, "200 Welcome\r\n"},
        Case{"NonAsciiBecomesQuestionMark", {500, {"Gr\xC3\xBCn"}}, {}, "500 Gr?n\r\n"}),
    [](const auto &testCase) { return testCase.param.name; });

}  // namespace
