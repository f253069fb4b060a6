#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

// Holds back reading on the connections of a server while whatever consumes
// the handed-on lines is behind. Nothing is dropped: a held connection
// handles no further line, so it sends no further reply, and TCP slows its
// peer.
//
// A reason may hold every connection, or only those that stream: that have
// more input waiting behind the line in hand, or got that line in one read
// with others (TIdIOHandler::Streaming). A client that sends a line and
// waits for its reply adds little to a backlog, and is then not made to wait
// for the streams that built it up; but only for its fair share: once it has
// had kLinesWhileStreamsHeld lines handled while the streams are held, it
// waits with them until they are released, and is spared again the next
// time they are held.
//
// Reasons are bits that the program chooses. Holding and releasing may come
// from any thread. A held connection thread wakes when its reasons are
// released or when it is told to stop.
//
// Held streams go on a few at a time, not all at once: each that goes on
// lets the next one go when its turn is over, that is when it next writes
// its replies (PassOn). Hundreds of streams woken together would each wait
// their turn for a processor, and so would a client that waits for each
// reply, which is woken at once.
class TIdReadPause {
public:
    enum class TWhom { EveryConnection, StreamingConnections };

    // Lines of a client that waits for each reply handled while the streams
    // are held, each time they are.
    static constexpr unsigned kLinesWhileStreamsHeld = 4;

    // Kept by each connection, for its own thread alone: how many lines it
    // had handled while the streams were held, and which time that was.
    struct TShare {
        std::uint64_t episode = 0;
        unsigned lines = 0;
        bool owesTurn = false;  // went on after a hold: lets the next stream go
    };

    // Streams that go on together when they are released.
    static constexpr unsigned kStreamsReleasedAtOnce = 2;

    // Any thread; cheap enough to call per line.
    bool Held() const { return (every_.load() | streaming_.load()) != 0; }
    bool Held(unsigned reason) const { return ((every_.load() | streaming_.load()) & reason) != 0; }

    void Hold(unsigned reason, TWhom whom = TWhom::EveryConnection);
    void Release(unsigned reason);
    void Set(unsigned reason, bool held, TWhom whom = TWhom::EveryConnection)
    {
        held ? Hold(reason, whom) : Release(reason);
    }

    // Connection threads, before handling a line: returns true at once while
    // nothing holds this connection, or once that has been released; false
    // when stop was requested first. streaming: the connection streams (see
    // above). share: the connection's own, kept from line to line.
    bool WaitWhileHeld(const std::stop_token &stop, bool streaming, TShare &share);
    // Connection threads, whenever they write their replies: a stream's turn
    // after a hold is over, and the next held stream goes on.
    void PassOn(TShare &share);

private:
    std::atomic<unsigned> every_{0};
    std::atomic<unsigned> streaming_{0};
    // Counts the times the streams began to be held.
    std::atomic<std::uint64_t> episode_{0};
    std::mutex mutex_;
    std::condition_variable_any streamsReleased_;
    std::condition_variable_any othersReleased_;
};
