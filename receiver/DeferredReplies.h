#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <string_view>

// The replies of one connection that a fault keeps back, in the order they
// were written: each flush's a run, with when it is due and whether it is
// held. A run of the one reply that lines get is a count, not its bytes, so
// that holding a flood's replies holds a few words a read.
class TDeferredReplies {
public:
    using TClock = std::chrono::steady_clock;

    // The reply that is counted rather than kept.
    void SetRepeatedReply(std::string_view reply) { repeated_.assign(reply); }

    // Adds what a flush would have written. A run is never due before the
    // one ahead of it, so the order holds whatever the jitter.
    void Add(std::string_view bytes, TClock::time_point due, bool held);
    // Held runs go at their time, which may have passed.
    void LetGo();

    bool Empty() const { return runs_.empty(); }
    bool AnyHeld() const;
    // When the first run is due, unless it is held.
    std::optional<TClock::time_point> NextDue() const;
    // Moves up to maxBytes of the first run into out, if it is due at now
    // and not held; false when none is.
    bool TakeDue(TClock::time_point now, std::string &out, std::size_t maxBytes);
    // Forgets every run: the connection has ended.
    void Clear() { runs_.clear(); }

    // What it holds: the bytes of runs that are not counted.
    std::size_t Bytes() const;
    // Replies it holds back, counted runs and kept ones alike: a kept run
    // counts as one.
    std::uint64_t Replies() const;

private:
    struct TRun {
        TClock::time_point due;
        bool held = false;
        std::uint64_t count = 0;  // of the repeated reply; 0: bytes holds the run
        std::string bytes;
    };
    bool IsRepeated(std::string_view bytes, std::uint64_t &count) const;

    std::deque<TRun> runs_;
    std::string repeated_;
};

// What a connection keeps for the faults: its deferred replies, the room
// they go out through and its jitter. Made the first time a fault touches
// the connection, and given back once it has gone quiet with nothing
// deferred, so that a connection no fault has touched holds none of it.
struct TFaultedReplies {
    TDeferredReplies deferred;
    std::string out;
    std::minstd_rand jitter;
};
