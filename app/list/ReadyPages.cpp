#include "ReadyPages.h"

#include <vintrel_platform/SystemPages.h>

#include <new>
#include <utility>
#include <vector>

namespace {

// A store that takes its blocks closer together than this fills one in well
// under a second, and keeps a few ahead, so that a burst or a late turn of
// the thread that makes them does not leave it waiting for the system.
constexpr std::chrono::milliseconds kFastTakes{500};
constexpr std::size_t kSlowAhead = 1;
constexpr std::size_t kFastAhead = 2;

// The text of the rows' blocks is a mebibyte; their starts and details,
// smaller, are mapped as they come.
constexpr std::size_t kRowsMinimumBytes = std::size_t(1) << 20;

void *FreshPages(std::size_t size)
{
    void *pages = MapPages(size);
    AdviseHugePages(pages, size);
    return pages;
}

}  // namespace

TReadyPages::TReadyPages(std::size_t minimumBytes) : minimumBytes_(minimumBytes)
{
}

TReadyPages::~TReadyPages()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    for (void *block : ready_) {
        UnmapPages(block, blockBytes_);
    }
}

TReadyPages &TReadyPages::ForRows()
{
    static TReadyPages pages(kRowsMinimumBytes);
    return pages;
}

std::size_t TReadyPages::WantedAfterTakeAt(TClock::time_point now)
{
    const bool fast = now - lastTake_ < kFastTakes;
    lastTake_ = now;
    return fast ? kFastAhead : kSlowAhead;
}

void *TReadyPages::Take(std::size_t size)
{
    if (size < minimumBytes_) {
        return FreshPages(size);
    }
    void *block = nullptr;
    std::vector<void *> otherSize;
    std::size_t otherBytes = 0;
    {
        const std::lock_guard lock(mutex_);
        if (size != blockBytes_) {
            // Blocks of another size are no use to this store.
            otherSize.assign(ready_.begin(), ready_.end());
            ready_.clear();
            otherBytes = blockBytes_;
            bytes_.fetch_sub(otherSize.size() * otherBytes, std::memory_order_relaxed);
            ++releases_;
            blockBytes_ = size;
        }
        if (!ready_.empty()) {
            block = ready_.front();
            ready_.pop_front();
            bytes_.fetch_sub(size, std::memory_order_relaxed);
        }
        wanted_ = WantedAfterTakeAt(TClock::now());
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { Run(); });
        }
    }
    wake_.notify_one();
    for (void *pages : otherSize) {
        UnmapPages(pages, otherBytes);
    }
    // None ready yet: this one is written in by whoever writes it, as
    // before there was a thread to do it.
    return block != nullptr ? block : FreshPages(size);
}

void TReadyPages::Release()
{
    std::deque<void *> given;
    std::size_t size = 0;
    {
        const std::lock_guard lock(mutex_);
        wanted_ = 0;
        ++releases_;
        given.swap(ready_);
        size = blockBytes_;
        bytes_.fetch_sub(given.size() * size, std::memory_order_relaxed);
    }
    for (void *block : given) {
        UnmapPages(block, size);
    }
}

void TReadyPages::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || ready_.size() + making_ < wanted_; });
        if (stopping_) {
            return;
        }
        const std::size_t size = blockBytes_;
        const std::size_t release = releases_;
        ++making_;
        bytes_.fetch_add(size, std::memory_order_relaxed);
        lock.unlock();
        void *block = nullptr;
        try {
            block = FreshPages(size);
            WritePagesIn(block, size);
        } catch (const std::bad_alloc &) {
            // The system has no more to give: the store finds that out for
            // itself when it asks.
        }
        lock.lock();
        --making_;
        if (block != nullptr && release == releases_ && !stopping_) {
            ready_.push_back(block);
            continue;
        }
        bytes_.fetch_sub(size, std::memory_order_relaxed);
        if (block == nullptr) {
            wanted_ = 0;
            continue;
        }
        lock.unlock();
        UnmapPages(block, size);
        lock.lock();
    }
}

void *TakeRowPages(std::size_t size)
{
    return TReadyPages::ForRows().Take(size);
}
