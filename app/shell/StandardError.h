#pragma once

#include <vintrel_echo/DescriptorWriter.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// The program's one way to standard error. Whoever has something to say
// hands the line over and goes on: a writer thread of its own writes it,
// through a descriptor writer (TDescriptorWriter) that never waits in a
// write, and only that thread ever waits for standard error. A reader that never reads
// (a pipe nobody empties, a terminal stopped with Ctrl+S) therefore delays
// nothing but the messages themselves. Lines that do not fit in what waits
// are dropped and counted, and the count is told with the next line that
// fits.
class TStandardError {
public:
    // What may wait for standard error before lines are dropped.
    static constexpr std::size_t kCapacity = std::size_t{64} * 1024;
    // At the end, how long standard error may take nothing before the lines
    // still waiting are given up.
    static constexpr std::chrono::milliseconds kFinishStall{250};

    // Any thread, a lock held or not; never waits for standard error. The
    // line end is added.
    static void Say(std::string_view line);

    // Main thread, at the end of the program: writes what still waits as
    // long as standard error takes something at least every kFinishStall,
    // then stops the writer. Later lines are dropped.
    static void Finish();

    // Lines dropped so far.
    static std::size_t Dropped();

    // For tests: a writer of lines to fd, with its own capacity. fd stays
    // the caller's.
    TStandardError(int fd, std::size_t capacity);
    ~TStandardError();
    TStandardError(const TStandardError &) = delete;
    TStandardError &operator=(const TStandardError &) = delete;

    void Put(std::string_view line);
    void Stop(std::chrono::milliseconds stall);
    std::size_t DroppedLines() const;

private:
    void Run();

    // Written by the writer thread alone.
    TDescriptorWriter output_;
    const std::size_t capacity_;

    mutable std::mutex mutex_;
    std::condition_variable waiting_;
    std::string pending_;
    std::size_t dropped_ = 0;
    std::size_t droppedUntold_ = 0;
    bool stopping_ = false;
    std::chrono::milliseconds stall_{0};
    std::thread writer_;
};
