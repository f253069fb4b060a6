// The conversation on one connection, byte for byte, as a client sees it,
// and what each line hands to the "Split" handler.
#include "Printable.h"
#include "Replies.h"
#include "SplitServer.h"
#include "TestClient.h"

#include <vintrel_receiver/Context.h>

#include <gtest/gtest.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string Repeat(const std::string &text, std::size_t times)
{
    std::string result;
    for (std::size_t i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

class LineProtocolTest : public testing::Test {
protected:
    void SetUp() override { split.server.SetActive(true); }

    std::unique_ptr<TestClient> Connect()
    {
        auto client = std::make_unique<TestClient>(split.Port());
        EXPECT_EQ(client->Receive(kGreeting.size()), kGreeting);
        return client;
    }

    SplitServer split;
};

struct Exchange {
    const char *name;
    std::string sent;
    std::string replies;
    std::vector<std::string> handedOn;
};

// What a failing case prints, instead of the raw bytes of the struct.
void PrintTo(const Exchange &e, std::ostream *os)
{
    *os << "sent " << Quoted(e.sent) << ", replies " << Quoted(e.replies) << ", handed on " << Quoted(e.handedOn);
}

class ExchangeTest : public LineProtocolTest, public testing::WithParamInterface<Exchange> {};

// A marker line sent after each case shows that everything before it has been
// handled, so that "no reply" can be checked without waiting for a timeout.
TEST_P(ExchangeTest, RepliesAndHandsOnExactly)
{
    auto client = Connect();
    client->Send(GetParam().sent + "marker\n");
    const std::string expected = GetParam().replies + kOk;
    EXPECT_EQ(client->Receive(expected.size()), expected);
    EXPECT_TRUE(client->StaysSilent(20ms));
    std::vector<std::string> handedOn = GetParam().handedOn;
    handedOn.emplace_back("marker");
    EXPECT_EQ(split.Received(), handedOn);
}

INSTANTIATE_TEST_SUITE_P(
    Lines,
    ExchangeTest,
    testing::Values(Exchange{"CrLf", "first split\r\n", kOk, {"first split"}},
                    Exchange{"LfAlone", "second split\n", kOk, {"second split"}},
                    Exchange{"EmptyCrLfGetsNothing", "\r\n", "", {}},
                    Exchange{"EmptyLfGetsNothing", "\n", "", {}},
                    Exchange{"BlanksAreALine", "   \n", kOk, {"   "}},
                    Exchange{"HelpIsASplit", "Help\r\nHELP\nhelp\n", Repeat(kOk, 3), {"Help", "HELP", "help"}},
                    Exchange{"SplitPrefixKept", "Split 1:23.45\n", kOk, {"Split 1:23.45"}},
                    Exchange{"CommandWordAloneIsASplit", "Split\n", kOk, {"Split"}},
                    Exchange{"Utf8LetterIsTwoReplacements", "Gr\xC3\xBCn\r\n", kOk, {"Gr\xEF\xBF\xBD\xEF\xBF\xBDn"}},
                    Exchange{"EveryHighByteReplaced", "\x80\xFF\n", kOk, {"\xEF\xBF\xBD\xEF\xBF\xBD"}},
                    Exchange{"NulInsideStays", std::string("a\0b\n", 4), kOk, {std::string("a\0b", 3)}},
                    Exchange{"CrCrLfKeepsOneCr", "x\r\r\n", kOk, {"x\r"}},
                    Exchange{"LfCrLeadsNextLineWithCr", "a\n\rb\n", Repeat(kOk, 2), {"a", "\rb"}},
                    Exchange{"SemicolonsNotSplit", "a;b;c\n", kOk, {"a;b;c"}},
                    Exchange{"LeadingAndTrailingBlanksKept", " \tlap 3 \n", kOk, {" \tlap 3 "}},
                    Exchange{"ManyLinesOneSegment", "1\n2\r\n3\n\n4\n", Repeat(kOk, 4), {"1", "2", "3", "4"}}),
    [](const auto &testCase) { return testCase.param.name; });

// Lines that arrive together are answered together, in one write, but never
// later than the receiver runs out of complete lines: a client that sends a
// batch and then only waits gets every reply, and the replies to the whole
// lines of a batch that ends in half a line come before the rest of it.
struct Batch {
    const char *name;
    int lines;
    std::string unfinished;  // sent after the lines, in the same write
};

void PrintTo(const Batch &b, std::ostream *os)
{
    *os << b.lines << " lines, then " << Quoted(b.unfinished);
}

class BatchTest : public LineProtocolTest, public testing::WithParamInterface<Batch> {};

TEST_P(BatchTest, EveryLineOfOneWriteIsAnsweredWithoutWaitingForMore)
{
    auto client = Connect();
    std::string sent;
    std::vector<std::string> expected;
    for (int i = 0; i < GetParam().lines; ++i) {
        expected.push_back("line " + std::to_string(i));
        sent += expected.back() + "\n";
    }
    client->Send(sent + GetParam().unfinished);
    EXPECT_EQ(client->Receive(GetParam().lines * kOk.size()), Repeat(kOk, GetParam().lines));
    EXPECT_TRUE(client->StaysSilent(20ms));
    EXPECT_EQ(split.Received(), expected);
    if (!GetParam().unfinished.empty()) {
        client->Send(" finished\n");
        EXPECT_EQ(client->Receive(kOk.size()), kOk);
        expected.push_back(GetParam().unfinished + " finished");
        EXPECT_EQ(split.Received(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(OneWrite,
                         BatchTest,
                         testing::Values(Batch{"OneLine", 1, ""},
                                         Batch{"TwoLines", 2, ""},
                                         Batch{"ThousandLines", 1000, ""},
                                         Batch{"EndsInHalfALine", 3, "half"}),
                         [](const auto &testCase) { return testCase.param.name; });

// Reading held in the middle of a batch: the lines handled before the hold
// are answered while it lasts; the rest are answered once it is released.
TEST_F(LineProtocolTest, APauseInTheMiddleOfABatchStillSendsTheRepliesBeforeIt)
{
    constexpr unsigned kReason = 1;
    constexpr int kBefore = 5;
    constexpr int kLines = 12;
    split.failure = [this](const std::string &line) {
        if (line == "line " + std::to_string(kBefore - 1)) {
            split.server.ReadPause.Hold(kReason);
        }
    };
    auto client = Connect();
    std::string sent;
    for (int i = 0; i < kLines; ++i) {
        sent += "line " + std::to_string(i) + "\n";
    }
    client->Send(sent);
    EXPECT_EQ(client->Receive(kBefore * kOk.size()), Repeat(kOk, kBefore));
    EXPECT_TRUE(client->StaysSilent(20ms));
    EXPECT_EQ(split.ReceivedCount(), std::size_t{kBefore});
    split.server.ReadPause.Release(kReason);
    EXPECT_EQ(client->Receive((kLines - kBefore) * kOk.size()), Repeat(kOk, kLines - kBefore));
    EXPECT_EQ(split.ReceivedCount(), std::size_t{kLines});
}

// What the program hands on per line may wait for the hook that runs before
// the replies go out: every reply reaches the client only after the hook
// has run for its line, whether the lines come one at a time or many in one
// write, the last of them unfinished.
TEST(BeforeRepliesTest, RunsForEachLineBeforeItsReplyIsOnTheWire)
{
    SplitServer split;
    std::atomic<int> handled{0};    // on the connection's thread
    std::atomic<int> published{0};  // handled, as of the hook's last run
    split.failure = [&handled](const std::string &) { handled.fetch_add(1); };
    // Slow, so that a hook that ran only once the replies were written would
    // be seen late.
    split.server.OnBeforeReplies = [&](TIdContext &) {
        const int now = handled.load();
        std::this_thread::sleep_for(2ms);
        published.store(now);
    };
    split.server.SetActive(true);
    TestClient client(split.Port());
    ASSERT_EQ(client.Receive(kGreeting.size()), kGreeting);

    int answered = 0;
    for (int i = 0; i < 3; ++i) {
        client.Send("lock-step\n");
        ASSERT_EQ(client.Receive(kOk.size()), kOk);
        EXPECT_GE(published.load(), ++answered);
    }
    constexpr int kBatch = 1000;
    client.Send(Repeat("in a batch\n", kBatch) + "half");
    for (int i = 0; i < kBatch; ++i) {
        ASSERT_EQ(client.Receive(kOk.size()), kOk);
        EXPECT_GE(published.load(), ++answered) << "reply " << answered;
    }
    client.Send(" done\n");
    ASSERT_EQ(client.Receive(kOk.size()), kOk);
    EXPECT_EQ(published.load(), ++answered);
    EXPECT_EQ(split.ReceivedCount(), std::size_t(answered));
}

TEST_F(LineProtocolTest, GreetingComesFirstEvenWhenTheClientSpeaksFirst)
{
    TestClient client(split.Port());
    client.Send("early\nearlier\n");
    EXPECT_EQ(client.Receive(kGreeting.size() + 2 * kOk.size()), kGreeting + kOk + kOk);
    EXPECT_EQ(split.Received(), (std::vector<std::string>{"early", "earlier"}));
}

TEST_F(LineProtocolTest, ALineInManySegmentsGetsOneReplyAfterItsLf)
{
    auto client = Connect();
    client->SendByteByByte("dribbled split");
    EXPECT_TRUE(client->StaysSilent(50ms));
    client->SendByteByByte("\r\n");
    EXPECT_EQ(client->Receive(kOk.size()), kOk);
    EXPECT_EQ(split.Received(), (std::vector<std::string>{"dribbled split"}));
}

struct OverLong {
    const char *name;
    std::string line;
    bool lf;
};

// The line itself is too long to print: its length before the line end, and
// the line end.
void PrintTo(const OverLong &o, std::ostream *os)
{
    const std::size_t end = o.line.ends_with("\r\n") ? 2 : o.line.ends_with('\n') ? 1 : 0;
    *os << o.line.size() - end << " bytes, then "
        << (end == 0 ? "no line end" : Quoted(o.line.substr(o.line.size() - end)));
}

class LineLengthTest : public LineProtocolTest, public testing::WithParamInterface<OverLong> {};

TEST_P(LineLengthTest, OverLongLineEndsTheConnectionWithoutAReply)
{
    auto client = Connect();
    client->Send("before\n" + GetParam().line);
    EXPECT_EQ(client->ReceiveUntilClosed(), std::optional<std::string>(kOk));
    EXPECT_EQ(split.Received(), (std::vector<std::string>{"before"}));
}

INSTANTIATE_TEST_SUITE_P(Limit,
                         LineLengthTest,
                         testing::Values(OverLong{"OneByteOverWithLf", std::string(16385, 'a') + "\n", true},
                                         OverLong{"LimitPlusCrLf", std::string(16384, 'a') + "\r\n", true},
                                         OverLong{"OneByteOverWithoutLf", std::string(16385, 'a'), false}),
                         [](const auto &testCase) { return testCase.param.name; });

TEST_F(LineProtocolTest, LineAtTheLimitIsAccepted)
{
    auto client = Connect();
    const std::string longest(16384, 'z');
    client->Send(longest + "\n" + std::string(16383, 'y') + "\r\n");
    EXPECT_EQ(client->Receive(2 * kOk.size()), kOk + kOk);
    EXPECT_EQ(split.Received(), (std::vector<std::string>{longest, std::string(16383, 'y')}));
}

TEST_F(LineProtocolTest, IdleConnectionStaysOpen)
{
    auto client = Connect();
    EXPECT_TRUE(client->StaysSilent(600ms));
    client->Send("after a pause\n");
    EXPECT_EQ(client->Receive(kOk.size()), kOk);
}

// A quiet spell gives back the connection's buffers once, with no line begun;
// the connection then reads on, however long the spell, and the next spell
// after a line is told again.
TEST(QuietSpellTest, IsToldOnceEachAndTheConnectionReadsOn)
{
    SplitServer split;
    std::atomic<int> quietSpells{0};
    split.server.OnIdle = [&quietSpells](TIdContext &) { quietSpells.fetch_add(1); };
    split.server.SetActive(true);
    TestClient client(split.Port());
    ASSERT_EQ(client.Receive(kGreeting.size()), kGreeting);
    // A spell begins a fifth of a second after the last byte.
    const auto longAfterAQuietSpell = 800ms;

    client.Send("first\n");
    ASSERT_EQ(client.Receive(kOk.size()), kOk);
    ASSERT_TRUE(Eventually([&] { return quietSpells.load() == 1; }));
    std::this_thread::sleep_for(longAfterAQuietSpell);
    EXPECT_EQ(quietSpells.load(), 1);

    // A line begun is a slow client, not an idle one; it ends whole.
    client.Send("be");
    std::this_thread::sleep_for(longAfterAQuietSpell);
    EXPECT_EQ(quietSpells.load(), 1);
    client.Send("gun\n");
    ASSERT_EQ(client.Receive(kOk.size()), kOk);
    ASSERT_TRUE(Eventually([&] { return quietSpells.load() == 2; }));

    client.Send("after it\n");
    ASSERT_EQ(client.Receive(kOk.size()), kOk);
    EXPECT_EQ(split.Received(), (std::vector<std::string>{"first", "begun", "after it"}));
}

// Connections that went quiet wait for their next line without a receive
// buffer: given back as they went quiet, it is taken again only once bytes
// come. Counted on glibc's heap, which a sanitizer replaces with its own.
TEST(QuietSpellTest, AQuietConnectionWaitsWithoutAReceiveBuffer)
{
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "counts glibc's own heap";
#else
    const auto heapInUse = [] { return mallinfo2().uordblks; };
    constexpr std::size_t kClients = 20;
    // Well below the 16 KiB a connection reads into, and above what the
    // rest of a connection and its client take (about 5 KiB).
    constexpr std::size_t kHeldByAQuietConnection = std::size_t{10} * 1024;
    SplitServer split;
    // When each connection, by number, was last told quiet. A slow machine
    // may let one go quiet before its line too.
    std::mutex spellsLock;
    std::map<std::uint32_t, std::chrono::steady_clock::time_point> lastSpell;
    split.server.OnIdle = [&](TIdContext &context) {
        std::lock_guard lock(spellsLock);
        lastSpell[context.Number()] = std::chrono::steady_clock::now();
    };
    split.server.SetActive(true);
    std::vector<std::unique_ptr<TestClient>> clients;
    std::vector<std::chrono::steady_clock::time_point> replied;
    clients.reserve(kClients);
    const std::size_t before = heapInUse();

    // One at a time, so that client c is connection c + 1.
    for (std::size_t c = 0; c < kClients; ++c) {
        clients.push_back(std::make_unique<TestClient>(split.Port()));
        ASSERT_EQ(clients.back()->Receive(kGreeting.size()), kGreeting);
        clients.back()->Send("a line\n");
        ASSERT_EQ(clients.back()->Receive(kOk.size()), kOk);
        replied.push_back(std::chrono::steady_clock::now());
    }
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(spellsLock);
        for (std::size_t c = 0; c < kClients; ++c) {
            const auto spell = lastSpell.find(static_cast<std::uint32_t>(c + 1));
            if (spell == lastSpell.end() || spell->second < replied[c]) {
                return false;
            }
        }
        return true;
    }));
    // Time for a buffer taken again after the spell was told to be taken.
    std::this_thread::sleep_for(100ms);
    const std::size_t after = heapInUse();
    EXPECT_LT(after, before + kClients * kHeldByAQuietConnection)
        << (after - before) / kClients << " bytes a connection";

    clients.front()->Send("after the quiet\n");
    EXPECT_EQ(clients.front()->Receive(kOk.size()), kOk);
    EXPECT_EQ(split.ReceivedCount(), kClients + 1);
#endif
}

TEST_F(LineProtocolTest, FragmentWithoutLfIsDroppedWhenTheClientCloses)
{
    auto client = Connect();
    client->Send("complete\nlast");
    client->HalfClose();
    EXPECT_EQ(client->ReceiveUntilClosed(), std::optional<std::string>(kOk));
    EXPECT_EQ(split.Received(), (std::vector<std::string>{"complete"}));
}

TEST_F(LineProtocolTest, LinesSentBeforeAResetAreAllHandedOn)
{
    {
        TestClient client(split.Port());
        std::string lines;
        for (int i = 0; i < 1000; ++i) {
            lines += "line " + std::to_string(i) + "\n";
        }
        client.Send(lines);
        client.Reset();
    }
    EXPECT_TRUE(Eventually([&] { return split.ReceivedCount() == 1000; })) << split.ReceivedCount();
    EXPECT_TRUE(Eventually([&] { return split.server.Contexts.Count() == 0; }));
    EXPECT_EQ(split.Received().back(), "line 999");
}

struct Failure {
    const char *name;
    std::string message;
    std::string reply;
};

void PrintTo(const Failure &f, std::ostream *os)
{
    *os << "message " << Quoted(f.message) << " -> " << Quoted(f.reply);
}

class FailingHandlerTest : public LineProtocolTest, public testing::WithParamInterface<Failure> {};

TEST_P(FailingHandlerTest, AnswersWithTheExceptionReplyAndGoesOn)
{
    split.failure = [](const std::string &line) {
        if (line == "fail") {
            throw std::runtime_error(GetParam().message);
        }
    };
    auto client = Connect();
    client->Send("fail\nnext\n");
    const std::string expected = GetParam().reply + kOk;
    EXPECT_EQ(client->Receive(expected.size()), expected);
    EXPECT_TRUE(client->StaysSilent(20ms));
    EXPECT_EQ(split.Received(), (std::vector<std::string>{"next"}));
}

INSTANTIATE_TEST_SUITE_P(Messages,
                         FailingHandlerTest,
                         testing::Values(Failure{"OneLine", "out of memory", "500 out of memory\r\n"},
                                         Failure{"TwoLines", "first\r\nsecond", "500-first\r\n500 second\r\n"},
                                         Failure{"EmptyMessage", "", "500 Unknown Internal Error\r\n"}),
                         [](const auto &testCase) { return testCase.param.name; });

// Hundreds of clients at once, pipelining: each gets exactly its own replies,
// and each client's lines reach the handler in the order it sent them.
TEST_F(LineProtocolTest, ManyClientsAtOnceEachKeepTheirOwnOrder)
{
    constexpr int kClients = 200;
    constexpr int kLines = 100;
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.push_back(Connect());
    }
    std::vector<std::jthread> senders;
    for (int c = 0; c < kClients; ++c) {
        senders.emplace_back([&, c] {
            std::string lines;
            for (int i = 0; i < kLines; ++i) {
                lines += std::to_string(c) + ":" + std::to_string(i) + "\n";
            }
            clients[c]->Send(lines);
        });
    }
    for (auto &client : clients) {
        EXPECT_EQ(client->Receive(kLines * kOk.size()), Repeat(kOk, kLines));
        EXPECT_TRUE(client->StaysSilent(1ms));
    }
    std::vector<int> next(kClients, 0);
    for (const std::string &line : split.Received()) {
        const int c = std::stoi(line.substr(0, line.find(':')));
        EXPECT_EQ(line, std::to_string(c) + ":" + std::to_string(next[c]));
        ++next[c];
    }
    EXPECT_EQ(next, std::vector<int>(kClients, kLines));
}

TEST_F(LineProtocolTest, HalfClosedClientStillGetsEveryCompleteLineHandedOn)
{
    auto client = Connect();
    client->Send("one\ntwo\nthree\npartial");
    client->HalfClose();
    ASSERT_TRUE(client->ReceiveUntilClosed().has_value());
    EXPECT_EQ(split.Received(), (std::vector<std::string>{"one", "two", "three"}));
}

}  // namespace
