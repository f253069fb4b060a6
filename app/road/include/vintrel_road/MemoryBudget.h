#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

class TBytesHolder;
class TMainThreadQueue;

// The one budget of the memory that received rows take: what every holder
// keeps (the list's rows, a filter's index, the rows waiting for standard
// output or a log file) plus the queue's backlog, against half the smallest
// real limit the process has. Past it the flow control holds reading: the
// producers check the room the holders leave the backlog as they queue each
// line (TMainThreadQueue::SetRoom), the main thread checks the whole now and
// then. Main thread.
class TMemoryBudget {
public:
    // Half of the smallest of the machine's memory, the process's cgroup
    // memory limit, and its RLIMIT_AS and RLIMIT_DATA.
    static std::size_t DefaultLimit();

    // queue may be null: there is no backlog then.
    explicit TMemoryBudget(TMainThreadQueue *queue, std::size_t limit = DefaultLimit());

    std::size_t Limit() const { return limit_; }
    // Tests set it small. Tells every watcher of the limit.
    void SetLimit(std::size_t bytes);
    // Called with the limit now and on every change of it: what derives an
    // allowance from the budget (a copy to the clipboard) follows it.
    void WatchLimit(std::function<void(std::size_t limit)> onLimit);

    // holder must outlive the budget or be removed first.
    void Add(const TBytesHolder &holder);
    void Remove(const TBytesHolder &holder);

    // What the holders keep now.
    std::size_t Held() const;
    // The queue's backlog now.
    std::size_t Backlog() const;
    // The holders and the backlog have reached the limit.
    bool Reached() const { return Held() + Backlog() >= limit_; }
    // Well within it again: below half.
    bool WellWithin() const { return Held() + Backlog() < limit_ / 2; }
    // Gives the producers the room the holders leave the backlog now.
    void UpdateRoom();
    // What of the holders' bytes makes way for the backlog: a list that
    // gives up its oldest rows to stay within the budget leaves the backlog
    // the room they take. Null for nothing.
    void SetGivesWay(std::function<std::size_t()> bytes) { givesWay_ = std::move(bytes); }

private:
    TMainThreadQueue *queue_;
    std::size_t limit_;
    std::vector<const TBytesHolder *> holders_;
    std::vector<std::function<void(std::size_t)>> limitWatchers_;
    std::function<std::size_t()> givesWay_;
};
