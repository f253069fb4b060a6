#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string_view>

// Writes lines to a file descriptor without ever waiting in a write: what
// the row echo and the writer of standard error share. Whoever owns it keeps
// its own thread, and waits for the output (WaitWritable, or a poll of
// Descriptor() with descriptors of its own) between writes.
//
// A terminal or a pipe is written through a description of the writer's own
// that never blocks (opened anew through /proc/self/fd), so that a terminal
// nobody reads, or one stopped with Ctrl+S, cannot keep the thread in a
// write, while the others that share the output keep theirs as it was. A
// socket is sent to without waiting; a regular file never keeps a writer
// for long and is written as it is.
//
// The output is cut only between lines where it can be: to a pipe a write
// is only as long as the pipe takes without waiting, so that a reader that
// stops for good finds whole lines only. (A line longer than the pipe
// itself, or on an output that is neither a file nor a pipe, may still be
// written in pieces.)
//
// One thread at a time writes; LastProgress may be read by any.
class TDescriptorWriter {
public:
    enum class TKind { File, Pipe, Socket, Other };
    enum class TResult {
        // Bytes went out.
        Wrote,
        // The output takes nothing now: wait until it polls writable.
        Busy,
        // The front line is to go into an empty pipe whole: look again
        // shortly, as the pipe is not said to be writable once it empties.
        WaitsForEmptyPipe,
        // The write failed, with Error().
        Failed,
    };
    struct TWrite {
        TResult Result = TResult::Busy;
        std::size_t Bytes = 0;
    };

    // fd stays the caller's: the writer neither closes it nor changes its
    // flags.
    explicit TDescriptorWriter(int fd);
    ~TDescriptorWriter();
    TDescriptorWriter(const TDescriptorWriter &) = delete;
    TDescriptorWriter &operator=(const TDescriptorWriter &) = delete;

    // The caller's descriptor, to poll for POLLOUT (or, for a pipe, POLLERR
    // once its reader has gone).
    int Descriptor() const { return fd_; }
    TKind Kind() const { return kind_; }

    // Writes the front of lines, whole lines where the output takes them
    // without waiting, and never waits.
    TWrite WriteFront(std::string_view lines);
    // The errno of the write that failed (EPIPE: the reader has gone).
    int Error() const { return error_; }

    // Once nothing more is to be written: a regular file that took the start
    // of a line and no more (a full disk, the file-size limit) is cut back to
    // the end of its last whole line, so that it holds whole lines only.
    void EndAtLastLine();

    // Waits at most timeoutMs (-1: no limit) until the output polls
    // writable; false on time-out.
    bool WaitWritable(int timeoutMs);

    // What a pipe holds now; a reader that took some is progress too.
    std::size_t LookAtPipe();
    // Any thread: when the output last took a byte (or the writer was made).
    std::chrono::steady_clock::time_point LastProgress() const;

private:
    // Bytes the output takes in one write without making the writer wait.
    std::size_t WriteLimit();
    void NoteProgressAt(std::chrono::steady_clock::time_point when);

    const int fd_;
    // The output's own non-blocking description, or -1.
    int ownFd_ = -1;
    TKind kind_ = TKind::Other;
    // What one write may put into an empty pipe.
    std::size_t emptyPipeTakes_ = 0;
    int error_ = 0;
    // Bytes written since the last line end.
    std::size_t partialLine_ = 0;
    // How much a pipe held when last looked at.
    std::size_t lastInPipe_ = 0;
    std::atomic<std::chrono::steady_clock::rep> lastProgressTicks_{0};
};
