#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The threads that pack the rows' sealed blocks and unpack those a scan
// reads next, shared by every row store, so that neither ever costs the
// window's thread. Unpacking goes first: a scan waits for it, a packing
// does not. Started with the first job, stopped and joined when the program
// ends; a job must hold what it reads itself.
class TBlockWorkers {
public:
    static TBlockWorkers &Shared();
    // How many blocks can be unpacked at once.
    std::size_t Count() const { return count_; }
    void Pack(std::function<void()> job) { Post(std::move(job), false); }
    void Unpack(std::function<void()> job) { Post(std::move(job), true); }

    TBlockWorkers(const TBlockWorkers &) = delete;
    TBlockWorkers &operator=(const TBlockWorkers &) = delete;
    ~TBlockWorkers();

private:
    TBlockWorkers();
    void Post(std::function<void()> job, bool first);
    void Run();

    const std::size_t count_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::deque<std::function<void()>> unpacking_;
    std::deque<std::function<void()>> packing_;
    std::vector<std::thread> threads_;
};
