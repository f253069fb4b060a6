#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

// The next blocks of a store that grows by large blocks, mapped and written
// in ahead by a thread of its own. The system zeroes a fresh page on its
// first write, and for a list taking millions of rows a second that zeroing
// was most of the main thread's time; here the thread that makes the blocks
// ready pays it, and the store takes a block that is already in memory.
//
// One block waits while the store grows slowly, a few while it grows fast.
// They are memory the store does not hold yet but will, and count against
// the budget beside it (`Bytes`). Take and Release from one thread, the
// store's; Bytes from any.
class TReadyPages {
public:
    // Blocks of at least minimumBytes come from here; smaller ones are
    // mapped as they are asked for.
    explicit TReadyPages(std::size_t minimumBytes);
    ~TReadyPages();
    TReadyPages(const TReadyPages &) = delete;
    TReadyPages &operator=(const TReadyPages &) = delete;

    // size bytes of zeroed pages, readable and writable, to be given back
    // with UnmapPages: a block made ready when one of that size waits, else
    // fresh from the system. Throws std::bad_alloc.
    void *Take(std::size_t size);
    // Gives back every block that waits, and makes none until the next Take
    // of a large block: after a clear the list holds nothing ahead either.
    void Release();
    // The bytes of the blocks waiting or being made ready.
    std::size_t Bytes() const { return bytes_.load(std::memory_order_relaxed); }

    // The one that every row store takes its large blocks from.
    static TReadyPages &ForRows();

private:
    using TClock = std::chrono::steady_clock;
    void Run();
    // How many blocks to keep ready after a take at now.
    std::size_t WantedAfterTakeAt(TClock::time_point now);

    const std::size_t minimumBytes_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<void *> ready_;
    // The size of the blocks the thread makes, that of the last large take.
    std::size_t blockBytes_ = 0;
    std::size_t wanted_ = 0;
    std::size_t making_ = 0;
    // Counts releases, so that a block being made when one comes is given
    // back rather than kept.
    std::size_t releases_ = 0;
    TClock::time_point lastTake_{};
    bool stopping_ = false;
    std::atomic<std::size_t> bytes_{0};
    std::thread thread_;
};

// The pages for a row store's block of size bytes: see TReadyPages::Take.
void *TakeRowPages(std::size_t size);
