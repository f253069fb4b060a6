#include "BlockWorkers.h"

#include <algorithm>

namespace {

// Enough to unpack a scan's blocks about as fast as it reads them, and to
// pack a flood's; half the machine at most, since the window and the
// connections share it.
std::size_t WorkerCount()
{
    return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 6);
}

}  // namespace

TBlockWorkers &TBlockWorkers::Shared()
{
    static TBlockWorkers workers;
    return workers;
}

TBlockWorkers::TBlockWorkers() : count_(WorkerCount())
{
}

TBlockWorkers::~TBlockWorkers()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread &thread : threads_) {
        thread.join();
    }
}

void TBlockWorkers::Post(std::function<void()> job, bool first)
{
    {
        const std::lock_guard lock(mutex_);
        (first ? unpacking_ : packing_).push_back(std::move(job));
        if (threads_.empty()) {
            for (std::size_t i = 0; i < count_; ++i) {
                threads_.emplace_back([this] { Run(); });
            }
        }
    }
    wake_.notify_one();
}

void TBlockWorkers::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !unpacking_.empty() || !packing_.empty(); });
        if (stopping_) {
            return;
        }
        std::deque<std::function<void()>> &from = unpacking_.empty() ? packing_ : unpacking_;
        const std::function<void()> job = std::move(from.front());
        from.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}
