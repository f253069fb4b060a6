// Clients that send lines and never read the replies: their connections read
// no more once the replies cannot be written, hold no more than their
// buffers' caps while they wait, tell the program they have gone quiet, and
// lose nothing once the clients read at last.
#include "Replies.h"
#include "TestClient.h"

#include <vintrel_receiver/CmdTCPServer.h>
#include <vintrel_receiver/Context.h>
#include <vintrel_receiver/SplitSetUp.h>

#include <gtest/gtest.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/socket.h>

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kClients = 8;

// A client that numbers its lines, "0", "1", ..., and sends them as fast as
// its socket takes them, never waiting and never reading.
class Flooder {
public:
    explicit Flooder(std::uint16_t port) : client_(port)
    {
        // A small send buffer, so that the client soon stops when the
        // receiver does.
        constexpr int kSmall = 4096;
        ::setsockopt(client_.Handle(), SOL_SOCKET, SO_SNDBUF, &kSmall, sizeof kSmall);
    }

    TestClient &Client() { return client_; }

    // Sends what the socket takes now.
    void SendWhatFits()
    {
        for (;;) {
            if (pending_.empty()) {
                // A few at a time: the client's own heap stays small.
                for (int i = 0; i < 128; ++i) {
                    pending_ += std::to_string(next_++) + "\n";
                }
            }
            const ssize_t sent =
                ::send(client_.Handle(), pending_.data(), pending_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent <= 0) {
                ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << "send: " << errno;
                return;
            }
            for (std::size_t i = 0; i < static_cast<std::size_t>(sent); ++i) {
                linesSent_ += pending_[i] == '\n' ? 1 : 0;
            }
            pending_.erase(0, static_cast<std::size_t>(sent));
        }
    }

    // Lines sent whole; a line begun is dropped when the client ends.
    std::uint64_t LinesSent() const { return linesSent_; }

private:
    TestClient client_;
    std::string pending_;
    std::uint64_t next_ = 0;
    std::uint64_t linesSent_ = 0;
};

// The receiver as the tool runs it, checking that each connection hands on
// its numbered lines whole and in order, and counting its quiet spells.
// Nothing grows as lines come, so that the heap shows what the connections
// hold.
class UnreadRepliesTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetUpSplitServer(
            server_,
            0,
            [](TIdCmdTCPServer &, std::string &data, TIdContext &) { MakeSplitCommand(data); },
            [this](TIdCommand &command) { HandOn(command.Context.Number(), command.UnparsedParams); });
        server_.OnIdle = [this](TIdContext &context) {
            std::lock_guard lock(lock_);
            ++connections_.at(context.Number()).quietSpells;
        };
        server_.SetActive(true);
    }

    // One at a time, so that client c is connection c + 1.
    void Connect()
    {
        for (std::size_t c = 0; c < kClients; ++c) {
            flooders_.push_back(std::make_unique<Flooder>(server_.Bindings.at(0).Port));
            ASSERT_EQ(flooders_.back()->Client().Receive(kGreeting.size()), kGreeting);
        }
    }

    // Until every connection has gone quiet with its client's lines still
    // coming: it waits to write replies that nobody reads.
    bool FloodUntilEveryConnectionWaits()
    {
        return Eventually(
            [this] {
                for (auto &flooder : flooders_) {
                    flooder->SendWhatFits();
                }
                std::lock_guard lock(lock_);
                for (std::size_t c = 1; c <= kClients; ++c) {
                    if (connections_[c].quietSpells == 0) {
                        return false;
                    }
                }
                return true;
            },
            30s);
    }

    struct Connection {
        std::uint64_t handedOn = 0;
        bool inOrder = true;
        int quietSpells = 0;
    };

    Connection Seen(std::size_t c)
    {
        std::lock_guard lock(lock_);
        return connections_.at(c + 1);
    }

    TIdCmdTCPServer server_;
    std::vector<std::unique_ptr<Flooder>> flooders_;

private:
    void HandOn(std::uint32_t number, const std::string &line)
    {
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
        std::lock_guard lock(lock_);
        Connection &connection = connections_.at(number);
        connection.inOrder = connection.inOrder && error == std::errc() && end == line.data() + line.size() &&
                             value == connection.handedOn;
        ++connection.handedOn;
    }

    std::mutex lock_;
    std::array<Connection, kClients + 1> connections_{};  // by connection number
};

std::string Repeat(const std::string &text, std::uint64_t times)
{
    std::string result;
    result.reserve(text.size() * times);
    for (std::uint64_t i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

// Once a client has read, every line it sent whole was handed on in order and
// answered, byte for byte; the line it had begun is dropped.
TEST_F(UnreadRepliesTest, ConnectionsWaitForTheirClientsAndLoseNothing)
{
    Connect();
    ASSERT_TRUE(FloodUntilEveryConnectionWaits());

    for (std::size_t c = 0; c < kClients; ++c) {
        Flooder &flooder = *flooders_[c];
        flooder.Client().HalfClose();
        const std::optional<std::string> replies = flooder.Client().ReceiveUntilClosed(30s);
        ASSERT_TRUE(replies.has_value()) << "client " << c;
        EXPECT_TRUE(*replies == Repeat(kOk, flooder.LinesSent()))
            << "client " << c << ": " << replies->size() << " bytes of replies to " << flooder.LinesSent() << " lines";
        const Connection seen = Seen(c);
        EXPECT_TRUE(seen.inOrder) << "client " << c;
        EXPECT_EQ(seen.handedOn, flooder.LinesSent()) << "client " << c;
    }
}

// A connection that waits to write holds its receive buffer (one read, and a
// quarter for a line begun: 20 KiB) and what it has yet to send of the
// replies to one read (here at most 19 KiB), and gives back the rest, the
// program's storage for its thread among it (OnIdle). Counted on glibc's
// heap, which a sanitizer replaces with its own.
TEST_F(UnreadRepliesTest, AWaitingConnectionHoldsOnlyWhatItHasYetToSend)
{
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "counts glibc's own heap";
#else
    // Above that, and below two reads' room with the replies' buffer grown
    // by doubling, which held 64 KiB.
    constexpr std::size_t kHeldByAWaitingConnection = std::size_t{48} * 1024;
    const std::size_t before = mallinfo2().uordblks;
    Connect();
    ASSERT_TRUE(FloodUntilEveryConnectionWaits());
    const std::size_t after = mallinfo2().uordblks;
    EXPECT_LT(after, before + kClients * kHeldByAWaitingConnection)
        << (after - before) / kClients << " bytes a connection, " << server_.LineBufferBytes() / kClients
        << " of them in its buffers for lines";
    EXPECT_LE(server_.LineBufferBytes(), kClients * kHeldByAWaitingConnection);
#endif
}

}  // namespace
