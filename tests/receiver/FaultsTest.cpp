// The faults the receiver makes on purpose, each tried with a real loopback
// client: what the client sees on the wire, and that every line it sent is
// still handed on, once and in order.
#include "Replies.h"
#include "SplitServer.h"
#include "TestClient.h"

#include <vintrel_receiver/Faults.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A refused client reads this in place of the greeting, and then the end of the stream.
const std::string kTooMany = "300 Too many connections. Try again later.\r\n";

// Builds the exact bytes a client must read when count lines were answered, so that a missing,
// extra or damaged reply fails a plain string comparison. For a count of 0 it is empty.
std::string Replies(std::size_t count)
{
    std::string replies;
    for (std::size_t i = 0; i < count; ++i) {
        replies += kOk;
    }
    return replies;
}

// The pieces in which bytes arrive, each read after a short sleep.
std::vector<std::string> ReadPieces(TestClient &client, std::size_t count)
{
    std::vector<std::string> pieces;
    std::size_t got = 0;
    while (got < count) {
        // Bytes that arrive during the sleep are taken together as one piece, so the number of
        // pieces depends on timing, while their joined content does not.
        std::this_thread::sleep_for(1ms);
        std::string piece = client.Receive(1, 5s);
        // Nothing came in time: the pieces so far go back to the caller, whose comparison then
        // fails instead of this loop running on.
        if (piece.empty()) {
            break;
        }
        char more[64];
        // Takes what else is already there, without waiting. The one byte in piece is not yet in
        // got, hence the - 1: with count 8 and got 7 the limit is 0, recv returns 0 and nothing is
        // appended, so bytes after count stay in the socket.
        const ssize_t extra = ::recv(client.Handle(), more, std::min(sizeof more, count - got - 1), MSG_DONTWAIT);
        if (extra > 0) {
            piece.append(more, static_cast<std::size_t>(extra));
        }
        got += piece.size();
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

// What the client reads until the connection ends: the bytes, and the error
// that ended it (0: the end of the stream).
struct TEnd {
    std::string bytes;
    int error = -1;  // still open when the time ran out
};

// Reads in poll slices of 100 ms so that the deadline is looked at even when nothing arrives.
// Bytes read before a reset are kept, so a test can check both what came and how it ended. When
// the 10 s run out, error stays -1, which matches neither 0 nor ECONNRESET.
TEnd ReadUntilEnd(TestClient &client)
{
    TEnd end;
    const auto deadline = Clock::now() + 10s;
    char chunk[4096];
    while (Clock::now() < deadline) {
        // Only POLLIN is asked for, but poll reports errors and hang-ups regardless, so a reset
        // wakes it too and the recv below fetches the error.
        pollfd readable{client.Handle(), POLLIN, 0};
        if (::poll(&readable, 1, 100) <= 0) {
            continue;
        }
        const ssize_t got = ::recv(client.Handle(), chunk, sizeof chunk, 0);
        if (got > 0) {
            end.bytes.append(chunk, static_cast<std::size_t>(got));
            continue;
        }
        end.error = got == 0 ? 0 : errno;
        return end;
    }
    return end;
}

// The server is already active when a test body begins, so the faults are set on a running
// receiver, some before a client connects and some while it is connected.
class FaultsTest : public testing::Test {
protected:
    void SetUp() override { split.server.SetActive(true); }

    // Leaves the greeting unread, since several tests check how the greeting itself is delayed,
    // cut up or replaced by a refusal.
    std::unique_ptr<TestClient> Connect()
    {
        auto client = std::make_unique<TestClient>(split.Port());
        return client;
    }

    SplitServer split;
    // Refers to a part of split and so must stay declared after it: members are initialised in the
    // order of their declaration.
    TIdFaults &faults = split.server.Faults;
};

TEST_F(FaultsTest, DelayedRepliesComeAtLeastTheDelayLaterAndInOrder)
{
    constexpr auto kDelay = 150ms;
    faults.SetReplyDelay(kDelay);
    // Taken before connecting, so the measured span includes the whole wait. A slow machine can
    // only lengthen it and cannot make the check below fail.
    const auto connected = Clock::now();
    auto client = Connect();
    ASSERT_EQ(client->Receive(kGreeting.size()), kGreeting);
    EXPECT_GE(Clock::now() - connected, kDelay);

    // One line at a time, each answered no sooner than the delay.
    for (int i = 0; i < 3; ++i) {
        const auto sent = Clock::now();
        client->Send("lockstep " + std::to_string(i) + "\r\n");
        ASSERT_EQ(client->Receive(kOk.size()), kOk);
        EXPECT_GE(Clock::now() - sent, kDelay);
    }
    // Lines that stream: handed on at once, answered later, all of them.
    const auto streamed = Clock::now();
    for (int i = 0; i < 20; ++i) {
        client->Send("stream " + std::to_string(i) + "\r\n");
    }
    // 3 lockstep lines and 20 streamed ones. The handler has them all whether or not their replies
    // have gone out yet.
    ASSERT_TRUE(Eventually([&] { return split.ReceivedCount() == 23; }));
    ASSERT_EQ(client->Receive(20 * kOk.size()), Replies(20));
    EXPECT_GE(Clock::now() - streamed, kDelay);
    const std::vector<std::string> received = split.Received();
    for (int i = 0; i < 20; ++i) {
        // The first three entries are the lockstep lines, so streamed line i is at 3 + i.
        EXPECT_EQ(received[3 + i], "stream " + std::to_string(i));
    }
}

TEST_F(FaultsTest, HeldRepliesGoOnlyOnceLetGoAllOfThemAndTheLinesBefore)
{
    faults.SetHoldReplies(true);
    auto client = Connect();
    ASSERT_EQ(client->Receive(kGreeting.size()), kGreeting);  // the greeting is not held
    client->Send("one\r\ntwo\r\n");
    client->Send("three\r\n");
    ASSERT_TRUE(Eventually([&] { return split.ReceivedCount() == 3; }));
    // All three lines have been handled by now, so the silence shows replies being held and not
    // lines still on their way.
    EXPECT_TRUE(client->StaysSilent(300ms));

    faults.SetHoldReplies(false);
    EXPECT_EQ(client->Receive(3 * kOk.size()), Replies(3));
    EXPECT_EQ(split.Received(), (std::vector<std::string>{"one", "two", "three"}));
    // After the let-go, a line is answered at once again.
    client->Send("four\r\n");
    EXPECT_EQ(client->Receive(kOk.size()), kOk);
    // A reply sent twice, at the let-go or after it, would show up here.
    EXPECT_TRUE(client->StaysSilent(100ms));
}

TEST_F(FaultsTest, StoppedReadingFillsTheClientsBufferUntilLetGo)
{
    auto client = Connect();
    ASSERT_EQ(client->Receive(kGreeting.size()), kGreeting);
    faults.SetStopReading(true);
    // A small send buffer makes the client's socket fill up after fewer lines.
    constexpr int kSmall = 4096;
    ::setsockopt(client->Handle(), SOL_SOCKET, SO_SNDBUF, &kSmall, sizeof kSmall);

    // Lines until the client's socket takes no more.
    std::string pending;
    // next numbers the lines as they are made up, sent counts those whose line end the socket
    // took. They differ by what is still in pending.
    std::uint64_t next = 0;
    std::uint64_t sent = 0;
    // Writes until the socket would block, which gives true; another send error gives false. What
    // was not taken stays in pending, so a later call goes on in the middle of a line if need be.
    const auto fill = [&] {
        for (;;) {
            if (pending.empty()) {
                for (int i = 0; i < 64; ++i) {
                    pending += "line " + std::to_string(next++) + "\n";
                }
            }
            const ssize_t wrote = ::send(client->Handle(), pending.data(), pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (wrote <= 0) {
                return errno == EAGAIN || errno == EWOULDBLOCK;
            }
            for (std::size_t i = 0; i < static_cast<std::size_t>(wrote); ++i) {
                sent += pending[i] == '\n' ? 1 : 0;
            }
            pending.erase(0, static_cast<std::size_t>(wrote));
        }
    };
    ASSERT_TRUE(fill());
    // The rows stop: none comes in a while, and the socket stays full.
    std::this_thread::sleep_for(100ms);
    // Read only after a pause, because lines the receiver had already taken in may still reach the
    // handler just after reading is stopped.
    const std::size_t stoppedAt = split.ReceivedCount();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(split.ReceivedCount(), stoppedAt);
    // Some lines the socket took have not been handled: they wait in buffers between client and
    // handler, and must all come out after the let-go.
    EXPECT_LT(stoppedAt, sent);
    ASSERT_TRUE(fill());

    faults.SetStopReading(false);
    std::string replies;
    // Reads replies while waiting, so that they do not pile up unread and hold the receiver back
    // in turn. A line cut off at the end of what was sent is not in sent, and no reply is expected
    // for it.
    ASSERT_TRUE(Eventually([&] {
        replies += client->Receive(1, 10ms);
        char chunk[65536];
        const ssize_t got = ::recv(client->Handle(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0) {
            replies.append(chunk, static_cast<std::size_t>(got));
        }
        return split.ReceivedCount() == sent && replies.size() == sent * kOk.size();
    }));
    EXPECT_EQ(replies, Replies(sent));
    const std::vector<std::string> received = split.Received();
    // Line i carries the number i, so a lost, repeated or swapped line shows at the first index
    // where it matters.
    for (std::size_t i = 0; i < received.size(); ++i) {
        ASSERT_EQ(received[i], "line " + std::to_string(i));
    }
}

TEST_F(FaultsTest, RepliesByteByByteArriveInPiecesAndExact)
{
    faults.SetFragmentReplies(true);
    auto client = Connect();
    const std::vector<std::string> pieces = ReadPieces(*client, kGreeting.size());
    std::string greeting;
    for (const std::string &piece : pieces) {
        greeting += piece;
    }
    EXPECT_EQ(greeting, kGreeting);
    // Single bytes may still join up on the way, so more than one piece is all that can be asked
    // for, not one piece per byte.
    EXPECT_GT(pieces.size(), 1u);

    client->Send("x\r\n");
    std::string reply;
    for (const std::string &piece : ReadPieces(*client, kOk.size())) {
        reply += piece;
    }
    EXPECT_EQ(reply, kOk);
}

TEST_F(FaultsTest, RefusedClientsGetTheRefusalThenTheEndWhileOthersGoOn)
{
    // Greeted before refusing begins, to show below that refusal touches new clients and leaves
    // open connections alone.
    auto connected = Connect();
    ASSERT_EQ(connected->Receive(kGreeting.size()), kGreeting);
    faults.SetRefuseClients(true);
    for (int i = 0; i < 3; ++i) {
        auto refused = Connect();
        EXPECT_EQ(refused->ReceiveUntilClosed(), kTooMany);
    }
    connected->Send("still here\r\n");
    EXPECT_EQ(connected->Receive(kOk.size()), kOk);

    faults.SetRefuseClients(false);
    auto welcome = Connect();
    EXPECT_EQ(welcome->Receive(kGreeting.size()), kGreeting);
}

struct TEndCase {
    const char *name;
    TIdEnding how;
    bool withDelay;
};

// Takes the parameter through WithParamInterface, as FaultsTest is already a testing::Test and
// TestWithParam would bring in a second one.
class EndAfterLinesTest : public FaultsTest, public testing::WithParamInterface<TEndCase> {};

TEST_P(EndAfterLinesTest, EndsRightAfterTheReplyToTheNthLineWithEveryLineHandedOn)
{
    constexpr std::uint64_t kLines = 3;
    if (GetParam().how == TIdEnding::Close) {
        faults.SetCloseAfterLines(kLines);
    } else {
        faults.SetResetAfterLines(kLines);
    }
    if (GetParam().withDelay) {
        faults.SetReplyDelay(50ms);
    }
    // Each round uses a new connection and ends at its own third line, so the count must start
    // afresh with every connection.
    for (int round = 0; round < 3; ++round) {
        auto client = Connect();
        ASSERT_EQ(client->Receive(kGreeting.size()), kGreeting);
        client->Send("a\r\n");
        ASSERT_EQ(client->Receive(kOk.size()), kOk);
        // The N-th line comes with one more behind it, which is never handled.
        client->Send("b\r\nc\r\nd\r\n");
        const TEnd end = ReadUntilEnd(*client);
        // The reply to "a" has been read already, which leaves those to "b" and "c". They must
        // arrive before the end, also when replies are delayed.
        EXPECT_EQ(end.bytes, Replies(2));
        EXPECT_EQ(end.error, GetParam().how == TIdEnding::Close ? 0 : ECONNRESET);
    }
    const std::vector<std::string> abc{"a", "b", "c"};
    std::vector<std::string> expected;
    for (int round = 0; round < 3; ++round) {
        expected.insert(expected.end(), abc.begin(), abc.end());
    }
    // Nine lines, three a round, with no "d" among them.
    EXPECT_EQ(split.Received(), expected);
}

INSTANTIATE_TEST_SUITE_P(Endings,
                         EndAfterLinesTest,
                         testing::Values(TEndCase{"Close", TIdEnding::Close, false},
                                         TEndCase{"Reset", TIdEnding::Reset, false},
                                         TEndCase{"CloseWithDelay", TIdEnding::Close, true},
                                         TEndCase{"ResetWithDelay", TIdEnding::Reset, true}),
                         [](const testing::TestParamInfo<TEndCase> &param) { return std::string(param.param.name); });

// Connections are chosen by number. Each client reads its greeting before the next one connects,
// so first, second and third are numbers 1, 2 and 3.
TEST_F(FaultsTest, EndingOnPurposeClosesOrResetsTheChosenConnectionsAlone)
{
    auto first = Connect();
    ASSERT_EQ(first->Receive(kGreeting.size()), kGreeting);
    auto second = Connect();
    ASSERT_EQ(second->Receive(kGreeting.size()), kGreeting);
    auto third = Connect();
    ASSERT_EQ(third->Receive(kGreeting.size()), kGreeting);

    split.server.EndConnection(2, TIdEnding::Reset);
    EXPECT_EQ(ReadUntilEnd(*second).error, ECONNRESET);
    split.server.EndConnection(1, TIdEnding::Close);
    const TEnd closed = ReadUntilEnd(*first);
    EXPECT_EQ(closed.error, 0);
    // The greeting was read before, and a close on purpose adds no bytes of its own.
    EXPECT_EQ(closed.bytes, "");
    third->Send("on\r\n");
    EXPECT_EQ(third->Receive(kOk.size()), kOk);

    // Only the third connection is still open here.
    split.server.EndAllConnections(TIdEnding::Reset);
    EXPECT_EQ(ReadUntilEnd(*third).error, ECONNRESET);
}

TEST_F(FaultsTest, EndingOnPurposeReachesAConnectionWaitingForItsClientToRead)
{
    // Its replies fill the client's buffers: the connection waits to write.
    std::atomic<bool> idle{false};
    // Set before the client connects. The flag is atomic because the handler sets it while the
    // test's thread polls it.
    split.server.OnIdle = [&idle](TIdContext &) { idle = true; };
    auto client = Connect();
    ASSERT_EQ(client->Receive(kGreeting.size()), kGreeting);
    constexpr int kSmall = 4096;
    ::setsockopt(client->Handle(), SOL_SOCKET, SO_RCVBUF, &kSmall, sizeof kSmall);
    std::string lines;
    for (int i = 0; i < 2048; ++i) {
        lines += "x\n";
    }
    ASSERT_TRUE(Eventually(
        [&] {
            // Each try sends the block from its start, even if the last one was taken in part.
            // Broken lines do not matter here, only that replies keep piling up, and a full socket
            // is no failure.
            [[maybe_unused]] const ssize_t sent =
                ::send(client->Handle(), lines.data(), lines.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            return idle.load();
        },
        20s));
    split.server.EndConnection(1, TIdEnding::Reset);
    // Ended before the client reads a byte more.
    EXPECT_TRUE(Eventually([&] { return split.server.Contexts.Count() == 0; }));
    // Only the error is checked, since how many replies got through before the reset depends on
    // the socket buffers.
    EXPECT_EQ(ReadUntilEnd(*client).error, ECONNRESET);
}

TEST_F(FaultsTest, SwitchingOffWithRepliesHeldOrDelayedDoesNotWaitForThem)
{
    faults.SetHoldReplies(true);
    auto held = Connect();
    ASSERT_EQ(held->Receive(kGreeting.size()), kGreeting);
    held->Send("held\r\n");
    ASSERT_TRUE(Eventually([&] { return split.ReceivedCount() == 1; }));
    // The hold stays on, so the second client is under both faults. Its greeting is delayed as
    // well, which is why the test sends without reading it first.
    faults.SetReplyDelay(60s);
    auto delayed = Connect();
    delayed->Send("delayed\r\n");
    ASSERT_TRUE(Eventually([&] { return split.ReceivedCount() == 2; }));

    const auto before = Clock::now();
    split.server.SetActive(false);
    // Far less than the delay: the close never waits for it to run out.
    EXPECT_LT(Clock::now() - before, 30s);
    EXPECT_EQ(held->ReceiveUntilClosed(), "");
    // Neither the greeting nor the reply had fallen due, and switching off drops both instead of
    // sending them early.
    EXPECT_EQ(delayed->ReceiveUntilClosed(), "");
}

// Faults switched on and off while clients stream: every line still handed
// on once and in order, every reply still sent.
TEST_F(FaultsTest, SwitchingFaultsWhileClientsStreamLosesNothing)
{
    constexpr int kClients = 16;
    // Each client streams until the faults are all off again, or up to this.
    constexpr int kMostLines = 100000;
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.push_back(Connect());
        // Greetings are read before the faults start, so each thread below has nothing but replies
        // to compare.
        ASSERT_EQ(clients.back()->Receive(kGreeting.size()), kGreeting);
    }
    std::atomic<bool> switching{true};
    // Each thread writes its own element once, and the test reads them after joining the threads,
    // so no lock is needed.
    std::vector<int> sentLines(kClients, 0);
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            // Never blocked on either direction, so that a receiver held on
            // one never holds the client on the other.
            TestClient &client = *clients[c];
            std::string reply;
            std::string pending;
            int sent = 0;
            bool sending = true;
            // Goes on after the last line is written until every line made up has its reply. sent
            // includes lines still in pending, so the loop cannot end with some of them unsent.
            while (sending || reply.size() < sent * kOk.size()) {
                // Once false it stays false. At the cap, sending stops but pending is still
                // written out; batches of 50 reach 100000 exactly.
                sending = sending && (switching || !pending.empty()) && sent < kMostLines;
                if (pending.empty() && sending) {
                    for (int i = 0; i < 50; ++i, ++sent) {
                        pending += std::to_string(c) + ":" + std::to_string(sent) + "\n";
                    }
                }
                // Asks for POLLOUT only with something to write: an idle socket is nearly always
                // writable, and poll would return at once, over and over.
                pollfd ready{client.Handle(), static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0};
                if (::poll(&ready, 1, 100) <= 0) {
                    continue;
                }
                if ((ready.revents & POLLOUT) != 0) {
                    const ssize_t wrote =
                        ::send(client.Handle(), pending.data(), pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                    if (wrote > 0) {
                        pending.erase(0, static_cast<std::size_t>(wrote));
                    }
                }
                if ((ready.revents & POLLIN) != 0) {
                    char chunk[65536];
                    const ssize_t got = ::recv(client.Handle(), chunk, sizeof chunk, MSG_DONTWAIT);
                    // The receiver ended the connection. The comparison after the loop then
                    // reports any replies that are missing.
                    if (got == 0) {
                        break;
                    }
                    if (got > 0) {
                        reply.append(chunk, static_cast<std::size_t>(got));
                    }
                }
            }
            sentLines[c] = sent;
            EXPECT_EQ(reply, Replies(sent)) << "client " << c;
        });
    }
    std::thread switcher([&] {
        const std::vector<std::function<void(bool)>> switches{
            [&](bool on) { faults.SetReplyDelay(on ? 20ms : 0ms, on ? 10ms : 0ms); },
            [&](bool on) { faults.SetHoldReplies(on); },
            [&](bool on) { faults.SetStopReading(on); },
            [&](bool on) { faults.SetFragmentReplies(on); },
        };
        // Each turn lasts 60 ms, so three rounds of four faults keep the clients streaming for at
        // least 720 ms.
        for (int round = 0; round < 3; ++round) {
            for (const auto &turn : switches) {
                turn(true);
                std::this_thread::sleep_for(40ms);
                turn(false);
                std::this_thread::sleep_for(20ms);
            }
        }
        // Comes before switching is cleared, so the clients stream until no fault is left on and
        // their last replies can get through.
        faults.AllOff();
        switching = false;
    });
    switcher.join();
    for (std::thread &thread : threads) {
        thread.join();
    }
    ASSERT_FALSE(faults.AnyOn());

    std::map<int, int> next;
    for (const std::string &line : split.Received()) {
        const std::size_t colon = line.find(':');
        ASSERT_NE(colon, std::string::npos) << line;
        const int c = std::stoi(line.substr(0, colon));
        // One check for loss, repetition and order: after "3:6" the next line from client 3 must
        // be "3:7". Lines of different clients may mix freely, so each client has its own count,
        // starting at 0.
        ASSERT_EQ(std::stoi(line.substr(colon + 1)), next[c]) << "client " << c;
        ++next[c];
    }
    for (int c = 0; c < kClients; ++c) {
        // Catches lines lost at the very end, which leave no gap in the numbers.
        EXPECT_EQ(next[c], sentLines[c]) << "client " << c;
    }
}

}  // namespace
