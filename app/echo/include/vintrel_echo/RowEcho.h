#pragma once

#include <vintrel_threads/UnlockedReports.h>

#include <atomic>
#include <chrono>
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
//
// The output is cut only between rows: every write ends at a line end, and
// to a pipe it is only as long as the pipe takes without waiting, so that a
// reader that stops for good finds whole rows only. (A row longer than the
// pipe itself, or on an output that is neither a file nor a pipe, may still
// be written in pieces.)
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
    std::size_t Capacity() const { return highMark_; }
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
    int GiveUpDescriptor() const { return giveUp_; }

private:
    // How the output takes a write.
    enum class TOutputKind { File, Pipe, Other };

    void Run();
    // The writer, with nothing to write: waits until rows are ready or the
    // echo closes; true when a pipe's reader has gone meanwhile.
    bool WaitForRows();
    void WakeRows();
    void Abandon(std::unique_lock<std::mutex> &lock);
    // Writes the front of rows once the output takes it, whole rows when it
    // can; returns how much it wrote, or 0 when the output is gone or the
    // echo gave up.
    std::size_t WriteRows(std::string_view rows);
    // Waits until the output polls writable, or at most pollMs (-1: no
    // limit) when not closing. False when the echo gives up.
    bool WaitForOutput(int pollMs);
    // Bytes the output takes in one write without making the writer wait.
    std::size_t WriteLimit();
    // What a pipe holds now; notes progress when its reader took some.
    std::size_t LookAtPipe();
    void NoteProgress(std::size_t written);
    void NoteProgressAt(std::chrono::steady_clock::time_point when);
    void CloseOwnOutput();
    // The writer's: makes the rows taken into lines, in out, and counts the
    // bytes that makes more or fewer.
    void FormatRows(const std::string &rows, std::string &out);
    // Under mutex_: tells the buffer's size after the writer made lines of
    // rows; true when the high mark changed.
    bool Reformatted(std::size_t rowBytes, std::size_t lineBytes);
    // Under mutex_: true when it changed, to be told with TellFull once the
    // lock is released.
    bool SetFull(bool full);
    // Appends a row to out as the writer takes it: as shown, or kept for
    // the format with its size in front.
    void AppendRow(std::string &out, std::string_view utf8Row) const;
    // The appender: hands the rows it kept to the writer; returns the
    // bytes buffered then, or 0 once the output has gone.
    std::size_t HandOverKept(bool wake);
    // Under mutex_, whenever buffered_ grows.
    void NoteBuffered() { bufferedSeen_.store(buffered_, std::memory_order_relaxed); }
    void TellFull();

    const int fd_;
    // The output's own non-blocking description, or -1 (a file, which never
    // keeps a writer for long, or a socket, which is sent to without
    // waiting).
    int ownFd_ = -1;
    bool socket_ = false;
    const std::size_t highMark_;
    const std::size_t lowMark_;
    TOutputKind kind_ = TOutputKind::Other;
    // What one write may put into an empty pipe.
    std::size_t emptyPipeTakes_ = 0;
    // Readable once the echo is closing; it wakes the writer from waiting
    // for the output.
    int closing_ = -1;
    // Readable once the echo is to give up.
    int giveUp_ = -1;
    // Readable once rows wait for the writer.
    int rowsReady_ = -1;
    std::atomic<bool> closingFlag_{false};
    std::chrono::steady_clock::time_point closeBegan_{};

    // When the output last took something: set by the writer, read by any
    // thread.
    std::atomic<std::chrono::steady_clock::rep> lastProgressTicks_{0};
    // The writer's own: how much a pipe held when last looked at.
    std::size_t lastInPipe_ = 0;
    std::atomic<bool> outputClosed_{false};
    // The writer's: the errno of the write that failed, or 0.
    int writeError_ = 0;
    const TRowFormat format_;
    std::function<void()> onClosed_;
    std::function<void(int)> onFailed_;
    // Under mutex_: the writer calling onClosed_ or onFailed_.
    TUnlockedReports closedReports_;

    mutable std::mutex mutex_;
    std::string pending_;
    // pending_ plus what the writer has taken and not written yet.
    std::size_t buffered_ = 0;
    std::size_t rowsAppended_ = 0;
    std::size_t rowsWritten_ = 0;
    bool full_ = false;
    // What onFullChanged_ was last told, and the thread telling it now.
    bool told_ = false;
    TUnlockedReports fullReports_;
    bool gone_ = false;
    std::function<void(bool)> onFullChanged_;
    // buffered_ as it was last set bigger: never less than it is, since
    // only the writer makes it smaller. The appender reads it to know
    // whether the rows it keeps may reach a mark, without the lock.
    std::atomic<std::size_t> bufferedSeen_{0};
    // gone_, for the appender to read without the lock.
    std::atomic<bool> goneSeen_{false};

    // The appender's own: the rows appended with TWake::Later that the
    // writer has not had yet, as they will be written, and how many.
    std::string kept_;
    std::size_t keptRows_ = 0;
    // kept_'s size, for Buffered on any thread.
    std::atomic<std::size_t> keptBytes_{0};

    std::thread writer_;
};
