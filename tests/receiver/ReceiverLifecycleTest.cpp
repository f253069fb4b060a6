// Switching the receiver on and off: what it listens on, how it fails to
// start, and that switching off closes every connection and ends every thread.
#include "Replies.h"
#include "SplitServer.h"
#include "TestClient.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A socket that holds a port, as another program on the machine would.
class PortHolder {
public:
    PortHolder(std::uint16_t port, bool ipv6)
    {
        fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        int result = -1;
        if (ipv6) {
            const int on = 1;
            ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(port);
            address.sin6_addr = in6addr_any;
            result = ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        } else {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            result = ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        }
        EXPECT_EQ(result, 0) << "could not hold the port for the test";
        ::listen(fd_, 1);
    }
    ~PortHolder() { ::close(fd_); }

private:
    int fd_ = -1;
};

TEST(ReceiverLifecycle, ListensOnIPv4AndIPv6AndGreetsOnBoth)
{
    SplitServer split;
    split.server.SetActive(true);
    ASSERT_TRUE(split.server.Active());
    ASSERT_EQ(split.server.Bindings.size(), 2u) << "this machine has IPv6; expected both bindings";
    EXPECT_EQ(split.server.Bindings[0].IPVersion, TIdIPVersion::Id_IPv4);
    EXPECT_EQ(split.server.Bindings[1].IPVersion, TIdIPVersion::Id_IPv6);

    TestClient v4(split.Port(0));
    TestClient v6(split.Port(1), true);
    EXPECT_EQ(v4.Receive(kGreeting.size()), kGreeting);
    EXPECT_EQ(v6.Receive(kGreeting.size()), kGreeting);

    // Switching on again changes nothing.
    split.server.SetActive(true);
    v4.Send("still here\n");
    EXPECT_EQ(v4.Receive(kOk.size()), kOk);
}

// A free port is one port: a client of either family finds the tool on the
// port the first binding got. Given addresses are listened on alone.
TEST(ReceiverLifecycle, FreePortIsOnePortForEveryBinding)
{
    SplitServer every;
    every.server.SetActive(true);
    ASSERT_EQ(every.server.Bindings.size(), 2u) << "this machine has IPv6; expected both bindings";
    EXPECT_NE(every.Port(0), 0);
    EXPECT_EQ(every.Port(1), every.Port(0));
    TestClient v6(every.Port(0), true);
    EXPECT_EQ(v6.Receive(kGreeting.size()), kGreeting);

    SplitServer loopback;
    loopback.server.Bindings = {{TIdIPVersion::Id_IPv4, "127.0.0.1", 0}, {TIdIPVersion::Id_IPv6, "::1", 0}};
    loopback.server.SetActive(true);
    EXPECT_EQ(loopback.Port(1), loopback.Port(0));
    TestClient v4(loopback.Port(0));
    EXPECT_EQ(v4.Receive(kGreeting.size()), kGreeting);
}

// An address that is not the machine's is no port taken: the failure says
// what the system said.
TEST(ReceiverLifecycle, AddressNotOfThisMachineFailsAsSuch)
{
    SplitServer split;
    // TEST-NET-1, never a local address.
    split.server.Bindings = {{TIdIPVersion::Id_IPv4, "192.0.2.1", 0}};
    EXPECT_THROW(split.server.SetActive(true), EIdSocketError);
    EXPECT_FALSE(split.server.Active());
}

TEST(ReceiverLifecycle, BindsTheDefaultPortOnBothFamilies)
{
    const std::uint16_t port = FreePort();
    SplitServer split(port);
    split.server.SetActive(true);
    EXPECT_EQ(split.Port(0), port);
    EXPECT_EQ(split.Port(1), port);
    EXPECT_TRUE(TestClient::CanConnect(port, false));
    EXPECT_TRUE(TestClient::CanConnect(port, true));
}

struct TakenPort {
    const char *name;
    bool ipv6;
};

void PrintTo(const TakenPort &t, std::ostream *os)
{
    *os << (t.ipv6 ? "IPv6-only" : "IPv4") << " socket holds the port";
}

class PortTakenTest : public testing::TestWithParam<TakenPort> {};

TEST_P(PortTakenTest, ActivationFailsAsAWholeAndLeavesNothingBehind)
{
    const std::size_t threadsBefore = ProcessThreadCount();
    const std::uint16_t port = FreePort();
    PortHolder holder(port, GetParam().ipv6);

    SplitServer split(port);
    try {
        split.server.SetActive(true);
        FAIL() << "activation should have failed";
    } catch (const EIdCouldNotBindSocket &failure) {
        EXPECT_STREQ(failure.what(), "Could not bind socket. Address and port are already in use.");
    }
    EXPECT_FALSE(split.server.Active());
    EXPECT_EQ(ProcessThreadCount(), threadsBefore);
    // The family that was free is not left bound or listening.
    EXPECT_FALSE(TestClient::CanConnect(port, !GetParam().ipv6));
    PortHolder freeAgain(port, !GetParam().ipv6);
}

INSTANTIATE_TEST_SUITE_P(Families,
                         PortTakenTest,
                         testing::Values(TakenPort{"IPv4", false}, TakenPort{"IPv6Only", true}),
                         [](const auto &testCase) { return testCase.param.name; });

TEST(ReceiverLifecycle, SecondReceiverOnTheSamePortFails)
{
    SplitServer first;
    first.server.SetActive(true);
    SplitServer second(first.Port());
    EXPECT_THROW(second.server.SetActive(true), EIdCouldNotBindSocket);
    EXPECT_FALSE(second.server.Active());
    TestClient client(first.Port());
    EXPECT_EQ(client.Receive(kGreeting.size()), kGreeting);
}

TEST(ReceiverLifecycle, ReopensAtOnceAfterClosingWithClientsConnected)
{
    const std::uint16_t port = FreePort();
    {
        SplitServer first(port);
        first.server.SetActive(true);
        TestClient client(port);
        client.Send("line\n");
        EXPECT_EQ(client.Receive(kGreeting.size() + kOk.size()), kGreeting + kOk);
        first.server.SetActive(false);
    }
    SplitServer again(port);
    EXPECT_NO_THROW(again.server.SetActive(true));
    TestClient client(port);
    EXPECT_EQ(client.Receive(kGreeting.size()), kGreeting);
}

TEST(ReceiverLifecycle, EveryClientGetsAThreadAndDeactivationEndsThemAll)
{
    const std::size_t threadsBefore = ProcessThreadCount();
    SplitServer split;
    split.server.SetActive(true);
    // A sanitizer's runtime may start a thread of its own with the first
    // thread made, so later counts are taken against this one.
    const std::size_t listening = ProcessThreadCount();
    EXPECT_GE(listening, threadsBefore + split.server.Bindings.size());

    constexpr std::size_t kClients = 300;
    std::vector<std::unique_ptr<TestClient>> clients;
    // Each greeted before the next connects, so that none waits on the
    // system's retries behind a full listen backlog.
    for (std::size_t i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<TestClient>(split.Port()));
        ASSERT_EQ(clients.back()->Receive(kGreeting.size()), kGreeting);
    }
    EXPECT_EQ(split.server.ConnectionThreadCount(), kClients);
    EXPECT_EQ(split.server.Contexts.Count(), kClients);
    EXPECT_EQ(ProcessThreadCount(), listening + kClients);

    split.server.SetActive(false);
    EXPECT_FALSE(split.server.Active());
    EXPECT_EQ(split.server.ConnectionThreadCount(), 0u);
    EXPECT_EQ(split.server.Contexts.Count(), 0u);
    EXPECT_EQ(ProcessThreadCount(), listening - split.server.Bindings.size());
    // Each client sees its connection closed, with nothing written first.
    for (auto &client : clients) {
        EXPECT_EQ(client->ReceiveUntilClosed(2s), std::optional<std::string>(""));
    }
    EXPECT_FALSE(TestClient::CanConnect(split.Port()));
}

TEST(ReceiverLifecycle, DeactivationWakesAThreadBlockedWritingToAClientThatNeverReads)
{
    SplitServer split;
    split.server.SetActive(true);
    TestClient stuck(split.Port());
    // Send until the receiver's replies have filled both socket buffers and
    // its thread waits in a write that cannot finish.
    std::jthread sender([&stuck] {
        std::string chunk;
        for (int i = 0; i < 4096; ++i) {
            chunk += "a\n";
        }
        try {
            for (int i = 0; i < 2000; ++i) {
                stuck.Send(chunk);
            }
        } catch (const std::runtime_error &) {
            // The receiver closed the connection.
        }
    });
    TestClient other(split.Port());
    other.Send("served\n");
    EXPECT_EQ(other.Receive(kGreeting.size() + kOk.size()), kGreeting + kOk);
    // Blocked: no more lines are taken in.
    std::size_t seen = 0;
    ASSERT_TRUE(Eventually(
        [&] {
            const std::size_t now = split.ReceivedCount();
            const bool stalled = now > 0 && now == seen;
            seen = now;
            std::this_thread::sleep_for(100ms);
            return stalled;
        },
        30s));

    split.server.SetActive(false);
    EXPECT_EQ(split.server.ConnectionThreadCount(), 0u);
    ::shutdown(stuck.Handle(), SHUT_RDWR);
}

TEST(ReceiverLifecycle, AClientThatClosesLeavesContexts)
{
    SplitServer split;
    split.server.SetActive(true);
    {
        TestClient client(split.Port());
        EXPECT_EQ(client.Receive(kGreeting.size()), kGreeting);
        EXPECT_EQ(split.server.Contexts.Count(), 1u);
    }
    EXPECT_TRUE(Eventually([&] { return split.server.Contexts.Count() == 0; }));
    EXPECT_TRUE(Eventually([&] { return split.server.ConnectionThreadCount() == 0; }));
}

TEST(ReceiverLifecycle, SwitchingOffWhenOffChangesNothing)
{
    SplitServer split;
    EXPECT_NO_THROW(split.server.SetActive(false));
    split.server.SetActive(true);
    split.server.SetActive(false);
    EXPECT_NO_THROW(split.server.SetActive(false));
    EXPECT_FALSE(split.server.Active());
}

}  // namespace

// Reading held back: lines wait unanswered and unhanded in the connection,
// then all of them go on, in order, once the pause is released; and a held
// connection does not hold up switching the receiver off.
TEST(ReceiverLifecycle, ReadPauseHoldsEveryLineBackUntilReleased)
{
    constexpr unsigned kReason = 1;
    SplitServer split;
    split.server.SetActive(true);
    TestClient client(split.Port());
    ASSERT_EQ(client.Receive(kGreeting.size()), kGreeting);

    split.server.ReadPause.Hold(kReason);
    client.Send("one\r\ntwo\r\n");
    EXPECT_TRUE(client.StaysSilent(300ms));
    EXPECT_EQ(split.ReceivedCount(), 0u);

    split.server.ReadPause.Release(kReason);
    EXPECT_EQ(client.Receive(16), "200 Ok\r\n200 Ok\r\n");
    EXPECT_EQ(split.Received(), (std::vector<std::string>{"one", "two"}));
}

// Held for streaming connections only: a client that waits for each reply
// goes on being answered while one with lines queued behind each other waits.
TEST(ReceiverLifecycle, ReadPauseForStreamsSparesAClientThatWaitsForEachReply)
{
    constexpr unsigned kReason = 1;
    SplitServer split;
    split.server.SetActive(true);
    TestClient streaming(split.Port());
    TestClient lockStep(split.Port());
    ASSERT_EQ(streaming.Receive(kGreeting.size()), kGreeting);
    ASSERT_EQ(lockStep.Receive(kGreeting.size()), kGreeting);

    split.server.ReadPause.Hold(kReason, TIdReadPause::TWhom::StreamingConnections);
    streaming.Send("s1\r\ns2\r\ns3\r\n");
    for (const char *line : {"a\r\n", "b\r\n", "c\r\n"}) {
        lockStep.Send(line);
        EXPECT_EQ(lockStep.Receive(kOk.size()), kOk);
    }
    EXPECT_TRUE(streaming.StaysSilent(200ms));

    split.server.ReadPause.Release(kReason);
    EXPECT_EQ(streaming.Receive(24), "200 Ok\r\n200 Ok\r\n200 Ok\r\n");
    EXPECT_EQ(split.Received(), (std::vector<std::string>{"a", "b", "c", "s1", "s2", "s3"}));
}

// Held streams are let go a few at a time, each letting the next go when
// its turn is over; every one of them goes on after a single release.
TEST(ReceiverLifecycle, EveryHeldStreamGoesOnAfterOneRelease)
{
    constexpr unsigned kReason = 1;
    constexpr std::size_t kStreams = 40;
    SplitServer split;
    split.server.SetActive(true);
    std::vector<std::unique_ptr<TestClient>> streams;
    for (std::size_t i = 0; i < kStreams; ++i) {
        streams.push_back(std::make_unique<TestClient>(split.Port()));
        ASSERT_EQ(streams.back()->Receive(kGreeting.size()), kGreeting);
    }

    split.server.ReadPause.Hold(kReason, TIdReadPause::TWhom::StreamingConnections);
    for (auto &stream : streams) {
        stream->Send("one\r\ntwo\r\nthree\r\n");
    }
    EXPECT_TRUE(streams.back()->StaysSilent(200ms));
    EXPECT_EQ(split.ReceivedCount(), 0U);

    split.server.ReadPause.Release(kReason);
    for (std::size_t i = 0; i < kStreams; ++i) {
        EXPECT_EQ(streams[i]->Receive(3 * kOk.size()), kOk + kOk + kOk) << "stream " << i;
    }
    EXPECT_EQ(split.ReceivedCount(), std::size_t{3} * kStreams);
}

// A stream held for its backlog just as it reaches the last line of a read
// is still a stream, though nothing more waits behind that line for the
// moment: lines that came together are held together.
TEST(ReceiverLifecycle, ReadPauseForStreamsHoldsTheLastLineOfARead)
{
    constexpr unsigned kReason = 1;
    SplitServer split;
    split.failure = [&split](const std::string &line) {
        if (line == "s1") {
            split.server.ReadPause.Hold(kReason, TIdReadPause::TWhom::StreamingConnections);
        }
    };
    split.server.SetActive(true);
    TestClient streaming(split.Port());
    ASSERT_EQ(streaming.Receive(kGreeting.size()), kGreeting);

    streaming.Send("s1\r\ns2\r\n");
    EXPECT_EQ(streaming.Receive(kOk.size()), kOk);
    EXPECT_TRUE(streaming.StaysSilent(200ms));
    EXPECT_EQ(split.Received(), (std::vector<std::string>{"s1"}));

    split.server.ReadPause.Release(kReason);
    EXPECT_EQ(streaming.Receive(kOk.size()), kOk);
    EXPECT_EQ(split.Received(), (std::vector<std::string>{"s1", "s2"}));
}

// A client that waits for each reply is spared only for its share: past
// kLinesWhileStreamsHeld lines while the streams are held it waits with them,
// and the next time they are held it is spared again.
TEST(ReceiverLifecycle, ReadPauseForStreamsHoldsALockStepClientPastItsShare)
{
    constexpr unsigned kReason = 1;
    constexpr unsigned kShare = TIdReadPause::kLinesWhileStreamsHeld;
    SplitServer split;
    split.server.SetActive(true);
    TestClient lockStep(split.Port());
    ASSERT_EQ(lockStep.Receive(kGreeting.size()), kGreeting);

    for (int episode = 0; episode < 2; ++episode) {
        split.server.ReadPause.Hold(kReason, TIdReadPause::TWhom::StreamingConnections);
        for (unsigned i = 0; i < kShare; ++i) {
            lockStep.Send("spared\r\n");
            EXPECT_EQ(lockStep.Receive(kOk.size()), kOk) << "episode " << episode << ", line " << i;
        }
        lockStep.Send("held\r\n");
        EXPECT_TRUE(lockStep.StaysSilent(200ms)) << "episode " << episode;
        split.server.ReadPause.Release(kReason);
        EXPECT_EQ(lockStep.Receive(kOk.size()), kOk) << "episode " << episode;
    }
    EXPECT_EQ(split.ReceivedCount(), 2 * (kShare + 1));
}

TEST(ReceiverLifecycle, SwitchingOffWakesConnectionsHeldByReadPause)
{
    SplitServer split;
    split.server.SetActive(true);
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(std::make_unique<TestClient>(split.Port()));
        ASSERT_EQ(clients.back()->Receive(kGreeting.size()), kGreeting);
    }
    split.server.ReadPause.Hold(2);
    for (auto &client : clients) {
        client->Send("held\r\n");
    }

    const auto start = std::chrono::steady_clock::now();
    split.server.SetActive(false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "a held connection kept the receiver from closing";
    EXPECT_EQ(split.server.ConnectionThreadCount(), 0u);
    for (auto &client : clients) {
        EXPECT_EQ(client->ReceiveUntilClosed(), std::string());
    }
}
