#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// Writes the list's rows to a file descriptor, one line each, oldest first:
// what the tool shows when it runs without a display. The main thread only
// ever appends to a buffer; a writer thread of the echo's own writes the
// buffer out as fast as the descriptor takes it.
//
// Nothing is dropped while the descriptor is open: a slow reader makes the
// buffer grow, and past its high mark the echo reports itself full, so that
// whoever feeds it can stop new rows coming; it reports itself not full again
// once the writer has brought the buffer down to the low mark.
//
// The output is cut only between rows, as a descriptor writer
// (TDescriptorWriter) cuts it: a reader that stops for good finds whole rows
// only.
//
// A log file is written by the same writer, with a format of its own: the
// rows are then kept as they were appended, and the writer makes them into
// lines, so that the thread that appends only copies them.
class TRowEcho {
public:
    // Appends one row, as appended, to out as a line with its line end. Called
    // on the writer's thread alone.
    using TRowFormat = std::function<void(std::string &out, std::string_view row)>;

    // At close the writer goes on for as long as the output takes rows, and
    // gives up once it has taken nothing for kCloseStall: a reader that
    // stopped reading must not hold the program up for ever.
    static constexpr std::chrono::milliseconds kCloseStall{1000};
    // How often a full pipe is looked at for a reader that takes less than a
    // page at a time: while closing, and else.
    static constexpr std::chrono::milliseconds kLookWhileClosing{50};
    static constexpr std::chrono::milliseconds kLookForReader{250};

    // fd stays the caller's: the echo neither closes it nor changes its
    // flags. capacity is the high mark in bytes; the low mark is half of it.
    // format: how a row becomes a line; without one, as the list shows it.
    TRowEcho(int fd, std::size_t capacity, TRowFormat format = nullptr);
    // Closes, if Close has not.
    ~TRowEcho();
    TRowEcho(const TRowEcho &) = delete;
    TRowEcho &operator=(const TRowEcho &) = delete;

    // Any thread, though the program calls it from the main thread; never
    // waits for the output. The row is written as the list draws it: without
    // its NULs, with the control characters' pictures in place of the
    // characters themselves (so that a row stays one line and a terminal
    // never acts on what a client sent), and with a line end. Rows are
    // accepted past the high mark too; once the output is gone (the reader
    // closed its end, or the close gave up) they are discarded. Returns the
    // bytes buffered then.
    //
    // With TWake::Later the writer is not woken for the row, unless the
    // buffer has reached a quarter of the high mark: a caller that appends
    // many rows in a row calls WakeWriter once after them, so that the
    // writer takes them in one go rather than waking for each. Such rows
    // come from one thread, the appender, and reach the writer a few
    // kilobytes at a time, under one lock for them all; they count as
    // buffered from the start, and the row that takes the buffer to the
    // high mark reaches the writer at once, as it reports the echo full.
    enum class TWake { Now, Later };
    std::size_t Append(std::string_view utf8Row, TWake wake = TWake::Now);
    // The appender: wakes the writer for the rows appended with
    // TWake::Later, and hands it those it has not had yet.
    void WakeWriter();

    // Called with true when the buffer reaches the high mark and with false
    // when it is down to the low mark again, on whichever thread crossed it,
    // with no lock held, one call at a time; a change that comes during a
    // call is told right after it by the same thread, so that the last call
    // tells the state as it is. It must not replace itself. Replacing it
    // waits for a call in progress, so that nothing calls the old one
    // afterwards.
    void SetOnFullChanged(std::function<void(bool full)> onFullChanged);

    // Called once, on the writer's thread with no lock held, when a write
    // finds that the output's reader has gone (EPIPE), or, for a pipe, as
    // soon as its reader goes while nothing is being written: no row
    // appended from then on is written. Replacing it waits for the call in
    // progress.
    void SetOnClosed(std::function<void()> onClosed);
    // Called once, on the writer's thread with no lock held, when a write
    // fails, whatever the reason (the reader gone, a full disk), with the
    // write's errno: no row appended from then on is written. Replacing it
    // waits for the call in progress.
    void SetOnFailed(std::function<void(int error)> onFailed);
    // Any thread: the output's reader has gone.
    bool OutputClosed() const;
    // Any thread: when the output last took a byte (or the echo was made).
    std::chrono::steady_clock::time_point LastProgress() const;

    bool Full() const;
    // The high mark.
    std::size_t Capacity() const;
    // Bytes appended and not yet written.
    std::size_t Buffered() const;

    // The appender, once no more rows come: writes every row still buffered, waiting as
    // long as the output takes something at least every kCloseStall, and
    // stops the writer. Returns how many rows appended were never written:
    // those left when it gave up, and those discarded because the output had
    // gone. Later calls return the same.
    std::size_t Close();

    // Writing eight bytes to it (an eventfd counter) makes the echo give up
    // at once: the close, in progress or to come, writes nothing more. Safe
    // to write from a signal handler.
    int GiveUpDescriptor() const;

private:
    class TImpl;
    std::unique_ptr<TImpl> impl_;
};
