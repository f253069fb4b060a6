#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The row echo's buffer with its marks: the rows waiting for the writer, the
// bytes buffered (those and what the writer has taken and not written yet),
// and whether the echo is full. Past the high mark it is full; it is not
// full again until the writer has brought it down to the low mark, half the
// high mark. A quarter of the high mark is where rows kept for later wake
// the writer.
//
// Kept under its owner's lock, but for the few reads marked "without the
// lock", which the appender makes to know whether its rows may reach a mark
// before it takes the lock.
class TRowBuffer {
public:
    explicit TRowBuffer(std::size_t capacity);

    std::size_t HighMark() const { return highMark_; }
    std::size_t LowMark() const { return lowMark_; }
    std::size_t WakeMark() const { return highMark_ / 4; }

    // Rows waiting for the writer, as they will be written, or kept for a
    // format.
    std::string &Pending() { return pending_; }

    // rows more were appended (counted whether the output still takes them
    // or not).
    void Appended(std::size_t rows) { rowsAppended_ += rows; }
    void Unappended(std::size_t rows) { rowsAppended_ -= rows; }

    struct TGrowth {
        // The buffer reached the wake mark with these bytes.
        bool WakeWriter = false;
        // Full changed: to be told once the lock is released.
        bool FullChanged = false;
    };
    // bytes more were put into Pending().
    TGrowth Grew(std::size_t bytes);
    // The writer wrote bytes, whole rows and the start of one perhaps;
    // true when full changed.
    bool Written(std::string_view bytes) { return Written(bytes.size(), CountLineEnds(bytes)); }
    // The same, with the rows in them counted (CountLineEnds) before the
    // lock was taken: counting a write's worth takes longer than anything
    // else under the lock, and the appender takes the lock all the while.
    bool Written(std::size_t bytes, std::size_t rows);
    // The writer made rowBytes of rows into lineBytes of lines; true when
    // full changed.
    bool Reformatted(std::size_t rowBytes, std::size_t lineBytes);
    // The output has gone: nothing buffered is written and no more is
    // taken; true when full changed.
    bool Abandon();

    bool Full() const { return full_; }
    bool Gone() const { return gone_; }
    std::size_t Buffered() const { return gone_ ? 0 : buffered_; }
    // Rows appended and never written.
    std::size_t Unwritten() const { return rowsAppended_ - rowsWritten_; }

    // What full is to be told as, once per change: the state as it is now
    // if it has not been told yet.
    std::optional<bool> FullNews();

    // Without the lock: whether rows the appender keeps for later, keptBytes
    // of them, stay with it rather than go to the buffer now. They go once
    // they may take the buffer to the high mark, or take it to the wake mark
    // from below, or once the appender holds a batch's worth.
    // Asked for every row appended: here, so that it costs no call.
    bool KeepsForLater(std::size_t keptBytes) const
    {
        // What is buffered with these rows, never less than the truth.
        const std::size_t seen = BufferedSeen();
        const std::size_t withKept = seen + keptBytes;
        return keptBytes < kHandOverBytes && withKept < highMark_ && (seen >= WakeMark() || withKept < WakeMark());
    }
    // Without the lock: never less than Buffered() is, since only the
    // writer makes it smaller.
    std::size_t BufferedSeen() const { return bufferedSeen_.load(std::memory_order_relaxed); }
    // Without the lock: Gone().
    bool GoneSeen() const { return goneSeen_.load(std::memory_order_relaxed); }

    // The line ends in bytes: every row ends in one, and a row shows none of
    // its own.
    static std::size_t CountLineEnds(std::string_view bytes);

private:
    // Rows kept for later reach the writer this many bytes at a time at
    // most: one lock for a hundred rows or so, few enough that the writer is
    // never left waiting long for them.
    static constexpr std::size_t kHandOverBytes = std::size_t{16} * 1024;

public:
    // What one thread's write takes from every other core that holds the
    // line: the size of a cache line on the processors the program runs on.
    static constexpr std::size_t kCacheLine = 64;

private:
    bool SetFull(bool full);
    void NoteBuffered() { bufferedSeen_.store(buffered_, std::memory_order_relaxed); }

    // What the appender reads for every row, on a cache line the writer
    // does not write for every write: a line it wrote would be fetched
    // again for the next row each time.
    const std::size_t highMark_;
    const std::size_t lowMark_;
    std::atomic<std::size_t> bufferedSeen_{0};
    std::atomic<bool> goneSeen_{false};

    // Under the lock, the writer's for every write too.
    alignas(kCacheLine) std::string pending_;
    std::size_t buffered_ = 0;
    std::size_t rowsAppended_ = 0;
    std::size_t rowsWritten_ = 0;
    bool full_ = false;
    // What full was last told as.
    bool told_ = false;
    bool gone_ = false;
};
