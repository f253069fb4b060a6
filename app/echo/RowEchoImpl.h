#pragma once

#include "RowBuffer.h"

#include <vintrel_echo/DescriptorWriter.h>
#include <vintrel_echo/RowEcho.h>
#include <vintrel_threads/UnlockedReports.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// The echo itself: the appender's side (RowEcho.cpp) and the writer's
// thread (EchoWriter.cpp) around one buffer and one descriptor writer.
//
// On cache lines of its own: the descriptor writer, which its thread writes
// for every write, comes first, and must share no line with the front
// door's pointer to it, which the appender reads for every row.
class alignas(TRowBuffer::kCacheLine) TRowEcho::TImpl {
public:
    TImpl(int fd, std::size_t capacity, TRowFormat format);
    ~TImpl();
    TImpl(const TImpl &) = delete;
    TImpl &operator=(const TImpl &) = delete;

    std::size_t Append(std::string_view utf8Row, TWake wake);
    void WakeWriter() { HandOverKept(true); }
    void SetOnFullChanged(std::function<void(bool full)> onFullChanged);
    void SetOnClosed(std::function<void()> onClosed);
    void SetOnFailed(std::function<void(int error)> onFailed);
    bool OutputClosed() const { return outputClosed_.load(std::memory_order_acquire); }
    std::chrono::steady_clock::time_point LastProgress() const { return output_.LastProgress(); }
    bool Full() const;
    std::size_t Capacity() const { return buffer_.HighMark(); }
    std::size_t Buffered() const;
    std::size_t Close();
    int GiveUpDescriptor() const { return giveUp_; }

private:
    // The writer's thread.
    void Run();
    // The writer, with nothing to write: waits until rows are ready or the
    // echo closes; true when a pipe's reader has gone meanwhile.
    bool WaitForRows();
    void WakeRows();
    // Under mutex_, held by lock, which is released: nobody will read the
    // rows left, and the close counts them.
    void Abandon(std::unique_lock<std::mutex> &lock);
    // Writes the front of rows once the output takes it, whole rows when it
    // can; returns how much it wrote, or 0 when the output is gone or the
    // echo gave up.
    std::size_t WriteRows(std::string_view rows);
    // Waits until the output polls writable, or at most pollMs (-1: no
    // limit) when not closing. False when the echo gives up.
    bool WaitForOutput(int pollMs);
    // The writer's: makes the rows taken into lines, in out.
    void FormatRows(const std::string &rows, std::string &out);
    // Appends a row to out as the writer takes it: as shown, or kept for
    // the format with its size in front.
    void AppendRow(std::string &out, std::string_view utf8Row) const;
    // The appender: hands the rows it kept to the writer; returns the
    // bytes buffered then, or 0 once the output has gone.
    std::size_t HandOverKept(bool wake);
    // Tells onFullChanged_ what the buffer's full is now, unless another
    // thread is telling it already; with no lock held.
    void TellFull();
    void CloseDescriptors();

    TDescriptorWriter output_;
    // Readable once the echo is closing; it wakes the writer from waiting
    // for the output.
    int closing_ = -1;
    // Readable once the echo is to give up.
    int giveUp_ = -1;
    // Readable once rows wait for the writer.
    int rowsReady_ = -1;
    std::atomic<bool> closingFlag_{false};
    std::chrono::steady_clock::time_point closeBegan_{};

    std::atomic<bool> outputClosed_{false};
    // The writer's: the errno of the write that failed, or 0.
    int writeError_ = 0;
    const TRowFormat format_;
    std::function<void()> onClosed_;
    std::function<void(int)> onFailed_;
    std::function<void(bool)> onFullChanged_;

    mutable std::mutex mutex_;
    TRowBuffer buffer_;
    // Under mutex_: the writer calling onClosed_ or onFailed_, and the
    // thread telling onFullChanged_.
    TUnlockedReports closedReports_;
    TUnlockedReports fullReports_;

    // The appender's own: the rows appended with TWake::Later that the
    // writer has not had yet, as they will be written, and how many.
    std::string kept_;
    std::size_t keptRows_ = 0;
    // kept_'s size, for Buffered on any thread.
    std::atomic<std::size_t> keptBytes_{0};

    std::thread writer_;
};
