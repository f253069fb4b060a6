#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

// Faults the receiver makes on purpose, so that a client's handling of a
// slow, silent, choking or vanishing receiver can be tried where it is
// tested. Every fault is off at first; any thread may switch one at any
// time (each switch is one at a time), and each connection sees the change by its next read. None changes
// a byte of a reply or drops a line: a fault changes only when a reply goes,
// in how many pieces, or whether the connection goes on.
class TIdFaults {
public:
    using TMilliseconds = std::chrono::milliseconds;

    // Every reply, the greeting included, goes out this long (plus or minus
    // up to jitter, never before an earlier one) after it would have. Zero:
    // off.
    void SetReplyDelay(TMilliseconds delay, TMilliseconds jitter = TMilliseconds{0});
    TMilliseconds ReplyDelay() const { return TMilliseconds{delayMs_.load(std::memory_order_relaxed)}; }
    TMilliseconds ReplyJitter() const { return TMilliseconds{jitterMs_.load(std::memory_order_relaxed)}; }

    // Lines are read and handed on, but no reply to one is written until
    // this is off again; then every held reply goes, in order. A new client
    // still gets its greeting.
    void SetHoldReplies(bool on);
    bool HoldReplies() const { return holdReplies_.load(std::memory_order_relaxed); }

    // Nothing more is read from any client: its writes fill the socket's
    // buffers and wait, as when the program holds reading.
    void SetStopReading(bool on);
    bool StopReading() const { return stopReading_.load(std::memory_order_relaxed); }

    // Every reply, the greeting included, is written a byte a write, about
    // kFragmentPause apart.
    static constexpr TMilliseconds kFragmentPause{2};
    void SetFragmentReplies(bool on);
    bool FragmentReplies() const { return fragmentReplies_.load(std::memory_order_relaxed); }

    // Every new client is refused as when there is no room for it (the
    // server's MaxConnectionReply, then the end of the stream); clients
    // already connected go on.
    void SetRefuseClients(bool on);
    bool RefuseClients() const { return refuseClients_.load(std::memory_order_relaxed); }

    // A connection ends, closed or reset, right after the reply to this many
    // of its lines, counted while any fault is on. Zero: off. Both set: the
    // fewer lines wins, a reset when they are equal.
    void SetCloseAfterLines(std::uint64_t lines);
    void SetResetAfterLines(std::uint64_t lines);
    std::uint64_t CloseAfterLines() const { return closeAfter_.load(std::memory_order_relaxed); }
    std::uint64_t ResetAfterLines() const { return resetAfter_.load(std::memory_order_relaxed); }

    void AllOff();

    // Whether any fault is on: the one flag a connection loads, once a read,
    // while every fault is off.
    bool AnyOn() const { return anyOn_.load(std::memory_order_relaxed); }

private:
    void Update();

    std::atomic<std::int64_t> delayMs_{0};
    std::atomic<std::int64_t> jitterMs_{0};
    std::atomic<bool> holdReplies_{false};
    std::atomic<bool> stopReading_{false};
    std::atomic<bool> fragmentReplies_{false};
    std::atomic<bool> refuseClients_{false};
    std::atomic<std::uint64_t> closeAfter_{0};
    std::atomic<std::uint64_t> resetAfter_{0};
    std::atomic<bool> anyOn_{false};
    std::mutex switchLock_;  // a switch and the flag it sets, one at a time
};

// How the tool ends a connection on purpose: Close sends nothing more and
// shuts the sending direction down, as switching the server off does; Reset
// ends it with a reset (SO_LINGER with a zero time-out).
enum class TIdEnding { Close, Reset };
