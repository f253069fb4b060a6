// What the receiver tells of each connection: its number in the order of
// accepts, its peer, when it opened and closed and why, and when each of
// its lines was read; with two real clients over loopback.
#include "SplitServer.h"
#include "TestClient.h"

#include <vintrel_receiver/Context.h>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>

namespace {

using TClock = TIdContext::TClock;

const std::string kGreeting = "200 Welcome\r\n";
// The longest line the receiver takes, in bytes.
constexpr std::size_t kMaxLineLength = 16384;

struct TFacts {
    std::string PeerIP;
    std::uint16_t PeerPort = 0;
    TClock::time_point OpenedAt;
    bool Closed = false;
    TIdCloseReason Reason = TIdCloseReason::ServerClosed;
    TClock::time_point ClosedAt;
    std::vector<TClock::time_point> Lines;
};

// A split receiver that writes down what its events tell, by connection.
class TRecordingServer : public SplitServer {
public:
    TRecordingServer()
    {
        server.OnConnect = [this](TIdContext &context) {
            std::lock_guard lock(mutex_);
            TFacts &facts = facts_[context.Number()];
            facts.PeerIP = context.PeerIP();
            facts.PeerPort = context.PeerPort();
            facts.OpenedAt = context.OpenedAt();
        };
        server.OnDisconnect = [this](TIdContext &context) {
            std::lock_guard lock(mutex_);
            TFacts &facts = facts_[context.Number()];
            facts.Closed = true;
            facts.Reason = context.CloseReason();
            facts.ClosedAt = context.ClosedAt();
        };
        server.CommandHandlers[0].OnCommand = [this](TIdCommand &command) {
            std::lock_guard lock(mutex_);
            facts_[command.Context.Number()].Lines.push_back(command.Context.LineArrivedAt());
        };
    }

    // Connection threads report their end while the server switches off,
    // so it goes off while what they write into still exists.
    ~TRecordingServer() { server.SetActive(false); }

    std::map<std::uint32_t, TFacts> Facts() const
    {
        std::lock_guard lock(mutex_);
        return facts_;
    }

    bool ClosedCount(std::size_t count) const
    {
        std::lock_guard lock(mutex_);
        return std::count_if(facts_.begin(), facts_.end(), [](const auto &entry) { return entry.second.Closed; }) ==
               static_cast<std::ptrdiff_t>(count);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::uint32_t, TFacts> facts_;
};

std::uint16_t LocalPort(const TestClient &client)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(client.Handle(), reinterpret_cast<sockaddr *>(&address), &size);
    return ntohs(address.sin_port);
}

// How the second client ends its connection, and what the receiver says.
struct TEnding {
    const char *Name;
    TIdCloseReason Reason;
};

std::ostream &operator<<(std::ostream &out, const TEnding &ending)
{
    return out << ending.Name;
}

class ConnectionFacts : public testing::TestWithParam<TEnding> {};

TEST_P(ConnectionFacts, NumbersPeersTimesAndCloseReasonsOfTwoClients)
{
    TRecordingServer split;
    split.server.Bindings = {{TIdIPVersion::Id_IPv4, "127.0.0.1", 0}};
    const TClock::time_point before = TClock::now();
    split.server.SetActive(true);

    // Accepted one after the other: numbered in that order.
    TestClient first(split.Port());
    ASSERT_EQ(first.Receive(kGreeting.size()), kGreeting);
    TestClient second(split.Port());
    ASSERT_EQ(second.Receive(kGreeting.size()), kGreeting);
    const std::uint16_t firstPort = LocalPort(first);
    const std::uint16_t secondPort = LocalPort(second);
    first.Send("one\r\n");
    ASSERT_EQ(first.Receive(8), "200 Ok\r\n");
    second.Send("two\r\nthree\r\n");
    ASSERT_EQ(second.Receive(16), "200 Ok\r\n200 Ok\r\n");

    // The first leaves in an orderly way; the second as the case says.
    first.HalfClose();
    ASSERT_TRUE(Eventually([&] { return split.ClosedCount(1); }));
    switch (GetParam().Reason) {
    case TIdCloseReason::ClientClosed:
        second.HalfClose();
        break;
    case TIdCloseReason::Reset:
        second.Reset();
        break;
    case TIdCloseReason::LineTooLong:
        second.Send(std::string(kMaxLineLength + 1, 'x'));
        break;
    case TIdCloseReason::ServerClosed:
        split.server.SetActive(false);
        break;
    case TIdCloseReason::ToolReset:
        split.server.EndConnection(2, TIdEnding::Reset);
        break;
    }
    ASSERT_TRUE(Eventually([&] { return split.ClosedCount(2); }));
    const TClock::time_point after = TClock::now();

    const std::map<std::uint32_t, TFacts> facts = split.Facts();
    ASSERT_EQ(facts.size(), 2u);
    const TFacts &one = facts.at(1);
    const TFacts &two = facts.at(2);
    EXPECT_EQ(one.PeerIP, "127.0.0.1");
    EXPECT_EQ(two.PeerIP, "127.0.0.1");
    EXPECT_EQ(one.PeerPort, firstPort);
    EXPECT_EQ(two.PeerPort, secondPort);
    EXPECT_EQ(one.Reason, TIdCloseReason::ClientClosed);
    EXPECT_EQ(two.Reason, GetParam().Reason);
    ASSERT_EQ(one.Lines.size(), 1u);
    ASSERT_EQ(two.Lines.size(), 2u);

    // Every time in the order things happened, and within the test.
    EXPECT_LE(before, one.OpenedAt);
    EXPECT_LE(one.OpenedAt, two.OpenedAt);
    EXPECT_LE(one.OpenedAt, one.Lines[0]);
    EXPECT_LE(one.Lines[0], one.ClosedAt);
    EXPECT_LE(two.OpenedAt, two.Lines[0]);
    EXPECT_LE(two.Lines[0], two.Lines[1]);
    EXPECT_LE(two.Lines[1], two.ClosedAt);
    EXPECT_LE(one.ClosedAt, two.ClosedAt);
    EXPECT_LE(two.ClosedAt, after);
}

INSTANTIATE_TEST_SUITE_P(Endings,
                         ConnectionFacts,
                         testing::Values(TEnding{"ClientClosed", TIdCloseReason::ClientClosed},
                                         TEnding{"Reset", TIdCloseReason::Reset},
                                         TEnding{"LineTooLong", TIdCloseReason::LineTooLong},
                                         TEnding{"ServerClosed", TIdCloseReason::ServerClosed},
                                         TEnding{"ToolReset", TIdCloseReason::ToolReset}),
                         [](const testing::TestParamInfo<TEnding> &ending) { return std::string(ending.param.Name); });

TEST(ConnectionFactsLineTimes, ALineIsTimedByTheReadThatCompletedIt)
{
    TRecordingServer split;
    split.server.Bindings = {{TIdIPVersion::Id_IPv4, "127.0.0.1", 0}};
    split.server.SetActive(true);
    TestClient client(split.Port());
    ASSERT_EQ(client.Receive(kGreeting.size()), kGreeting);

    // Two lines and the start of a third in one write, the third's end later.
    client.Send("a\nb\nc");
    ASSERT_EQ(client.Receive(16), "200 Ok\r\n200 Ok\r\n");
    constexpr auto kLater = std::chrono::milliseconds(30);
    std::this_thread::sleep_for(kLater);
    client.Send("\n");
    ASSERT_EQ(client.Receive(8), "200 Ok\r\n");

    const std::vector<TClock::time_point> lines = split.Facts().at(1).Lines;
    ASSERT_EQ(lines.size(), 3u);
    // The lines of one read arrived together; the third came with the read
    // that brought its end.
    EXPECT_EQ(lines[0], lines[1]);
    EXPECT_GE(lines[2] - lines[1], kLater);
}

TEST(ConnectionFactsNumbering, NumbersGoOnAcrossReactivation)
{
    TRecordingServer split;
    split.server.Bindings = {{TIdIPVersion::Id_IPv4, "127.0.0.1", 0}};
    split.server.SetActive(true);
    {
        TestClient client(split.Port());
        ASSERT_EQ(client.Receive(kGreeting.size()), kGreeting);
    }
    ASSERT_TRUE(Eventually([&] { return split.ClosedCount(1); }));
    split.server.SetActive(false);
    split.server.Bindings[0].Port = 0;
    split.server.SetActive(true);
    TestClient client(split.Port());
    ASSERT_EQ(client.Receive(kGreeting.size()), kGreeting);
    ASSERT_TRUE(Eventually([&] { return split.Facts().count(2) == 1; }));
}

}  // namespace
