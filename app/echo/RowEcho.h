#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// Writes the list's rows to a file descriptor, one line each, oldest first:
// what the tool shows when it runs without a display. The main thread only
// ever appends to a buffer; a writer thread of the echo's own writes the
// buffer out as fast as the descriptor takes it.
//
// Nothing is dropped while the descriptor is open: a slow reader makes the
// buffer grow, and past its high mark the echo reports itself full, so that
// whoever feeds it can stop new rows coming; it reports itself not full again
// once the writer has brought the buffer down to the low mark.
class TRowEcho {
public:
    // At close the writer goes on while the output takes what is left, but
    // stops once the output has taken nothing for kCloseStall, or after
    // kCloseLimit in all: a reader that stopped reading must not hold the
    // program up. What is left then is not written.
    static constexpr std::chrono::milliseconds kCloseStall{100};
    static constexpr std::chrono::milliseconds kCloseLimit{500};

    // fd stays the caller's: the echo neither closes it nor changes its
    // flags. capacity is the high mark in bytes; the low mark is half of it.
    TRowEcho(int fd, std::size_t capacity);
    // Writes what the output still takes within the limits above, and stops
    // and joins the writer.
    ~TRowEcho();
    TRowEcho(const TRowEcho &) = delete;
    TRowEcho &operator=(const TRowEcho &) = delete;

    // Any thread, though the program calls it from the main thread; never
    // waits for the output. The row is written as the list draws it: without
    // its NULs, with the control characters' pictures in place of the
    // characters themselves (so that a row stays one line and a terminal
    // never acts on what a client sent), and with a line end. Rows are
    // accepted past the high mark too; once the output is gone (the reader
    // closed its end) they are discarded. Returns the bytes buffered then.
    std::size_t Append(std::string_view utf8Row);

    // Called with true when the buffer reaches the high mark and with false
    // when it is down to the low mark again, on whichever thread crossed it,
    // with the echo's lock held: it must be short and must not call back into
    // the echo. Replacing it waits for a call in progress, so that nothing
    // calls the old one afterwards.
    void SetOnFullChanged(std::function<void(bool full)> onFullChanged);

    bool Full() const;
    // The high mark.
    std::size_t Capacity() const { return highMark_; }
    // Bytes appended and not yet written.
    std::size_t Buffered() const;

private:
    void Run();
    // Writes the front of data once the output takes it; returns how much it
    // wrote, or 0 when the output is gone or, at close, gave up.
    std::size_t WriteSome(std::string_view data);
    void SetFull(bool full);

    const int fd_;
    const std::size_t highMark_;
    const std::size_t lowMark_;
    // Readable once the echo is closing; it wakes the writer from waiting
    // for the output.
    int closing_ = -1;
    std::atomic<bool> closingFlag_{false};
    std::chrono::steady_clock::time_point closeDeadline_{};

    mutable std::mutex mutex_;
    std::condition_variable rowsWaiting_;
    std::string pending_;
    // pending_ plus what the writer has taken and not written yet.
    std::size_t buffered_ = 0;
    bool full_ = false;
    bool gone_ = false;
    std::function<void(bool)> onFullChanged_;

    std::thread writer_;
};
