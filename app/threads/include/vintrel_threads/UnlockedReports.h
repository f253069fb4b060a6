#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

// Reports that a class makes with its own lock released, so that the
// handler it calls may take locks, allocate or call back into the class,
// one report at a time, and a setter of that handler that waits until no
// report is under way, so that a handler is never called after it was
// replaced.
//
// The owner keeps its state under its lock and decides there what to tell;
// a thread that finds a report under way leaves its news to that thread,
// which looks for more before it stops. A producer therefore never waits
// for a handler: only a setter does.
class TUnlockedReports {
public:
    // Under the owner's lock, held by guard; returns with it held. Unless
    // another thread is reporting already, calls report(*news) with the lock
    // released for each news that next() gives, until it gives none. next()
    // runs under the lock; the reporting thread asks it again after each
    // report, so that news another thread left it is told too.
    template <class TNext, class TReport>
    void Tell(std::unique_lock<std::mutex> &guard, TNext next, TReport report)
    {
        if (telling_) {
            return;
        }
        telling_ = true;
        const TDone done{*this, guard};
        for (auto news = next(); news; news = next()) {
            guard.unlock();
            report(*news);
            guard.lock();
        }
    }

    // The same for news told once: calls report() with the lock released.
    template <class TReport>
    void TellOnce(std::unique_lock<std::mutex> &guard, TReport report)
    {
        bool due = true;
        Tell(
            guard,
            [&due]() -> std::optional<bool> {
                if (!due) {
                    return std::nullopt;
                }
                due = false;
                return true;
            },
            [&report](bool /*due*/) { report(); });
    }

    // Under the owner's lock, held by guard: waits until no report is under
    // way, so that what reports call may be replaced.
    void WaitUntilTold(std::unique_lock<std::mutex> &guard)
    {
        toldAll_.wait(guard, [this] { return !telling_; });
    }

    // Under the owner's lock: a thread is reporting now.
    bool Telling() const { return telling_; }

private:
    // Ends a report, with the lock held again, however it ended.
    struct TDone {
        TUnlockedReports &reports;
        std::unique_lock<std::mutex> &guard;
        TDone(TUnlockedReports &r, std::unique_lock<std::mutex> &g) : reports(r), guard(g) {}
        TDone(const TDone &) = delete;
        TDone &operator=(const TDone &) = delete;
        ~TDone()
        {
            if (!guard.owns_lock()) {
                guard.lock();
            }
            reports.telling_ = false;
            reports.toldAll_.notify_all();
        }
    };

    // Guarded by the owner's lock.
    bool telling_ = false;
    std::condition_variable toldAll_;
};
