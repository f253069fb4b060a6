// Matching a line to a command handler, and the command record a handler
// sees: a connection reuses one record from line to line, so nothing that
// one line's handler changed may reach the next line.
#include "TestClient.h"

#include <vintrel_receiver/CmdTCPServer.h>
#include <vintrel_receiver/Context.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Match {
    const char *name;
    std::string line;
    char delimiter;
    bool matches;
    std::string unparsedParams;
};

class CommandMatchTest : public testing::TestWithParam<Match> {};

TEST_P(CommandMatchTest, MatchesTheWordAndTakesWhatFollowsItsDelimiter)
{
    TIdCommandHandler handler;
    handler.Command = "Split";
    handler.CmdDelimiter = GetParam().delimiter;
    // Left over from an earlier, longer line: a match replaces all of it.
    std::string unparsedParams = "a much longer earlier line, left in the buffer";
    EXPECT_EQ(handler.Matches(GetParam().line, unparsedParams), GetParam().matches);
    if (GetParam().matches) {
        EXPECT_EQ(unparsedParams, GetParam().unparsedParams);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines,
    CommandMatchTest,
    testing::Values(Match{"WordAndDelimiter", "Split 1:23.45", ' ', true, "1:23.45"},
                    Match{"AnyAsciiCase", "sPLIT x", ' ', true, "x"},
                    Match{"WordAlone", "SPLIT", ' ', true, ""},
                    Match{"DelimiterWithNothingAfter", "Split ", ' ', true, ""},
                    Match{"OnlyTheFirstDelimiterTaken", "Split  two  blanks ", ' ', true, " two  blanks "},
                    Match{"OtherDelimiter", "Split;a b", ';', true, "a b"},
                    Match{"WrongDelimiter", "Split a", ';', false, ""},
                    Match{"LongerWord", "Splits x", ' ', false, ""},
                    Match{"ShorterWord", "Spli", ' ', false, ""},
                    Match{"EmptyLine", "", ' ', false, ""},
                    // Case folds for ASCII letters only: bytes with the high
                    // bit never equal a letter, whatever the locale.
                    Match{"HighByteIsNoLetter", "\xD3plit x", ' ', false, ""}),
    [](const auto &testCase) { return testCase.param.name; });

// What a handler saw of one line.
struct Seen {
    std::string rawLine;
    std::string unparsedParams;
    std::vector<std::string> params;
    bool operator==(const Seen &) const = default;
};

void PrintTo(const Seen &seen, std::ostream *out)
{
    *out << "{\"" << seen.rawLine << "\", \"" << seen.unparsedParams << "\", " << seen.params.size() << " params}";
}

// A receiver whose handler first records what it was given, then checks
// that nothing of the line before is left, then does what the line's first
// word asks: another reply, a text block, no reply, or a close.
class CommandRecordTest : public testing::Test {
protected:
    void SetUp() override
    {
        server.Greeting = {200, {"Welcome"}};
        server.OnBeforeCommandHandler = [](TIdCmdTCPServer &, std::string &data, TIdContext &) {
            data.insert(0, "Split ");
        };
        TIdCommandHandler split;
        split.Command = "Split";
        split.ParseParams = true;
        split.ParamDelimiter = ' ';
        split.NormalReply = {200, {}};
        split.OnCommand = [this](TIdCommand &command) {
            const bool fresh = command.Reply.Code == 200 && command.Reply.Text.empty() && command.Response.empty() &&
                               command.PerformReply && !command.Disconnect;
            {
                std::lock_guard lock(mutex);
                seen.push_back({command.RawLine, command.UnparsedParams, command.Params});
                if (!fresh) {
                    stale.push_back(command.UnparsedParams);
                }
            }
            const std::string word = command.Params.empty() ? "" : command.Params.front();
            if (word == "other") {
                command.Reply = {250, {"Other", "reply"}};
            } else if (word == "block") {
                command.Response = {"one", ".dotted"};
            } else if (word == "silent") {
                command.PerformReply = false;
            } else if (word == "close") {
                command.Disconnect = true;
            }
        };
        server.CommandHandlers.push_back(std::move(split));
        server.SetActive(true);
    }

    TIdCmdTCPServer server;
    std::mutex mutex;
    std::vector<Seen> seen;
    std::vector<std::string> stale;  // lines whose record came with another line's changes
};

TEST_F(CommandRecordTest, EveryLineStartsFromTheHandlersSettings)
{
    TestClient client(server.Bindings.at(0).Port);
    const std::string greeting = "200 Welcome\r\n";
    ASSERT_EQ(client.Receive(greeting.size()), greeting);
    const std::string longLine = "other " + std::string(300, 'x') + " y";
    client.Send(longLine + "\nshort\nblock a\nafter\nsilent\nafter\nother\nafter a b c\nsolo\n\nclose\n");
    const std::string expected =
        "250-Other\r\n250 reply\r\n"
        "200 Ok\r\n"
        "200 Ok\r\none\r\n..dotted\r\n.\r\n"
        "200 Ok\r\n"
        "200 Ok\r\n"
        "250-Other\r\n250 reply\r\n"
        "200 Ok\r\n"
        "200 Ok\r\n"
        "200 Ok\r\n";
    EXPECT_EQ(client.ReceiveUntilClosed(), expected);

    std::lock_guard lock(mutex);
    EXPECT_TRUE(stale.empty()) << stale.front();
    const std::vector<Seen> want{
        {"Split " + longLine, longLine, {"other", std::string(300, 'x'), "y"}},
        {"Split short", "short", {"short"}},
        {"Split block a", "block a", {"block", "a"}},
        {"Split after", "after", {"after"}},
        {"Split silent", "silent", {"silent"}},
        {"Split after", "after", {"after"}},
        {"Split other", "other", {"other"}},
        {"Split after a b c", "after a b c", {"after", "a", "b", "c"}},
        {"Split solo", "solo", {"solo"}},
        {"Split close", "close", {"close"}},
    };
    EXPECT_EQ(seen, want);
}

}  // namespace
